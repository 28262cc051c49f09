#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) into build-fuzz/, then fuzzes one target.
#   scripts/fuzz.sh TARGET [SECONDS]   e.g. scripts/fuzz.sh hook_installer 600
# New inputs go to build-fuzz/corpus/TARGET (the seeds in fuzz/corpus stay as
# they are); crashes are written to build-fuzz/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLSTONE_FUZZ_BUILD_DIR:-$root/build-fuzz}
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}
seconds=${2:-300}
"$root/scripts/setup.sh"
# Only fuzzing needs clang and its libFuzzer runtime: installed here, not by setup.sh.
for p in clang libclang-rt-14-dev; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "$p"
  fi
done
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DQUILLSTONE_LIBFUZZER=ON -DQUILLSTONE_BUILD_TESTS=OFF -DQUILLSTONE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "fuzz_$target" -j "${QUILLSTONE_JOBS:-$(nproc)}"
mkdir -p "$build/corpus/$target"
cd "$build"
exec "./fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=262144 -rss_limit_mb=4096 \
  "corpus/$target" "$root/fuzz/corpus/$target"
