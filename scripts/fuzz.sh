#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) into build-fuzz/, then fuzzes.
#   scripts/fuzz.sh TARGET [SECONDS]   one target, e.g. scripts/fuzz.sh hook_installer 600;
#                                      new inputs go to build-fuzz/corpus/TARGET, crashes to build-fuzz/
#   scripts/fuzz.sh --all [SECONDS]    every target for SECONDS (default 30), as many at once as
#                                      there are cores; new inputs are dropped, and the input of a
#                                      crash is kept in fuzz/corpus/TARGET/ (the replays of the test
#                                      suite run it from then on) and fails the run
# The seeds in fuzz/corpus are never rewritten.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLSTONE_FUZZ_BUILD_DIR:-$root/build-fuzz}
target=${1:?usage: scripts/fuzz.sh TARGET|--all [SECONDS]}
"$root/scripts/setup.sh"
# Only fuzzing needs clang and its libFuzzer runtime: installed here, not by
# setup.sh. The runtime's package carries clang's major version (14 on Debian
# 12, 19 on Debian 13).
install_missing() {
  if ! dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; then
    sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "$1"
  fi
}
install_missing clang
install_missing "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all -fsanitize=fuzzer-no-link"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DQUILLSTONE_LIBFUZZER=ON -DQUILLSTONE_BUILD_TESTS=OFF -DQUILLSTONE_BUILD_BENCH=OFF >/dev/null
jobs=${QUILLSTONE_JOBS:-$(nproc)}
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"

if [ "$target" != "--all" ]; then
  seconds=${2:-300}
  cmake --build "$build" --target "fuzz_$target" -j "$jobs"
  mkdir -p "$build/corpus/$target"
  cd "$build"
  exec "./fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=262144 -rss_limit_mb=4096 \
    "corpus/$target" "$root/fuzz/corpus/$target"
fi

seconds=${2:-30}
targets=$(cmake --build "$build" --target help | sed -n 's/^fuzz_\([a-z_0-9]*\): .*/\1/p' | grep -v '_autogen' | sort -u)
[ -n "$targets" ] || { echo "fuzz.sh: no fuzz targets configured" >&2; exit 1; }
cmake --build "$build" -j "$jobs" --target $(printf 'fuzz_%s ' $targets)
# Scratch files, new inputs and logs live here and go when the run ends,
# whatever becomes of it.
work=$(mktemp -d "${TMPDIR:-/tmp}/quillstone-fuzzrun-XXXXXX")
trap 'rm -rf "$work"' EXIT
run_one() {
  local name=$1
  mkdir -p "$work/$name/new" "$work/$name/tmp"
  if TMPDIR="$work/$name/tmp" "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len=262144 \
      -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 -artifact_prefix="$work/$name/" \
      "$work/$name/new" "$root/fuzz/corpus/$name" >"$work/$name/log" 2>&1; then
    echo "fuzz $name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name/log" | grep -o '[0-9]*$' || echo '?') runs, no fault"
    return 0
  fi
  local kept=""
  for artifact in "$work/$name"/crash-* "$work/$name"/leak-* "$work/$name"/timeout-* "$work/$name"/oom-*; do
    [ -f "$artifact" ] || continue
    cp "$artifact" "$root/fuzz/corpus/$name/"
    kept="$kept fuzz/corpus/$name/$(basename "$artifact")"
  done
  echo "fuzz $name: FAULT (kept:${kept:- nothing}); the end of its log:"
  tail -n 40 "$work/$name/log"
  return 1
}
export -f run_one
export work build root seconds
status=0
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_one {}' || status=1
exit $status
