#!/usr/bin/env bash
# The bundles as an integrator unpacks them (scripts/make-release.sh --check
# runs this after building them):
#   scripts/check-release.sh RELEASE_FOLDER BUILD_ID VERSION
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
release=$1 id=$2 version=$3
win32=MavonKestraSwitch-$id-win32
win64=MavonKestraSwitch-$id-win64
lin=MavonKestraSwitch-$id-linux-x86_64
unpacked=$release/unpacked
rm -rf "$unpacked" && mkdir -p "$unpacked"
(cd "$unpacked" && unzip -q "$release/$win32.zip" && unzip -q "$release/$win64.zip" &&
   tar -xzf "$release/$lin.tar.gz")
run_notices=$unpacked/notices
mkdir -p "$run_notices"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
pass() { echo "PASS $*"; }

# --- files -------------------------------------------------------------------
common=(README.md INTEGRATION.md LICENSE THIRD-PARTY-NOTICES CHANGELOG.md kestra.ini SHA256SUMS
  include/MavonKestraSwitch.h lib/cmake/MavonKestraSwitch/MavonKestraSwitchConfig.cmake
  lib/pkgconfig/MavonKestraSwitch.pc bindings/c/kestra_example.c bindings/c/CMakeLists.txt
  bindings/python/mavon_kestra_switch.py bindings/python/example.py
  bindings/csharp/MavonKestraSwitch.cs bindings/csharp/Example.cs
  bindings/pascal/MavonKestraSwitch.pas bindings/pascal/KestraExample.dpr
  tools/kestra-switch-sim tools/SIMULATOR.md tools/kestra-pos.md
  tools/kestra-log/kestra-log tools/kestra-log/kestra_log.py tools/kestra-log/README.md)
want() {  # bundle, files...
  local b=$1; shift
  for f in "$@"; do [ -e "$unpacked/$b/$f" ] || fail "$b lacks $f"; done
}
for b in "$win32" "$win64"; do
  want "$b" "${common[@]}" bin/MavonKestraSwitch.dll bin/kestra-pos.exe \
    lib/libMavonKestraSwitch.dll.a lib/MavonKestraSwitch.lib lib/MavonKestraSwitch.def
done
want "$win32" lib/MavonKestraSwitch.stdcall.def
want "$lin" "${common[@]}" lib/libMavonKestraSwitch.so lib/libMavonKestraSwitch.so.1 \
  "lib/libMavonKestraSwitch.so.$version" bin/kestra-pos
developer_readme=$(head -n 1 "$root/README.md")
for b in "$win32" "$win64" "$lin"; do
  d=$unpacked/$b
  # For integrators only: no tests, no developer README, no build tree.
  found=$(cd "$d" && find . \( -name 'test_*' -o -name tests -o -name scripts -o -name share \) | head -n 3)
  [ -z "$found" ] || fail "$b holds what integrators do not use: $found"
  [ "$(head -n 1 "$d/README.md")" != "$developer_readme" ] || fail "$b carries the developer README"
  # Every path the README names is in the bundle.
  missing=$(grep -o '`[^` ]*[/.][^` ]*`' "$d/README.md" | tr -d '`' | grep -v '^-' |
              grep -E '^[A-Za-z0-9_][A-Za-z0-9_.-]*(/[A-Za-z0-9_.-]*)*$' | grep -v '^pos\.c$' |
              while read -r p; do [ -e "$d/$p" ] || echo "$p"; done)
  [ -z "$missing" ] && pass "$b: README's paths exist" || fail "$b README names missing paths: $(echo $missing)"
  # Checksums of every file.
  listed=$(wc -l <"$d/SHA256SUMS")
  files=$(cd "$d" && find . -type f ! -name SHA256SUMS | wc -l)
  if (cd "$d" && sha256sum --quiet -c SHA256SUMS) && [ "$listed" -eq "$files" ]; then
    pass "$b: SHA256SUMS covers its $files files"
  else
    fail "$b: SHA256SUMS ($listed lines for $files files)"
  fi
  # The notices of exactly what this bundle ships, every licence whole.
  kind=windows; [ "$b" = "$lin" ] && kind=linux
  bash "$root/scripts/make-notices.sh" "$kind" "$run_notices/$kind" >/dev/null
  notices=$d/THIRD-PARTY-NOTICES
  if grep -qE '/usr/share/|common-licenses' "$notices"; then
    fail "$b: THIRD-PARTY-NOTICES names a licence by path: $(grep -m1 -nE '/usr/share/|common-licenses' "$notices")"
  elif ! cmp -s "$notices" "$run_notices/$kind"; then
    fail "$b: THIRD-PARTY-NOTICES is not the $kind notices (scripts/make-notices.sh $kind)"
  elif [ $kind = windows ] && ! { grep -q '^GCC RUNTIME LIBRARY EXCEPTION$' "$notices" &&
       grep -q 'GNU GENERAL PUBLIC LICENSE' "$notices" && grep -q 'winpthreads' "$notices"; }; then
    fail "$b: THIRD-PARTY-NOTICES lacks the runtimes linked into the DLL"
  elif [ $kind = linux ] && grep -qiE 'mingw|GCC RUNTIME' "$notices"; then
    fail "$b: THIRD-PARTY-NOTICES names what the Linux bundle does not ship"
  else
    pass "$b: THIRD-PARTY-NOTICES ($kind, $(wc -l <"$notices") lines)"
  fi
