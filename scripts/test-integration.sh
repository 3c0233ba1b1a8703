#!/usr/bin/env bash
# What an integrator builds against the module, run against the switch double:
#
#   scripts/test-integration.sh linked     C client linked at load time through
#                                          each import library (mingw ld, and
#                                          lld-link in MSVC mode), under wine
#   scripts/test-integration.sh linked64   the same for the 64-bit DLL
#   scripts/test-integration.sh consumer   `cmake --install` into a prefix, and
#                                          a consumer project found by its CMake
#                                          package and by pkg-config, on Linux
#                                          and under wine
#   scripts/test-integration.sh consumer64 the same for the 64-bit DLL under wine
#   scripts/test-integration.sh bindings   the Free Pascal, C# and Python
#                                          examples against the .so: an
#                                          approval and a decline each,
#                                          their buffer sizes against the
#                                          header, the Python unit tests
#
# Needs build/native, build/windows and build/windows64 built
# (scripts/test-all.sh does that).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
what=${1:-}
out="$root/build/integration/$what"
rm -rf "$out" && mkdir -p "$out"
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}"
native=$root/build/native
windows=$root/build/windows

sim_port=
start_sim() {
  python3 "$root/tools/kestra-switch-sim" --port 0 --port-file "$out/sim.port" \
    >"$out/sim.log" 2>&1 &
  sim=$!
  trap 'kill $sim 2>/dev/null || true; wait $sim 2>/dev/null || true' EXIT
  for _ in $(seq 1 100); do [ -s "$out/sim.port" ] && break; sleep 0.1; done
  [ -s "$out/sim.port" ] || { echo "switch double did not start"; exit 1; }
  sim_port=$(cat "$out/sim.port")
}

failures=0
# A purchase run: name, command... (the command exits 0 when approved).
expect_approved() {
  local name=$1; shift
  if "$@" >"$out/$name.out" 2>&1 && grep -q 'ResultText=APPROVED' "$out/$name.out"; then
    echo "PASS $name: $(grep ResultText "$out/$name.out")"
  else
    echo "FAIL $name"; sed 's/^/    /' "$out/$name.out"; failures=$((failures + 1))
  fi
}

# A decline (51.01 at the double) comes back false and with its own
# ResultText through the binding's declarations.
expect_declined() {
  local name=$1; shift
  local rc=0
  "$@" >"$out/$name.out" 2>&1 || rc=$?
  if [ $rc -eq 1 ] && grep -q 'Result=0 ResultText=DECLINED' "$out/$name.out"; then
    echo "PASS $name: $(grep ResultText "$out/$name.out")"
  else
    echo "FAIL $name (exit $rc)"; sed 's/^/    /' "$out/$name.out"; failures=$((failures + 1))
  fi
}

# What an example printed of the card: the masked track, no card number.
# The example printed the module's own build identity (KestraVersion).
build_id=$(cmake -DSOURCE_DIR="$root" -DVERSION="$(sed -n 's/^project(MavonKestraSwitch VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" \
  -DPRINT=1 -P cmake/build_id.cmake 2>&1)
shows_version() {  # name (of a run before)
  if grep -qxF "Module=$build_id" "$out/$1.out"; then
    echo "PASS $1 names the module's version: $build_id"
  else
    echo "FAIL $1 does not name the module's version $build_id"; sed 's/^/    /' "$out/$1.out"
    failures=$((failures + 1))
  fi
}

shows_masked_track() {  # name (of a run before)
  if grep -q '^Track2=;400000\*\*\*\*\*\*0002\**$' "$out/$1.out" &&
     ! grep -q '4000000000000002' "$out/$1.out"; then
    echo "PASS $1 shows the track masked: $(grep Track2 "$out/$1.out")"
  else
    echo "FAIL $1 shows card data"; sed 's/^/    /' "$out/$1.out"; failures=$((failures + 1))
  fi
}

# Folders as the module sees them: native paths, or Windows paths under wine.
folders() {  # tag -> sets logs, recovery
  mkdir -p "$out/$1/logs" "$out/$1/recovery"
  logs="$out/$1/logs/"; recovery="$out/$1/recovery/"
}
win_folders() {
  folders "$1"
  logs="$(winepath -w "$out/$1/logs")\\"; recovery="$(winepath -w "$out/$1/recovery")\\"
}
run_wine() {  # folder, program, args...
  local dir=$1; shift
  (cd "$dir" && wine "$@")
}

