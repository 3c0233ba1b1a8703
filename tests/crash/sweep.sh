#!/usr/bin/env bash
# Crash-point sweep of a built tree: kills the till at every step of a
# purchase and checks the switch double's journal (see crash_points.py).
#   tests/crash/sweep.sh native   the .so: every system call (strace), then
#                                 every fault point of the test build, then
#                                 every system call again with the order
#                                 asked by QueryPurchase after the kill
#   tests/crash/sweep.sh wine     the DLL under wine: every fault point, then
#                                 the same with QueryPurchase after the kill
#   tests/crash/sweep.sh wine64   the 64-bit DLL (its own 64-bit wine
#                                 prefix): the first fault point of each
#                                 kind, then with QueryPurchase; wine64
#                                 --all: every one
#   tests/crash/sweep.sh io       the .so: every file call failing once with
#                                 an I/O error, the process going on
#                                 (io_errors.py)
# Build first (cmake --preset native / windows / windows64, cmake --build ...).
# Extra arguments go to crash_points.py (e.g. --report-only, --jobs 4).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
target=${1:-native}; shift || true
jobs=$(nproc 2>/dev/null || echo 2)
sweep=(python3 tests/crash/crash_points.py)

# The shipped module holds no fault point that could end the process.
shipped_is_clean() {  # module file
  if grep -q KESTRA_FAULT_POINT "$1"; then
    echo "$1 holds the crash tests' fault points"; return 1
  fi
}

case $target in
  native)
    shipped_is_clean build/native/libMavonKestraSwitch.so || exit 1
    command -v strace >/dev/null || { echo "strace is missing"; exit 1; }
    strace -qq -o /dev/null true 2>/dev/null ||
      { echo "strace cannot trace here (is ptrace allowed?)"; exit 1; }
    rc=0
    "${sweep[@]}" --kill syscall --target-name "so/sys" --jobs "$jobs" \
      --module build/native/libMavonKestraSwitch.so \
      --faults-module build/native/tests/libMavonKestraSwitch_faults.so \
      --host build/native/bin/kestra_test_host \
      --work build/native/crash-run/syscalls --label S "$@" || rc=1
    "${sweep[@]}" --kill points --target-name "so/pts" --jobs "$jobs" \
      --module build/native/tests/libMavonKestraSwitch_faults.so \
      --host build/native/bin/kestra_test_host \
      --work build/native/crash-run/points --label P "$@" || rc=1
    "${sweep[@]}" --kill syscall --then query --target-name "so/query" \
      --jobs "$jobs" --module build/native/libMavonKestraSwitch.so \
      --faults-module build/native/tests/libMavonKestraSwitch_faults.so \
      --host build/native/bin/kestra_test_host \
      --work build/native/crash-run/query --label Q "$@" || rc=1
    exit $rc
    ;;
  io)
    command -v strace >/dev/null || { echo "strace is missing"; exit 1; }
    python3 tests/crash/io_errors.py --jobs "$jobs" \
      --module build/native/libMavonKestraSwitch.so \
      --faults-module build/native/tests/libMavonKestraSwitch_faults.so \
      --host build/native/bin/kestra_test_host \
      --work build/native/crash-run/io "$@"
    ;;
  wine|wine64)
    if [ "$target" = wine64 ]; then
      build=build/windows64 name=dll64/pts label=X
      export WINEPREFIX="${WINEPREFIX64:-$root/build/wineprefix64}" WINEARCH=win64
    else
      build=build/windows name=dll/pts label=W
      export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"
    fi
    shipped_is_clean $build/bin/MavonKestraSwitch.dll || exit 1
    export WINEDEBUG=${WINEDEBUG:--all}
    [ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1 || true
    # One server for all the short-lived tills; more than two wine programs
    # starting at once slow each other down badly.
    wineserver -p 30
    # The 64-bit DLL is built from the source whose every point the 32-bit
    # sweep tries: where a point lies, and so what a till killed there
    # leaves, is the source's. What the 64-bit build adds (its code, its
    # wine's files and HTTP) shows at any point of a kind, so it is killed
    # at the first point of each kind (wine64 --all: at every one).
    rc=0
    per_kind=()
    if [ "$target" = wine64 ]; then
      if [ "${1:-}" = --all ]; then shift; else per_kind=(--one-per-kind); fi
    fi
    "${sweep[@]}" --kill points --target-name "$name" --jobs 2 --wine \
      --cwd $build/bin --module MavonKestraSwitch_faults.dll \
      --host wine kestra_test_host.exe "${per_kind[@]}" \
      --work $build/crash-run/points --label $label "$@" || rc=1
    # The same kills, each followed by QueryPurchase instead of a retry.
    "${sweep[@]}" --kill points --then query --target-name "$name/query" \
      --jobs 2 --wine --cwd $build/bin --module MavonKestraSwitch_faults.dll \
      --host wine kestra_test_host.exe "${per_kind[@]}" \
      --work $build/crash-run/query --label ${label}Q "$@" || rc=1
    exit $rc
    ;;
  *)
    echo "usage: $0 native|wine|wine64|io [sweep options]"; exit 2 ;;
esac
