#!/bin/sh
# One cold usage computation of Quillstone and of a peer usage reporter, side
# by side on one corpus, each on all cores and pinned to one core, RUNS times
# over (default 3), interleaved so both see the same machine load. Prints
# wall and CPU time and the peak resident set per run, then for the pinned
# runs the minimum and median CPU time (user + system) of each and the ratio
# of the medians.
#
#   compare_with_peer.sh BUILD_DIR CORPUS_DIR PEER [CORE [RUNS]]
#
# CORPUS_DIR is what make_usage_corpus wrote (projects/ and generated-at).
# PEER is a `ccusage` executable; it reads the corpus through
# CLAUDE_CONFIG_DIR and gets an empty temporary HOME.
set -eu
build=$1
corpus=$2
peer=$3
core=${4:-0}
runs=${5:-3}
now=$(cat "$corpus/generated-at")
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT INT TERM

# measure LABEL KEY COMMAND...: KEY non-empty records the CPU time under that key.
measure() {
  label=$1
  key=$2
  shift 2
  /usr/bin/time -f "$label: wall %e s, user %U s, system %S s, peak %M KiB" -o "$home/time" "$@" > "$home/out" || {
    cat "$home/time" >&2
    return 1
  }
  tail -n 1 "$home/time"
  if [ -n "$key" ]; then
    sed -n 's/.*user \([0-9.]*\) s, system \([0-9.]*\) s.*/\1 \2/p' "$home/time" |
      awk -v key="$key" '{ printf "%s %.3f\n", key, $1 + $2 }' >> "$home/cpu"
  fi
}

pass=1
while [ "$pass" -le "$runs" ]; do
  echo "pass $pass"
  measure "quillstone, all cores" "" "$build/bench/usage_bench" --measure-memory "$corpus/projects" "$now"
  echo "  (KiB grown: peak, retained, after free; samples; bytes held for them) $(cat "$home/out")"
  measure "quillstone, core $core" ours taskset -c "$core" "$build/bench/usage_bench" --measure-memory "$corpus/projects" "$now"
  measure "peer, all cores" "" env HOME="$home" CLAUDE_CONFIG_DIR="$corpus" "$peer" blocks --offline --json
  measure "peer, core $core" peer taskset -c "$core" env HOME="$home" CLAUDE_CONFIG_DIR="$corpus" "$peer" blocks --offline --json
  pass=$((pass + 1))
done

summary() {
  sort -k2,2n "$home/cpu" | awk -v key="$1" '$1 == key { v[n++] = $2 }
    END { if (n) printf "%.3f %.3f\n", v[0], (n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2) }'
}
ours=$(summary ours)
theirs=$(summary peer)
echo "CPU on core $core over $runs runs (min, median s): quillstone $ours, peer $theirs"
echo "$ours $theirs" | awk '{ if ($4 > 0) printf "ratio of medians: %.3f\n", $2 / $4 }'
