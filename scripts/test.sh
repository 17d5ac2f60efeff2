#!/usr/bin/env bash
# Builds the agent and runs every test: unit and black-box tests on Linux,
# again under ASan+UBSan, then the black-box suite against the Windows .exe
# under Wine. Installs what the machine lacks (Debian packages, as root).
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64-posix)
command -v wine >/dev/null || missing+=(wine)
command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ] || missing+=(wine64)
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The 30-second time-limit case runs in parallel with the rest.
export ZPL_BB_SLOW=1

cmake --preset debug >/dev/null
cmake --build --preset debug
ctest --preset debug

cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan

scripts/test-windows.sh
