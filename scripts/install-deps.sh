#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ccache
  libglib2.0-dev libglib2.0-dev-bin libglib2.0-bin
  libusb-1.0-0-dev libssl-dev libcjson-dev
  umockdev libumockdev-dev
  dbus-daemon dbus-bin
  libgtest-dev libgmock-dev libbenchmark-dev
  util-linux strace gdb
  clang-14 libclang-rt-14-dev llvm-14
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# A fresh machine's unattended upgrades may hold apt's locks for minutes.
# apt-get install waits for dpkg's lock when asked to; apt-get update never
# waits for the lists' lock, so it is tried again until the wait is over.
lock_wait_seconds=${M7081_APT_LOCK_WAIT_SECONDS:-300}
lock_retry_seconds=5

# Runs apt-get with the given arguments, again while another process holds
# one of apt's locks, until lock_wait_seconds have passed since the first try.
# apt runs in the C locale: its reasons are matched by their English words.
# The lists' lock is named among its errors; dpkg's, once apt has waited for
# it in vain, only in its output.
apt_get() {
  local deadline=$((SECONDS + lock_wait_seconds)) said held rc
  said=$(mktemp -d)
  while :; do
    rc=0
    $SUDO env LC_ALL=C apt-get -o DPkg::Lock::Timeout="$lock_wait_seconds" "$@" 2>"$said/errors" |
      tee "$said/output" || rc=$?
    cat "$said/errors" >&2
    held=$(grep -h -o 'Could not get lock.*' "$said/errors" "$said/output" | sed 's/\.*$//; q') || true
    if [ "$rc" = 0 ] || [ -z "$held" ]; then
      rm -rf "$said"
      return "$rc"
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "install-deps: apt's lock was still held after ${lock_wait_seconds} s: $held" >&2
      rm -rf "$said"
      return "$rc"
    fi
    echo "install-deps: another package manager holds apt's lock; trying again in ${lock_retry_seconds} s" >&2
    sleep "$lock_retry_seconds"
  done
}

export DEBIAN_FRONTEND=noninteractive
apt_get update -q
# Installs what is missing, and upgrades only what the new packages need.
# --no-upgrade leaves the named packages that are installed as they are.
# apt's default (APT::Get::Upgrade-By-Source-Package) would also upgrade,
# with any installed package a new one needs newer, every installed package
# built from the same source, although most of them are not tied to it: the
# util-linux packages (util-linux, mount, bsdutils, bsdextrautils,
# util-linux-extra, libfdisk1, libsmartcols1) ask for each other only as
# ">=". With it off, what is upgraded is what a new package asks for in its
# exact version: on a fresh Debian 12 GLib and PCRE2 for their -dev
# packages, and libmount1, libblkid1 and libuuid1 for libmount-dev,
# libblkid-dev and uuid-dev. Once every package is in place nothing changes,
# so runs on a shared machine do not replace the bus or OpenSSL under other
# work.
apt_get install -y -q --no-install-recommends --no-upgrade \
  -o APT::Get::Upgrade-By-Source-Package=false "${packages[@]}"
