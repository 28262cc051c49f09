#!/bin/bash
# CPU use of the running panel over a stretch of time, under a private X
# server with openbox and a temporary home holding transcripts in the chosen
# states. Prints percent of one core (utime + stime from /proc/PID/stat).
#   bench/tools/panel_cpu.sh BUILD_DIR MODE [SECONDS]
# MODE: collapsed (one working, one waiting session), expanded (the same,
# with the pointer over the panel), idle (nothing working or waiting).
set -euo pipefail
build=${1:?build directory}
mode=${2:?collapsed, expanded or idle}
seconds=${3:-60}
work=$(mktemp -d /tmp/quillstone-cpu-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME/.claude/projects" "$XDG_CONFIG_HOME/quillstone" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
stamp() { date -u +%Y-%m-%dT%H:%M:%S.000Z; }
session() {  # project id state
  local dir=$HOME/.claude/projects/-home-dev-$1 file
  mkdir -p "$dir"
  file=$dir/$2.jsonl
  printf '{"type":"user","sessionId":"%s","cwd":"/home/dev/%s","timestamp":"%s","message":{"role":"user","content":"run the tests"}}\n' "$2" "$1" "$(stamp)" >"$file"
  case $3 in
    waiting) printf '{"type":"assistant","sessionId":"%s","timestamp":"%s","message":{"model":"claude-opus-4-5","role":"assistant","content":[{"type":"tool_use","id":"t1","name":"AskUserQuestion","input":{"questions":[{"question":"Which one?","options":[{"label":"A"},{"label":"B"}]}]}}]}}\n' "$2" "$(stamp)" >>"$file" ;;
    done) printf '{"type":"system","subtype":"stop_hook_summary","timestamp":"%s"}\n' "$(date -u -d '+1 sec' +%Y-%m-%dT%H:%M:%S.000Z)" >>"$file" ;;
  esac
}
if [ "$mode" = idle ]; then
  session alpha a1 done
  session beta b1 done
else
  session alpha a1 working
  session beta b1 waiting
fi

exec 3<> <(:)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 3>&3 &
pids+=($!)
read -r -t 10 display <&3
export DISPLAY=:$display
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1
"$build/quillstone" >"$work/panel.log" 2>&1 &
panel=$!
pids+=("$panel")
sleep 4
if [ "$mode" = expanded ]; then
  # The pointer over the top centre, where the panel hangs: it opens on hover.
  python3 - <<'PY'
import ctypes
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
d = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(ctypes.c_void_p(d))
x.XWarpPointer(ctypes.c_void_p(d), 0, ctypes.c_ulong(root), 0, 0, 0, 0, 640, 12)
x.XFlush(ctypes.c_void_p(d))
x.XCloseDisplay(ctypes.c_void_p(d))
PY
  sleep 2
fi
if [ "$mode" != idle ]; then
  # A working session keeps writing, so it stays working for the whole run.
  ( while sleep 20; do
      printf '{"type":"assistant","sessionId":"a1","timestamp":"%s","message":{"model":"claude-opus-4-5","role":"assistant","content":[{"type":"text","text":"still at it"}]}}\n' "$(stamp)" >>"$HOME/.claude/projects/-home-dev-alpha/a1.jsonl"
    done ) &
  pids+=($!)
fi
ticks() { awk '{print $14 + $15}' "/proc/$panel/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
t0=$(date +%s.%N)
sleep "$seconds"
after=$(ticks)
t1=$(date +%s.%N)
if [ -n "${SHOT:-}" ]; then import -window root "$SHOT"; fi
awk -v a="$after" -v b="$before" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v m="$mode" \
  'BEGIN { printf "%s: %.3f%% of a core over %.1f s\n", m, 100 * (a - b) / hz / (t1 - t0), t1 - t0 }'
