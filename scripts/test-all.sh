#!/usr/bin/env bash
# Installs what is missing, builds every target and runs every test:
# natively, under AddressSanitizer+UBSan, under wine (32-bit and 64-bit
# Windows), and the fuzz targets for a short while. Ends with one summary line.
# Once built, the suites run side by side in lanes (one per target, each
# with its own switch doubles, folders and wine prefix) where the machine
# has the cores; each step's output is shown whole once all have ended.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
# -j N (or -jN, --jobs N): at most N build jobs at once.
while [ $# -gt 0 ]; do
  case $1 in
    -j|--jobs) jobs=${2:?"-j needs a number"}; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    --jobs=*) jobs=${1#--jobs=}; shift ;;
    *) echo "usage: $0 [-j N]" >&2; exit 2 ;;
  esac
done
case $jobs in ''|*[!0-9]*|0) echo "usage: $0 [-j N]: N must be a positive number" >&2; exit 2 ;; esac

bash scripts/install-deps.sh || { echo "dependency install failed"; exit 1; }
bash scripts/fetch-expat.sh || { echo "expat source fetch failed"; exit 1; }

fail=0
declare -a results=()
step() {  # name, command...
  local name=$1; shift
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then results+=("PASS $name"); else results+=("FAIL $name"); fail=1; fi
  echo "--- $name: $((SECONDS - start)) s"
}

# Steps run in lanes: the steps of one lane one after the other, as many
# lanes side by side as the machine has three cores (one on a small machine).
lanes=$(( $(nproc 2>/dev/null || echo 2) / 3 )); [ "$lanes" -ge 1 ] || lanes=1
# Cores a step that starts processes of its own may take.
share=$(( ($(nproc 2>/dev/null || echo 2) + lanes - 1) / lanes ))
steps_dir=$root/build/test-all
lane_step() {  # name, command...: runs in the current lane
  local name=$1; shift
  local slug
  slug=$(printf '%s' "$name" | tr -c 'A-Za-z0-9' '-')
  local start=$SECONDS rc=0
  "$@" >"$steps_dir/$slug.log" 2>&1 || rc=$?
  echo "$rc $((SECONDS - start))" >"$steps_dir/$slug.rc"
  echo "--- $name: $([ $rc -eq 0 ] && echo passed || echo FAILED) after $((SECONDS - start)) s"
}
declare -a lane_pids=()
lane() {  # function that runs its steps with lane_step
  if [ "$lanes" -le 1 ]; then "$@"; return; fi
  while [ "$(jobs -rp | wc -l)" -ge "$lanes" ]; do wait -n; done
  "$@" &
  lane_pids+=($!)
}
# Each step's output, in the order of the steps, and its result.
lanes_done() {  # step names, in the order they are shown
  local name slug rc secs
  for pid in "${lane_pids[@]}"; do wait "$pid"; done
  lane_pids=()
  for name in "$@"; do
    slug=$(printf '%s' "$name" | tr -c 'A-Za-z0-9' '-')
    echo "=== $name"
    cat "$steps_dir/$slug.log" 2>/dev/null
    read -r rc secs 2>/dev/null <"$steps_dir/$slug.rc" || { rc=1; secs=?; }
    echo "--- $name: $secs s"
    if [ "$rc" -eq 0 ]; then results+=("PASS $name"); else results+=("FAIL $name"); fail=1; fi
  done
}

build() {  # preset
  cmake --preset "$1" >/dev/null && cmake --build "build/$1" -j "$jobs"
}

# Runs a test binary with its own switch double on a free loopback port.
with_simulator() {  # logdir, command...
  local logdir=$1; shift
  mkdir -p "$logdir"
  local portfile="$logdir/sim.port"
  rm -f "$portfile"
  python3 "$root/tools/kestra-switch-sim" --port 0 --port-file "$portfile" \
    >"$logdir/sim.log" 2>&1 &
  local sim=$!
  for _ in $(seq 1 100); do [ -s "$portfile" ] && break; sleep 0.1; done
  if [ ! -s "$portfile" ]; then echo "switch double did not start"; kill $sim 2>/dev/null; return 1; fi
  local rc=0
  KESTRA_SIM_URL="http://127.0.0.1:$(cat "$portfile")" "$@" 2>&1 | tee "$logdir/gtest.out"
  rc=${PIPESTATUS[0]}
  kill $sim 2>/dev/null; wait $sim 2>/dev/null
  return $rc
}

# The suite in shards side by side (GoogleTest's own sharding), each shard
# against its own switch double; their outputs, one after the other, in
# logdir/gtest.out.
shards=$(( share < 4 ? share : 4 ))
in_shards() {  # logdir, command...
  local logdir=$1; shift
  local i rc=0
  local -a pids=()
  for ((i = 0; i < shards; i++)); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
      with_simulator "$logdir/shard-$i" "$@" >/dev/null &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || rc=1; done
  for ((i = 0; i < shards; i++)); do cat "$logdir/shard-$i/gtest.out"; done |
    tee "$logdir/gtest.out"
  return $rc
}

