#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing; sudo is used when not root.
#   scripts/setup.sh          what building and running Quillstone need
#   scripts/setup.sh --test   that, plus what the tests and benchmarks need
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libsimdjson-dev libutf8proc-dev libcurl4-openssl-dev nlohmann-json3-dev
  qt6-base-dev libgl-dev libmd4c-dev
  libx11-dev libxtst-dev libxres-dev
  libcanberra-dev libcanberra-pulse sound-theme-freedesktop
  fonts-inter xdg-utils wtype
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb openbox xterm tmux x11-xkb-utils x11-utils imagemagick openssl python3
  dpkg-dev file lintian appstream groff-base
  i3-wm sway xwayland foot fonts-dejavu-core x11-xserver-utils grim
  librsvg2-bin desktop-file-utils
  screen kitty konsole xfce4-terminal dbus dbus-bin libgl1-mesa-dri
  at-spi2-core python3-pyatspi
)
[ "${1:-}" = "--test" ] && packages+=("${test_packages[@]}")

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

# The hook tests run the real Claude Code CLI when it is there (they skip
# without it); where npm is available, install it for them.
if [ "${1:-}" = "--test" ] && ! command -v claude >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" npm install -g --no-fund --no-audit @anthropic-ai/claude-code || echo "Claude Code CLI not installed; its tests will skip."
fi
