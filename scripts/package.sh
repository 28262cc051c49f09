#!/usr/bin/env bash
# Builds the Debian package quillstone_<version>_<arch>.deb in build/ (or
# $QUILLSTONE_BUILD_DIR), building only what the package holds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLSTONE_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target quillstone quillstone-hook quillstone_dist
cd "$build"
cpack -G DEB
