#!/usr/bin/env bash
# scripts/install-deps.sh against an apt-get that another package manager
# keeps from its lock, as unattended upgrades do on a fresh machine: it tries
# again until the lock is free, in any locale, gives up with apt's reason
# once its wait is over (the lists' lock and dpkg's alike), and fails at once
# on any other error.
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

# A stand-in for apt-get (and sudo, should the test not run as root), which
# speaks German unless its locale is C, as apt does:
# - with $work/held it answers as apt does when another process holds the
#   lists' lock, and frees the lock once it has refused when $work/free-once
#   is there too (so the script is refused at least once, however slowly it
#   starts);
# - with $work/dpkg-held, install waits as long as it is told to for dpkg's
#   lock and then fails as apt does, naming the lock in its output only;
# - with $work/broken it fails as on a missing package.
cat >"$work/bin/apt-get" <<'FAKE'
#!/bin/sh
echo "$*" >>"$FAKE_WORK/calls"
case ${LC_ALL:-${LC_MESSAGES:-${LANG:-C}}} in
  C | C.* | POSIX) english=1 ;;
  *) english="" ;;
esac
if [ -e "$FAKE_WORK/broken" ]; then
  echo "E: Unable to locate package cmake" >&2
  exit 100
fi
if [ -e "$FAKE_WORK/held" ]; then
  if [ -n "$english" ]; then
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (unattended-upgr)" >&2
    echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
  else
    echo "E: Sperre /var/lib/apt/lists/lock konnte nicht erlangt werden. Sie wird von Prozess 4242 (unattended-upgr) gehalten." >&2
    echo "E: Das Verzeichnis /var/lib/apt/lists/ kann nicht gesperrt werden." >&2
  fi
  if [ -e "$FAKE_WORK/free-once" ]; then rm -f "$FAKE_WORK/held"; fi
  exit 100
fi
case " $* " in
  *" install "*)
    if [ -e "$FAKE_WORK/dpkg-held" ]; then
      wait_seconds=$(echo "$*" | sed -n 's/.*DPkg::Lock::Timeout=\([0-9]*\).*/\1/p')
      sleep "${wait_seconds:-0}"
      echo "Waiting for cache lock: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)..."
      echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
      exit 100
    fi
    ;;
esac
exit 0
FAKE
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/apt-get" "$work/bin/sudo"

# Runs the script with the stand-in and any NAME=VALUE given; its exit
# status, its errors in $work/err.
run_script() {
  rm -f "$work/calls"
  local rc=0
  env "$@" FAKE_WORK="$work" PATH="$work/bin:$PATH" "$source_dir/scripts/install-deps.sh" >/dev/null 2>"$work/err" ||
    rc=$?
  return "$rc"
}

calls_of() { grep -c "$1" "$work/calls" || true; }

# The lock is freed once update has been refused: the script waits, in the
# machine's locale and in another language.
for locale in "" de_DE.UTF-8; do
  touch "$work/held" "$work/free-once"
  rc=0
  run_script ${locale:+LANG=$locale LC_ALL=$locale LANGUAGE=de} || rc=$?
  rm -f "$work/held" "$work/free-once"
  [ "$rc" = 0 ] || fail "${locale:-default locale}: a lock freed after a refusal ended the script with $rc: $(cat "$work/err")"
  [ "$(calls_of ' update ')" = 2 ] || fail "${locale:-default locale}: update was not tried again: $(cat "$work/calls")"
  [ "$(calls_of ' install ')" = 1 ] || fail "${locale:-default locale}: install ran $(calls_of ' install ') times, not once"
done

# The lists' lock stays held past the wait: the script fails with apt's reason.
touch "$work/held"
rc=0
run_script M7081_APT_LOCK_WAIT_SECONDS=2 || rc=$?
[ "$rc" != 0 ] || fail "a lock held throughout passed"
grep -q "lock was still held after 2 s: Could not get lock /var/lib/apt/lists/lock" "$work/err" \
  || fail "the failure does not give the reason: $(cat "$work/err")"
[ "$(calls_of ' install ')" = 0 ] || fail "install ran after update failed"
rm -f "$work/held"

# dpkg's lock stays held past apt's own wait: one try, and apt's reason.
touch "$work/dpkg-held"
rc=0
run_script M7081_APT_LOCK_WAIT_SECONDS=2 || rc=$?
rm -f "$work/dpkg-held"
[ "$rc" = 100 ] || fail "dpkg's lock held throughout ended the script with $rc, not apt's 100"
grep -q "lock was still held after 2 s: Could not get lock /var/lib/dpkg/lock-frontend" "$work/err" \
  || fail "the failure on dpkg's lock does not give the reason: $(cat "$work/err")"
[ "$(calls_of ' install ')" = 1 ] || fail "install ran $(calls_of ' install ') times after apt's own wait, not once"

# Any other failure is not waited on.
touch "$work/broken"
rc=0
run_script || rc=$?
[ "$rc" = 100 ] || fail "a missing package ended the script with $rc, not apt's 100"
[ "$(wc -l <"$work/calls")" = 1 ] || fail "a failure other than the lock was tried again: $(cat "$work/calls")"

echo "install-deps.sh waits for apt's lock in any locale, gives up with the reason, and fails at once otherwise"
