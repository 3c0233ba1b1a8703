#!/usr/bin/env bash
# The public header compiles on its own, strictly, as C and as C++, for both
# targets.
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '#include "MavonKestraSwitch.h"\nint main(void) { return KESTRA_TRACK_SIZE == 255 ? 0 : 1; }\n' > "$tmp/use.c"
cp "$tmp/use.c" "$tmp/use.cpp"
flags=(-Iinclude -Wall -Wextra -pedantic -Werror -fsyntax-only)
gcc -std=c99 "${flags[@]}" "$tmp/use.c"
g++ -std=c++11 "${flags[@]}" "$tmp/use.cpp"
i686-w64-mingw32-gcc -std=c99 "${flags[@]}" "$tmp/use.c"
i686-w64-mingw32-g++ -std=c++11 "${flags[@]}" "$tmp/use.cpp"
echo "public header compiles as C and C++ on both targets"
