#!/usr/bin/env bash
# Where the installed files go for a distribution's prefix (/usr: the example
# configuration in /etc, as GNUInstallDirs maps it), for a local one (all
# under the prefix, also when the prefix is given at install time) and for an
# add-on package's /opt/<package> (its configuration in /etc/opt/<package>);
# and that the bus activation file and the unit start the daemon installed
# under that prefix.
#
# Arguments: source folder, a work folder, C compiler, C++ compiler.
set -euo pipefail

source_dir=$1
work=$2
cc=$3
cxx=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Installs the data folder of a tree configured for prefix $1 into a staging
# folder; further arguments go to the install script.
install_data() {
  local prefix=$1 tree=$work/tree-${1//\//_}
  shift
  rm -rf "$tree" "$work/stage"
  cmake -S "$source_dir" -B "$tree" -DCMAKE_INSTALL_PREFIX="$prefix" -DM7081_BUILD_TESTS=OFF \
    -DM7081_BUILD_BENCH=OFF -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >"$work/configure.log"
  DESTDIR=$work/stage cmake "$@" -P "$tree/data/cmake_install.cmake" >"$work/install.log"
}

expect_file() {
  [ -f "$work/stage$1" ] || fail "no $1; installed: $(cd "$work/stage" && find . -type f | tr '\n' ' ')"
}

mkdir -p "$work"

install_data /usr
expect_file /etc/kvz/m7081/com.kvz.m7081.devconf.example
[ ! -e "$work/stage/usr/etc" ] || fail "/usr/etc installed"
expect_file /usr/share/dbus-1/system.d/com.kvz.m7081.conf
expect_file /usr/share/dbus-1/system-services/com.kvz.m7081.service
expect_file /usr/lib/systemd/system/m7081d.service
starts_daemon() {
  grep -qx "Exec=$1/libexec/m7081d" "$work/stage$1/share/dbus-1/system-services/com.kvz.m7081.service" ||
    fail "the bus activation file does not start $1/libexec/m7081d:" \
      "$(grep '^Exec=' "$work/stage$1/share/dbus-1/system-services/com.kvz.m7081.service")"
  grep -qx "ExecStart=$1/libexec/m7081d" "$work/stage$1/lib/systemd/system/m7081d.service" ||
    fail "the unit does not start $1/libexec/m7081d: $(grep '^ExecStart=' "$work/stage$1/lib/systemd/system/m7081d.service")"
}
starts_daemon /usr

install_data /usr/local
expect_file /usr/local/etc/kvz/m7081/com.kvz.m7081.devconf.example
expect_file /usr/local/share/dbus-1/system.d/com.kvz.m7081.conf
[ ! -e "$work/stage/etc" ] || fail "/etc installed for prefix /usr/local"
starts_daemon /usr/local

install_data /usr/local -DCMAKE_INSTALL_PREFIX=/opt/m7081
expect_file /opt/m7081/etc/kvz/m7081/com.kvz.m7081.devconf.example
[ ! -e "$work/stage/etc" ] || fail "/etc installed for prefix /opt/m7081 given at install time"
starts_daemon /opt/m7081

install_data /opt/m7081
expect_file /etc/opt/m7081/kvz/m7081/com.kvz.m7081.devconf.example
expect_file /opt/m7081/share/dbus-1/system.d/com.kvz.m7081.conf
starts_daemon /opt/m7081
echo "installed files in their places"
