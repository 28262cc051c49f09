#!/usr/bin/env bash
# Tries Quillstone on a fresh Debian RELEASE (bookworm, trixie, ...) as a new
# user would. In a minbase chroot made with debootstrap, an ordinary user with
# sudo clones this repository's current commit and runs `scripts/run.sh --dump`
# and `scripts/test.sh` (after which nothing may be left in that user's home,
# in /tmp or in /var/lib/xkb), then `scripts/package.sh` in a second fresh
# clone; the package is checked with lintian and appstreamcli, installed with
# apt into fresh chroots (once without its recommended packages, once with)
# and the installed programs are run there by a new user. It exits non-zero when any step fails: a failing test run or
# leftovers are reported and the package steps still run; any other failure
# ends the run.
#   scripts/try-release.sh RELEASE [DIR]
# DIR (default: a new directory under /var/tmp) must not exist yet; it keeps
# the logs, and the chroots in it are removed at the end, also on failure.
# Needs root, debootstrap and the Debian mirror apt uses here.
#   QUILLSTONE_TRY_JOBS=N      build and test with N jobs (default: nproc)
#   QUILLSTONE_TRY_SHARED=DIR  copied beside the clones as ../shared
set -euo pipefail
usage() { echo "usage: $0 RELEASE [DIR]   (RELEASE: a Debian codename such as bookworm or trixie)" >&2; exit 2; }
[ $# -ge 1 ] && [ $# -le 2 ] || usage
release=$1
# A codename only: it becomes a path and an argument of debootstrap.
[[ $release =~ ^[a-z]+$ ]] || usage
root=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "$0 needs root (debootstrap, chroot and mount)" >&2; exit 2; }
command -v debootstrap >/dev/null ||
  { echo "debootstrap is not installed; as root, run: apt-get install debootstrap" >&2; exit 2; }
[ -e "/usr/share/debootstrap/scripts/$release" ] || { echo "debootstrap does not know $release" >&2; exit 2; }
commit=$(git -C "$root" rev-parse HEAD)
[ -z "$(git -C "$root" status --porcelain --untracked-files=no)" ] ||
  echo "note: uncommitted changes are not tried; the commit is $commit" >&2
jobs=${QUILLSTONE_TRY_JOBS:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "QUILLSTONE_TRY_JOBS must be a positive number" >&2; exit 2; }
shared=${QUILLSTONE_TRY_SHARED:-}

