#!/usr/bin/env bash
# Builds the Windows installer, build/windows/HalvoraPrintAgent-<version>-setup.exe:
# cross-builds the agent with mingw-w64 (the windows preset), then packs it
# with NSIS. Installs what the machine lacks (Debian packages, as root).
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64-posix)
command -v makensis >/dev/null || missing+=(nsis)
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

cmake --preset windows >/dev/null
cmake --build --preset windows
version=$(sed -n 's/^project([^)]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
out="$PWD/build/windows/HalvoraPrintAgent-$version-setup.exe"
makensis -V2 -WX -DVERSION="$version" -DAGENT_EXE="$PWD/build/windows/zpl_lan_print_server.exe" \
  -DOUTFILE="$out" installer/HalvoraPrintAgent.nsi
echo "$out"
