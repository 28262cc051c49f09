#!/usr/bin/env bash
# Configures and builds into build/ (or $QUILLSTONE_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLSTONE_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
jobs=$(nproc)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"
