#!/usr/bin/env bash
# Builds the agent and runs every test, phase by phase, then prints one
# summary of all phases (passed, failed, skipped, and why each skip).
# Root is needed only to install what the machine lacks (Debian packages);
# with everything present, any user can run it.
#
# Each phase's full output goes to build/logs/<phase>.log; the terminal gets
# one line per phase and, when a phase fails, the end of its log.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/phases.sh

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64-posix)
command -v wine >/dev/null || missing+=(wine)
command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ] || missing+=(wine64)
[ -x /usr/bin/chromium ] || missing+=(chromium)
command -v openssl >/dev/null || missing+=(openssl)
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
command -v makensis >/dev/null || missing+=(nsis)
command -v python3 >/dev/null || missing+=(python3)
if ((${#missing[@]})); then
  if [ "$(id -u)" != 0 ]; then
    echo "test: missing ${missing[*]}; run as root once to install them" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}" >/dev/null
fi

# The 30-second time-limit case runs in parallel with the rest.
export ZPL_BB_SLOW=1

linux_suite() {
  cmake --preset "$1" && cmake --build --preset "$1" && ctest --preset "$1" -V
}

phase "linux debug" linux_suite debug
# The page-side module and the example page, in Node and in Chromium,
# against the debug agent just built.
phase "browser (node, chromium)" env ZPL_AGENT=build/debug/zpl_lan_print_server \
  bash scripts/test-browser.sh
# A short stress run (a few thousand requests) against the debug agent.
phase "stress (short)" env ZPL_AGENT=build/debug/zpl_lan_print_server bash scripts/stress.sh --short
phase "linux asan+ubsan" linux_suite asan
phase "linux tsan" linux_suite tsan
phase "windows .exe under wine" scripts/test-windows.sh
phase "windows installer under wine" scripts/test-installer.sh

phase_summary
