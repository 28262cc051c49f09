#!/usr/bin/env bash
# Builds Quillstone and starts the panel (extra arguments are passed on, e.g. --dump).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLSTONE_BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
exec "$build/quillstone" "$@"
