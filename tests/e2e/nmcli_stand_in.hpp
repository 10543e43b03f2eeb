#pragma once
// NetworkManager's client as a shell script the program runs from its stand-in folder.
#include <string_view>

namespace e2e {

// A stand-in of NetworkManager's client: it says the service runs with one wired device, keeps the
// Wi-Fi radio and the saved connection profiles (terse rows of NAME:UUID:TYPE:AUTOCONNECT:ACTIVE,
// none when the file is missing) in files beside it, logs every call there and, once a "frozen"
// file appears, hangs on every call.
inline constexpr std::string_view kNmcliStandIn = R"(#!/bin/sh
here=$(dirname "$0")
echo "$(date +%s.%N | cut -c7-14) $*" >> "$here/calls"
[ -e "$here/frozen" ] && exec sleep 60
case "$*" in
  "-t -f RUNNING general") echo running ;;
  "-t -f WIFI radio") cat "$here/wifi" ;;
  "-t -f WIFI-HW,WIFI,WWAN-HW,WWAN radio") echo "enabled:$(cat "$here/wifi"):enabled:disabled" ;;
  "-t -f CONNECTIVITY general") echo full ;;
  "-t -f STATE,CONNECTIVITY general") echo connected:full ;;
  "-t -f DEVICE,TYPE,STATE,CONNECTION device") echo "enp2s0:ethernet:connected:Wired connection 1" ;;
  "-t -g IP4.ADDRESS device show enp2s0") echo "10.0.0.2/24" ;;
  "-t radio wifi on") echo enabled > "$here/wifi" ;;
  "-t radio wifi off") echo disabled > "$here/wifi" ;;
  "-t -f NAME,UUID,TYPE,AUTOCONNECT,ACTIVE connection show")
    if [ -e "$here/profiles" ]; then cat "$here/profiles"; fi ;;
  *) ;;
esac
)";

}  // namespace e2e
