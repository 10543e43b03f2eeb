#!/usr/bin/env bash
# Installs the Debian packages listed in tools/debian-packages.txt that are missing, and the
# pinned icon font from npm. Quiet and quick when everything is already there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mapfile -t wanted < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$root/tools/debian-packages.txt")
missing=()
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
font="$root/node_modules/@mdi/font/fonts/materialdesignicons-webfont.ttf"
if [ ! -f "$font" ]; then
  # Node.js may come from outside Debian on some machines; take Debian's only when none is there.
  if ! command -v npm >/dev/null 2>&1; then
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
  fi
  echo "deps: installing the icon font (npm ci)"
  (cd "$root" && npm ci --silent --no-audit --no-fund >/dev/null)
fi
