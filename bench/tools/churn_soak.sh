#!/bin/bash
# A long run of the panel under churn and injected faults, under a private X
# server with openbox, a private session bus and a notification server of its
# own, in a temporary home. Reports the panel's resident memory at minute 2
# and at the end, and its open descriptors at the start and the end of the
# last minute, which is quiet.
#   bench/tools/churn_soak.sh BUILD_DIR [MINUTES]     (10 by default, at least 3)
# Churn: about 30 sessions written to, created, asked, answered and removed,
# permission requests and session records coming and going, lines that are
# no JSON, invalid UTF-8, bidirectional controls and a megabyte line now and
# then. Faults: the descriptor limit at 64 (soft and hard), an i3 socket that
# answers garbage, the bus and the notification server restarted, the
# notification server alone restarted, inotify's queue overflowed, and the
# wall clock jumped forward and back (libfaketime, when installed).
set -euo pipefail
build=${1:?build directory}
minutes=${2:-10}
[ "$minutes" -ge 3 ] || { echo "churn_soak.sh: at least 3 minutes" >&2; exit 2; }
pybin=/usr/bin/python3  # the system's, which has dbus and gi
work=$(mktemp -d /tmp/quillstone-soak-XXXXXX)
pids=()
bus=""
notifier=""
cleanup() {
  for p in "${pids[@]}" $bus $notifier; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}" $bus $notifier; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
unset DBUS_SESSION_BUS_ADDRESS SWAYSOCK WAYLAND_DISPLAY
projects=$HOME/.claude/projects
config=$XDG_CONFIG_HOME/quillstone
mkdir -p "$projects" "$config/notifications" "$config/sessions" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf '{"usageAPIEnabled": false, "soundsEnabled": false}\n' >"$config/settings.json"

exec 3<> <(:)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 3>&3 &
pids+=($!)
read -r -t 10 display <&3
export DISPLAY=:$display
openbox >/dev/null 2>&1 &
pids+=($!)

