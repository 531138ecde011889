# Sourced by run-demo.sh and bench.sh: the service on a bus of its own.
#   rig_start BUILD_DIR   a private bus configured like the system bus (with
#                         the project's policy and, for the benchmarks, one
#                         more name anyone may own and call), the simulated
#                         module on an emulated USB bus, a system-log socket,
#                         and the built daemon in a mount namespace where a
#                         temporary folder stands for /etc/kvz/m7081 and the
#                         log socket for /dev/log
#   rig_stop              stops whatever of that is still running
#   rig_stop_at_exit      the same as the shell's EXIT trap, which finishes
#                         however the shell ends
# After rig_start: DBUS_SYSTEM_BUS_ADDRESS is exported, $rig_sensor is the
# simulated module's control FIFO, $rig_daemon_pid the daemon's process,
# $rig_syslog the file of the log records (one a line) that arrive at
# $rig_log_socket, and $rig_sim_pid the simulated module's process, which
# rewrites $rig_sim_stats with the number of commands it received on every
# SIGUSR1.
# M7081_DAEMON_WRAPPER, when set, is put before the daemon's command (for
# example "valgrind --tool=callgrind" to see where its time goes); a wrapper
# that starts with setpriv is told to keep the daemon's death signal, which a
# change of user clears.
# Needs root. Nothing outside two temporary folders (m7081-rig-XXXXXX) is
# changed: one in TMPDIR, and one for the sockets, whose paths hold at most
# 107 bytes (the bus takes 99) whatever TMPDIR is: in TMPDIR too where its
# path is short enough, otherwise in /tmp. A rig killed with every process
# it started leaves them; the next rig_start removes them.

rig_work=""
rig_sockets=""
rig_bus_pid=""
rig_sim_pid=""
rig_daemon_pid=""
rig_log_pid=""
rig_sensor=""
rig_syslog=""
rig_log_socket=""
rig_sim_stats=""
# A name the benchmarks' minimal method is served under on the same bus.
rig_bench_name=com.kvz.m7081.BenchPeer

rig_say() { echo "== $*"; }

# rig_address_value VALUE: VALUE as a D-Bus address holds it, every byte
# other than [-0-9A-Za-z_/.\*] as %xx (a path with a space included).
rig_address_value() {
  local LC_ALL=C
  local value=$1 escaped="" byte i
  for ((i = 0; i < ${#value}; i++)); do
    byte=${value:i:1}
    case $byte in
      [-0-9A-Za-z_/.\\*]) escaped+=$byte ;;
      *) escaped+=$(printf '%%%02x' "'$byte") ;;
    esac
  done
  printf '%s\n' "$escaped"
}

# rig_service_bench BUILD_DIR ARGS...: the service benchmark against the
# running rig. rig_stop_service: asks the daemon to stop and waits for it.
rig_service_bench() {
  local build_dir=$1; shift
  M7081_SENSOR_FIFO=$rig_sensor M7081_BENCH_PEER_NAME=$rig_bench_name \
    M7081_SIM_PID=$rig_sim_pid M7081_SIM_STATS=$rig_sim_stats \
    M7081_SYSLOG=$rig_syslog M7081_LOG_SOCKET=$rig_log_socket \
    "$build_dir/bench/bench_ServiceBusBench" "$@"
}

rig_stop_service() {
  gdbus call --system --dest com.kvz.m7081 --object-path /com/kvz/m7081 \
    --method com.kvz.m7081.fprint.stopService >/dev/null 2>&1 || true
  wait "$rig_daemon_pid" 2>/dev/null || true
  rig_daemon_pid=""
}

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
  if [ -n "$rig_log_pid" ]; then
    kill "$rig_log_pid" 2>/dev/null || true
    wait "$rig_log_pid" 2>/dev/null || true
    rig_log_pid=""
  fi
  if [ -n "$rig_bus_pid" ]; then
    kill "$rig_bus_pid" 2>/dev/null || true
    wait "$rig_bus_pid" 2>/dev/null || true
    rig_bus_pid=""
  fi
  [ -n "$rig_work" ] && rm -rf "$rig_work"
  [ -n "$rig_sockets" ] && rm -rf "$rig_sockets"
  rig_work=""
  rig_sockets=""
}

# The trap's output may be a pipe whose reader died with whatever ended the
# shell (bash reports there each process it stops, and would die of SIGPIPE
# before the folders go), and the signal that ended the shell may come again
# (a test's death signal after its process group's).
rig_stop_at_exit() {
  trap '' PIPE TERM INT HUP
  rig_stop
}

