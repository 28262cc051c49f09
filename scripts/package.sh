#!/usr/bin/env bash
# Builds the Debian package quillstone_<version>_<arch>.deb in build-package/
# (or $QUILLSTONE_PACKAGE_BUILD_DIR), building only what the package holds.
# A build directory of its own, so the tests and benchmarks that build/ may
# have configured are neither built here nor turned off there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLSTONE_PACKAGE_BUILD_DIR:-$root/build-package}
"$root/scripts/setup.sh" --package
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLSTONE_BUILD_TESTS=OFF -DQUILLSTONE_BUILD_BENCH=OFF -DQUILLSTONE_BUILD_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target quillstone quillstone-hook quillstone_dist
cd "$build"
cpack -G DEB
