#!/usr/bin/env bash
# Configures and builds into build/ (or $QUILLSTONE_BUILD_DIR).
#   scripts/build.sh          the two executables only (quillstone, quillstone-hook)
#   scripts/build.sh --all    everything: the executables, every test and benchmark
# Warnings are errors in both.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLSTONE_BUILD_DIR:-$root/build}
all=0
[ "${1:-}" = "--all" ] && all=1
if [ $all = 1 ]; then "$root/scripts/setup.sh" --test; else "$root/scripts/setup.sh"; fi
jobs=$(nproc)
# Tests and benchmarks stay configured once they have been, so switching
# between the two commands reconfigures nothing and rebuilds nothing.
extra=()
[ $all = 1 ] && extra=(-DQUILLSTONE_BUILD_TESTS=ON -DQUILLSTONE_BUILD_BENCH=ON)
if [ $all = 0 ] && [ ! -f "$build/CMakeCache.txt" ]; then
  extra=(-DQUILLSTONE_BUILD_TESTS=OFF -DQUILLSTONE_BUILD_BENCH=OFF)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLSTONE_WERROR=ON "${extra[@]}" >/dev/null
if [ $all = 1 ]; then
  cmake --build "$build" -j "$jobs"
else
  cmake --build "$build" -j "$jobs" --target quillstone quillstone-hook
fi