# The rig's two folders are made, and removed once this shell has ended
# (killed outright, or its EXIT trap cut short: a second signal can come
# before the trap's first line), by a small process in a session of its
# own: a kill of the shell's process group does not reach it, and it is no
# child of the shell, whose trap may wait for every child it has. It holds a
# lock in each folder for as long as it lives; a folder whose lock nobody
# holds was left by a rig killed with all its processes, and the next rig
# removes it. Sets rig_work and rig_sockets.
rig_make_folders() {
  local shell_pid=$BASHPID names=()
  mapfile -t names < <(
    setsid bash -c "$(declare -f rig_keep_folders rig_hold rig_sweep rig_process_start)"'
      rig_keep_folders "$@"' rig-folders "$shell_pid" </dev/null 2>/dev/null &
  )
  [ "${#names[@]}" = 2 ] || return 1
  rig_work=${names[0]}
  rig_sockets=${names[1]}
}

# rig_keep_folders PID: makes the two folders and prints their names; once
# the process PID has ended (only its zombie left, or another process under
# its number), removes them; ends early when they are gone already (rig_stop
# removed them).
rig_keep_folders() {
  trap '' TERM INT HUP PIPE
  local LC_ALL=C pid=$1 started base sockets_base work sockets
  started=$(rig_process_start "$pid")
  [ -n "$started" ] || return 0
  base=${TMPDIR:-/tmp}
  case $base in /*) ;; *) base=$PWD/$base ;; esac
  # The simulated module makes its own folder in the sockets' folder, and
  # its deepest socket needs 42 bytes under a folder of at most 64: the
  # sockets' folder takes at most 46.
  sockets_base=/tmp
  [ "${#base}" -le 29 ] && sockets_base=$base
  rig_sweep "$base" /tmp
  work=$(mktemp -d "$base/m7081-rig-XXXXXX") || return 1
  rig_hold "$work" || { rm -rf -- "$work"; return 1; }
  # The rig's own folders inside (rig_start says why they are made here).
  mkdir -p -- "$work/etc" "$work/ns/etc" "$work/ns/dev" || { rm -rf -- "$work"; return 1; }
  sockets=$(mktemp -d "$sockets_base/m7081-rig-XXXXXX") || { rm -rf -- "$work"; return 1; }
  rig_hold "$sockets" || { rm -rf -- "$work" "$sockets"; return 1; }
  printf '%s\n%s\n' "$work" "$sockets"
  exec >/dev/null
  while [ "$(rig_process_start "$pid")" = "$started" ] && { [ -e "$work" ] || [ -e "$sockets" ]; }; do
    sleep 0.2
  done
  rm -rf -- "$work" "$sockets"
}

# rig_hold FOLDER: a lock in FOLDER (owner.lock) that this process and its
# children hold until they end, put in place already held.
rig_hold() {
  local fd
  exec {fd}>"$1/owner.lock.new" && flock -n "$fd" && mv -T -- "$1/owner.lock.new" "$1/owner.lock"
}

# rig_sweep BASE...: removes from each BASE the rig folders that are this
# user's and whose lock no process holds. A folder without a lock is kept,
# and links are never followed.
rig_sweep() {
  local base folder
  for base in "$@"; do
    for folder in "$base"/m7081-rig-??????; do
      [ -d "$folder" ] && [ ! -L "$folder" ] && [ -O "$folder" ] || continue
      [ -f "$folder/owner.lock" ] && [ ! -L "$folder/owner.lock" ] && [ -O "$folder/owner.lock" ] || continue
      flock -n "$folder/owner.lock" rm -rf -- "$folder" 2>/dev/null || true
    done
  done
}

# rig_await PID COMMAND...: waits until COMMAND succeeds; fails at once when
# the process PID has ended (it is the rig's own child: its zombie counts as
# ended), and after rig_start_limit seconds. A crowded machine may take long
# to start a program; a program that failed to start has ended.
rig_start_limit=120
rig_await() {
  local pid=$1 deadline=$((SECONDS + rig_start_limit))
  shift
  until "$@"; do
    [ -n "$(rig_process_start "$pid")" ] && [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# rig_ended PID: the process has ended.
rig_ended() { [ -z "$(rig_process_start "$1")" ]; }

# The start time of a process that runs, nothing for one that has ended.
rig_process_start() {
  local stat fields
  { read -r stat < "/proc/$1/stat"; } 2>/dev/null || return 0
  read -r -a fields <<< "${stat##*) }"
  [ "${fields[0]}" = Z ] || echo "${fields[19]}"
}

rig_start() {
  local build_dir=$1
  case "$build_dir" in /*) ;; *) build_dir="$PWD/$build_dir" ;; esac
  local daemon="$build_dir/src/server/m7081d"
  local simmodule="$build_dir/tools/demo/m7081-simmodule"
  local logsink="$build_dir/tools/demo/m7081-logsink"
  local policy="$PWD/data/com.kvz.m7081.conf"
  local program
  for program in "$daemon" "$simmodule" "$logsink"; do
    if [ ! -x "$program" ]; then
      echo "Missing $program: build the project first (scripts/main.sh)." >&2
      return 1
    fi
  done
  # A build with AddressSanitizer runs under the umockdev preload too.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-verify_asan_link_order=0}

  if ! rig_make_folders; then
    echo "No folders for the rig in TMPDIR and /tmp." >&2
    return 1
  fi
  chmod 755 "$rig_work" "$rig_sockets"
  # What goes into the folders is written by this shell itself (builtins),
  # never by a helper command: a shell told to stop ends at once, and a
  # helper it was running goes on as an orphan, which a crowded machine may
  # hold up until after the folders have gone, and which then makes its file
  # there anew. The programs of the rig are stopped before the folders go.
  local text=""
  IFS= read -r -d '' text < data/com.kvz.m7081.devconf.example || true
  printf '%s' "$text" > "$rig_work/etc/com.kvz.m7081.devconf"
  IFS= read -r -d '' text <<CONF || true
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$(rig_address_value "$rig_sockets/system_bus_socket")</listen>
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
  printf '%s' "$text" > "$rig_work/bus.conf"

  # What the rig starts, the kernel ends (SIGKILL) once this shell has ended,
  # however it ended; the namespace tools and the wrapper keep that when they
  # exec the daemon.
  setpriv --pdeathsig KILL dbus-daemon --nofork --config-file="$rig_work/bus.conf" --print-address=1 > "$rig_work/address" 2> "$rig_work/bus.err" &
  rig_bus_pid=$!
  if ! rig_await "$rig_bus_pid" test -s "$rig_work/address"; then
    echo "The private bus did not start: $(cat "$rig_work/bus.err")" >&2
    return 1
  fi
  DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$rig_work/address")
  export DBUS_SYSTEM_BUS_ADDRESS
  rig_say "private system bus at $DBUS_SYSTEM_BUS_ADDRESS"

  rig_sensor="$rig_work/sensor"
  rig_sim_stats="$rig_work/sim.stats"
  TMPDIR=$rig_sockets setpriv --pdeathsig KILL "$simmodule" --control "$rig_sensor" --env "$rig_work/sim.env" --stats "$rig_sim_stats" &
  rig_sim_pid=$!
  if ! rig_await "$rig_sim_pid" test -s "$rig_work/sim.env"; then
    echo "The simulated module did not come up." >&2
    return 1
  fi
  local sim_env=() line
  while IFS= read -r line; do
    case "$line" in UMOCKDEV_DIR=*|LD_PRELOAD=*) sim_env+=("$line") ;; esac
  done < "$rig_work/sim.env"

  # Without a listener at /dev/log, glibc writes every record to the console
  # instead, which costs more than the daemon's own work.
  rig_syslog="$rig_work/syslog"
  rig_log_socket="$rig_sockets/log.sock"
  setpriv --pdeathsig KILL "$logsink" "$rig_log_socket" "$rig_syslog" &
  rig_log_pid=$!
  if ! rig_await "$rig_log_pid" test -S "$rig_log_socket"; then
    echo "The system-log socket did not come up." >&2
    return 1
  fi

  local wrapper=()
  read -r -a wrapper <<< "${M7081_DAEMON_WRAPPER:-}"
  case "${wrapper[0]:-}" in
    setpriv|*/setpriv) wrapper=("${wrapper[0]}" --pdeathsig KILL "${wrapper[@]:1}") ;;
  esac

  # In the daemon's namespace /etc and /dev become tmpfs folders of links to
  # the real entries, with the rig's folder at /etc/kvz/m7081 and the log
  # socket at /dev/log (whatever the host has there is left out). The daemon
  # sees the emulated USB bus through the umockdev preload. The folders the
  # real ones are bound to are the rig's (made with its folder).
  setpriv --pdeathsig KILL unshare --mount --propagation private sh -c '
    set -e
    mount --rbind /etc "$3/etc"; mount --rbind /dev "$3/dev"
    mount -t tmpfs -o mode=0755 tmpfs /etc; ln -s "$3/etc"/* /etc/
    rm -rf /etc/kvz; mkdir -p /etc/kvz/m7081; mount --bind "$1" /etc/kvz/m7081
    mount -t tmpfs -o mode=0755 tmpfs /dev; : > /dev/log; mount --bind "$2" /dev/log
    for entry in "$3/dev"/*; do [ -e "/dev/${entry##*/}" ] || ln -s "$entry" /dev/; done
    shift 3; exec env "$@"' sh "$rig_work/etc" "$rig_log_socket" "$rig_work/ns" "${sim_env[@]}" \
    "${wrapper[@]}" "$daemon" &
  rig_daemon_pid=$!
  timeout "$rig_start_limit" gdbus wait --system com.kvz.m7081 &
  local waiter=$!
  # The start limit and the waiter's own may end together: the waiter may be
  # gone by the time it is told to stop, and its status says what happened.
  rig_await "$rig_daemon_pid" rig_ended "$waiter" || kill "$waiter" 2>/dev/null || true
  if ! wait "$waiter"; then
    echo "The daemon did not take its name on the bus." >&2
    return 1
  fi
  rig_say "m7081d (pid $rig_daemon_pid) owns com.kvz.m7081; configuration: data/com.kvz.m7081.devconf.example"
}
