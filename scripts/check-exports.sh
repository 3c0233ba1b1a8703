#!/usr/bin/env bash
# The nine exports by plain name on both products; the DLL imports Windows
# system DLLs only.
set -euo pipefail
cd "$(dirname "$0")/.."
exports=(InitKestraSetup InitKestraSetupEx InitKestraSetupINI DeInit AddTranslation
         ClearTranslations GetKestraSetup ReadCardDetails DoPurchase)
so=build/native/libMavonKestraSwitch.so
dll=build/windows/bin/MavonKestraSwitch.dll
ok=0
defined=$(nm -D --defined-only "$so" | awk '{print $3}')
for e in "${exports[@]}"; do
  grep -qx "$e" <<<"$defined" || { echo "missing in .so: $e"; ok=1; }
done
extra=$(grep -vxF -f <(printf '%s\n' "${exports[@]}") <<<"$defined" | grep -v '^_' || true)
[ -z "$extra" ] || { echo "unexpected .so exports: $extra"; ok=1; }
dump=$(i686-w64-mingw32-objdump -p "$dll")
for e in "${exports[@]}"; do
  grep -Eq "^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]+(\+base\[[[:space:]]*[0-9]+\][[:space:]]+[0-9a-f]+[[:space:]]+)?$e\$" <<<"$dump" \
    || grep -Eq "[[:space:]]$e\$" <<<"$dump" || { echo "missing in DLL: $e"; ok=1; }
done
grep -q '@[0-9]' <<<"$(sed -n '/Export Address Table/,/^$/p;/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump")" && { echo "decorated names in DLL"; ok=1; }
imports=$(grep 'DLL Name:' <<<"$dump" | awk '{print tolower($3)}' | sort -u)
system='^(kernel32|user32|advapi32|winhttp|ws2_32|msvcrt|ntdll|shell32|ole32|oleaut32|crypt32|bcrypt|secur32|api-ms-win-.*)\.dll$'
for d in $imports; do
  grep -Eq "$system" <<<"$d" || { echo "DLL imports a non-system DLL: $d"; ok=1; }
done
echo "DLL imports: $(echo $imports)"

# Version and shipped contents: the versioned SONAME, the DLL's version
# resource, and none of the tools' and tests' system calls in the .so.
version=$(sed -n 's/^project(MavonKestraSwitch VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
soname=$(readelf -d "$so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = "libMavonKestraSwitch.so.${version%%.*}" ] || { echo "SONAME is '$soname'"; ok=1; }
undefined=$(nm -D --undefined-only "$so" | awk '{print $2}' | sed 's/@.*//')
for f in system popen setenv unsetenv putenv dlopen dlsym; do
  grep -qx "$f" <<<"$undefined" && { echo ".so imports $f (tools and tests only)"; ok=1; }
done
python3 - "$dll" "$version" <<'PY' || ok=1
import sys
data = open(sys.argv[1], "rb").read()
def utf16(text):
    return text.encode("utf-16-le") + b"\0\0"
wanted = [("FileVersion", sys.argv[2]), ("ProductVersion", sys.argv[2]),
          ("OriginalFilename", "MavonKestraSwitch.dll"), ("CompanyName", None),
          ("FileDescription", None)]
for key, value in wanted:
    at = data.find(utf16(key))
    if at < 0 or (value and utf16(value) not in data[at:at + 200]):
        sys.exit("DLL version resource lacks %s %s" % (key, value or ""))
print("DLL version resource: %s" % sys.argv[2])
PY
exit $ok
