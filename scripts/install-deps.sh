#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine.
# Safe to run again: packages already present are left alone.
set -euo pipefail

need_root() { if [ "$(id -u)" -ne 0 ]; then echo "install-deps: run as root (or install the packages listed here)" >&2; exit 1; fi; }

native_pkgs=(build-essential cmake ninja-build clang libclang-rt-14-dev pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcurl4-openssl-dev python3 curl ca-certificates locales strace)
# Both Windows DLLs: mingw-w64 for i686 and x86_64; wine64 runs the 64-bit one.
win_pkgs=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 dpkg-dev)
# The integrator's kit: import libraries (llvm-dlltool), the MSVC-mode link
# (lld-link), the bindings' compilers, the release zip, the guide's Markdown
# check (cmark-gfm) and the TLS test's certificates (openssl).
kit_pkgs=(llvm lld fp-compiler mono-mcs mono-runtime zip unzip cmark-gfm openssl)
# The tools' tests: the switch double's status page in headless Chromium.
tool_pkgs=(chromium)

missing=()
for p in "${native_pkgs[@]}" "${win_pkgs[@]}" "${kit_pkgs[@]}" "${tool_pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
have_wine=1
dpkg -s wine32:i386 >/dev/null 2>&1 || have_wine=0

if [ ${#missing[@]} -gt 0 ] || [ $have_wine -eq 0 ]; then
  need_root
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  # deb-src lines so that the build can fetch Debian's expat sources.
  if [ ! -f /etc/apt/sources.list.d/kestra-src.sources ] && [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      > /etc/apt/sources.list.d/kestra-src.sources
  fi
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}" ${have_wine:+} 
  if [ $have_wine -eq 0 ]; then
    apt-get install -y -q wine wine32:i386
  fi
fi

# A test locale with a comma decimal separator, for the regional-format tests.
if ! locale -a 2>/dev/null | grep -qi '^de_DE.utf8$'; then
  if [ "$(id -u)" -eq 0 ]; then
    sed -i -e 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' -e 's/^# *en_US.UTF-8 UTF-8/en_US.UTF-8 UTF-8/' -e 's/^# *en_ZA.UTF-8 UTF-8/en_ZA.UTF-8 UTF-8/' /etc/locale.gen 2>/dev/null || true
    locale-gen >/dev/null 2>&1 || true
  fi
fi