linked() {  # build folder, mingw prefix, llvm-dlltool machine, clang target
  local build=$1 mingw=$2 machine=$3 target=$4
  [ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1 || true
  local client=$root/tests/linked_client/client.c
  cp "$build/bin/MavonKestraSwitch.dll" "$out/"
  # mingw: the GNU import library, as -l finds it.
  "$mingw-gcc" -std=c99 -Wall -Wextra -pedantic -Werror -Iinclude \
    "$client" -L"$build" -lMavonKestraSwitch -o "$out/client-gnu.exe"
  # MSVC mode: the MSVC-format import library and lld-link, no C runtime
  # but msvcrt.dll's own exports.
  printf 'LIBRARY msvcrt.dll\nEXPORTS\n    printf\n    strcmp\n    exit\n    memset\n    __getmainargs\n' \
    >"$out/msvcrt.def"
  llvm-dlltool -m "$machine" -d "$out/msvcrt.def" -l "$out/msvcrt.lib"
  clang --target="$target" -std=c99 -Wall -Wextra -Werror \
    -ffreestanding -fno-builtin -Iinclude -c "$client" -o "$out/client-msvc.obj"
  lld-link /nologo /nodefaultlib /entry:mainCRTStartup /subsystem:console \
    "$out/client-msvc.obj" "$build/MavonKestraSwitch.lib" "$out/msvcrt.lib" \
    /out:"$out/client-msvc.exe"
  # Both import the plain names from the DLL.
  for exe in client-gnu client-msvc; do
    imports=$("$mingw-objdump" -p "$out/$exe.exe")
    grep -q '  DoPurchase$' <<<"$imports" ||
      { echo "FAIL $exe does not import DoPurchase by its plain name"; failures=$((failures + 1)); }
  done
  start_sim
  win_folders gnu
  expect_approved "linked-gnu$5" run_wine "$out" client-gnu.exe 127.0.0.1 "$sim_port" "$logs" "$recovery" LINK-GNU
  win_folders msvc
  expect_approved "linked-msvc$5" run_wine "$out" client-msvc.exe 127.0.0.1 "$sim_port" "$logs" "$recovery" LINK-MSVC
}
linked32() { linked "$windows" i686-w64-mingw32 i386 i686-pc-windows-msvc ""; }
# The 64-bit DLL in a 64-bit wine prefix of its own.
linked64() {
  export WINEPREFIX="${WINEPREFIX64:-$root/build/wineprefix64}" WINEARCH=win64
  linked "$root/build/windows64" x86_64-w64-mingw32 i386:x86-64 x86_64-pc-windows-msvc "-64"
}

# Installs a build into a prefix and builds the consumer project against it.
consume() {  # build dir, tag, extra cmake args...
  local build=$1 tag=$2; shift 2
  local prefix="$out/$tag/prefix"
  cmake --install "$build" --prefix "$prefix" >"$out/$tag-install.log"
  PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" \
    cmake -S tests/consumer -B "$out/$tag/build" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" "$@" >"$out/$tag-configure.log" 2>&1 ||
    { cat "$out/$tag-configure.log"; return 1; }
  cmake --build "$out/$tag/build" >"$out/$tag-build.log" 2>&1 ||
    { cat "$out/$tag-build.log"; return 1; }
}

consumer() {
  start_sim
  consume "$native" native
  local prefix="$out/native/prefix"
  for f in include/MavonKestraSwitch.h lib/libMavonKestraSwitch.so.1 \
           lib/cmake/MavonKestraSwitch/MavonKestraSwitchConfig.cmake \
           lib/pkgconfig/MavonKestraSwitch.pc; do
    [ -e "$prefix/$f" ] || { echo "FAIL native install lacks $f"; failures=$((failures + 1)); }
  done
  folders native-cmake
  expect_approved consumer-native-cmake "$out/native/build/client_cmake" 127.0.0.1 "$sim_port" "$logs" "$recovery" CONS-N1
  folders native-pkgconfig
  expect_approved consumer-native-pkgconfig env LD_LIBRARY_PATH="$prefix/lib" \
    "$out/native/build/client_pkgconfig" 127.0.0.1 "$sim_port" "$logs" "$recovery" CONS-N2

  consume_windows "$windows" windows mingw-i686 lib/MavonKestraSwitch.stdcall.def
}

# A Windows build installed and consumed, the clients run under wine.
consume_windows() {  # build dir, tag, toolchain name, extra file the install holds
  local build=$1 tag=$2
  [ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1 || true
  # A cross build finds libraries below its find roots only: the integrator's
  # toolchain adds the install prefix to them.
  printf 'include(%s)\nlist(APPEND CMAKE_FIND_ROOT_PATH %s)\n' \
    "$root/cmake/$3.cmake" "$out/$tag/prefix" >"$out/$tag-toolchain.cmake"
  consume "$build" "$tag" --toolchain "$out/$tag-toolchain.cmake"
  local prefix="$out/$tag/prefix"
  for f in include/MavonKestraSwitch.h bin/MavonKestraSwitch.dll lib/libMavonKestraSwitch.dll.a \
           lib/MavonKestraSwitch.lib lib/MavonKestraSwitch.def "$4" \
           lib/cmake/MavonKestraSwitch/MavonKestraSwitchConfig.cmake lib/pkgconfig/MavonKestraSwitch.pc; do
    [ -e "$prefix/$f" ] || { echo "FAIL $tag install lacks $f"; failures=$((failures + 1)); }
  done
  cp "$prefix/bin/MavonKestraSwitch.dll" "$out/$tag/build/"
  win_folders $tag-cmake
  expect_approved consumer-$tag-cmake run_wine "$out/$tag/build" client_cmake.exe 127.0.0.1 "$sim_port" "$logs" "$recovery" CONS-$tag-1
  win_folders $tag-pkgconfig
  expect_approved consumer-$tag-pkgconfig run_wine "$out/$tag/build" client_pkgconfig.exe 127.0.0.1 "$sim_port" "$logs" "$recovery" CONS-$tag-2
}

# The 64-bit install, in the 64-bit wine prefix.
consumer64() {
  export WINEPREFIX="${WINEPREFIX64:-$root/build/wineprefix64}" WINEARCH=win64
  start_sim
  consume_windows "$root/build/windows64" windows64 mingw-x86_64 lib/MavonKestraSwitch.def
}

# Every binding sizes each buffer as the header does: a smaller one is an
# overrun inside the module.
sizes_agree() {
  python3 - <<'PY'
import re, sys
def norm(name):
    return re.sub(r"^kestra|size$", "", name.replace("_", "").lower())
def grab(path, pattern):
    return {norm(n): int(v) for n, v in re.findall(pattern, open(path).read())}
header = grab("include/MavonKestraSwitch.h", r"#define (KESTRA_\w+_SIZE) (\d+)")
bindings = {
    "python": grab("bindings/python/mavon_kestra_switch.py", r"(?m)^(\w+_SIZE) = (\d+)$"),
    "csharp": grab("bindings/csharp/MavonKestraSwitch.cs", r"public const int (\w+) = (\d+);"),
    "pascal": grab("bindings/pascal/MavonKestraSwitch.pas", r"(Kestra\w+Size) = (\d+);"),
}
bad = [(lang, sizes) for lang, sizes in bindings.items() if sizes != header]
for lang, sizes in bad:
    print("FAIL %s buffer sizes differ from the header: %s" % (lang, sorted(set(sizes.items()) ^ set(header.items()))))
if not bad:
    print("PASS binding buffer sizes: %d, as the header" % len(header))
sys.exit(1 if bad else 0)
PY
}

bindings() {
  sizes_agree || failures=$((failures + 1))
  start_sim
  export LD_LIBRARY_PATH="$native${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  mkdir -p "$out/pascal" "$out/csharp"
  fpc -Mdelphi -Sew -FU"$out/pascal" -Fl"$native" -o"$out/pascal/KestraExample" \
    bindings/pascal/KestraExample.dpr >"$out/pascal/build.log" 2>&1 ||
    { cat "$out/pascal/build.log"; return 1; }
  folders pascal
  expect_approved binding-pascal "$out/pascal/KestraExample" 127.0.0.1 "$sim_port" "$logs" "$recovery" BIND-PAS
  shows_masked_track binding-pascal
  shows_version binding-pascal
  expect_declined binding-pascal-decline "$out/pascal/KestraExample" 127.0.0.1 "$sim_port" "$logs" "$recovery" BIND-PAS-D 51.01
  mcs -warnaserror -out:"$out/csharp/Example.exe" bindings/csharp/MavonKestraSwitch.cs \
    bindings/csharp/Example.cs
  folders csharp
  expect_approved binding-csharp mono "$out/csharp/Example.exe" 127.0.0.1 "$sim_port" "$logs" "$recovery" BIND-CS
  shows_masked_track binding-csharp
  shows_version binding-csharp
  expect_declined binding-csharp-decline mono "$out/csharp/Example.exe" 127.0.0.1 "$sim_port" "$logs" "$recovery" BIND-CS-D 51.01
  folders python
  expect_approved binding-python python3 bindings/python/example.py 127.0.0.1 "$sim_port" "$logs" "$recovery" BIND-PY
  shows_masked_track binding-python
  shows_version binding-python
  expect_declined binding-python-decline python3 bindings/python/example.py 127.0.0.1 "$sim_port" "$logs" "$recovery" BIND-PY-D 51.01
  if KESTRA_SIM_URL="http://127.0.0.1:$sim_port" python3 -m unittest \
       bindings/python/test_mavon_kestra_switch.py >"$out/python-unittest.out" 2>&1; then
    echo "PASS binding-python unit tests: $(grep '^Ran' "$out/python-unittest.out")"
  else
    echo "FAIL binding-python unit tests"; sed 's/^/    /' "$out/python-unittest.out"; failures=$((failures + 1))
  fi
}

case $what in
  linked) linked32 ;;
  linked64|consumer|consumer64|bindings) "$what" ;;
  *) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
[ "$failures" -eq 0 ]
