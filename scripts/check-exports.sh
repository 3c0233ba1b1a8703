#!/usr/bin/env bash
# The twelve exports by plain name on every product (the .so, the 32-bit and the
# 64-bit DLL); each DLL imports Windows system DLLs only, and its PE headers
# name the oldest Windows that has every import.
set -euo pipefail
cd "$(dirname "$0")/.."
exports=(InitKestraSetup InitKestraSetupEx InitKestraSetupINI DeInit AddTranslation
         ClearTranslations GetKestraSetup ReadCardDetails DoPurchase
         SetKestraOption QueryPurchase KestraVersion)
so=build/native/libMavonKestraSwitch.so
ok=0
defined=$(nm -D --defined-only "$so" | awk '{print $3}')
for e in "${exports[@]}"; do
  grep -qx "$e" <<<"$defined" || { echo "missing in .so: $e"; ok=1; }
done
extra=$(grep -vxF -f <(printf '%s\n' "${exports[@]}") <<<"$defined" | grep -v '^_' || true)
[ -z "$extra" ] || { echo "unexpected .so exports: $extra"; ok=1; }

system='^(kernel32|user32|advapi32|winhttp|ws2_32|msvcrt|ntdll|shell32|ole32|oleaut32|crypt32|bcrypt|secur32|api-ms-win-.*)\.dll$'
check_dll() {  # build folder, expected PE magic
  local dll=$1/bin/MavonKestraSwitch.dll magic=$2
  local dump; dump=$(x86_64-w64-mingw32-objdump -p "$dll")
  grep -q "^Magic.*($magic)\$" <<<"$dump" || { echo "$dll is not $magic"; ok=1; }
  for e in "${exports[@]}"; do
    grep -Eq "^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]+(\+base\[[[:space:]]*[0-9]+\][[:space:]]+[0-9a-f]+[[:space:]]+)?$e\$" <<<"$dump" \
      || grep -Eq "[[:space:]]$e\$" <<<"$dump" || { echo "missing in $dll: $e"; ok=1; }
  done
  grep -q '@[0-9]' <<<"$(sed -n '/Export Address Table/,/^$/p;/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump")" && { echo "decorated names in $dll"; ok=1; }
  local imports; imports=$(grep 'DLL Name:' <<<"$dump" | awk '{print tolower($3)}' | sort -u)
  for d in $imports; do
    grep -Eq "$system" <<<"$d" || { echo "$dll imports a non-system DLL: $d"; ok=1; }
  done
  # GetTickCount64 is the newest import (Windows Vista, 6.0).
  local os; os=$(awk '/^(Major|Minor)(OSystem|Subsystem)Version/{printf "%s ", $2}' <<<"$dump")
  [ "$os" = "6 0 6 0 " ] || { echo "$dll PE headers say OS/subsystem version '$os', not 6.0"; ok=1; }
  # The guide names the DLLs' imports.
  local named; named=$(printf '`%s`, ' $imports | sed 's/, \([^,]*\), $/ and \1/; s/, $//')
  grep -qF "They import $named only" docs/INTEGRATION.md ||
    { echo "docs/INTEGRATION.md does not say 'They import $named only'"; ok=1; }
  echo "$dll ($magic) imports: $(echo $imports); Windows 6.0 or later"
}
check_dll build/windows PE32
check_dll build/windows64 'PE32+'

# Version and shipped contents: the versioned SONAME, the build identity in
# the DLLs' and kestra-pos.exe's version resources and in the harness, and
# none of the tools' and tests' system calls in the .so.
version=$(sed -n 's/^project(MavonKestraSwitch VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
build_id=$(cmake -DSOURCE_DIR="$PWD" -DVERSION="$version" -DPRINT=1 -P cmake/build_id.cmake 2>&1)
case $build_id in
  "$version"|"$version"-dev|"$version"-dev+g*) ;;
  *) echo "build identity '$build_id' is not version $version"; ok=1 ;;