# The user bus at $XDG_RUNTIME_DIR/bus, where the panel looks without an
# address; no service directories, so nothing is activated behind our back.
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$XDG_RUNTIME_DIR/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*"/><allow receive_type="*"/><allow own="*"/><allow user="*"/></policy>
</busconfig>
EOF
cat >"$work/notifier.py" <<'EOF'
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
class Server(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.next = 0
    @dbus.service.method("org.freedesktop.Notifications", out_signature="as")
    def GetCapabilities(self): return ["actions", "body"]
    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.next += 1
        return replaces or self.next
    @dbus.service.method("org.freedesktop.Notifications", in_signature="u")
    def CloseNotification(self, handle): self.NotificationClosed(handle, 3)
    @dbus.service.method("org.freedesktop.Notifications", out_signature="ssss")
    def GetServerInformation(self): return ("soak", "quillstone", "1", "1.2")
    @dbus.service.signal("org.freedesktop.Notifications", signature="uu")
    def NotificationClosed(self, handle, reason): pass
bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.Notifications", bus)
server = Server(bus)
GLib.MainLoop().run()
EOF
start_bus() {
  rm -f "$XDG_RUNTIME_DIR/bus"
  dbus-daemon --nofork --config-file="$work/bus.conf" >/dev/null 2>&1 &
  bus=$!
  for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/bus" ] && break; sleep 0.1; done
}
start_notifier() {
  DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus "$pybin" "$work/notifier.py" >/dev/null 2>&1 &
  notifier=$!
}
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
start_bus
start_notifier

# A window manager socket that answers every request with something out of shape.
cat >"$work/i3garbage.py" <<'EOF'
import os, random, socket, struct, sys, threading
path = sys.argv[1]
replies = [b'{"type":"workspace","name":null,"nodes":[{"type":"con","window":"x"}]}', b'[', b'\xff\xfe',
           b'{"nodes":' * 3000, b'{"variant":7}', b'[{"success":"yes"}]', b'null', b'{"rect":{"x":1e999}}']
def serve(conn):
    with conn:
        while True:
            header = conn.recv(14)
            if len(header) < 14: return
            size, kind = struct.unpack("<II", header[6:])
            if size: conn.recv(size)
            body = random.choice(replies)
            frame = b"i3-ipc" + struct.pack("<II", len(body), kind if random.random() < 0.8 else kind + 1) + body
            conn.sendall(frame[:random.randint(1, len(frame))] if random.random() < 0.2 else frame)
s = socket.socket(socket.AF_UNIX)
s.bind(path)
s.listen(16)
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
EOF
"$pybin" "$work/i3garbage.py" "$work/i3.sock" &
pids+=($!)

clockfile=$work/clock
echo "+0" >"$clockfile"
faketime=()
if [ -f /usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1 ]; then
  # Only the wall clock jumps, as when the system's time is set; timers run on.
  faketime=(LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1 FAKETIME_TIMESTAMP_FILE="$clockfile"
            FAKETIME_CACHE_DURATION=1 DONT_FAKE_MONOTONIC=1)
fi
( ulimit -n 64; exec env "${faketime[@]}" I3SOCK="$work/i3.sock" "$build/quillstone" ) >"$work/panel.log" 2>&1 &
panel=$!
pids+=("$panel")
sleep 3
kill -0 "$panel" || { echo "the panel did not start:"; cat "$work/panel.log"; exit 1; }

stamp() { date -u +%Y-%m-%dT%H:%M:%S.000Z; }
line() {  # session kind
  local sid=$1 at
  at=$(stamp)
  case $2 in
    user) printf '{"type":"user","sessionId":"%s","cwd":"/home/dev/p%s","timestamp":"%s","message":{"role":"user","content":"work on \xe2\x80\xaeit %s"}}\n' "$sid" "${sid: -1}" "$at" "$RANDOM" ;;
    text) printf '{"type":"assistant","sessionId":"%s","timestamp":"%s","message":{"model":"claude-opus-4-5","role":"assistant","content":[{"type":"text","text":"step %s"}],"usage":{"input_tokens":%s,"output_tokens":9}}}\n' "$sid" "$at" "$RANDOM" "$RANDOM" ;;
    ask) printf '{"type":"assistant","sessionId":"%s","timestamp":"%s","message":{"model":"claude-opus-4-5","role":"assistant","content":[{"type":"tool_use","id":"t%s","name":"AskUserQuestion","input":{"questions":[{"question":"Which one?","options":[{"label":"A"},{"label":"B"}]}]}}]}}\n' "$sid" "$at" "$RANDOM" ;;
    done) printf '{"type":"system","subtype":"stop_hook_summary","timestamp":"%s"}\n' "$at" ;;
    garbage) printf '{"type":"assistant","sessionId":"%s",\xff\xfe not json at all\n' "$sid" ;;
    partial) printf '{"type":"assistant","sessionId":"%s","message":{"content":"' "$sid" ;;
  esac
}
transcript() { echo "$projects/-home-dev-p${1: -1}/$1.jsonl"; }
new_session() {
  local sid=5d1f6a0e-$(printf '%04x' $((RANDOM % 65536)))-4000-8000-$(printf '%012d' "$1")
  mkdir -p "$(dirname "$(transcript "$sid")")"
  line "$sid" user >"$(transcript "$sid")"
  echo "$sid"
}
sessions=()
for i in $(seq 30); do sessions+=("$(new_session "$i")"); done
serial=30

