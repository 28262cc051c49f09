#!/bin/sh
# Whole processes side by side on one corpus: a cold `quillstone --dump
# --no-cache` and the peer usage reporter (`ccusage blocks --offline --json`),
# each on all cores and pinned to one core, RUNS times over (default 5),
# interleaved so both see the same machine load. Prints each run's wall and
# CPU time (user + system, from wait4 through /usr/bin/time) and peak resident
# set, then per configuration the minimum, median and maximum of wall and CPU
# time, and the ratios of the medians (quillstone / peer).
#
#   compare_with_peer.sh BUILD_DIR CORPUS_DIR PEER [CORE [RUNS]]
#
# CORPUS_DIR is what make_usage_corpus wrote (projects/ and generated-at).
# PEER is a `ccusage` executable; it reads the corpus through
# CLAUDE_CONFIG_DIR. Both get an empty home made under BUILD_DIR, with the
# corpus as its ~/.claude/projects.
set -eu
build=$(cd "$1" && pwd)
corpus=$(cd "$2" && pwd)
peer=$3
core=${4:-0}
runs=${5:-5}
home=$(mktemp -d "$build/compare-home.XXXXXX")
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -p "$home/.claude" "$home/cache" "$home/config"
ln -s "$corpus/projects" "$home/.claude/projects"
# Commands as argument lists, so /usr/bin/time and taskset can run them.
set -- env HOME="$home" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" DISPLAY= WAYLAND_DISPLAY= \
  "$build/quillstone" --dump --no-cache

# measure KEY COMMAND...: records "KEY wall cpu" and prints the run.
measure() {
  key=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$home/time" "$@" > "$home/out" || {
    cat "$home/time" >&2
    return 1
  }
  read -r wall user system peak < "$home/time"
  cpu=$(echo "$user $system" | awk '{ printf "%.3f", $1 + $2 }')
  echo "$key $wall $cpu" >> "$home/runs"
  printf '  %-22s wall %s s, CPU %s s, peak %s KiB\n' "$key" "$wall" "$cpu" "$peak"
}

# Warm the page cache for both, so neither pays for the disk.
"$@" > /dev/null
env HOME="$home" CLAUDE_CONFIG_DIR="$corpus" "$peer" blocks --offline --json > /dev/null
pass=1
while [ "$pass" -le "$runs" ]; do
  echo "pass $pass"
  measure quillstone-all "$@"
  measure peer-all env HOME="$home" CLAUDE_CONFIG_DIR="$corpus" "$peer" blocks --offline --json
  measure quillstone-core taskset -c "$core" "$@"
  measure peer-core taskset -c "$core" env HOME="$home" CLAUDE_CONFIG_DIR="$corpus" "$peer" blocks --offline --json
  pass=$((pass + 1))
done

# stats KEY COLUMN: "min median max" of one column (2 wall, 3 CPU).
stats() {
  awk -v key="$1" -v col="$2" '$1 == key { print $col }' "$home/runs" | sort -n |
    awk '{ v[n++] = $1 } END { printf "%.3f %.3f %.3f", v[0], (n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2), v[n - 1] }'
}
echo "over $runs interleaved runs (min / median / max, seconds):"
for key in quillstone-all peer-all quillstone-core peer-core; do
  printf '  %-16s wall %s   CPU %s\n' "$key" "$(stats "$key" 2)" "$(stats "$key" 3)"
done
ratio() {
  a=$(stats "$1" "$3" | cut -d' ' -f2)
  b=$(stats "$2" "$3" | cut -d' ' -f2)
  echo "$a $b" | awk '{ if ($2 > 0) printf "%.3f", $1 / $2; else print "n/a" }'
}
echo "ratios of medians, quillstone / peer:"
echo "  all cores: wall $(ratio quillstone-all peer-all 2), CPU $(ratio quillstone-all peer-all 3)"
echo "  core $core:    wall $(ratio quillstone-core peer-core 2), CPU $(ratio quillstone-core peer-core 3)"
