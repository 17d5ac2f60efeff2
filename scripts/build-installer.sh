#!/usr/bin/env bash
# Builds the Windows installers: build/windows/HalvoraPrintAgent-<version>-setup.exe
# (cross-builds the agent and its configuration program zpl_agent_setup.exe
# with mingw-w64, the windows preset, then packs them with NSIS), then the
# MSI package HalvoraPrintAgent-<version>-x64.msi (scripts/build-msi.sh).
# Installs what the machine lacks (Debian packages, as root). Prints the two
# paths.
#
#   ZPL_WINDOWS_BUILD=DIR   the build folder (default build/windows)
#   ZPL_AGENT_EXE=FILE      the agent to pack (default the build folder's;
#                           the tests under Wine give the windows-wine-tests
#                           build's, never a release)
#
# With signing variables set (scripts/lib/sign.sh), the programs, the
# uninstaller and the setup are signed. The packed files carry the time of
# SOURCE_DATE_EPOCH (default: the last commit's), so that the same commit
# gives the same setup.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/usage.sh
no_arguments "usage: bash scripts/build-installer.sh" "$@"

source scripts/lib/need.sh
source scripts/lib/sign.sh
need_debs cmake g++-mingw-w64-x86-64-posix nsis osslsigncode openssl
sign_configure

build=${ZPL_WINDOWS_BUILD:-build/windows}
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" -j2
build=$(cd "$build" && pwd)
version=$(cat "$build/version.txt")

# What is packed, as it will be installed: signed, and with a fixed time.
packed="$build/packed"
rm -rf "$packed"
mkdir -p "$packed"
cp "${ZPL_AGENT_EXE:-$build/zpl_lan_print_server.exe}" "$packed/zpl_lan_print_server.exe"
cp "$build/zpl_agent_setup.exe" "$packed/"
for program in zpl_lan_print_server.exe zpl_agent_setup.exe; do
  sign_file "$packed/$program"
done
touch -d "@$SOURCE_DATE_EPOCH" "$packed"/*

out="$build/HalvoraPrintAgent-$version-setup.exe"
defines=()
[ "$SIGN_MODE" = none ] || defines=(-DSIGN_SCRIPT="$PWD/scripts/sign.sh")
makensis -V2 -WX -DVERSION="$version" -DAGENT_EXE="$packed/zpl_lan_print_server.exe" \
  -DSETUP_EXE="$packed/zpl_agent_setup.exe" \
  "${defines[@]}" -DOUTFILE="$out" installer/HalvoraPrintAgent.nsi
echo "$out"
bash scripts/build-msi.sh | tail -n 1
