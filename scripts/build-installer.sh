#!/usr/bin/env bash
# Builds the Windows installers: build/windows/HalvoraPrintAgent-<version>-setup.exe
# (cross-builds the agent and its configuration program zpl_agent_setup.exe
# with mingw-w64, the windows preset, then packs them with NSIS), then the
# MSI package HalvoraPrintAgent-<version>-x64.msi (scripts/build-msi.sh).
# Installs what the machine lacks (Debian packages, as root). Prints the two
# paths.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/need.sh
need_debs cmake g++-mingw-w64-x86-64-posix nsis

cmake --preset windows >/dev/null
cmake --build --preset windows
version=$(sed -n 's/^project([^)]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
out="$PWD/build/windows/HalvoraPrintAgent-$version-setup.exe"
makensis -V2 -WX -DVERSION="$version" -DAGENT_EXE="$PWD/build/windows/zpl_lan_print_server.exe" \
  -DSETUP_EXE="$PWD/build/windows/zpl_agent_setup.exe" \
  -DOUTFILE="$out" installer/HalvoraPrintAgent.nsi
echo "$out"
bash scripts/build-msi.sh | tail -n 1
