# Sourced by run-demo.sh and bench.sh: the service on a bus of its own.
#   rig_start BUILD_DIR   a private bus configured like the system bus (with
#                         the project's policy and, for the benchmarks, one
#                         more name anyone may own and call), the simulated
#                         module on an emulated USB bus, and the built daemon
#                         in a mount namespace where a temporary folder
#                         stands for /etc/kvz/m7081
#   rig_stop              stops whatever of that is still running
# After rig_start: DBUS_SYSTEM_BUS_ADDRESS is exported, $rig_sensor is the
# simulated module's control FIFO, $rig_daemon_pid the daemon's process.
# Needs root. Nothing outside a temporary folder is changed.

rig_work=""
rig_bus_pid=""
rig_sim_pid=""
rig_daemon_pid=""
rig_sensor=""
# A name the benchmarks' minimal method is served under on the same bus.
rig_bench_name=com.kvz.m7081.BenchPeer

rig_say() { echo "== $*"; }

rig_stop() {
  if [ -n "$rig_daemon_pid" ]; then
    kill "$rig_daemon_pid" 2>/dev/null || true
    wait "$rig_daemon_pid" 2>/dev/null || true
    rig_daemon_pid=""
  fi
  if [ -n "$rig_sim_pid" ]; then
    kill "$rig_sim_pid" 2>/dev/null || true
    wait "$rig_sim_pid" 2>/dev/null || true
    rig_sim_pid=""
  fi
  if [ -n "$rig_bus_pid" ]; then
    kill "$rig_bus_pid" 2>/dev/null || true
    wait "$rig_bus_pid" 2>/dev/null || true
    rig_bus_pid=""
  fi
  [ -n "$rig_work" ] && rm -rf "$rig_work"
  rig_work=""
}

rig_start() {
  local build_dir=$1
  case "$build_dir" in /*) ;; *) build_dir="$PWD/$build_dir" ;; esac
  local daemon="$build_dir/src/server/m7081d"
  local simmodule="$build_dir/tools/demo/m7081-simmodule"
  local policy="$PWD/data/com.kvz.m7081.conf"
  local program
  for program in "$daemon" "$simmodule"; do
    if [ ! -x "$program" ]; then
      echo "Missing $program: build the project first (scripts/main.sh)." >&2
      return 1
    fi
  done
  # A build with AddressSanitizer runs under the umockdev preload too.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-verify_asan_link_order=0}

  rig_work=$(mktemp -d)
  chmod 755 "$rig_work"
  mkdir -p "$rig_work/etc" "$rig_work/ns"
  cp data/com.kvz.m7081.devconf.example "$rig_work/etc/com.kvz.m7081.devconf"
  cat > "$rig_work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$rig_work/system_bus_socket</listen>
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
    <allow own="$rig_bench_name"/>
    <allow send_destination="$rig_bench_name"/>
  </policy>
  <include>$policy</include>
</busconfig>
CONF

  dbus-daemon --nofork --config-file="$rig_work/bus.conf" --print-address=1 > "$rig_work/address" 2>/dev/null &
  rig_bus_pid=$!
  local _
  for _ in $(seq 100); do [ -s "$rig_work/address" ] && break; sleep 0.05; done
  DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$rig_work/address")
  export DBUS_SYSTEM_BUS_ADDRESS
  rig_say "private system bus at $DBUS_SYSTEM_BUS_ADDRESS"

  rig_sensor="$rig_work/sensor"
  "$simmodule" --control "$rig_sensor" --env "$rig_work/sim.env" &
  rig_sim_pid=$!
  for _ in $(seq 200); do [ -s "$rig_work/sim.env" ] && break; sleep 0.05; done
  if [ ! -s "$rig_work/sim.env" ]; then
    echo "The simulated module did not come up." >&2
    return 1
  fi
  local sim_env=() line
  while IFS= read -r line; do
    case "$line" in UMOCKDEV_DIR=*|LD_PRELOAD=*) sim_env+=("$line") ;; esac
  done < "$rig_work/sim.env"

  # In the daemon's namespace /etc becomes a tmpfs of links to the real
  # entries, with the rig's folder at /etc/kvz/m7081. The daemon sees the
  # emulated USB bus through the umockdev preload.
  unshare --mount --propagation private sh -c '
    set -e
    mkdir -p "$2/etc"; mount --rbind /etc "$2/etc"
    mount -t tmpfs -o mode=0755 tmpfs /etc; ln -s "$2/etc"/* /etc/
    rm -rf /etc/kvz; mkdir -p /etc/kvz/m7081; mount --bind "$1" /etc/kvz/m7081
    shift 2; exec env "$@"' sh "$rig_work/etc" "$rig_work/ns" "${sim_env[@]}" "$daemon" &
  rig_daemon_pid=$!
  if ! timeout 15 gdbus wait --system com.kvz.m7081; then
    echo "The daemon did not take its name on the bus." >&2
    return 1
  fi
  rig_say "m7081d (pid $rig_daemon_pid) owns com.kvz.m7081; configuration: data/com.kvz.m7081.devconf.example"
}
