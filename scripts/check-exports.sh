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
# The guide's Platforms section states the glibc the .so needs.
glibc=$(objdump -T "$so" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1)
grep -q "glibc $glibc or later" docs/INTEGRATION.md ||
  { echo ".so needs glibc $glibc; docs/INTEGRATION.md (Platforms) says otherwise"; ok=1; }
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
    # VS_FIXEDFILEINFO: signature, struct version, then major.minor, patch.0
    import struct
    at = data.find(struct.pack("<II", 0xFEEF04BD, 0x00010000))
    ms, ls = struct.unpack_from("<II", data, at + 8) if at >= 0 else (0, 0)
    if [ms >> 16, ms & 0xFFFF, ls >> 16] != numbers:
        sys.exit("%s/%s file version numbers are not %s" % (build, name, version))
print("%s: DLL and kestra-pos.exe version resources: %s" % (build, build_id))
PY
done
exit $ok
