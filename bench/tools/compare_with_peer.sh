#!/bin/sh
# One cold usage computation of Quillstone and of a peer usage reporter, side
# by side on one corpus, each on all cores and pinned to one core, three
# times over. Prints wall and CPU time and the peak resident set per run.
#
#   compare_with_peer.sh BUILD_DIR CORPUS_DIR PEER [CORE]
#
# CORPUS_DIR is what make_usage_corpus wrote (projects/ and generated-at).
# PEER is a `ccusage` executable; it reads the corpus through
# CLAUDE_CONFIG_DIR and gets an empty temporary HOME.
set -eu
build=$1
corpus=$2
peer=$3
core=${4:-0}
now=$(cat "$corpus/generated-at")
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT INT TERM

measure() {
  label=$1
  shift
  /usr/bin/time -f "$label: wall %e s, user %U s, system %S s, peak %M KiB" "$@" > "$home/out" 2> "$home/time" || {
    cat "$home/time" >&2
    return 1
  }
  tail -n 1 "$home/time"
}

for pass in 1 2 3; do
  echo "pass $pass"
  measure "quillstone, all cores" "$build/bench/usage_bench" --measure-memory "$corpus/projects" "$now"
  echo "  (KiB grown: peak, retained, after free; samples; bytes held for them) $(cat "$home/out")"
  measure "quillstone, core $core" taskset -c "$core" "$build/bench/usage_bench" --measure-memory "$corpus/projects" "$now"
  measure "peer, all cores" env HOME="$home" CLAUDE_CONFIG_DIR="$corpus" "$peer" blocks --offline --json
  measure "peer, core $core" taskset -c "$core" env HOME="$home" CLAUDE_CONFIG_DIR="$corpus" "$peer" blocks --offline --json
done
