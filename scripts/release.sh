#!/usr/bin/env bash
# Builds a release of the commit that is checked out into dist/:
#
#   zpl_lan_print_server                    the Linux agent (x86-64)
#   zpl_lan_print_server.exe                the Windows agent
#   HalvoraPrintAgent-<version>-setup.exe   the Windows installer (NSIS)
#   HalvoraPrintAgent-<version>-x64.msi     the Windows installer (MSI)
#   halvora-zpl-agent-<version>.tgz         the page-side module (npm pack)
#   Halvora.PrintAgent.yaml, .locale.en-US.yaml, .installer.yaml
#                                           the winget manifest of both installers
#   SHA256SUMS, RELEASE.md                  checksums; what each file is and
#                                           how to verify it
#
# It builds in build/release-linux and build/release-windows, with
# SOURCE_DATE_EPOCH set to the last commit's time: the same commit gives
# the same bytes, wherever and whenever it is built (unsigned). A release
# to hand out is built from a fresh clone. With the
# signing variables of scripts/lib/sign.sh, the Windows files are signed.
# dist/ is removed first and appears only when everything succeeded: a
# failed release leaves no dist/, never a partly signed one.
#
# The winget manifest gives each installer's address as
# ZPL_RELEASE_URL/<file name>. The project has no public download address
# yet: the default, https://example.invalid/halvora-print-agent/<version>,
# resolves nowhere, and a release to publish sets the real one.
#
# Installs what the machine lacks (Debian packages, as root); needs no
# network beyond the package registries.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/usage.sh
no_arguments "usage: bash scripts/release.sh" "$@"
# A release packs the product build only, never a test build of the agent.
unset ZPL_AGENT_EXE
root=$PWD

source scripts/lib/need.sh
source scripts/lib/sign.sh
need_debs git cmake g++ g++-mingw-w64-x86-64-posix nsis osslsigncode openssl msitools python3 npm:npm
[ -z "${ZPL_SIGN_PKCS11_MODULE:-}" ] || need_debs libengine-pkcs11-openssl
sign_configure || { echo "release: nothing built: fix the signing variables first" >&2; exit 1; }

commit=$(git rev-parse HEAD)
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
# Uncommitted changes make a release that no commit reproduces.
changes=$(git status --porcelain --untracked-files=normal)
if [ -n "$changes" ]; then
  echo "release: the work tree has uncommitted changes; this release is not commit ${commit:0:12} as committed:"
  sed 's/^/  /' <<<"$changes"
fi

rm -rf dist
stage="$root/build/release-dist"
rm -rf "$stage"
mkdir -p "$stage"
# The build folders are kept only for the same SOURCE_DATE_EPOCH: it is in
# every PE header, and a file that nothing relinks would keep another one.
for build in build/release-linux build/release-windows; do
  [ "$(cat "$build/source-date-epoch" 2>/dev/null)" = "$SOURCE_DATE_EPOCH" ] || rm -rf "$build"
  mkdir -p "$build"
  echo "$SOURCE_DATE_EPOCH" >"$build/source-date-epoch"
done
trap 'rm -rf "$stage"' EXIT

echo "release: the Linux agent"
cmake --preset release -B build/release-linux >/dev/null
cmake --build build/release-linux -j2 --target zpl_lan_print_server
version=$(cat build/release-linux/version.txt)
cp build/release-linux/zpl_lan_print_server "$stage/"

echo "release: the Windows agent and its setup"
# The unsigned setup too, only for its checksum: what a rebuild of this
# commit without a certificate gives, byte for byte.
declare -A unsigned=()
setup="HalvoraPrintAgent-$version-setup.exe"
if [ "$SIGN_MODE" != none ]; then
  env -u ZPL_SIGN_PKCS12 -u ZPL_SIGN_PKCS11_MODULE -u ZPL_SIGN_PASSWORD -u ZPL_SIGN_TIMESTAMP_URL \
    -u ZPL_SIGN_PKCS11_KEY -u ZPL_SIGN_PKCS11_CERT \
    ZPL_WINDOWS_BUILD=build/release-windows bash scripts/build-installer.sh >/dev/null
  unsigned[$setup]=$(sha256sum <"build/release-windows/$setup" | cut -d' ' -f1)
  unsigned[zpl_lan_print_server.exe]=$(sha256sum <build/release-windows/zpl_lan_print_server.exe |
    cut -d' ' -f1)
fi
ZPL_WINDOWS_BUILD=build/release-windows bash scripts/build-installer.sh >/dev/null
cp build/release-windows/packed/zpl_lan_print_server.exe "build/release-windows/$setup" "$stage/"

