#pragma once
// NetworkManager's client as a shell script the program runs from its stand-in folder.
#include <string_view>

namespace e2e {

// A stand-in of NetworkManager's client: it says the service runs with one wired device, keeps the
// Wi-Fi radio and the saved connection profiles (terse rows of NAME:UUID:TYPE:AUTOCONNECT:ACTIVE,
// none when the file is missing) in files beside it, logs every call there and, once a "frozen"
// file appears, hangs on every call.
// A profile's policy settings are the terse KEY:VALUE lines of "settings.<uuid>" (none when it is
// missing); `connection modify` writes what it is given there (an auto-connect into the profile's
// row too), and `connection delete` takes the profile's row away. A call whose words match the
// shell pattern on the first line of a "hold" file waits the seconds on its second line before it
// answers, once: the call renames the file "holding". One whose words match the first line of a
// "fail" file fails with its second line, once (the file becomes "failed").
// The networks in range are the terse rows IN-USE:SSID:SECURITY:SIGNAL of "networks" (none when it
// is missing). `device wifi connect` marks its network in use and saves a profile for it, active;
// `connection up` marks a profile active; the active profiles are those whose ACTIVE is "yes", and
// a profile's "802-11-wireless.mode" is read from its settings file.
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
if [ -e "$here/fail" ]; then
  pattern=$(head -n 1 "$here/fail")
  case "$*" in
    $pattern) if mv "$here/fail" "$here/failed" 2>/dev/null; then sed -n 2p "$here/failed" >&2; exit 4; fi ;;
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
      if [ "$1" = connection.autoconnect ] && [ -e "$here/profiles" ]; then
        sed "s/^\([^:]*\):$uuid:\([^:]*\):[^:]*:/\1:$uuid:\2:$2:/" "$here/profiles" > "$here/profiles.new"
        mv "$here/profiles.new" "$here/profiles"
      fi
      if [ -e "$here/settings.$uuid" ]; then grep -v "^$1:" "$here/settings.$uuid" > "$here/settings.new"; fi
      echo "$1:$(printf '%s' "$2" | sed 's/:/\\:/g')" >> "$here/settings.new"
      mv "$here/settings.new" "$here/settings.$uuid"
      shift 2
    done ;;
  "-t connection delete uuid "*)
    uuid=${*##* }
    if [ -e "$here/profiles" ]; then grep -v "^[^:]*:$uuid:" "$here/profiles" > "$here/profiles.new"; mv "$here/profiles.new" "$here/profiles"; fi ;;
  "-t -f IN-USE,SSID,SECURITY,SIGNAL device wifi list")
    if [ -e "$here/networks" ]; then cat "$here/networks"; fi ;;
  "-t --wait 45 device wifi connect "*)
    ssid=${*#-t --wait 45 device wifi connect }
    if [ -e "$here/networks" ]; then
      while IFS=: read -r used name rest; do
        if [ "$name" = "$ssid" ]; then echo "*:$name:$rest"; else echo " :$name:$rest"; fi
      done < "$here/networks" > "$here/networks.new"
      mv "$here/networks.new" "$here/networks"
    fi
    echo "$ssid:join-$(printf '%s' "$ssid" | cksum | cut -d' ' -f1):802-11-wireless:yes:yes" >> "$here/profiles" ;;
  "-t --wait 45 connection up uuid "*)
    cat > /dev/null
    uuid=$7
    if [ -e "$here/profiles" ]; then
      sed "s/^\([^:]*\):$uuid:\([^:]*\):\([^:]*\):.*/\1:$uuid:\2:\3:yes/" "$here/profiles" > "$here/profiles.new"
      mv "$here/profiles.new" "$here/profiles"
    fi ;;
  "-t -f UUID,TYPE connection show --active")
    if [ -e "$here/profiles" ]; then grep ':yes$' "$here/profiles" | cut -d: -f2,3; fi ;;
  "-t -f UUID,TYPE,DEVICE connection show --active")
    if [ -e "$here/profiles" ]; then grep ':yes$' "$here/profiles" | cut -d: -f2,3 | sed 's/$/:wlan0/'; fi ;;
  "-t -g 802-11-wireless.mode connection show uuid "*)
    uuid=${*##* }
    if [ -e "$here/settings.$uuid" ]; then sed -n 's/^802-11-wireless\.mode://p' "$here/settings.$uuid"; fi ;;
  *) ;;
esac
)sh";

}  // namespace e2e
