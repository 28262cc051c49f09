#!/usr/bin/env bash
# Installs the Debian packages that are missing (Debian 12 and 13); sudo is
# used when not root. Without root and without a working sudo it names what
# is missing and the one command to run as root, and stops.
#   scripts/setup.sh          what building and running Quillstone need
#   scripts/setup.sh --package  that, plus what building the Debian package needs
#   scripts/setup.sh --test   that, plus what the tests and benchmarks need
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libsimdjson-dev libutf8proc-dev libcurl4-openssl-dev nlohmann-json3-dev
  qt6-base-dev libgl-dev libmd4c-dev
  libx11-dev libxtst-dev libxres-dev libwayland-dev
  libcanberra-dev sound-theme-freedesktop
  fonts-inter xdg-utils wtype
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libssl-dev
  xvfb openbox xterm tmux x11-xkb-utils x11-utils imagemagick openssl python3
  lintian appstream groff-base
  i3-wm sway xwayland foot fonts-dejavu-core x11-xserver-utils grim
  librsvg2-bin desktop-file-utils
  screen kitty konsole xfce4-terminal dbus dbus-bin libgl1-mesa-dri npm
  at-spi2-core python3-pyatspi
)
package_packages=(dpkg-dev file)
case "${1:-}" in
  --test) packages+=("${package_packages[@]}" "${test_packages[@]}") ;;
  --package) packages+=("${package_packages[@]}") ;;
esac

missing=()
for p in "${packages[@]}"; do
  # An npm from elsewhere (NodeSource, nvm) serves as well as Debian's.
  if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  install=(apt-get install -y --no-install-recommends "${missing[@]}")
  refuse() {
    echo "setup.sh: these Debian packages are missing: ${missing[*]}" >&2
    echo "setup.sh: $1; as root, run:" >&2
    echo "  apt-get update && ${install[*]}" >&2
    exit 1
  }
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || refuse "installing them needs root, and sudo is not installed"
    # sudo -v asks for the password once; a user sudo refuses fails here,
    # before anything is attempted.
    sudo -v 2>/dev/null || refuse "installing them needs root, and sudo does not let $(id -un) do it"
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq || refuse "apt-get update failed"
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
    refuse "apt-get install failed"
fi

# The tests run the real Claude Code CLI at the version pinned in
# scripts/claude-cli.version, installed into .test-cli in the clone (never over
# the user's own claude). scripts/test-newest-cli.sh tries the newest one.
if [ "${1:-}" = "--test" ]; then
  root=$(cd "$(dirname "$0")/.." && pwd)
  want=${QUILLSTONE_CLI_VERSION:-$(cat "$root/scripts/claude-cli.version")}
  prefix=${QUILLSTONE_CLI_PREFIX:-$root/.test-cli}
  manifest=$prefix/node_modules/@anthropic-ai/claude-code/package.json
  have=
  [ -f "$manifest" ] && have=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$manifest" | head -1)
  if [ "$have" != "$want" ]; then
    echo "Installing the Claude Code CLI $want for the tests into $prefix"
    npm install --prefix "$prefix" --no-save --no-fund --no-audit --loglevel=error \
      --cache "$prefix/npm-cache" "@anthropic-ai/claude-code@$want" ||
      echo "The Claude Code CLI could not be installed; the tests that run it will skip."
  fi
fi
