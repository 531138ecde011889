#!/usr/bin/env bash
# The main job: one short session with the fingerprint service through a real
# bus client (count, open, enrol, list, verify, rename, list, delete, list,
# release), printing every call, reply and signal as it arrives and a
# summary.
#
# Where a supported module is attached, the daemon runs as installed on the
# system bus and the person at the module is asked for the presses. Where
# none is, everything runs privately: a bus configured like the system bus,
# the simulated module on an emulated USB bus, the built daemon in a mount
# namespace where a temporary folder stands for /etc/kvz/m7081 and a log
# listener of the rig for /dev/log, and the presses are scripted. Everything the script started is stopped at the end;
# nothing outside a temporary folder is changed.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/release}
case "$build_dir" in /*) ;; *) build_dir="$PWD/$build_dir" ;; esac
client="$build_dir/tools/demo/m7081-demo"

say() { echo "== $*"; }

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then
    exec sudo --preserve-env=M7081_DEMO_SIMULATED "$0" "$build_dir"
  fi
  echo "The demo needs root (mount namespace, or the installed service)." >&2
  exit 1
fi

# USB ids of the modules the service drives: the 0x9c6d:0x7081 model, the
# 0x7e4b:0x802x models and their loader 0x7e4b:0x8001.
attached_module() {
  local dev id
  for dev in /sys/bus/usb/devices/*; do
    [ -r "$dev/idVendor" ] && [ -r "$dev/idProduct" ] || continue
    id="$(cat "$dev/idVendor"):$(cat "$dev/idProduct")"
    case "$id" in
      9c6d:7081|7e4b:802?|7e4b:8001) echo "$id"; return 0 ;;
    esac
  done
  return 1
}

# --- a real module: the daemon as installed ------------------------------
run_installed() {
  local module=$1 started=""
  say "supported module $module attached: running the service as installed"
  cmake --install "$build_dir"
  local prefix
  prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build_dir/CMakeCache.txt")
  # The system bus reads policies from /usr/share and /etc only.
  if [ "$prefix" != /usr ] && [ ! -e /etc/dbus-1/system.d/com.kvz.m7081.conf ]; then
    ln -s "$prefix/share/dbus-1/system.d/com.kvz.m7081.conf" /etc/dbus-1/system.d/com.kvz.m7081.conf
  fi
  if [ ! -e /etc/kvz/m7081/com.kvz.m7081.devconf ]; then
    mkdir -p /etc/kvz/m7081
    cp data/com.kvz.m7081.devconf.example /etc/kvz/m7081/com.kvz.m7081.devconf
  fi
  dbus-send --system --type=method_call --dest=org.freedesktop.DBus / org.freedesktop.DBus.ReloadConfig

  local stop_flag=()
  if ! gdbus introspect --system --dest com.kvz.m7081 --object-path /com/kvz/m7081 >/dev/null 2>&1; then
    if [ -d /run/systemd/system ]; then
      systemctl daemon-reload
      systemctl start m7081d
      started=systemd
    else
      "$(sed -n 's/^ExecStart=//p' "$build_dir/data/m7081d.service")" &
      started=$!
      stop_flag=(--stop-service)
    fi
    timeout 15 gdbus wait --system com.kvz.m7081
  fi
  local rc=0
  "$client" "${stop_flag[@]}" || rc=$?
  if [ "$started" = systemd ]; then
    systemctl stop m7081d
  elif [ -n "$started" ]; then
    wait "$started" || true
  fi
  return $rc
}

# M7081_DEMO_SIMULATED=1 takes the simulated module even beside a real one.
if [ "${M7081_DEMO_SIMULATED:-0}" != 1 ] && module=$(attached_module); then
  run_installed "$module"
  exit $?
fi

# --- no module: private bus, simulated module, built daemon ---------------
if [ ! -x "$client" ]; then
  echo "Missing $client: build the project first (scripts/main.sh)." >&2
  exit 1
fi
. scripts/private-rig.sh
trap rig_stop_at_exit EXIT
rig_start "$build_dir"
echo

rc=0
"$client" --presses "$rig_sensor" --stop-service || rc=$?
echo

daemon_rc=0
wait "$rig_daemon_pid" || daemon_rc=$?
rig_daemon_pid=""
rig_say "m7081d exited with $daemon_rc"
echo quit > "$rig_sensor"
wait "$rig_sim_pid" || true
rig_sim_pid=""
rig_say "simulated module unplugged"
rig_stop
rig_say "private bus stopped"
exit $rc
