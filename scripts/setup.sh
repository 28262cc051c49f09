#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing; sudo is used when not root.
#   scripts/setup.sh          what building and running Quillstone need
#   scripts/setup.sh --test   that, plus what the tests and benchmarks need
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libsimdjson-dev libutf8proc-dev libcurl4-openssl-dev nlohmann-json3-dev
  qt6-base-dev libgl-dev libmd4c-dev
  libx11-dev libxtst-dev libxres-dev libwayland-dev
  libcanberra-dev libcanberra-pulse sound-theme-freedesktop
  fonts-inter xdg-utils wtype
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb openbox xterm tmux x11-xkb-utils x11-utils imagemagick openssl python3
  dpkg-dev file lintian appstream groff-base
  i3-wm sway xwayland foot fonts-dejavu-core x11-xserver-utils grim
  librsvg2-bin desktop-file-utils
  screen kitty konsole xfce4-terminal dbus dbus-bin libgl1-mesa-dri npm
  at-spi2-core python3-pyatspi
)
[ "${1:-}" = "--test" ] && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  # An npm from elsewhere (NodeSource, nvm) serves as well as Debian's.
  if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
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

# The tests run the real Claude Code CLI at the version pinned in
# scripts/claude-cli.version, installed into .test-cli in the clone (never over
# the user's own claude). scripts/test-newest-cli.sh tries the newest one.
if [ "${1:-}" = "--test" ]; then
  root=$(cd "$(dirname "$0")/.." && pwd)
  want=${QUILLSTONE_CLI_VERSION:-$(cat "$root/scripts/claude-cli.version")}
  prefix=${QUILLSTONE_CLI_PREFIX:-$root/.test-cli}
  have=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$prefix/node_modules/@anthropic-ai/claude-code/package.json" 2>/dev/null | head -1)
  if [ "$have" != "$want" ]; then
    echo "Installing the Claude Code CLI $want for the tests into $prefix"
    npm install --prefix "$prefix" --no-save --no-fund --no-audit --loglevel=error \
      --cache "$prefix/npm-cache" "@anthropic-ai/claude-code@$want" ||
      echo "The Claude Code CLI could not be installed; the tests that run it will skip."
  fi
fi
