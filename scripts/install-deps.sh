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
  util-linux strace
  clang-14 libclang-rt-14-dev llvm-14
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# Installs what is missing and upgrades nothing already installed: a run of
# the tests on a shared machine must not replace the bus or OpenSSL under
# other work.
$SUDO apt-get install -y -q --no-install-recommends --no-upgrade "${packages[@]}"