export WINEDEBUG=-all
# Local time 5:45 ahead of UTC, without summer time: a clock or a file time
# read as UTC shows in the tests, as it would not in a UTC zone.
export TZ="${KESTRA_TEST_TZ:-NPT-5:45}"
export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"

# Each suite leaves its files (logs, recovery files) below its own folder,
# which is checked for card data afterwards.
fresh() { rm -rf "$1" && mkdir -p "$1"; rm -f "$(dirname "$1")/gtest.out"; }
# The Linux suites side by side: each its own temporary folder, so that the
# purchases without a recovery folder of their own never share a file.
run_native() {
  fresh build/native/test-run/files
  mkdir -p build/native/test-run/files/tmp
  TMPDIR="$root/build/native/test-run/files/tmp" \
  KESTRA_TEST_ROOT="$root/build/native/test-run/files" \
    in_shards build/native/test-run build/native/bin/kestra_tests --gtest_brief=1
}
run_sanitize() {
  fresh build/sanitize/test-run/files
  mkdir -p build/sanitize/test-run/files/tmp
  TMPDIR="$root/build/sanitize/test-run/files/tmp" \
  KESTRA_TEST_ROOT="$root/build/sanitize/test-run/files" ASAN_OPTIONS=detect_leaks=1 \
    in_shards build/sanitize/test-run build/sanitize/bin/kestra_tests --gtest_brief=1
}
run_wine() {
  [ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1 || true
  fresh build/windows/test-run/files
  local winroot
  winroot=$(winepath -w "$root/build/windows/test-run/files" 2>/dev/null)
  (cd build/windows/bin && KESTRA_TEST_ROOT="$winroot" \
    in_shards ../test-run wine kestra_tests.exe --gtest_brief=1)
}
# The 64-bit DLL: its own 64-bit wine prefix beside the 32-bit one.
export WINEPREFIX64="${WINEPREFIX64:-$root/build/wineprefix64}"
run_wine64() {
  [ -d "$WINEPREFIX64" ] || WINEPREFIX="$WINEPREFIX64" WINEARCH=win64 wineboot -i >/dev/null 2>&1 || true
  fresh build/windows64/test-run/files
  local winroot
  winroot=$(WINEPREFIX="$WINEPREFIX64" winepath -w "$root/build/windows64/test-run/files" 2>/dev/null)
  (cd build/windows64/bin && KESTRA_TEST_ROOT="$winroot" WINEPREFIX="$WINEPREFIX64" \
    in_shards ../test-run wine kestra_tests.exe --gtest_brief=1)
}
run_crash_wine64() { bash tests/crash/sweep.sh wine64; }
check_card_data() {
  bash scripts/check-logs-for-card-data.sh build/native/test-run/files \
    build/sanitize/test-run/files build/windows/test-run/files \
    build/tools-test-run build/native/crash-run build/windows/crash-run \
    build/windows64/test-run/files build/windows64/crash-run
}
check_exports() { bash scripts/check-exports.sh && bash scripts/check-header.sh; }
run_fuzz() { bash scripts/run-fuzz.sh 10; }
# The support and test tools (kestra-log, the harness on a terminal, the
# switch double and its status page), against both built targets; their
# artefacts (logs, the status page's screenshot) stay in build/tools-test-run.
run_tools() {
  mkdir -p build/tools-test-run
  KESTRA_REQUIRE_CHROMIUM=1 python3 -m unittest discover -s tests/tools -v \
    2>&1 | tee build/tools-test-run/unittest.out
  local rc=${PIPESTATUS[0]}
  echo "status page screenshot: build/tools-test-run/status-page/status-page.png"
  return "$rc"
}
# Every benchmark briefly, so that none rots; no figure is checked.
run_bench() { bash scripts/bench.sh --quick; }
# Crash points: the till killed at every step of a purchase, the order
# retried, the switch double's journal checked (tests/crash/).
run_crash_native() { bash tests/crash/sweep.sh native --jobs "$share"; }
run_crash_wine() { bash tests/crash/sweep.sh wine; }
# Each file call of a purchase failing once with an I/O error (tests/crash/).
run_io_errors_native() { bash tests/crash/sweep.sh io --jobs "$share"; }
check_durability() { python3 tests/durability/recovery_file_order.py build/native; }

step "build native" build native
step "build sanitize" build sanitize
step "build windows" build windows
step "build windows64" build windows64
step "build fuzz" build fuzz
step "exports" check_exports
mkdir -p "$steps_dir" && rm -f "$steps_dir"/*.log "$steps_dir"/*.rc
native_lane() {
  lane_step "tests native" run_native
  lane_step "XML reading beside Python's expat" \
    python3 tests/xml_agreement/agreement.py build/native/bin/kestra_xml_tree
  lane_step "crash points native" run_crash_native
  lane_step "io errors native" run_io_errors_native
  lane_step "recovery file durable before the post" check_durability
}
sanitize_lane() {
  lane_step "tests sanitize" run_sanitize
  lane_step "fuzz" run_fuzz
}
# Everything that runs in the 32-bit wine prefix.
wine_lane() {
  lane_step "tests wine" run_wine
  lane_step "crash points wine" run_crash_wine
  lane_step "tools" run_tools
  # The integrator's kit: what a POS developer builds against the module
  # (ctest runs the same suite as "tests native" and "tests wine": not again).
  lane_step "linked C clients (wine)" bash scripts/test-integration.sh linked
  lane_step "installed package consumer" bash scripts/test-integration.sh consumer
  lane_step "bindings (Pascal, C#, Python)" bash scripts/test-integration.sh bindings
}
wine64_lane() {
  lane_step "tests wine64" run_wine64
  lane_step "crash points wine64" run_crash_wine64
  lane_step "linked C clients 64-bit (wine64)" bash scripts/test-integration.sh linked64
  lane_step "installed package consumer 64-bit (wine64)" bash scripts/test-integration.sh consumer64
}
# These two configure and build again (each a no-op on a built tree).
bundles_lane() {
  lane_step "benchmarks (brief)" run_bench
  lane_step "release bundles" bash scripts/make-release.sh --check
}
# The longest first.
lane wine_lane
lane wine64_lane
lane native_lane
lane sanitize_lane
lane bundles_lane
lanes_done "tests native" "XML reading beside Python's expat" "tests sanitize" "tests wine" "tests wine64" "tools" \
  "crash points native" "io errors native" "crash points wine" "crash points wine64" \
  "recovery file durable before the post" "fuzz" "benchmarks (brief)" \
  "linked C clients (wine)" "linked C clients 64-bit (wine64)" \
  "installed package consumer" "installed package consumer 64-bit (wine64)" \
  "bindings (Pascal, C#, Python)" "release bundles"
# What every suite above left behind.
step "no card data in logs" check_card_data

echo
printf '%s\n' "${results[@]}"
passed=$(printf '%s\n' "${results[@]}" | grep -c '^PASS')
failed=$(printf '%s\n' "${results[@]}" | grep -c '^FAIL')
echo "steps: $passed passed, $failed failed"
# The tests of the four suite runs, added up; a failed step that ran no test
# counts as one failure.
tests_passed=0; tests_failed=0; tests_skipped=0
for out in build/native/test-run/gtest.out build/sanitize/test-run/gtest.out build/windows/test-run/gtest.out \
           build/windows64/test-run/gtest.out; do
  [ -f "$out" ] || continue
  # One summary per shard.
  n=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$out" | awk '{s += $1} END {print s + 0}')
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$out" | awk '{s += $1} END {print s + 0}')
  k=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) test.*/\1/p' "$out" | awk '{s += $1} END {print s + 0}')
  tests_passed=$((tests_passed + ${n:-0})); tests_failed=$((tests_failed + ${f:-0}))
  tests_skipped=$((tests_skipped + ${k:-0}))
done
# The tools' tests (Python unittest) count as well.
if [ -f build/tools-test-run/unittest.out ]; then
  ran=$(sed -n 's/^Ran \([0-9]*\) test.*/\1/p' build/tools-test-run/unittest.out | tail -n 1)
  last=$(grep -E '^(OK|FAILED)( |$)' build/tools-test-run/unittest.out | tail -n 1)
  bad=0
  for kind in failures errors; do
    k=$(printf '%s' "$last" | grep -o "$kind=[0-9]*" | cut -d= -f2)
    bad=$((bad + ${k:-0}))
  done
  k=$(printf '%s' "$last" | grep -o "skipped=[0-9]*" | cut -d= -f2)
  tests_passed=$((tests_passed + ${ran:-0} - bad - ${k:-0}))
  tests_failed=$((tests_failed + bad)); tests_skipped=$((tests_skipped + ${k:-0}))
fi
other_failures=$(printf '%s\n' "${results[@]}" | grep '^FAIL' | grep -vc '^FAIL tests ' || true)
[ "$fail" -ne 0 ] && [ "$tests_failed" -eq 0 ] && tests_failed=$((other_failures > 0 ? other_failures : 1))
echo "tests: $tests_passed passed, $tests_failed failed, $tests_skipped skipped"
exit $fail
