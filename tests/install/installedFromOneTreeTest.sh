#!/usr/bin/env bash
# An install writes only under its destination, never into the tree it
# installs from (CMake's own install_manifest.txt aside):
#
#   prefixes   two installs from one tree under different prefixes given at
#              install time, run at once, round after round: each tree's
#              cosapi.pc, unit and bus activation file are there and name
#              that tree's own prefix and daemon, and neither install wrote
#              into the tree (as strace sees it: the mixing itself is rare).
#   read-only  the tree bound read-only in a mount namespace of the test's
#              own (root only; skipped otherwise) installs with DESTDIR every
#              file a writable tree installs, the same bytes; the only error
#              left is CMake's writing its manifest into the tree.
#
# Arguments: the mode, the build folder, a work folder.
set -euo pipefail

mode=$1
build_dir=$(cd "$2" && pwd)
work=$(realpath -m "$3")
# Install rounds of the prefixes mode.
rounds=${M7081_INSTALL_ROUNDS:-12}
sides=(a b)
skip=77

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The one file called $2 under $1.
only_file() {
  local found
  found=$(find "$1" -name "$2" \( -type f -o -type l \))
  [ "$(wc -l <<<"$found")" = 1 ] && [ -n "$found" ] || return 1
  echo "$found"
}

# Problems of the tree installed under prefix $1, one a line; none when its
# cosapi.pc names $1 and its unit and activation file start the daemon
# installed under $1.
prefix_problems() {
  local prefix=$1 pc unit activation daemon
  if ! pc=$(only_file "$prefix" cosapi.pc); then
    echo "no cosapi.pc"
  elif ! grep -qxF "prefix=$prefix" "$pc"; then
    echo "cosapi.pc says $(grep '^prefix=' "$pc")"
  fi
  if ! unit=$(only_file "$prefix" m7081d.service); then
    echo "no unit"
  else
    daemon=$(sed -n 's/^ExecStart=//p' "$unit")
    [[ $daemon == "$prefix"/* && -x $daemon ]] || echo "the unit starts $daemon"
  fi
  if ! activation=$(only_file "$prefix" com.kvz.m7081.service); then
    echo "no bus activation file"
  else
    daemon=$(sed -n 's/^Exec=//p' "$activation")
    [[ $daemon == "$prefix"/* && -x $daemon ]] || echo "the bus activation file starts $daemon"
  fi
}

# Paths in the build folder that the processes traced in $1 opened for
# writing, made, renamed, removed or changed, one a line: the work folder and
# CMake's manifest aside.
tree_writes() {
  local path
  grep -E '^[0-9]+ +(open(at)?\(.*O_(WRONLY|RDWR|CREAT|TRUNC)|(creat|rename(at2?)?|mkdir(at)?|unlink(at)?|rmdir|link(at)?|symlink(at)?|truncate|chmod|fchmodat|chown|lchown|fchownat|utimes|utimensat)\()' "$1" |
    grep -oE '"[^"]*"' | tr -d '"' | sort -u | while read -r path; do
      # The work folder and the folders above it are made for the prefixes.
      [[ "$work/" != "$path"/* ]] || continue
      case $path in
        "$work"/* | "$build_dir/install_manifest.txt") ;;
        "$build_dir"/*) echo "$path" ;;
      esac
    done
}

two_prefixes_at_once() {
  command -v strace >/dev/null || fail "strace is needed to see what an install writes"
  local round side mixed=0 wrote=0 problems status writes
  local -A pid
  for ((round = 1; round <= rounds; ++round)); do
    rm -rf "$work"
    mkdir -p "$work"
    # Prefixes of one length, so that each side takes as long as the other.
    for side in "${sides[@]}"; do
      strace -f -qq --seccomp-bpf -s 4096 -e trace=%file -o "$work/$side.trace" \
        cmake --install "$build_dir" --prefix "$work/$side" >"$work/$side.log" 2>&1 &
      pid[$side]=$!
    done
    for side in "${sides[@]}"; do
      status=0
      wait "${pid[$side]}" || status=$?
      problems=$(prefix_problems "$work/$side")
      [ "$status" = 0 ] || problems+=" install failed: $(grep -m1 -A1 '^CMake Error' "$work/$side.log")"
      if [ -n "$problems" ]; then
        mixed=$((mixed + 1))
        echo "round $round, prefix $side: $(tr '\n' ';' <<<"$problems")"
      fi
      writes=$(tree_writes "$work/$side.trace")
      if [ -n "$writes" ]; then
        wrote=$((wrote + 1))
        [ "$wrote" -gt 1 ] || echo "round $round, prefix $side wrote into the build folder: $(tr '\n' ' ' <<<"$writes")"
      fi
    done
  done
  rm -rf "$work"
  local installs=$((${#sides[@]} * rounds))
  echo "$mixed of $installs trees installed at once from one tree lack a file or name another prefix"
  echo "$wrote of $installs installs wrote into the build folder"
  [ "$mixed" = 0 ] || fail "installs from one tree under two prefixes mixed their files"
  [ "$wrote" = 0 ] || fail "installs wrote into the build folder they installed from"
}

# Files and symbolic links under $1, with what each holds or points to.
listing() {
  (cd "$1" && find . \( -type f -o -type l \) -printf '%p %l\n' | sort)
}

read_only_tree() {
  if [ "$(id -u)" != 0 ] || ! unshare --mount --propagation private true 2>/dev/null; then
    echo "needs root and a mount namespace of its own: skipped"
    exit "$skip"
  fi
  rm -rf "$work"
  mkdir -p "$work"
  DESTDIR=$work/writable cmake --install "$build_dir" >"$work/writable.log"

  # The work folder may lie inside the build folder: it alone is writable.
  local rc=0
  unshare --mount --propagation private bash -c '
    set -eu
    mount --bind -o ro "$1" "$1" && mount --bind "$2" "$2" && mount -o remount,bind,rw "$2" || exit 99
    if touch "$1/.written" 2>/dev/null; then
      rm -f "$1/.written"
      echo "the build folder is writable in the namespace" >&2
      exit 99
    fi
    DESTDIR=$2/read-only exec cmake --install "$1"' read-only-install "$build_dir" "$work" \
    >"$work/read-only.log" 2>&1 || rc=$?
  [ "$rc" != 99 ] || fail "could not bind the build folder read-only"

  local file
  for file in libCOSAPI.so.0 COSAPI.h cosapi.pc COSAPIConfig.cmake m7081d com.kvz.m7081.conf \
    com.kvz.m7081.service m7081d.service com.kvz.m7081.devconf.example; do
    only_file "$work/read-only" "$file" >/dev/null ||
      fail "no $file installed from the read-only tree: $(grep -v '^-- ' "$work/read-only.log" | head -20)"
  done
  diff <(listing "$work/writable") <(listing "$work/read-only") >"$work/listing.diff" ||
    fail "the read-only tree installed other files than a writable one: $(head -20 "$work/listing.diff")"
  diff -r --no-dereference "$work/writable" "$work/read-only" >/dev/null ||
    fail "the read-only tree installed other bytes than a writable one"
  echo "installed from a read-only tree: $(listing "$work/read-only" | wc -l) files, as from a writable one"

  # What is left is CMake's manifest, which it writes into the build folder
  # after the last file.
  local errors
  errors=$(grep -c '^CMake Error' "$work/read-only.log" || true)
  if [ "$rc" != 0 ]; then
    [ "$errors" = 1 ] && grep -q "$build_dir/install_manifest.txt" "$work/read-only.log" ||
      fail "the install from a read-only tree failed otherwise than on CMake's manifest: $(grep -v '^-- ' "$work/read-only.log" | head -20)"
    echo "its one error, exit status $rc: CMake's own install_manifest.txt in the tree"
  fi
}

case $mode in
  prefixes) two_prefixes_at_once ;;
  read-only) read_only_tree ;;
  *) fail "unknown mode $mode" ;;
esac
