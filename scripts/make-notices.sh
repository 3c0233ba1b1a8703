#!/usr/bin/env bash
# Writes THIRD-PARTY-NOTICES from this machine's own copies of the licence
# texts: expat's COPYING from the sources the build compiles in, and the
# Debian copyright files of mingw-w64, GCC and curl. Run it again when one of
# them changes version; the file is committed and goes into every bundle.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/fetch-expat.sh
expat=build/third_party/expat
doc=/usr/share/doc
version() { dpkg-query -W -f='${Version}' "$1"; }
expat_version=$(cat $expat/debian-version)
# The stand-alone paragraph "License: NAME" of a Debian copyright file (the
# licence text), indentation and the "." of empty lines removed.
paragraph() {  # file, licence name
  awk -v name="$2" '
    $0 == "License: " name && previous == "" { inside = 1; next }
    inside && !/^[ \t]/ { exit }
    inside { sub(/^ /, ""); if ($0 == ".") $0 = ""; print }
    { previous = $0 }' "$1"
}
rule() { printf '\n%s\n\n' "========================================================================"; }

{
cat <<TEXT
THIRD-PARTY NOTICES for MavonKestraSwitch

The shipped files contain, or on Linux use, the work of others listed here;
their licences ask that these notices come with every copy.

  bin/MavonKestraSwitch.dll (32-bit and 64-bit) and bin/kestra-pos.exe
      contain expat (1), the mingw-w64 runtime and winpthreads (2), and
      libgcc and libstdc++ (3), all linked in statically.
  lib/libMavonKestraSwitch.so.1 and bin/kestra-pos (Linux)
      contain expat (1); at run time they use the system's libcurl (4),
      libstdc++ and libgcc_s (3) and the C library, which are not shipped.

1. expat $expat_version
2. mingw-w64 runtime and winpthreads (mingw-w64 $(version mingw-w64-common))
3. GCC runtime libraries: libgcc and libstdc++ (GCC $(version gcc-mingw-w64-base)),
   GPL version 3 with the GCC Runtime Library Exception version 3.1
4. libcurl (curl $(version libcurl4:amd64)), a system library on Linux
TEXT
rule
echo "1. expat $expat_version (https://libexpat.github.io), MIT licence"
echo
cat $expat/COPYING
rule
echo "2. mingw-w64 runtime and winpthreads (https://www.mingw-w64.org)"
echo
echo "The licence terms of mingw-w64, as Debian's package lists them per file"
echo "(the runtime is mingw-w64-crt/, winpthreads mingw-w64-libraries/winpthreads/):"
echo
cat $doc/mingw-w64-common/copyright
rule
echo "3. GCC runtime libraries: libgcc and libstdc++ (https://gcc.gnu.org)"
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
rule
echo "4. libcurl (https://curl.se): used on Linux as the system's library, not shipped"
echo
sed -n '/^Files: \*$/,/^$/p' $doc/libcurl4/copyright | grep '^Copyright:'
echo
paragraph $doc/libcurl4/copyright curl
} > THIRD-PARTY-NOTICES
echo "THIRD-PARTY-NOTICES: $(wc -l < THIRD-PARTY-NOTICES) lines"
