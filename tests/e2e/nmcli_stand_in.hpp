#pragma once
// NetworkManager's client as a shell script the program runs from its stand-in folder.
#include <string_view>

namespace e2e {

// A stand-in of NetworkManager's client: it says the service runs with one wired device, keeps the
// Wi-Fi radio and the saved connection profiles (terse rows of NAME:UUID:TYPE:AUTOCONNECT:ACTIVE,
// none when the file is missing) in files beside it, logs every call there and, once a "frozen"
// file appears, hangs on every call.
// A profile's policy settings are the terse KEY:VALUE lines of "settings.<uuid>" (none when it is
// missing); `connection modify` writes what it is given there, and `connection delete` takes the
// profile's row away. A call whose words match the shell pattern on the first line of a "hold" file
// waits the seconds on its second line before it answers, once: the call renames the file "holding".
inline constexpr std::string_view kNmcliStandIn = R"sh(#!/bin/sh
here=$(dirname "$0")
echo "$(date +%s.%N | cut -c7-14) $*" >> "$here/calls"
[ -e "$here/frozen" ] && exec sleep 60
if [ -e "$here/hold" ]; then
  pattern=$(head -n 1 "$here/hold")
  case "$*" in
    $pattern) if mv "$here/hold" "$here/holding" 2>/dev/null; then sleep "$(sed -n 2p "$here/holding")"; fi ;;
  esac
fi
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
  "-t -f ipv4.method,"*" connection show uuid "*)
    uuid=${*##* }
    if [ -e "$here/settings.$uuid" ]; then cat "$here/settings.$uuid"; fi ;;
  "-t connection modify uuid "*)
    uuid=$5
    shift 5
    while [ $# -ge 2 ]; do
      if [ -e "$here/settings.$uuid" ]; then grep -v "^$1:" "$here/settings.$uuid" > "$here/settings.new"; fi
      echo "$1:$(printf '%s' "$2" | sed 's/:/\\:/g')" >> "$here/settings.new"
      mv "$here/settings.new" "$here/settings.$uuid"
      shift 2
    done ;;
  "-t connection delete uuid "*)
    uuid=${*##* }
    if [ -e "$here/profiles" ]; then grep -v "^[^:]*:$uuid:" "$here/profiles" > "$here/profiles.new"; mv "$here/profiles.new" "$here/profiles"; fi ;;
  *) ;;
esac
)sh";

}  // namespace e2e