done

# --- the docs as a reader sees them ----------------------------------------------
# Every Markdown file renders as written (cmark-gfm, GitHub's flavour): each
# table row of the source is one row of a table, and nothing else is; fences
# close. The tools' docs name nothing a bundle lacks (scripts/, build/,
# tests/ are the project's).
for b in "$win32" "$win64" "$lin"; do
  d=$unpacked/$b
  problems=$(cd "$d" && find . -name '*.md' | LC_ALL=C sort | python3 -c '
import re, subprocess, sys
for path in sys.stdin.read().split():
    text = open(path, encoding="utf-8").read()
    # A table is a run of lines starting with "|": its header, its
    # delimiter row, then its rows.
    fenced, rows, run = False, 0, 0
    for line in text.split("\n") + [""]:
        if line.startswith("```"):
            fenced = not fenced
        if not fenced and line.startswith("|"):
            run += 1
            continue
        rows += max(run - 1, 0)
        run = 0
    if fenced:
        print("%s: a code fence is not closed" % path)
    html = subprocess.run(["cmark-gfm", "--extension", "table"], input=text,
                          capture_output=True, text=True, check=True).stdout
    rendered = len(re.findall(r"<tr>", html))
    if rendered != rows:
        print("%s: %d table rows in the source, %d rendered (a table runs into its "
              "neighbour or lost its shape)" % (path, rows, rendered))
    if path.startswith("./tools/"):
        for n, line in enumerate(text.split("\n"), 1):
            if re.search(r"(^|[^A-Za-z0-9_.-])(scripts|build|tests)/", line) or "<!-- developer -->" in line:
                print("%s:%d names what the bundle lacks: %s" % (path, n, line.strip()))
')
  if [ -z "$problems" ]; then pass "$b: its Markdown renders as written"
  else fail "$b: Markdown"; sed 's/^/    /' <<<"$problems"; fi
done
# What the guide says about the binaries, read from them again.
if out=$(bash "$root/scripts/check-exports.sh" 2>&1); then pass "the guide's facts about the binaries"
else fail "the guide's facts about the binaries"; grep -v '^build' <<<"$out" | sed 's/^/    /'; fi

# Stripped binaries carry no debug sections, only the link to their file.
for f in "$win32/bin/MavonKestraSwitch.dll" "$win64/bin/MavonKestraSwitch.dll" \
         "$win64/bin/kestra-pos.exe" "$lin/lib/libMavonKestraSwitch.so.$version"; do
  sections=$(x86_64-w64-mingw32-objdump -h "$unpacked/$f" 2>/dev/null || objdump -h "$unpacked/$f")
  grep -q '\.debug_info' <<<"$sections" && fail "$f keeps debug information"
  grep -q '\.gnu_debuglink' <<<"$sections" || fail "$f has no debug link"
done

# --- running what is in them ----------------------------------------------------
run=$unpacked/run
mkdir -p "$run"
python3 "$unpacked/$lin/tools/kestra-switch-sim" --port 0 --port-file "$run/port" \
  >"$run/sim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do [ -s "$run/port" ] && break; sleep 0.1; done
port=$(cat "$run/port")
export WINEDEBUG=-all
prefix32="${WINEPREFIX:-$root/build/wineprefix}"
prefix64="${WINEPREFIX64:-$root/build/wineprefix64}"
[ -d "$prefix32" ] || WINEPREFIX="$prefix32" wineboot -i >/dev/null 2>&1 || true
[ -d "$prefix64" ] || WINEPREFIX="$prefix64" WINEARCH=win64 wineboot -i >/dev/null 2>&1 || true

# A working copy of a bundle whose sample INI points at the simulator.
copy() {  # bundle -> prints the copy's folder
  local c=$run/$1
  rm -rf "$c" && cp -a "$unpacked/$1" "$c"
  sed -i "s/^Port=.*/Port=$port/" "$c/kestra.ini"
  echo "$c"
}

# kestra-pos with the sample INI, then the log read back by kestra-log.
harness() {  # bundle, wine prefix (empty: Linux), order
  local c; c=$(copy "$1")
  mkdir -p "$c/logs" "$c/recovery"
  local out=$run/$1-harness.out
  if [ -z "$2" ]; then
    (cd "$c" && bin/kestra-pos init-ex 127.0.0.1 0 x x x x "$c/logs/" "$c/recovery/" \
       -- init-ini "$c/kestra.ini" -- purchase 12.50 --order "$3") >"$out" 2>&1
  else
    (cd "$c" && WINEPREFIX=$2 wine bin/kestra-pos.exe init-ex 127.0.0.1 0 x x x x \
       "$(WINEPREFIX=$2 winepath -w "$c/logs")\\" "$(WINEPREFIX=$2 winepath -w "$c/recovery")\\" \
       -- init-ini "$(WINEPREFIX=$2 winepath -w "$c/kestra.ini")" -- purchase 12.50 --order "$3") >"$out" 2>&1
  fi
  if grep -q APPROVED "$out"; then
    pass "$1: kestra-pos purchase approved with the sample kestra.ini"
  else
    fail "$1: kestra-pos purchase"; sed 's/^/    /' "$out"
  fi
  if python3 "$c/tools/kestra-log/kestra-log" --order "$3" "$c/logs" >"$run/$1-log.out" 2>&1 &&
     grep -q "order $3 .*APPROVED" "$run/$1-log.out"; then
    pass "$1: kestra-log reads the purchase from its log"
  else
    fail "$1: kestra-log"; sed 's/^/    /' "$run/$1-log.out"
  fi
}
harness "$lin" "" REL-L
harness "$win32" "$prefix32" REL-W32
harness "$win64" "$prefix64" REL-W64

# The guide's command blocks, as the bundle has it: each whose first line is "# in the <kind> bundle"
# runs as written in a fresh copy of that bundle, with the simulator's port
# for 51000.
python3 - "$unpacked/$lin/INTEGRATION.md" "$run/guide" <<'PY'
import os, re, sys
text = open(sys.argv[1]).read()
os.makedirs(sys.argv[2], exist_ok=True)
n = 0
for block in re.findall(r"^```sh\n(.*?)^```", text, re.S | re.M):
    first = block.split("\n", 1)[0]
    m = re.match(r"# in the (Linux|win32|win64) bundle", first)
    if not m:
        continue
    n += 1
    with open(os.path.join(sys.argv[2], "%02d-%s.sh" % (n, m.group(1))), "w") as f:
        f.write(block)
PY
guide_blocks=0
for script in "$run"/guide/*.sh; do
  [ -e "$script" ] || break
  kind=$(basename "$script" .sh); kind=${kind#*-}
  case $kind in
    Linux) b=$lin p="" ;;
    win32) b=$win32 p=$prefix32 ;;
    win64) b=$win64 p=$prefix64 ;;
  esac
  c=$(copy "$b")
  sed -i "s/51000/$port/g" "$script"
  guide_blocks=$((guide_blocks + 1))
  name="guide block $(basename "$script" .sh) ($(sed -n '1s/^# //p' "$script"))"
  # A block passes when every command in it succeeds and no payment in it
  # came back ERROR (whatever a program's exit code says).
  if (cd "$c" && ${p:+env WINEPREFIX=$p} bash -euo pipefail "$script") >"$script.out" 2>&1 &&
     ! grep -qE 'ResultText( +|=)ERROR' "$script.out"; then
    pass "$name"
  else
    fail "$name"; sed 's/^/    /' "$script.out" | tail -n 30
  fi
done
[ "$guide_blocks" -gt 0 ] || fail "docs/INTEGRATION.md has no command block for a bundle"
[ $failures -eq 0 ]
