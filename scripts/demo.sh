#!/usr/bin/env bash
# The module on a fresh machine in one command: installs what is missing,
# builds, starts the switch double on a free loopback port, takes the
# POS harness through discovery, a card read and the purchase outcomes, and
# ends with kestra-log's summary of the day's log and the order that needs
# a person.
#
#   scripts/demo.sh [--windows] [--build-dir DIR]
#
#   --windows        build the 32-bit Windows DLL and harness and run them
#                    under wine (the double stays native, on loopback)
#   --build-dir DIR  build folder (default: the preset's build/native or
#                    build/windows)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

windows=0
build_dir=
while [ $# -gt 0 ]; do
  case $1 in
    --windows) windows=1 ;;
    --build-dir)
      [ $# -ge 2 ] || { echo "demo: --build-dir needs a folder" >&2; exit 2; }
      build_dir=$2; shift ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
  shift
done

bold=; plain=
if [ -t 1 ]; then bold=$(printf '\033[1m'); plain=$(printf '\033[0m'); fi
heading() { printf '\n%s== %s%s\n' "$bold" "$*" "$plain"; }
note() { printf '   %s\n' "$*"; }

# --- what the build needs ----------------------------------------------------
heading "Installing what is missing"
if ! bash scripts/install-deps.sh; then
  if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1; then
    note "some packages are missing: installing them with sudo"
    sudo bash scripts/install-deps.sh
  else
    echo "demo: could not install the packages that the build needs" >&2
    exit 1
  fi
fi

# --- build ---------------------------------------------------------------------
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
if [ $windows -eq 1 ]; then
  heading "Building the 32-bit Windows module and harness"
  bash scripts/fetch-expat.sh
  if [ -z "$build_dir" ]; then
    cmake --preset windows >/dev/null
    build_dir=build/windows
  else
    toolchain=()  # given once: a configured folder keeps it
    [ -f "$build_dir/CMakeCache.txt" ] ||
      toolchain=(--toolchain cmake/mingw-i686.cmake)
    cmake -S . -B "$build_dir" -G Ninja "${toolchain[@]}" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKESTRA_EXPAT_SOURCE="$root/build/third_party/expat" >/dev/null
  fi
else
  heading "Building the native module and harness"
  if [ -z "$build_dir" ]; then
    cmake --preset native >/dev/null
    build_dir=build/native
  else
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      >/dev/null
  fi
fi
cmake --build "$build_dir" -j "$jobs"
build_dir=$(cd "$build_dir" && pwd)

# --- the run's own folders -----------------------------------------------------
run="$build_dir/demo/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$run/logs" "$run/backup"

if [ $windows -eq 1 ]; then
  export WINEDEBUG=-all
  export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"
  [ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1 || true
  pos() { (cd "$build_dir/bin" && wine kestra-pos.exe "$@"); }
  # The module sees Windows paths; wine maps the Linux root to Z:.
  log_folder="$(winepath -w "$run/logs")\\"
  backup_folder="$(winepath -w "$run/backup")\\"
else
  pos() { "$build_dir/bin/kestra-pos" "$@"; }
  log_folder="$run/logs/"
  backup_folder="$run/backup/"
fi

# --- the switch double -----------------------------------------------------------
heading "Starting the switch double"
python3 tools/kestra-switch-sim --port 0 --port-file "$run/sim.port" \
  >"$run/sim.log" 2>&1 &
sim=$!
stop_sim() { kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; }
trap stop_sim EXIT
for _ in $(seq 1 100); do [ -s "$run/sim.port" ] && break; sleep 0.1; done
if [ ! -s "$run/sim.port" ]; then
  echo "demo: the switch double did not start; see $run/sim.log" >&2
  exit 1
fi
port=$(cat "$run/sim.port")
sim_url="http://127.0.0.1:$port"
note "listening on $sim_url (its own log: $run/sim.log)"

# Every step is one harness run that sets the module up as the POS would.
# E110 is the switch double's "no such transaction": any other fault to a
# status enquiry proves nothing about a charge.
setup=(init-ex 127.0.0.1 "$port" M000123 T0001 PED0001 SN80000001
       "$log_folder" "$backup_folder" -- option UnknownTransactionFaults E110)
step() { pos "${setup[@]}" -- "$@"; }

heading "Discovery: the merchant and the PEDs the switch knows"
step discover

heading "Card read through PED0001 (tracks are masked in the traffic log)"
step read-card

heading "An approved purchase of 12.50, with its merchant and customer receipts"
step purchase 12.50 --order DEMO-1 --operator 7 --operator-name Thandi

heading "A refund of 12.50"
step refund 12.50 --order DEMO-2

heading "A decline (51.01: \"Do not honour\")"
step purchase 51.01 --order DEMO-3

heading "A PED time-out (51.02): declined, and the module posts a reversal"
step purchase 51.02 --order DEMO-4

heading "A lost answer (51.09): approved at the switch, the answer never arrives"
note "the module reports ERROR and reverses it; the reversal's answer is lost too,"
note "so the reversal is not confirmed and the order's recovery file stays ..."
step purchase 51.09 --order DEMO-5
note "... so the next attempt for DEMO-5 posts the stored status enquiry instead"
note "of a new purchase, and learns the outcome: reversed by the first attempt"
step purchase 51.09 --order DEMO-5

heading "A lost answer whose reversal the switch refuses (12.96): the charge stands"
note "the till is told ERROR and moves on without retrying the order; its recovery"
note "file stays, and only a person can settle it"
step purchase 12.96 --order DEMO-6

heading "The switch double's journal (transaction id, outcome, reversals)"
curl -s "$sim_url/__sim/journal" || note "(journal not available)"

heading "kestra-log: what the day's log says about each payment"
note "(one line per discovery, card read and payment, then the orders needing attention;"
note " --orders, --attention, --totals, --csv, --order N, --since/--until T, --json)"
python3 tools/kestra-log/kestra-log --recovery "$run/backup" "$run/logs" ||
  note "(kestra-log could not read the log)"

heading "The order that needs a person"
python3 tools/kestra-log/kestra-log --attention --recovery "$run/backup" \
  "$run/logs" | head -n 1 || true
note "DEMO-6: the switch approved it and refused its reversal, and the till was"
note "told ERROR: the card may be charged and nobody has been told. Retry the"
note "order on the till (it asks the switch and is told APPROVED) or ask the"
note "bank; never sell it again under a new order number. Any other order in"
note "the list above is a leftover whose line says why it is harmless."

heading "Where the logs are"
note "module and traffic log: $run/logs/KestraSwitch-$(date +%Y%m%d).log"
note "recovery files:         $run/backup/"
note "switch double:          $run/sim.log"
if [ $windows -eq 1 ]; then
  note "harness:                (cd $build_dir/bin && WINEPREFIX=$WINEPREFIX wine kestra-pos.exe --help)"
else
  note "harness:                $build_dir/bin/kestra-pos --help"
fi
note "log reader:             python3 tools/kestra-log/kestra-log --recovery $run/backup $run/logs --order DEMO-6"
echo
