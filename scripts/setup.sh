#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Only missing packages are installed; sudo is used when not running as root.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsimdjson-dev libutf8proc-dev libcurl4-openssl-dev nlohmann-json3-dev
  qt6-base-dev libgl-dev libmd4c-dev
  libx11-dev libxtst-dev libxres-dev
  libcanberra-dev libcanberra-pulse sound-theme-freedesktop
  xvfb openbox xterm tmux x11-xkb-utils x11-utils imagemagick openssl libcpp-httplib-dev python3
  fonts-inter
  screen kitty konsole xfce4-terminal dbus dbus-bin libgl1-mesa-dri
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
