#!/usr/bin/env bash
# Runs the built daemon on a private bus configured like the system bus, with
# the example configuration standing in for /etc/kvz/m7081, and calls it as a
# client would. Nothing outside a temporary folder is changed.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/release}
daemon="$PWD/$build_dir/src/server/m7081d"
policy="$PWD/data/com.kvz.m7081.conf"

if [ "$(id -u)" -ne 0 ]; then
  echo "The demo runs the daemon in a mount namespace and needs root." >&2
  exit 1
fi

work=$(mktemp -d)
chmod 755 "$work"
bus_pid=""
daemon_pid=""
cleanup() {
  [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/etc" "$work/ns"
cp data/com.kvz.m7081.devconf.example "$work/etc/com.kvz.m7081.devconf"
cat > "$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
  </policy>
  <include>$policy</include>
</busconfig>
CONF

dbus-daemon --nofork --config-file="$work/bus.conf" --print-address=1 > "$work/address" 2>/dev/null &
bus_pid=$!
for _ in $(seq 100); do [ -s "$work/address" ] && break; sleep 0.05; done
export DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$work/address")

# In the daemon's namespace /etc becomes a tmpfs of links to the real entries,
# with the demo's folder at /etc/kvz/m7081.
unshare --mount --propagation private sh -c '
  set -e
  mkdir -p "$2/etc"; mount --rbind /etc "$2/etc"
  mount -t tmpfs -o mode=0755 tmpfs /etc; ln -s "$2/etc"/* /etc/
  rm -rf /etc/kvz; mkdir -p /etc/kvz/m7081; mount --bind "$1" /etc/kvz/m7081
  exec "$3"' sh "$work/etc" "$work/ns" "$daemon" &
daemon_pid=$!
timeout 15 gdbus wait --system com.kvz.m7081

call() {
  echo "\$ $1"
  gdbus call --system --dest com.kvz.m7081 --object-path /com/kvz/m7081 \
    --method "com.kvz.m7081.fprint.$1" "${@:2}" || true
}
call getDeviceCount
call openDevice 0
call stopService
wait "$daemon_pid"
echo "m7081d exited with $?"
daemon_pid=""