if [ $# -eq 2 ]; then
  [ ! -e "$2" ] || { echo "$2 exists already; give a new directory" >&2; exit 2; }
  mkdir -p "$2"
  dir=$(realpath "$2")
else
  dir=$(mktemp -d "/var/tmp/quillstone-try-$release.XXXXXX")
fi
logs=$dir/logs
mkdir "$logs"

# The first Debian archive apt is configured with (one-line or deb822 sources).
mirror=$({ cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null || true; } |
  awk '/^deb[ \t]/ && $2 ~ /\/debian\/?$/ { print $2; exit }
       /^URIs:/ && $2 ~ /\/debian\/?$/ { print $2; exit }')
[ -n "$mirror" ] || { echo "no Debian archive found in apt's sources" >&2; exit 1; }

mounts=()  # in the order they were made; undone in reverse
chroots=()

# Processes still running inside a chroot (a stray server of a test) would
# keep its mounts busy: they are ours, found by their root directory.
stop_inside() {
  local chroot=$1 signal pid link
  for signal in TERM KILL; do
    for pid in /proc/[0-9]*; do
      link=$(readlink "$pid/root" 2>/dev/null) || continue
      [ "$link" = "$chroot" ] && kill "-$signal" "${pid#/proc/}" 2>/dev/null || true
    done
    sleep 1
  done
}

cleanup() {
  local status=$? i c busy
  set +e
  for c in "${chroots[@]}"; do stop_inside "$c"; done
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[i]}" || echo "could not unmount ${mounts[i]}" >&2
  done
  # Nothing is removed while anything is still mounted below the directory.
  busy=$(awk -v d="$dir/" 'index($2, d) == 1 { print $2 }' /proc/self/mounts)
  if [ -n "$busy" ]; then
    echo "still mounted, so the chroots in $dir are kept: $busy" >&2
  else
    for c in "$dir/base" "${chroots[@]}"; do [ -d "$c" ] && rm -rf --one-file-system "$c"; done
  fi
  [ $status -eq 0 ] && echo "$release: all steps passed (logs in $logs)" || echo "$release: FAILED (logs in $logs)" >&2
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mount_at() {  # mount ARGS... TARGET: the target is the last argument
  mount "$@"
  mounts+=("${*: -1}")
}

# A chroot from the pristine base, with the file systems tests need: /proc,
# a /dev of its own (a few nodes of the host, its own pseudo-terminals and
# shared memory) and a read-only /sys.
make_chroot() {
  local c=$1 node
  cp -a "$dir/base" "$c"
  chroots+=("$c")
  mount_at -t proc -o nosuid,nodev,noexec proc "$c/proc"
  mount_at -t sysfs -o ro,nosuid,nodev,noexec sysfs "$c/sys"
  mount_at -t tmpfs -o nosuid,mode=0755,size=16m dev "$c/dev"
  for node in null zero full random urandom tty; do
    touch "$c/dev/$node"
    mount_at --bind "/dev/$node" "$c/dev/$node"
  done
  mkdir "$c/dev/pts" "$c/dev/shm"
  mount_at -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5,nosuid,noexec devpts "$c/dev/pts"
  ln -s pts/ptmx "$c/dev/ptmx"
  mount_at -t tmpfs -o nosuid,nodev,mode=1777 shm "$c/dev/shm"
  ln -s /proc/self/fd "$c/dev/fd"
  ln -s /proc/self/fd/0 "$c/dev/stdin"
  ln -s /proc/self/fd/1 "$c/dev/stdout"
  ln -s /proc/self/fd/2 "$c/dev/stderr"
  cp /etc/resolv.conf "$c/etc/resolv.conf"
  # The chroot reaches the network the way this machine does: certificate
  # authorities added here locally (a proxy's, say) are trusted there too,
  # by Node's npm as well as by the system.
  if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
    mkdir -p "$c/usr/local/share/ca-certificates"
    cp /usr/local/share/ca-certificates/*.crt "$c/usr/local/share/ca-certificates/"
    cat /usr/local/share/ca-certificates/*.crt >"$c/etc/host-extra-ca.pem"
  fi
  # Packages never start services in a chroot.
  printf '#!/bin/sh\nexit 101\n' >"$c/usr/sbin/policy-rc.d"
  chmod 755 "$c/usr/sbin/policy-rc.d"
}

as_root() {  # CHROOT COMMAND...
  local c=$1
  shift
  chroot "$c" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

add_user() {  # CHROOT NAME
  as_root "$1" useradd -m -s /bin/bash "$2"
}

as_user() {  # CHROOT NAME SHELL-COMMAND (run in the user's home)
  local c=$1 name=$2 id
  id=$(as_root "$c" id -u "$name")
  local extra=()
  [ -f "$c/etc/host-extra-ca.pem" ] && extra=(NODE_EXTRA_CA_CERTS=/etc/host-extra-ca.pem)
  chroot "$c" /usr/bin/env -i HOME="/home/$name" USER="$name" LOGNAME="$name" SHELL=/bin/bash \
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 OMP_NUM_THREADS="$jobs" "${extra[@]}" \
    setpriv --reuid="$id" --regid="$id" --init-groups bash -c "cd && $3"
}

failed=0
# NAME LOG COMMAND...: runs the command with its output in the log; a failure
# ends the run, except for the steps that nothing after them needs
# (soft_step), whose failure only makes the exit status non-zero.
run_step() {
  local fatal=$1 name=$2 log=$logs/$3
  shift 3
  echo "[$(date -u +%H:%M:%S)] $release: $name"
  if ! "$@" >"$log" 2>&1; then
    echo "$release: $name failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    [ "$fatal" = 1 ] && exit 1
    failed=1
  fi
}
step() { run_step 1 "$@"; }
soft_step() { run_step 0 "$@"; }

clone_into() {  # CHROOT NAME FOLDER: a fresh clone of the commit, owned by the user
  local c=$1 name=$2 folder=$3
  git clone -q --no-hardlinks "$root" "$c/home/$name/$folder"
  git -C "$c/home/$name/$folder" checkout -q --detach "$commit"
  if [ -n "$shared" ]; then cp -a "$shared" "$c/home/$name/shared"; fi
  as_root "$c" chown -R "$name:$name" "/home/$name"
}

step "debootstrap --variant=minbase $release" debootstrap.log \
  debootstrap --variant=minbase "$release" "$dir/base" "$mirror"

# Building and testing, as a user with sudo.
build=$dir/build
make_chroot "$build"
step "sudo for the user" build-sudo.log as_root "$build" sh -c \
  'apt-get update -qq && apt-get install -y -qq --no-install-recommends sudo'
add_user "$build" tester
echo 'tester ALL=(ALL) NOPASSWD: ALL' >"$build/etc/sudoers.d/tester"
chmod 440 "$build/etc/sudoers.d/tester"
clone_into "$build" tester quillstone
step "scripts/run.sh --dump" run-dump.log as_user "$build" tester "cd quillstone && scripts/run.sh --dump"
step "scripts/setup.sh --test" setup-test.log as_user "$build" tester "cd quillstone && scripts/setup.sh --test"
touch "$build/home/tester/.before-tests"
soft_step "scripts/test.sh" test.log as_user "$build" tester "cd quillstone && scripts/test.sh"
# What the test run left behind: anything new in the home (beside the clone
# and its build trees), in /tmp or among the X server's compiled keymaps.
# /tmp/.X11-unix, which the first X server makes, is the system's own
# directory (made at boot on any system with X); what is left in it counts.
leftovers=$(cd "$build" && find home/tester tmp var/lib/xkb -newer home/tester/.before-tests \
  -not -path home/tester -not -path 'home/tester/quillstone*' -not -path tmp -not -path tmp/.X11-unix \
  -not -path var/lib/xkb 2>/dev/null | sort)
echo "$leftovers" >"$logs/leftovers.txt"
if [ -n "$leftovers" ]; then
  echo "$release: the tests left files behind:" >&2
  echo "$leftovers" >&2
  failed=1
else
  echo "[$(date -u +%H:%M:%S)] $release: nothing left in the home, /tmp or /var/lib/xkb"
fi

clone_into "$build" tester package
step "scripts/package.sh in a fresh clone" package.log as_user "$build" tester "cd package && scripts/package.sh"
deb=$(cd "$build/home/tester/package/build-package" && ls quillstone_*.deb)
cp "$build/home/tester/package/build-package/$deb" "$logs/"
step "lintian -I --pedantic" lintian.log as_user "$build" tester \
  "t=\$(mktemp -d) && TMPDIR=\$t lintian -I --pedantic --fail-on info,pedantic package/build-package/$deb; s=\$?; rm -rf \$t; exit \$s"
step "appstreamcli validate" appstream.log as_user "$build" tester \
  "appstreamcli validate --no-net package/build-package/_CPack_Packages/*/DEB/*/usr/share/metainfo/*.xml"

# Installing, as a new user would, into fresh systems: once without the
# recommended packages (what the programs cannot start without), once with.
check_programs() {  # CHROOT
  as_user "$1" someone 'set -e
    quillstone --version; quillstone-hook --version; quillstone --help >/dev/null; quillstone-hook --help >/dev/null
    quillstone --dump; quillstone --json >/dev/null
    ls /usr/share/man/man1/quillstone.1.gz /usr/share/man/man1/quillstone-hook.1.gz \
      /usr/share/applications/quillstone.desktop /usr/share/icons/hicolor/scalable/apps/quillstone.svg \
      /usr/share/metainfo/org.quillstone.quillstone.metainfo.xml'
}
for kind in minimal full; do
  install=$dir/install-$kind
  make_chroot "$install"
  cp "$logs/$deb" "$install/root/"
  options=(-y)
  [ $kind = minimal ] && options+=(--no-install-recommends)
  step "apt-get install ${options[*]} ./$deb" install-$kind.log as_root "$install" sh -c \
    "apt-get update -qq && apt-get install ${options[*]} /root/$deb"
  add_user "$install" someone
  step "the installed programs ($kind install)" run-$kind.log check_programs "$install"
done
for log in install-minimal install-full; do
  echo "$release: $log: $(grep -E '^[0-9]+ upgraded, [0-9]+ newly installed' "$logs/$log.log" || true)" \
    "$(grep -E '^After this operation' "$logs/$log.log" || true)"
done
exit $failed