esac
soname=$(readelf -d "$so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = "libMavonKestraSwitch.so.${version%%.*}" ] || { echo "SONAME is '$soname'"; ok=1; }
undefined=$(nm -D --undefined-only "$so" | awk '{print $2}' | sed 's/@.*//')
for f in system popen setenv unsetenv putenv dlopen dlsym; do
  grep -qx "$f" <<<"$undefined" && { echo ".so imports $f (tools and tests only)"; ok=1; }
done
# What the guide states about the binaries, read from them.
guide=docs/INTEGRATION.md
states() {  # text the guide must hold, what it is about
  grep -qF -- "$1" "$guide" || { echo "$guide does not say '$1' ($2)"; ok=1; }
}
newest() {  # binary, symbol version prefix
  objdump -T "$1" | grep -o "$2[0-9.]*" | sed "s/$2//" | sort -V | tail -n 1
}
glibc=$(newest "$so" GLIBC_)
states "glibc $glibc or later" "the .so's newest GLIBC_ symbol"
states "\`GLIBC_$glibc\`" "the .so's newest GLIBC_ symbol"
states "glibc $(newest build/native/bin/kestra-pos GLIBC_) or later" "kestra-pos's newest GLIBC_ symbol"
glibcxx=$(newest "$so" GLIBCXX_)
# The GCC release that first shipped each libstdc++ symbol version.
case $glibcxx in
  3.4.2[1-2]) gcc=5 ;; 3.4.2[3-4]) gcc=7 ;; 3.4.25) gcc=8 ;; 3.4.26) gcc=9 ;;
  3.4.2[7-8]) gcc=10 ;; 3.4.29) gcc=11 ;; 3.4.30) gcc=12 ;; 3.4.3[1-2]) gcc=13 ;;
  3.4.33) gcc=14 ;; *) gcc="?" ;;
esac
states "libstdc++ of GCC $gcc or later (\`GLIBCXX_$glibcxx\`)" "the .so's newest GLIBCXX_ symbol"
curl_flavour=$(objdump -T "$so" | grep -o 'CURL_[A-Z]*_[0-9]*' | sort -u | head -n 1)
states "\`$curl_flavour\`" "the libcurl the .so links"
so_imports=$(readelf -d "$so" | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p' | grep -c '^libcurl\.so\.4$' || true)
[ "$so_imports" = 1 ] || { echo ".so does not need libcurl.so.4"; ok=1; }
states "\`libcurl.so.4\`" "the libcurl the .so needs"
# The build identity is in the .so as its User-Agent (strings finds it).
# (Read whole: a grep -q that stops early ends strings with SIGPIPE, which
# pipefail would count as not found.)
grep -qxF "MavonKestraSwitch/$build_id" <<<"$(strings "$so")" ||
  { echo ".so holds no text MavonKestraSwitch/$build_id"; ok=1; }
states "\`MavonKestraSwitch/<version>\`" "the identity text in the .so"
harness=$(build/native/bin/kestra-pos --version --module "$so" | head -n 1)
[ "$harness" = "kestra-pos $build_id" ] || { echo "kestra-pos --version says '$harness'"; ok=1; }
for b in build/windows build/windows64; do
  python3 - "$b" "$version" "$build_id" <<'PY' || ok=1
import sys
build, version, build_id = sys.argv[1:]
def utf16(text):
    return text.encode("utf-16-le") + b"\0\0"
numbers = [int(n) for n in version.split(".")]
for name in ("MavonKestraSwitch.dll", "kestra-pos.exe"):
    data = open("%s/bin/%s" % (build, name), "rb").read()
    wanted = [("FileVersion", build_id), ("ProductVersion", build_id),
              ("OriginalFilename", name), ("CompanyName", None),
              ("FileDescription", None)]
    for key, value in wanted:
        at = data.find(utf16(key))
        if at < 0 or (value and utf16(value) not in data[at:at + 200]):
            sys.exit("%s/%s version resource lacks %s %s" % (build, name, key, value or ""))
    # VS_FIXEDFILEINFO: signature, struct version, file version (major.minor,
    # patch.0), product version, flags mask, flags.
    import struct
    at = data.find(struct.pack("<II", 0xFEEF04BD, 0x00010000))
    ms, ls = struct.unpack_from("<II", data, at + 8) if at >= 0 else (0, 0)
    if [ms >> 16, ms & 0xFFFF, ls >> 16] != numbers:
        sys.exit("%s/%s file version numbers are not %s" % (build, name, version))
    flags = struct.unpack_from("<I", data, at + 28)[0] if at >= 0 else 0
    prerelease = bool(flags & 0x2)  # VS_FF_PRERELEASE
    if prerelease != (build_id != version):
        sys.exit("%s/%s pre-release flag %s for build %s" % (build, name, prerelease, build_id))
    # The description says which of the two DLLs it is.
    bits = "64-bit" if "windows64" in build else "32-bit"
    at = data.find(utf16("FileDescription"))
    if at < 0 or utf16(bits)[:-2] not in data[at:at + 200]:
        sys.exit("%s/%s FileDescription does not say %s" % (build, name, bits))
print("%s: DLL and kestra-pos.exe version resources: %s" % (build, build_id))
PY
done
exit $ok
