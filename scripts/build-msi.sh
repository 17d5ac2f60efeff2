#!/usr/bin/env bash
# Builds the MSI package, build/windows/HalvoraPrintAgent-<version>-x64.msi:
# cross-builds the agent, the configuration program and the package's custom
# actions (the windows preset), then packs them with wixl. Installs what the
# machine lacks (Debian packages, as root).
#
# The package is the same, byte for byte, for the same commit wherever and
# whenever it is built: the ProductCode and the package code come from the
# version and SOURCE_DATE_EPOCH (default: the time of the last commit), and
# so do the files' times in the cabinet and the summary's times.
#
# With signing variables set (scripts/lib/sign.sh), the programs and the
# custom actions are signed before they are packed; the package itself is
# signed by scripts/release.sh.
#
#   ZPL_MSI_VERSION=1.1.2   another version than CMakeLists.txt's (tests)
#   ZPL_SETUP_EXE=path      another configuration program (tests only)
#   ZPL_AGENT_EXE=path      another agent (tests under Wine only: the
#                           windows-wine-tests build)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/usage.sh
no_arguments "usage: bash scripts/build-msi.sh" "$@"

source scripts/lib/need.sh
source scripts/lib/sign.sh
need_debs cmake g++-mingw-w64-x86-64-posix wixl msitools python3 osslsigncode openssl
sign_configure

targets=(zpl_lan_print_server zpl_agent_msi)
[ -n "${ZPL_SETUP_EXE:-}" ] || targets+=(zpl_agent_setup)
cmake --preset windows >/dev/null
cmake --build --preset windows --target "${targets[@]}"

version=${ZPL_MSI_VERSION:-$(cat build/windows/version.txt)}
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "build-msi: bad version '$version'" >&2; exit 2; }
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
# The end of this version's range for the same-version upgrade (the
# installer compares the first three fields only).
next_version=${version%.*}.$((${version##*.} + 1))
codes=$(python3 - "$version" "$epoch" <<'EOF'
import sys, uuid
upgrade = uuid.UUID("3EDBE9C4-2D30-4890-B9EA-57189A76EE57")
version, epoch = sys.argv[1], sys.argv[2]
for kind in ("product", "package"):
    print(str(uuid.uuid5(upgrade, f"{kind} {version} {epoch}")).upper())
EOF
)
product_code=$(sed -n 1p <<<"$codes")
package_code=$(sed -n 2p <<<"$codes")

# The files as they go into the cabinet, with the time of the commit.
stage=build/windows/msi-stage
rm -rf "$stage"
mkdir -p "$stage"
cp "${ZPL_AGENT_EXE:-build/windows/zpl_lan_print_server.exe}" "$stage/zpl_lan_print_server.exe"
cp build/windows/zpl_agent_msi.dll "$stage/"
cp "${ZPL_SETUP_EXE:-build/windows/zpl_agent_setup.exe}" "$stage/zpl_agent_setup.exe"
for file in "$stage"/*; do
  sign_file "$file" || { echo "build-msi: signing $file failed" >&2; exit 1; }
done
touch -d "@$epoch" "$stage"/*

out="$PWD/build/windows/HalvoraPrintAgent-$version-x64.msi"
rm -f "$out"
wixl -a x64 -o "$out" \
  -D Version="$version" -D NextVersion="$next_version" -D ProductCode="$product_code" \
  -D AgentExe="$stage/zpl_lan_print_server.exe" -D SetupExe="$stage/zpl_agent_setup.exe" \
  -D ActionsDll="$stage/zpl_agent_msi.dll" installer/HalvoraPrintAgent.wxs

# wixl 0.101 ignores Secure="yes": without SecureCustomProperties an
# elevated installation started by a user would drop these properties.
secure=$(msiinfo export "$out" Property | sed -n 's/^SecureCustomProperties\t//p' | tr -d '\r')
secure="PRINTER;PORT;ALLOW_ORIGIN;ALLOW_PRINTER;ALLOW_PRINTER_NAMES;LOCK_ORIGINS;REQUIRE_POLICY;PURGE;ZPL_SETUP_EXE_FOUND${secure:+;$secure}"
msibuild "$out" -q "UPDATE \`Property\` SET \`Value\` = '$secure' WHERE \`Property\` = 'SecureCustomProperties'"
# wixl 0.101 writes Execute="rollback" and "commit" as immediate actions:
# the types as they should be (DLL 1, in-script 0x400 with rollback 0x100
# or commit 0x200, ignore the result 0x40, no impersonation 0x800).
msibuild "$out" -q "UPDATE \`CustomAction\` SET \`Type\` = 3393 WHERE \`Action\` = 'RollBackAgent'"
msibuild "$out" -q "UPDATE \`CustomAction\` SET \`Type\` = 3649 WHERE \`Action\` = 'CommitAgent'"
python3 tools/msi_summary.py "$out" "{$package_code}" "$epoch"
echo "$out"