churn_step() {
  local n=${#sessions[@]} pick sid file
  pick=$((RANDOM % n))
  sid=${sessions[$pick]}
  file=$(transcript "$sid")
  case $((RANDOM % 20)) in
    0) rm -f "$file"; serial=$((serial + 1)); sessions[$pick]=$(new_session "$serial") ;;
    1) line "$sid" ask >>"$file" ;;
    2) line "$sid" done >>"$file" ;;
    3) line "$sid" garbage >>"$file" ;;
    4) printf '{"session_id":"%s","message":"Claude needs your permission to use Bash","tool_name":"Bash","tool_input":{"command":"make \xe2\x81\xa6x"}}' \
         "$sid" >"$config/notifications/$sid.json" ;;
    5) rm -f "$config/notifications/"*.json ;;
    6) printf '{"session_id":"%s","transcript_path":"%s","pid":%s,"start_time":1}' "$sid" "$file" $((RANDOM + 2)) \
         >"$config/sessions/$RANDOM.json" ;;
    7) printf '\xff{"pid":' >"$config/sessions/$RANDOM.json"; find "$config/sessions" -name '*.json' -mmin +1 -delete ;;
    8) if [ $((RANDOM % 10)) = 0 ]; then head -c 1048576 /dev/zero | tr '\0' 'x' >>"$file"; echo >>"$file"; fi ;;
    9) line "$sid" partial >>"$file" ;;
    *) line "$sid" text >>"$file" ;;
  esac
}
overflow() {  # far more events than inotify queues (16384 by default)
  "$pybin" - "$projects" <<'EOF'
import os, sys
d = os.path.join(sys.argv[1], "-home-dev-burst")
os.makedirs(d, exist_ok=True)
for i in range(40000):
    p = os.path.join(d, "b%d.jsonl" % i)
    open(p, "w").close()
    os.remove(p)
os.rmdir(d)
EOF
}
rss() { awk '/^VmRSS/ {print $2}' "/proc/$panel/status"; }
fds() { ls "/proc/$panel/fd" | wc -l; }
alive() { kill -0 "$panel" 2>/dev/null; }

start=$(date +%s)
elapsed() { echo $(($(date +%s) - start)); }
quiet_from=$(((minutes - 1) * 60))
rss2=""
faults=0
last_fault=0
while [ "$(elapsed)" -lt "$quiet_from" ]; do
  alive || break
  churn_step
  t=$(elapsed)
  if [ -z "$rss2" ] && [ "$t" -ge 120 ]; then rss2=$(rss); fi
  if [ "$t" -ge $((last_fault + 30)) ]; then
    last_fault=$t
    echo "t=${t}s rss=$(rss) kB fds=$(fds)"
    faults=$((faults + 1))
    case $((faults % 5)) in
      1) stop "$notifier"; stop "$bus"; start_bus; start_notifier
         timeout 3 dbus-send --bus="unix:path=$XDG_RUNTIME_DIR/bus" --print-reply --dest=org.freedesktop.DBus / \
           org.freedesktop.DBus.GetId >/dev/null 2>&1 || echo "t=${t}s the restarted bus does not answer" ;;
      2) overflow ;;
      3) stop "$notifier"; start_notifier ;;
      4) if [ ${#faketime[@]} -gt 0 ]; then echo "+3h" >"$clockfile"; fi ;;
      0) if [ ${#faketime[@]} -gt 0 ]; then echo "-2h" >"$clockfile"; fi ;;
    esac
  fi
  sleep 0.2
done
echo "+0" >"$clockfile"
if ! alive; then
  wait "$panel" && status=0 || status=$?
  echo "the panel ended after $(elapsed) s with status $status; the end of its output:"
  tail -n 30 "$work/panel.log"
  exit 1
fi
sleep 5  # the last scan of the churn settles
fd_start=$(fds)
rss_quiet=$(rss)
sleep 55
up=no
alive && up=yes
fd_end=$(fds 2>/dev/null || echo "?")
rss_end=$(rss 2>/dev/null || echo "?")
echo "minutes: $minutes  sessions churned: $serial  faults injected: $faults  clock jumps: $([ ${#faketime[@]} -gt 0 ] && echo yes || echo no)"
echo "panel up at the end: $up"
echo "RSS at minute 2: ${rss2:-?} kB  at the start of the quiet minute: $rss_quiet kB  at minute $minutes: $rss_end kB"
echo "open descriptors at the start of the quiet minute: $fd_start  at its end: $fd_end"
if [ -n "$rss2" ] && [ "$rss_end" != "?" ]; then
  awk -v a="$rss2" -v b="$rss_end" 'BEGIN { printf "RSS change from minute 2: %+.1f%%\n", 100 * (b - a) / a }'
fi
echo "panel stderr lines: $(wc -l <"$work/panel.log")"
tail -n 5 "$work/panel.log"
[ "$up" = yes ]
