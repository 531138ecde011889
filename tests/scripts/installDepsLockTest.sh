#!/usr/bin/env bash
# scripts/install-deps.sh against an apt-get that another package manager
# keeps from its lock, as unattended upgrades do on a fresh machine: it tries
# again until the lock is free, gives up with apt's reason once its wait is
# over, and fails at once on any other error.
#
# Arguments: source folder, a work folder.
set -euo pipefail
trap '' PIPE

source_dir=$1
work=$2
rm -rf "$work"
mkdir -p "$work/bin"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A stand-in for apt-get (and sudo, should the test not run as root): while
# $work/held exists it answers as apt does when another process holds the
# lists' lock; with $work/broken it fails as on a missing package.
cat >"$work/bin/apt-get" <<'FAKE'
#!/bin/sh
echo "$*" >>"$FAKE_WORK/calls"
if [ -e "$FAKE_WORK/broken" ]; then
  echo "E: Unable to locate package cmake" >&2
  exit 100
fi
if [ -e "$FAKE_WORK/held" ]; then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (unattended-upgr)" >&2
  echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
  exit 100
fi
exit 0
FAKE
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/apt-get" "$work/bin/sudo"

# Runs the script with the stand-in; its exit status, its errors in $work/err.
run_script() {
  rm -f "$work/calls"
  local rc=0
  FAKE_WORK=$work PATH="$work/bin:$PATH" "$source_dir/scripts/install-deps.sh" >/dev/null 2>"$work/err" || rc=$?
  return "$rc"
}

calls_of() { grep -c "$1" "$work/calls" || true; }

# The lock is freed a few seconds after the first try: the script waits.
touch "$work/held"
(sleep 3; rm -f "$work/held") &
rc=0
run_script || rc=$?
wait
[ "$rc" = 0 ] || fail "a lock freed after 3 s ended the script with $rc: $(cat "$work/err")"
[ "$(calls_of ' update ')" -ge 2 ] || fail "update was not tried again: $(cat "$work/calls")"
[ "$(calls_of ' install ')" = 1 ] || fail "install ran $(calls_of ' install ') times, not once"

# The lock stays held past the wait: the script fails with apt's reason.
touch "$work/held"
rc=0
M7081_APT_LOCK_WAIT_SECONDS=2 run_script || rc=$?
[ "$rc" != 0 ] || fail "a lock held throughout passed"
grep -q "lock was still held after 2 s: Could not get lock /var/lib/apt/lists/lock" "$work/err" \
  || fail "the failure does not give the reason: $(cat "$work/err")"
[ "$(calls_of ' install ')" = 0 ] || fail "install ran after update failed"
rm -f "$work/held"

# Any other failure is not waited on.
touch "$work/broken"
rc=0
run_script || rc=$?
[ "$rc" = 100 ] || fail "a missing package ended the script with $rc, not apt's 100"
[ "$(wc -l <"$work/calls")" = 1 ] || fail "a failure other than the lock was tried again: $(cat "$work/calls")"

echo "install-deps.sh waits for apt's lock, gives up with the reason, and fails at once otherwise"
