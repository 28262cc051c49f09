#!/usr/bin/env bash
# Builds Quillstone and runs every test, then builds it again with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test there.
# The fuzz corpus replays are tests of both builds; then every fuzz target runs
# for a bounded time with libFuzzer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLSTONE_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" --all
jobs=$(nproc)
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300)

# Sanitizers: any report ends the program that made it (no recovery), so the
# test fails. Benchmarks are left out of this build to save time. GCC's
# -Wmaybe-uninitialized reports false faults inside std::function under the
# sanitizers, so that one warning is off here.
asan=${QUILLSTONE_ASAN_BUILD_DIR:-$root/build-asan}
flags="-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all -Wno-maybe-uninitialized"
cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DQUILLSTONE_BUILD_BENCH=OFF >/dev/null
cmake --build "$asan" -j "$jobs"
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
# The Debian package of an instrumented build is nothing anyone installs (its
# programs are several times the size): that test runs in the first stage only.
(cd "$asan" && ctest --output-on-failure -j "$jobs" --timeout 600 -E '^Package\.')

# Fuzzing for a bounded time: every target in parallel with the clang build
# (QUILLSTONE_FUZZ_SECONDS each, 30 by default; 0 leaves this out). A fault
# fails the run and its input stays in fuzz/corpus as a regression input.
fuzz_seconds=${QUILLSTONE_FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" != 0 ]; then
  unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
  "$root/scripts/fuzz.sh" --all "$fuzz_seconds"
fi
