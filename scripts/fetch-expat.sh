#!/usr/bin/env bash
# Fetches Debian's expat sources (the version Debian ships, with Debian's
# patches applied) for every target's build into build/third_party/expat.
# Never committed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest="$root/build/third_party"
[ -f "$dest/expat/lib/xmlparse.c" ] && exit 0
mkdir -p "$dest/download"
cd "$dest/download"
apt-get source --download-only expat >/dev/null
dsc=$(ls expat_*.dsc | head -n 1)
rm -rf unpacked "$dest/expat"
dpkg-source --no-check -x "$dsc" unpacked >/dev/null
# The library is in expat/ of the source tree; its build files are not used.
mv unpacked/expat "$dest/expat"
cp unpacked/debian/copyright "$dest/expat/debian-copyright"
dpkg-parsechangelog -l unpacked/debian/changelog -S Version > "$dest/expat/debian-version"
rm -rf unpacked
test -f "$dest/expat/lib/xmlparse.c"
