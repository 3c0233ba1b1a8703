#!/usr/bin/env bash
# Fetches Debian's pugixml sources (the version Debian ships) for both
# targets' builds into build/third_party/pugixml. Never committed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest="$root/build/third_party"
[ -f "$dest/pugixml/src/pugixml.cpp" ] && exit 0
mkdir -p "$dest/download"
cd "$dest/download"
apt-get source --download-only pugixml >/dev/null
tarball=$(ls pugixml_*.orig.tar.* | head -n 1)
rm -rf "$dest/pugixml" && mkdir -p "$dest/pugixml"
tar -xf "$tarball" -C "$dest/pugixml" --strip-components=1
test -f "$dest/pugixml/src/pugixml.cpp"
