#!/usr/bin/env bash
# Builds Quillstone and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLSTONE_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" --all
jobs=$(nproc)
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 300
