#!/usr/bin/env bash
# Writes the third-party notices of what one bundle ships, every licence in
# full (nothing named by a path a reader may not have):
#
#   scripts/make-notices.sh windows FILE   the DLLs and kestra-pos.exe: the
#                                          compiled-in libraries, the
#                                          mingw-w64 runtime and winpthreads,
#                                          libgcc and libstdc++
#   scripts/make-notices.sh linux FILE     the .so and kestra-pos: the
#                                          compiled-in libraries only
#   scripts/make-notices.sh all FILE       both, for the source tree's
#                                          THIRD-PARTY-NOTICES
#
# The texts come from the compiled-in libraries' own sources and this
# machine's Debian copyright files; the release script runs it per bundle.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
kind=${1:?usage: make-notices.sh windows|linux|all FILE}
out=${2:?usage: make-notices.sh windows|linux|all FILE}

# The libraries whose sources are compiled into the module, each with a
# notice_NAME function below.
compiled_in=(expat)

third_party=build/third_party
doc=/usr/share/doc
version() { dpkg-query -W -f='${Version}' "$1"; }
rule() { printf '\n%s\n\n' "========================================================================"; }

notice_expat() {  # title | text
  local src=$third_party/expat
  [ -f "$src/COPYING" ] || bash scripts/fetch-expat.sh >/dev/null
  if [ "$1" = title ]; then
    echo "expat $(cat "$src/debian-version") (https://libexpat.github.io), MIT licence"
    return
  fi
  cat "$src/COPYING"
}

# The parts of a Debian copyright file whose files are shipped (paths
# matching the regular expression), each licence they name written out.
debian_parts() {  # copyright file, path regex
  python3 - "$1" "$2" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
wanted = re.compile(sys.argv[2])
paragraphs = [p for p in re.split(r"\n\s*\n", text) if p.strip()]
def fields(p):
    out, key = {}, None
    for line in p.split("\n"):
        m = re.match(r"^([A-Za-z-]+):\s?(.*)$", line)
        if m and not line.startswith(" "):
            key = m.group(1)
            out[key] = [m.group(2)]
        elif key:
            out[key].append(line[1:] if line.startswith(" ") else line)
    return out
def body(lines):
    return "\n".join("" if l.strip() == "." else l for l in lines)
standalone, shipped = {}, []
for p in paragraphs:
    f = fields(p)
    if "Files" in f:
        files = " ".join(f["Files"]).split()
        if any(wanted.search(name) or name == "*" for name in files):
            shipped.append(f)
    elif "License" in f:
        standalone[f["License"][0].strip()] = body(f["License"][1:])
named = []
for f in shipped:
    licence = f["License"][0].strip()
    print("Files: " + " ".join(n for n in " ".join(f["Files"]).split()))
    print("Copyright: " + body(f.get("Copyright", [""])).strip())
    print("License: " + licence)
    inline = body(f["License"][1:]).strip("\n")
    if inline:
        print(inline)
    for name in re.split(r"\s+(?:and|or)\s+", licence):
        if name in standalone and name not in named:
            named.append(name)
    print()
for name in named:
    print("License text: " + name)
    print(standalone[name])
    print()
PY
}

windows_sections() {  # first section number
  local n=$1
  echo "$n. mingw-w64 runtime and winpthreads (mingw-w64 $(version mingw-w64-common), https://www.mingw-w64.org)"
  echo
  echo "Linked into the DLLs and kestra-pos.exe from mingw-w64-crt and"
  echo "mingw-w64-libraries/winpthreads; their licence terms as Debian lists them:"
  echo
  # Profiling and the test cases are never linked in.
  debian_parts $doc/mingw-w64-common/copyright \
    '^mingw-w64-(crt/(?!profile/|testcases/)|libraries/winpthreads/(src/|include/|\*$))'
  rule
  n=$((n + 1))
  echo "$n. GCC runtime libraries: libgcc and libstdc++ (GCC $(version gcc-mingw-w64-base), https://gcc.gnu.org)"
  echo
  echo "libgcc and libstdc++ are licensed under the GNU General Public License"
  echo "version 3 or later with version 3.1 of the GCC Runtime Library Exception."
  echo "The exception permits conveying a program combined with them under terms"
  echo "of its own choice; its text, then the GPL's, follow."
  echo
  sed -n '/^GCC RUNTIME LIBRARY EXCEPTION$/,/^presumption that third-party software is unaffected by the copyleft$/p' \
    $doc/gcc-mingw-w64-base/copyright
  echo "requirements of the license of GCC."
  echo
  cat /usr/share/common-licenses/GPL-3
}

{
echo "THIRD-PARTY NOTICES for MavonKestraSwitch"
echo
case $kind in
  windows) echo "What bin/MavonKestraSwitch.dll and bin/kestra-pos.exe contain of the work of"
           echo "others, all linked in statically; their licences ask that these notices come"
           echo "with every copy." ;;
  linux)   echo "What lib/libMavonKestraSwitch.so.1 and bin/kestra-pos contain of the work of"
           echo "others. At run time they use the system's libcurl, OpenSSL, libstdc++,"
           echo "libgcc_s and C library, which this bundle does not ship." ;;
  all)     echo "What the built module and harness contain of the work of others, per target."
           echo "Each release bundle carries the notices of its own files only." ;;
  *) echo "unknown kind $kind" >&2; exit 2 ;;
esac
echo
n=0
for lib in "${compiled_in[@]}"; do
  n=$((n + 1)); echo "$n. $("notice_$lib" title) (every target)"
done
if [ "$kind" != linux ]; then
  echo "$((n + 1)). mingw-w64 runtime and winpthreads (Windows)"
  echo "$((n + 2)). GCC runtime libraries libgcc and libstdc++, GPL version 3 with the"
  echo "   GCC Runtime Library Exception version 3.1 (Windows)"
fi
rule
n=0
for lib in "${compiled_in[@]}"; do
  n=$((n + 1))
  echo "$n. $("notice_$lib" title)"
  echo
  "notice_$lib" text
  rule
done
[ "$kind" = linux ] || windows_sections $((n + 1))
} >"$out"
# Nothing may send the reader to a file of this machine.
if grep -n '/usr/share/' "$out"; then
  echo "make-notices: $out names a licence by path" >&2
  exit 1
fi
echo "$out: $(wc -l <"$out") lines ($kind)"
