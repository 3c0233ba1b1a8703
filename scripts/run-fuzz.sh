#!/usr/bin/env bash
# Usage: scripts/run-fuzz.sh SECONDS
# Runs every fuzz target built in build/fuzz/fuzz/ (cmake --preset fuzz &&
# cmake --build build/fuzz) for SECONDS each, side by side, over a fresh copy
# of its seed corpus from fuzz/corpus/<target>/. Prints one line per target
# and exits non-zero when a target crashed, or when none is built.
# Per target: build/fuzz/run/<target>/{corpus/,log,crash-*}.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

seconds=${1:-}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: $0 SECONDS" >&2
  exit 2
fi

bin="$root/build/fuzz/fuzz"
shopt -s nullglob
targets=()
for f in "$bin"/fuzz_*; do
  [ -f "$f" ] && [ -x "$f" ] && targets+=("$(basename "$f")")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $bin: cmake --preset fuzz && cmake --build build/fuzz" >&2
  exit 1
fi

declare -A pids=()
for t in "${targets[@]}"; do
  run="$root/build/fuzz/run/$t"
  rm -rf "$run"
  mkdir -p "$run/corpus"
  [ -d "$root/fuzz/corpus/$t" ] && cp "$root/fuzz/corpus/$t"/* "$run/corpus/" 2>/dev/null
  ( cd "$run" &&
    exec "$bin/$t" -max_total_time="$seconds" -artifact_prefix="$run/" \
      -print_final_stats=1 corpus >log 2>&1 ) &
  pids[$t]=$!
done

fail=0
for t in "${targets[@]}"; do
  run="$root/build/fuzz/run/$t"
  wait "${pids[$t]}"
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -1)
  if [ $rc -eq 0 ]; then
    echo "PASS $t: ${runs:-?} runs in ${seconds}s"
  else
    fail=1
    artifacts=("$run"/crash-* "$run"/leak-* "$run"/timeout-* "$run"/oom-*)
    echo "FAIL $t: exit $rc, ${artifacts[*]:-no artifact}, log $run/log"
  fi
done
exit $fail