echo "release: the MSI"
msi="HalvoraPrintAgent-$version-x64.msi"
# It builds in build/windows: programs linked there before carry another
# time stamp in their PE header, so they are linked again.
# Signed, the programs inside it are signed too: the unsigned package is
# built first, only for its checksum.
if [ "$SIGN_MODE" != none ]; then
  rm -f build/windows/*.exe build/windows/*.dll
  env -u ZPL_SIGN_PKCS12 -u ZPL_SIGN_PKCS11_MODULE -u ZPL_SIGN_PASSWORD -u ZPL_SIGN_TIMESTAMP_URL \
    -u ZPL_SIGN_PKCS11_KEY -u ZPL_SIGN_PKCS11_CERT bash scripts/build-msi.sh >/dev/null
  unsigned[$msi]=$(sha256sum <"build/windows/$msi" | cut -d' ' -f1)
fi
rm -f build/windows/*.exe build/windows/*.dll
bash scripts/build-msi.sh >/dev/null
cp "build/windows/$msi" "$stage/"
[ "$SIGN_MODE" = none ] || sign_file "$stage/$msi"

echo "release: the page-side module"
# npm pack builds the plain-script file with the esbuild of web's lock file.
need_npm web
package=$(cd web && npm pack --silent --pack-destination "$stage" 2>/dev/null | tail -n 1)

echo "release: the winget manifest"
# From the files as they lie in dist/ (signed, when signing), and the MSI's
# own Property table.
release_url=${ZPL_RELEASE_URL:-https://example.invalid/halvora-print-agent/$version}
manifest=(Halvora.PrintAgent.yaml Halvora.PrintAgent.locale.en-US.yaml Halvora.PrintAgent.installer.yaml)
python3 tools/winget_manifest.py "$stage" "$version" "$msi" "$setup" "$release_url" >/dev/null

files=(zpl_lan_print_server zpl_lan_print_server.exe "$setup" "$msi" "$package" "${manifest[@]}")
(cd "$stage" && sha256sum "${files[@]}" >SHA256SUMS)

describe() {
  case $1 in
    zpl_lan_print_server) echo "the agent for Linux (x86-64), one file; run it as it is" ;;
    zpl_lan_print_server.exe) echo "the agent for Windows (x86-64), one file, without installer" ;;
    *-setup.exe) echo "the Windows installer (NSIS): the agent as a service; /S for a silent install" ;;
    *.msi) echo "the Windows installer (MSI) for deployment tools" ;;
    *.tgz) echo "the page-side module @halvora/zpl-agent: ES module, types and plain-script build (npm install ./$1)" ;;
    *.locale.en-US.yaml) echo "winget manifest: the package's description (defaultLocale)" ;;
    *.installer.yaml) echo "winget manifest: the MSI and the setup, their hashes and silent switches (installer)" ;;
    *.yaml) echo "winget manifest: the version (winget install --manifest on the folder of the three)" ;;
  esac
}

{
  echo "# Halvora ZPL print agent $version"
  echo
  echo "- Commit: \`$commit\` of $(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ) (\`SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH\`)"
  if [ -n "$changes" ]; then
    echo "- Work tree: **uncommitted changes**; this release is not the commit as committed and cannot be reproduced from it:"
    echo
    sed 's/^/      /' <<<"$changes"
    echo
  else
    echo "- Work tree: clean (the commit as committed)"
  fi
  case $SIGN_MODE in
    none) echo "- Signatures: none (an unsigned build)" ;;
    *) echo "- Signatures: Authenticode, SHA-256, by $SIGN_SUBJECT; time stamp: ${ZPL_SIGN_TIMESTAMP_URL:-none}" ;;
  esac
  echo
  # This version's section of the changelog: what it brings.
  notes=$(awk -v v="$version" '/^## \[/ { on = index($0, "## [" v "]") == 1; next } on' CHANGELOG.md)
  if [ -n "$notes" ]; then
    echo "## What is new"
    printf '%s\n' "$notes"
    echo
  fi
  echo "| File | What it is | SHA-256 |"
  echo "|---|---|---|"
  for file in "${files[@]}"; do
    echo "| \`$file\` | $(describe "$file") | \`$(sha256sum <"$stage/$file" | cut -d' ' -f1)\` |"
  done
  echo
  echo "## Verify"
  echo
  echo "The files are those that \`SHA256SUMS\` lists:"
  echo
  echo '```sh'
  echo "sha256sum -c SHA256SUMS"
  echo '```'
  if [ "$SIGN_MODE" != none ]; then
    echo
    echo "The Windows files carry an Authenticode signature (the setup's uninstaller too):"
    echo "on Windows, the file's Properties, Digital Signatures; on Linux:"
    echo
    echo '```sh'
    for file in "${files[@]}"; do
      case $file in *.exe | *.msi) echo "osslsigncode verify -in $file" ;; esac
    done
    echo '```'
  fi
  echo
  echo "## Reproduce"
  echo
  echo "An unsigned release of the same commit, built anywhere at any time, is the same bytes:"
  echo
  echo '```sh'
  echo "git clone <repository> agent && cd agent && git checkout $commit"
  echo "bash scripts/release.sh"
  echo "cd dist && sha256sum -c /path/to/this/release/SHA256SUMS"
  echo '```'
  if ((${#unsigned[@]})); then
    echo
    echo "A signature changes a file's bytes: in an unsigned rebuild, the files that are"
    echo "signed here are not those of \`SHA256SUMS\` but these, the SHA-256 of each as it"
    echo "was before it was signed (the setup: as built with nothing in it signed):"
    echo
    echo "| File | SHA-256 unsigned |"
    echo "|---|---|"
    for file in "${files[@]}"; do
      [ -z "${unsigned[$file]:-}" ] || echo "| \`$file\` | \`${unsigned[$file]}\` |"
    done
  fi
} >"$stage/RELEASE.md"

mv "$stage" dist
trap - EXIT
echo "release: $version of ${commit:0:12}$([ -z "$changes" ] || echo ", WITH UNCOMMITTED CHANGES"), in dist/:"
(cd dist && sha256sum "${files[@]}" | sed 's/^/  /')
