#!/usr/bin/env bash
# Builds the release bundles into build/release/ (ID: the build identity,
# e.g. 1.2.0 or 1.2.0-dev+g3378668):
#   MavonKestraSwitch-ID-win32.zip          the 32-bit DLL, for 32-bit POS programs
#   MavonKestraSwitch-ID-win64.zip          the 64-bit DLL, for 64-bit POS programs
#   MavonKestraSwitch-ID-linux-x86_64.tar.gz  the .so
#   ...-debug.zip / ...-debug.tar.gz        the debug information, kept apart
#                                           (each binary names its file by a
#                                           debug link)
# Each bundle holds what an integrator uses: a short README.md, the guide
# (INTEGRATION.md), LICENSE, THIRD-PARTY-NOTICES, CHANGELOG.md, a sample
# kestra.ini, SHA256SUMS; bin/ include/ lib/ (module, import libraries, CMake
# and pkg-config files); bindings/ (C example, C#, Pascal, Python); tools/
# (switch simulator, kestra-log). No tests, no developer README.
#
#   scripts/make-release.sh [--tag] [--check]
#
# --tag first tags the commit as the release (v1.2.0, the version of
# project()), so that the bundles carry the release's own identity; it
# refuses a tree with changes and a tag that names another commit.
# --check unpacks the bundles and checks each: its files, its notices and
# checksums, the paths its README names, its Markdown as rendered, a purchase
# by its kestra-pos (the DLLs under wine) with the settings of its sample
# INI, its log read back by kestra-log, every command block of the guide for
# that bundle, run in it, and the guide's facts about the binaries.
# KESTRA_JOBS sets the build's parallel jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
check=0 tag=0
for arg in "$@"; do
  case $arg in
    --check) check=1 ;;
    --tag) tag=1 ;;
    *) echo "usage: $0 [--tag] [--check]" >&2; exit 2 ;;
  esac
