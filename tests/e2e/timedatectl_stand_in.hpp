#pragma once
// A stand-in of the time service's client, put first on PATH: it keeps the zone and the NTP
// switch in files beside it, writes the verb of every call into "calls" there and, once a
// "frozen" file appears there, hangs on every call. Once a
// "hold" file appears, every call adds its process id to "held" and waits two seconds before it
// answers, so that a test can stop it there as a hung client stops.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace e2e {

constexpr std::string_view kTimedatectlStandIn = R"(#!/bin/sh
here=$(dirname "$0")
echo "$1" >> "$here/calls"
[ -e "$here/frozen" ] && exec sleep 60
if [ -e "$here/hold" ]; then echo $$ >> "$here/held"; sleep 2; fi
case "$1" in
  show) cat "$here/zone"; cat "$here/ntp"; echo yes ;;
  set-timezone) printf '%s\n' "$2" > "$here/zone" ;;
  set-ntp) if [ "$2" = true ]; then echo yes > "$here/ntp"; else echo no > "$here/ntp"; fi ;;
  *) exit 1 ;;
esac
)";

// Writes the stand-in into `bin` with the zone `zone` and NTP on.
inline void write_timedatectl_stand_in(const std::filesystem::path& bin, std::string_view zone) {
  std::filesystem::create_directories(bin);
  {
    std::ofstream script(bin / "timedatectl");
    script << kTimedatectlStandIn;
  }
  std::filesystem::permissions(bin / "timedatectl", std::filesystem::perms::owner_all);
  std::ofstream(bin / "zone") << zone << "\n";
  std::ofstream(bin / "ntp") << "yes\n";
}

}  // namespace e2e
