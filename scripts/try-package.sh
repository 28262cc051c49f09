#!/usr/bin/env bash
# Installs a built package into a fresh Debian 12 system made with debootstrap
# in DIR (which must not exist yet), as a new user would with apt, and runs
# the installed programs there. Needs root, debootstrap and the Debian mirror
# that apt already uses on this machine.
#   scripts/try-package.sh DIR build/quillstone_*.deb
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 DIR PACKAGE.deb" >&2; exit 2; }
dir=$1
deb=$(realpath "$2")
[ ! -e "$dir" ] || { echo "$dir exists already; give a new directory" >&2; exit 2; }

# The first Debian archive apt is configured with (one-line or deb822 sources).
mirror=$({ cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null || true; } |
  awk '/^deb[ \t]/ && $2 ~ /\/debian\/?$/ { print $2; exit }
       /^URIs:/ && $2 ~ /\/debian\/?$/ { print $2; exit }')
[ -n "$mirror" ] || { echo "no Debian archive found in apt's sources" >&2; exit 1; }

debootstrap --variant=minbase bookworm "$dir" "$mirror" >"$dir.debootstrap.log" 2>&1 ||
  { echo "debootstrap failed; see $dir.debootstrap.log" >&2; exit 1; }
cp /etc/resolv.conf "$dir/etc/resolv.conf"
cp "$deb" "$dir/tmp/"
mount -t proc proc "$dir/proc"
trap 'umount "$dir/proc"' EXIT

chroot "$dir" apt-get update -qq
DEBIAN_FRONTEND=noninteractive chroot "$dir" apt-get install -y -qq "/tmp/$(basename "$deb")" >"$dir.apt.log" 2>&1 ||
  { echo "apt install failed; see $dir.apt.log" >&2; exit 1; }
chroot "$dir" useradd -m tester
run() { echo "\$ $*"; chroot "$dir" su -l tester -c "$*"; }
run quillstone --version
run quillstone-hook --version
run quillstone --dump
run "ls /usr/share/man/man1/quillstone.1.gz /usr/share/man/man1/quillstone-hook.1.gz \
  /usr/share/applications/quillstone.desktop /usr/share/icons/hicolor/scalable/apps/quillstone.svg"
