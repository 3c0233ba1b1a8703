#!/usr/bin/env bash
# Builds the release bundles into build/release/:
#   MavonKestraSwitch-V-win32.zip         stripped DLL, both import libraries,
#                                          both .def files, header, CMake and
#                                          pkg-config files, kestra-pos.exe,
#                                          the switch simulator, bindings, docs
#   MavonKestraSwitch-V-linux-x86_64.tar.gz  the same for the .so
#   ...-debug.zip / ...-debug.tar.gz       the debug information, kept apart
#                                          (each binary names its file by a
#                                          debug link)
#
#   scripts/make-release.sh [--check]
#
# --check unpacks both bundles and runs their kestra-pos against their own
# simulator (the DLL under wine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
check=0
[ "${1:-}" = "--check" ] && check=1
jobs=$(nproc 2>/dev/null || echo 2)
version=$(sed -n 's/^project(MavonKestraSwitch VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
release=$root/build/release
rm -rf "$release" && mkdir -p "$release"

for preset in native windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" -j "$jobs" --target MavonKestraSwitch kestra-pos >/dev/null
done

# Moves the debug information of each binary into debug/, leaving a link. The
# module's build already splits it off: its .debug file is taken as it is.
split_debug() {  # objcopy, build folder, bundle folder, debug folder, binaries (relative)...
  local objcopy=$1 build=$2 bundle=$3 debug=$4; shift 4
  for f in "$@"; do
    local name; name=$(basename "$f")
    mkdir -p "$debug"
    local built; built=$(find "$build" -maxdepth 2 -name "$name.debug" | head -n 1)
    if [ -n "$built" ]; then
      cp "$built" "$debug/"
      continue
    fi
    "$objcopy" --only-keep-debug "$bundle/$f" "$debug/$name.debug"
    "$objcopy" --strip-debug --strip-unneeded "$bundle/$f"
    (cd "$debug" && "$objcopy" --add-gnu-debuglink="$name.debug" "$bundle/$f")
  done
}

# Everything but the binaries is the same in both bundles.
add_common() {  # bundle folder
  local b=$1
  cp LICENSE README.md CHANGELOG.md "$b/"
  mkdir -p "$b/tools/sim" "$b/bindings"
  cp tools/kestra-switch-sim tools/SIMULATOR.md "$b/tools/"
  cp tools/sim/*.py "$b/tools/sim/"
  cp tools/kestra-pos/README.md "$b/tools/kestra-pos.md"
  cp -r bindings/pascal bindings/csharp bindings/python "$b/bindings/"
  find "$b/bindings" -name __pycache__ -prune -exec rm -rf {} +
}

# --- Windows ------------------------------------------------------------
win=MavonKestraSwitch-$version-win32
wb=$release/$win
cmake --install build/windows --prefix "$wb" >/dev/null
cp build/windows/bin/kestra-pos.exe "$wb/bin/"
add_common "$wb"
split_debug i686-w64-mingw32-objcopy build/windows "$wb" "$release/$win-debug" \
  bin/MavonKestraSwitch.dll bin/kestra-pos.exe
(cd "$release" && zip -qr "$win.zip" "$win" && zip -qr "$win-debug.zip" "$win-debug")

# --- Linux ----------------------------------------------------------------
lin=MavonKestraSwitch-$version-linux-x86_64
lb=$release/$lin
cmake --install build/native --prefix "$lb" >/dev/null
mkdir -p "$lb/bin"
cp build/native/bin/kestra-pos "$lb/bin/"
add_common "$lb"
split_debug objcopy build/native "$lb" "$release/$lin-debug" \
  "lib/libMavonKestraSwitch.so.$version" bin/kestra-pos
tar -C "$release" -czf "$release/$lin.tar.gz" "$lin"
tar -C "$release" -czf "$release/$lin-debug.tar.gz" "$lin-debug"

ls -l "$release"/*.zip "$release"/*.tar.gz | awk '{print $5, $9}'
printf 'DLL %s bytes stripped (debug file %s bytes); .so %s bytes (debug file %s bytes)\n' \
  "$(stat -c %s "$wb/bin/MavonKestraSwitch.dll")" \
  "$(stat -c %s "$release/$win-debug/MavonKestraSwitch.dll.debug")" \
  "$(stat -c %s "$lb/lib/libMavonKestraSwitch.so.$version")" \
  "$(stat -c %s "$release/$lin-debug/libMavonKestraSwitch.so.$version.debug")"

[ $check -eq 1 ] || exit 0

# --- check: what an integrator unpacks -----------------------------------
failures=0
want() {  # bundle, files...
  local b=$1; shift
  for f in "$@"; do [ -e "$b/$f" ] || { echo "FAIL $(basename "$b") lacks $f"; failures=$((failures + 1)); }; done
}
unpacked=$release/unpacked
mkdir -p "$unpacked"
(cd "$unpacked" && unzip -q "$release/$win.zip" && tar -xzf "$release/$lin.tar.gz")
want "$unpacked/$win" bin/MavonKestraSwitch.dll bin/kestra-pos.exe include/MavonKestraSwitch.h \
  lib/libMavonKestraSwitch.dll.a lib/MavonKestraSwitch.lib lib/MavonKestraSwitch.def \
  lib/MavonKestraSwitch.stdcall.def lib/cmake/MavonKestraSwitch/MavonKestraSwitchConfig.cmake \
  lib/pkgconfig/MavonKestraSwitch.pc tools/kestra-switch-sim LICENSE CHANGELOG.md \
  share/doc/MavonKestraSwitch/INTEGRATION.md bindings/python/mavon_kestra_switch.py
want "$unpacked/$lin" lib/libMavonKestraSwitch.so lib/libMavonKestraSwitch.so.1 bin/kestra-pos \
  include/MavonKestraSwitch.h lib/cmake/MavonKestraSwitch/MavonKestraSwitchConfig.cmake \
  lib/pkgconfig/MavonKestraSwitch.pc tools/kestra-switch-sim LICENSE \
  share/doc/MavonKestraSwitch/INTEGRATION.md
# Stripped binaries carry no debug sections, only the link to their file.
for f in "$unpacked/$win/bin/MavonKestraSwitch.dll" "$unpacked/$lin/lib/libMavonKestraSwitch.so.$version"; do
  sections=$(objdump -h "$f" 2>/dev/null || i686-w64-mingw32-objdump -h "$f")
  grep -q '\.debug_info' <<<"$sections" && { echo "FAIL $f keeps debug information"; failures=$((failures + 1)); }
  grep -q '\.gnu_debuglink' <<<"$sections" || { echo "FAIL $f has no debug link"; failures=$((failures + 1)); }
done

sim_dir=$unpacked/run
mkdir -p "$sim_dir/logs-linux" "$sim_dir/rec-linux" "$sim_dir/logs-win" "$sim_dir/rec-win"
python3 "$unpacked/$lin/tools/kestra-switch-sim" --port 0 --port-file "$sim_dir/port" \
  >"$sim_dir/sim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do [ -s "$sim_dir/port" ] && break; sleep 0.1; done
port=$(cat "$sim_dir/port")
setup=(127.0.0.1 "$port" M000123 T0001 PED0001 SN80000001)
if "$unpacked/$lin/bin/kestra-pos" init-ex "${setup[@]}" "$sim_dir/logs-linux/" "$sim_dir/rec-linux/" \
     -- purchase 12.50 --order REL-L >"$sim_dir/linux.out" 2>&1 && grep -q APPROVED "$sim_dir/linux.out"; then
  echo "PASS Linux tarball: kestra-pos purchase approved"
else
  echo "FAIL Linux tarball purchase"; cat "$sim_dir/linux.out"; failures=$((failures + 1))
fi
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1 || true
if (cd "$unpacked/$win/bin" && wine kestra-pos.exe init-ex "${setup[@]}" \
      "$(winepath -w "$sim_dir/logs-win")\\" "$(winepath -w "$sim_dir/rec-win")\\" \
      -- purchase 12.50 --order REL-W) >"$sim_dir/win.out" 2>&1 && grep -q APPROVED "$sim_dir/win.out"; then
  echo "PASS Windows zip: stripped DLL under wine, kestra-pos purchase approved"
else
  echo "FAIL Windows zip purchase"; cat "$sim_dir/win.out"; failures=$((failures + 1))
fi
[ $failures -eq 0 ]
