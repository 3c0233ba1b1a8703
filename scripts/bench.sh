#!/usr/bin/env bash
# Runs every benchmark and prints one table: each operation beside its floor
# and the ratio, the purchase natively and with the DLL under Wine, the sizes
# of the shipped modules, and the machine they ran on.
#   scripts/bench.sh           the figures for the README (a few minutes)
#   scripts/bench.sh --quick   each benchmark briefly, so that none rots (CI)
# Gates on nothing but the benchmarks running.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
quick=0
[ "${1:-}" = "--quick" ] && quick=1
jobs=$(nproc 2>/dev/null || echo 2)
# Repetitions in random order, medians taken: each operation and its floor
# then see the same drift of the machine and the same states of its heap.
if [ $quick -eq 1 ]; then min_time=0.01; reps=2; rounds=20; wine_rounds=10; files=200
else min_time=0.1; reps=9; rounds=500; wine_rounds=300; files=10000; fi

bash scripts/install-deps.sh >/dev/null
bash scripts/fetch-expat.sh >/dev/null
for preset in native windows bench; do
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" -j "$jobs" >/dev/null
done

run=$root/build/bench-run
rm -rf "$run" && mkdir -p "$run/micro"
build/native/bin/kestra-bench-switch "$run/port" >"$run/switch.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do [ -s "$run/port" ] && break; sleep 0.05; done
port=$(cat "$run/port")

KESTRA_BENCH_DIR="$run/micro" build/bench/bin/kestra_bench \
  --benchmark_min_time=$min_time --benchmark_repetitions=$reps \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_format=json \
  --benchmark_out="$run/micro.json" --benchmark_out_format=json >/dev/null 2>"$run/micro.err"
build/native/bin/kestra-purchase-bench build/native/libMavonKestraSwitch.so "$port" \
  "$run/native" "$rounds" "Linux .so" >"$run/purchase.txt"
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1 || true
(cd build/windows/bin && wine kestra-purchase-bench.exe MavonKestraSwitch.dll "$port" \
  "$(winepath -w "$run/wine")" "$wine_rounds" "DLL under Wine") >>"$run/purchase.txt"
# The same with a recovery folder that already holds many files.
(cd build/windows/bin && wine kestra-purchase-bench.exe MavonKestraSwitch.dll "$port" \
  "$(winepath -w "$run/wine-files")" "$((wine_rounds / 3 + 1))" \
  "DLL under Wine, $files recovery files" "$files") >>"$run/purchase.txt"

python3 - "$run" "$root" <<'PY'
import json, os, platform, subprocess, sys
run, root = sys.argv[1], sys.argv[2]
rows = []
bench = {b["run_name"]: b for b in json.load(open(f"{run}/micro.json"))["benchmarks"]
         if b.get("aggregate_name") == "median"}
def t(name):
    b = bench[name]
    return b["real_time"] if "real_time" in name else b["cpu_time"]
def order(name):  # as registered: by name, then by size
    base, _, arg = name.partition("/")
    return (base, int(arg) if arg.isdigit() else 0)
for name in sorted(bench, key=order):
    if "_Floor" in name:
        continue
    base, _, arg = name.partition("/")
    floor = base + "_Floor" + ("/" + arg if arg else "")
    if floor in bench:
        rows.append((name.replace("BM_", ""), t(name) / 1000, t(floor) / 1000))
print(f"{'measure':56} {'module':>12} {'floor':>12} {'ratio':>7}")
for n, m, f in rows:
    print(f"{n:56} {m:10.2f}us {f:10.2f}us {m / f:7.2f}")
big, mid = "BM_ReadResponse/2097152", "BM_ReadResponse/204800"
if big in bench and mid in bench:
    print(f"{'ReadResponse 2 MB / 200 KB (linear: ~10)':56} {'':>12} {'':>12} {t(big) / t(mid):7.2f}")
for line in open(f"{run}/purchase.txt"):
    if line.startswith("RESULT "):
        label, q, m, f, r = line[7:].rsplit(None, 4)
        if label.endswith("-logline") and "recovery files" in label:
            continue  # the same writer as without the files
        what = "log line" if label.endswith("-logline") else "DoPurchase"
        if label.endswith("-cpu"):
            what = "DoPurchase thread CPU"
        label = label.removesuffix("-logline").removesuffix("-cpu")
        print(f"{what + ' ' + q + ', ' + label:56} {float(m):10.1f}us {float(f):10.1f}us {float(r):7.2f}")
for path in ("build/windows/bin/MavonKestraSwitch.dll", "build/native/libMavonKestraSwitch.so"):
    full = os.path.join(root, path)
    if os.path.exists(full):
        print(f"{'size ' + os.path.basename(path) + ' (shipped, stripped)':56} {os.path.getsize(full) / 1024:9.0f} KB")
cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
fs = subprocess.run(["df", "-T", run], capture_output=True, text=True).stdout.splitlines()[-1].split()[1]
wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
print(f"machine: {cpu}, {os.cpu_count()} cores, Linux {platform.release()}, {fs} file system, {wine}")
PY
