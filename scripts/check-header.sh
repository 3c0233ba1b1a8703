#!/usr/bin/env bash
# The public header compiles on its own, strictly, as C and as C++, for
# Linux and both Windows targets.
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Each pointer type names its export's exact type (a mismatch is an error in
# C++ and, with -Werror, in C), and the version macros are numbers.
cat > "$tmp/use.c" <<'C'
#include "MavonKestraSwitch.h"
#if KESTRA_VERSION != KESTRA_VERSION_MAJOR * 10000 + KESTRA_VERSION_MINOR * 100 + KESTRA_VERSION_PATCH
#error version macros disagree
#endif
int main(void) {
  KestraInitKestraSetupProc a = InitKestraSetup;
  KestraInitKestraSetupExProc b = InitKestraSetupEx;
  KestraInitKestraSetupINIProc c = InitKestraSetupINI;
  KestraDeInitProc d = DeInit;
  KestraAddTranslationProc e = AddTranslation;
  KestraClearTranslationsProc f = ClearTranslations;
  KestraGetKestraSetupProc g = GetKestraSetup;
  KestraReadCardDetailsProc h = ReadCardDetails;
  KestraDoPurchaseProc i = DoPurchase;
  KestraSetKestraOptionProc j = SetKestraOption;
  KestraQueryPurchaseProc k = QueryPurchase;
  KestraKestraVersionProc l = KestraVersion;
  (void)a; (void)b; (void)c; (void)d; (void)e; (void)f; (void)g; (void)h; (void)i;
  (void)j; (void)k; (void)l;
  return KESTRA_TRACK_SIZE == 255 && KESTRA_VERSION_STRING[0] != 0 ? 0 : 1;
}
C
cp "$tmp/use.c" "$tmp/use.cpp"
flags=(-Iinclude -Wall -Wextra -pedantic -Werror -fsyntax-only)
gcc -std=c99 "${flags[@]}" "$tmp/use.c"
g++ -std=c++11 "${flags[@]}" "$tmp/use.cpp"
i686-w64-mingw32-gcc -std=c99 "${flags[@]}" "$tmp/use.c"
i686-w64-mingw32-g++ -std=c++11 "${flags[@]}" "$tmp/use.cpp"
x86_64-w64-mingw32-gcc -std=c99 "${flags[@]}" "$tmp/use.c"
x86_64-w64-mingw32-g++ -std=c++11 "${flags[@]}" "$tmp/use.cpp"
echo "public header compiles as C and C++ on all three targets; its pointer types match the exports"