done
jobs=${KESTRA_JOBS:-$(nproc 2>/dev/null || echo 2)}
version=$(sed -n 's/^project(MavonKestraSwitch VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ $tag -eq 1 ]; then
  [ -z "$(git status --porcelain --untracked-files=no)" ] ||
    { echo "make-release: the tree has changes; commit them before tagging v$version" >&2; exit 1; }
  if git rev-parse -q --verify "refs/tags/v$version" >/dev/null; then
    [ "$(git rev-parse "v$version^{commit}")" = "$(git rev-parse HEAD)" ] ||
      { echo "make-release: v$version already tags another commit" >&2; exit 1; }
  else
    git tag -a "v$version" -m "MavonKestraSwitch $version"
    echo "tagged v$version: $(git rev-parse --short HEAD)"
  fi
fi
id=$(cmake -DSOURCE_DIR="$root" -DVERSION="$version" -DPRINT=1 -P cmake/build_id.cmake 2>&1)
release=$root/build/release
rm -rf "$release" && mkdir -p "$release"

for preset in native windows windows64; do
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

# The bundle's README: docs/bundle-README.md with the other platform's
# blocks left out.
bundle_readme() {  # kind (windows|linux), platform title, bits, compiler
  local drop=linux
  [ "$1" = linux ] && drop=windows
  sed -e "/^<!-- $drop -->\$/,/^<!-- end -->\$/d" -e '/^<!-- [a-z]* -->$/d' \
      -e "s|@ID@|$id|g" -e "s|@PLATFORM@|$2|g" -e "s|@BITS@|$3|g" -e "s|@CC@|$4|g" \
      docs/bundle-README.md
}

# A doc as a bundle carries it: what stands between "<!-- developer -->" and
# "<!-- end -->" is for the project's developers (its scripts, build and
# tests), which a bundle does not hold.
user_doc() {  # file
  sed -e '/^<!-- developer -->$/,/^<!-- end -->$/d' "$1"
}

# Everything but the binaries is the same in every bundle.
add_common() {  # bundle folder, kind, platform title, bits, compiler
  local b=$1
  # The installed docs go to the top, where an integrator looks.
  rm -rf "$b/share"
  cp LICENSE CHANGELOG.md docs/INTEGRATION.md docs/kestra.ini "$b/"
  # The notices of what this bundle ships, no more.
  bash scripts/make-notices.sh "$2" "$b/THIRD-PARTY-NOTICES" >/dev/null
  bundle_readme "$2" "$3" "$4" "$5" >"$b/README.md"
  mkdir -p "$b/tools/sim" "$b/tools/kestra-log" "$b/bindings"
  cp tools/kestra-switch-sim "$b/tools/"
  cp tools/sim/*.py "$b/tools/sim/"
  cp tools/kestra-log/kestra-log tools/kestra-log/kestra_log.py "$b/tools/kestra-log/"
  # The tools' docs without their passages for the project's developers.
  user_doc tools/SIMULATOR.md >"$b/tools/SIMULATOR.md"
  user_doc tools/kestra-pos/README.md >"$b/tools/kestra-pos.md"
  user_doc tools/kestra-log/README.md >"$b/tools/kestra-log/README.md"
  cp -r bindings/c bindings/pascal bindings/csharp bindings/python "$b/bindings/"
  find "$b" \( -name __pycache__ -o -name 'test_*' \) -prune -exec rm -rf {} +
}

# Last: the checksums of every other file, as sha256sum -c reads them.
add_checksums() {  # bundle folder
  (cd "$1" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort |
     xargs -d '\n' sha256sum >SHA256SUMS)
}

# --- Windows, 32-bit and 64-bit ----------------------------------------------
windows_bundle() {  # build folder, suffix, bits, mingw prefix
  local build=$1 suffix=$2 bits=$3 mingw=$4
  local name=MavonKestraSwitch-$id-$suffix
  local b=$release/$name
  cmake --install "$build" --prefix "$b" >/dev/null
  cp "$build/bin/kestra-pos.exe" "$b/bin/"
  add_common "$b" windows "Windows ($bits-bit)" "$bits" "$mingw-gcc"
  split_debug "$mingw-objcopy" "$build" "$b" "$release/$name-debug" \
    bin/MavonKestraSwitch.dll bin/kestra-pos.exe
  add_checksums "$b"
  (cd "$release" && zip -qr "$name.zip" "$name" && zip -qr "$name-debug.zip" "$name-debug")
}
windows_bundle build/windows win32 32 i686-w64-mingw32
windows_bundle build/windows64 win64 64 x86_64-w64-mingw32

# --- Linux ----------------------------------------------------------------
lin=MavonKestraSwitch-$id-linux-x86_64
lb=$release/$lin
cmake --install build/native --prefix "$lb" >/dev/null
mkdir -p "$lb/bin"
cp build/native/bin/kestra-pos "$lb/bin/"
add_common "$lb" linux "Linux (x86-64)" 64 cc
split_debug objcopy build/native "$lb" "$release/$lin-debug" \
  "lib/libMavonKestraSwitch.so.$version" bin/kestra-pos
add_checksums "$lb"
tar -C "$release" -czf "$release/$lin.tar.gz" "$lin"
tar -C "$release" -czf "$release/$lin-debug.tar.gz" "$lin-debug"
(cd "$release" && sha256sum ./*.zip ./*.tar.gz | sed 's| \./| |' >SHA256SUMS)

ls -l "$release"/*.zip "$release"/*.tar.gz | awk '{print $5, $9}'
for s in win32 win64; do
  printf '%s DLL %s bytes stripped (debug file %s bytes)\n' "$s" \
    "$(stat -c %s "$release/MavonKestraSwitch-$id-$s/bin/MavonKestraSwitch.dll")" \
    "$(stat -c %s "$release/MavonKestraSwitch-$id-$s-debug/MavonKestraSwitch.dll.debug")"
done
printf '.so %s bytes (debug file %s bytes)\n' \
  "$(stat -c %s "$lb/lib/libMavonKestraSwitch.so.$version")" \
  "$(stat -c %s "$release/$lin-debug/libMavonKestraSwitch.so.$version.debug")"

[ $check -eq 1 ] || exit 0
exec bash "$root/scripts/check-release.sh" "$release" "$id" "$version"
