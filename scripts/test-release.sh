#!/usr/bin/env bash
# Tests of scripts/release.sh, each in fresh clones of the commit that is
# checked out, with the work tree's uncommitted changes laid over them (so
# dist/ and build/ of this tree are left alone):
#
#   bash scripts/test-release.sh signing       a throw-away CA, code-signing
#       certificate and time-stamp authority (on 127.0.0.1, offline); wrong
#       signing variables fail before anything is built; a time-stamp
#       service that fails halfway leaves no dist/; a signed release, every
#       Windows file (the uninstaller and the programs inside the setup too)
#       verified with osslsigncode against that CA; a changed file fails;
#       the same key on a software token (SoftHSM) through PKCS#11
#   bash scripts/test-release.sh reproducible  two unsigned releases in two
#       folders, one after the other, compared byte for byte
#
# Ends with "N passed, N failed". Installs what the machine lacks.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/lib/usage.sh
usage "usage: bash scripts/test-release.sh signing|reproducible" "$@"
mode=${1:-}
case $mode in
  signing | reproducible) ;;
  "") echo "${0##*/}: which test?" >&2; echo "$USAGE_LINE" >&2; exit 2 ;;
  *) refuse "$mode" ;;
esac
(($# == 1)) || refuse "$2"
source scripts/lib/need.sh
need_debs git openssl osslsigncode 7zip python3 python3-yaml msitools
[ "$mode" != signing ] || need_debs softhsm2 libengine-pkcs11-openssl

source scripts/lib/checks.sh

# A clone of HEAD at $1 with this tree's uncommitted changes (tracked and
# untracked, not ignored) laid over it.
snapshot() {
  local dest=$1
  git clone -q --no-checkout "$root" "$dest"
  git -C "$dest" checkout -q --detach "$(git rev-parse HEAD)"
  git diff --binary HEAD >"$work/changes.diff"
  [ ! -s "$work/changes.diff" ] || git -C "$dest" apply --whitespace=nowarn "$work/changes.diff"
  git ls-files --others --exclude-standard -z | xargs -0 -r cp --parents -t "$dest"
}

# Only real builds count: no compiler cache in either release.
export CCACHE_DISABLE=1
unset ZPL_SIGN_PKCS12 ZPL_SIGN_PASSWORD ZPL_SIGN_TIMESTAMP_URL ZPL_SIGN_PKCS11_MODULE \
  ZPL_SIGN_PKCS11_KEY ZPL_SIGN_PKCS11_CERT

if [ "$mode" = reproducible ]; then
  # Two folders of different depth and name, built one after the other:
  # neither the path nor the time may reach a file.
  first="$work/first/agent"
  second="$work/second/elsewhere/zpl-agent-copy"
  mkdir -p "$(dirname "$first")" "$(dirname "$second")"
  snapshot "$first"
  snapshot "$second"
  echo "test-release: first release in $first"
  (cd "$first" && bash scripts/release.sh) >"$work/first.log" 2>&1 ||
    { tail -n 40 "$work/first.log" >&2; echo "0 passed, 1 failed"; exit 1; }
  sleep 2
  echo "test-release: second release in $second"
  (cd "$second" && bash scripts/release.sh) >"$work/second.log" 2>&1 ||
    { tail -n 40 "$work/second.log" >&2; echo "0 passed, 1 failed"; exit 1; }
  printf '%-36s %-64s %s\n' file "SHA-256 of the first build" "SHA-256 of the second build"
  for path in "$first"/dist/*; do
    file=${path##*/}
    a=$(sha256sum <"$path" | cut -d' ' -f1)
    b=$( [ -f "$second/dist/$file" ] && sha256sum <"$second/dist/$file" | cut -d' ' -f1 || echo missing)
    printf '%-36s %s %s\n' "$file" "$a" "$b"
  done
  expected=(zpl_lan_print_server zpl_lan_print_server.exe SHA256SUMS RELEASE.md)
  version=$(cat "$first/build/release-linux/version.txt")
  expected+=("HalvoraPrintAgent-$version-setup.exe" "HalvoraPrintAgent-$version-x64.msi"
    "halvora-zpl-agent-$version.tgz" Halvora.PrintAgent.yaml Halvora.PrintAgent.locale.en-US.yaml
    Halvora.PrintAgent.installer.yaml)
  for file in "${expected[@]}"; do
    check "$file is the same in both" cmp "$first/dist/$file" "$second/dist/$file"
  done
  check "both list the same files" diff <(ls "$first/dist") <(ls "$second/dist")
  # The package as a team gets it, and the release's notes from the changelog.
  package_files=$(tar -tzf "$first/dist/halvora-zpl-agent-$version.tgz" | sort | tr '\n' ' ')
  check "the package holds the module, its types, the script builds, the graphics entry, the test kit, README, CHANGELOG and LICENSE" \
    test "$package_files" = "package/CHANGELOG.md package/LICENSE package/README.md package/graphics.d.ts package/graphics.js package/package.json package/testing.d.ts package/testing.js package/zpl-agent.d.ts package/zpl-agent.global.d.ts package/zpl-agent.global.js package/zpl-agent.global.min.js package/zpl-agent.global.min.js.map package/zpl-agent.js "
  # The minified build and its map, byte for byte, each on its own: made by
  # esbuild at pack time, they are the files most likely to pick up a path.
  for built in zpl-agent.global.js zpl-agent.global.min.js zpl-agent.global.min.js.map; do
    check "$built is the same in both packages" cmp \
      <(tar -xzOf "$first/dist/halvora-zpl-agent-$version.tgz" "package/$built") \
      <(tar -xzOf "$second/dist/halvora-zpl-agent-$version.tgz" "package/$built")
  done
  check "the package's CHANGELOG dates $version" \
    grep -q "^## \[$version\] - [0-9]\{4\}-[0-9][0-9]-[0-9][0-9]$" <(tar -xzOf "$first/dist/halvora-zpl-agent-$version.tgz" package/CHANGELOG.md)
  check "the minified build carries no folder of the machine that built it" \
    bash -c '! tar -xzOf "$1" package/zpl-agent.global.min.js.map | grep -q "$2"' _ "$first/dist/halvora-zpl-agent-$version.tgz" "$first"
  check "RELEASE.md carries the changelog's section of $version" \
    grep -q '^### Added' "$first/dist/RELEASE.md"
  # The winget manifest against the built MSI's own properties and the
  # release's checksums.
  check "the winget manifest holds the MSI's codes and the release's checksums" \
    /usr/bin/python3 tests/release/check_winget.py "$first/dist" \
    "https://example.invalid/halvora-print-agent/$version"
  echo "reproducible: $passes passed, $failures failed"
  ((failures == 0))
  exit
fi

# --- signing ---------------------------------------------------------------
pki="$work/pki"
mkdir -p "$pki"
cd "$pki"
# A root CA, then under it: a code-signing certificate, a web-server
# certificate (the wrong kind), and a time-stamp authority.
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=Halvora test root CA" -addext basicConstraints=critical,CA:true \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
issue() {  # issue NAME SUBJECT EXTENSIONS
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" 2>/dev/null
  printf '%s\n' "$3" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
issue signer "/CN=Halvora test code signing" \
  $'basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning'
issue server "/CN=Halvora test web server" \
  $'basicConstraints=CA:false\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth'
issue tsa "/CN=Halvora test time stamps" \
  $'basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping'
# The test's own password: a throw-away key, never a real one.
export ZPL_SIGN_PASSWORD="test pass \"with' quotes"
openssl pkcs12 -export -in signer.pem -inkey signer.key -certfile ca.pem -out signer.p12 \
  -passout env:ZPL_SIGN_PASSWORD
openssl pkcs12 -export -in server.pem -inkey server.key -certfile ca.pem -out server.p12 \
  -passout env:ZPL_SIGN_PASSWORD
echo 01 >tsaserial
cat >tsa.cnf <<EOF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
dir = $pki
serial = \$dir/tsaserial
crypto_device = builtin
signer_cert = \$dir/tsa.pem
certs = \$dir/ca.pem
signer_key = \$dir/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
start_tsa() {  # start_tsa NAME [--fail-after N]: sets TSA_URL
  python3 "$root/tests/release/tsa.py" "$pki/tsa.cnf" "$pki/$1.port" "${@:2}" &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$pki/$1.port" ] && break; sleep 0.1; done
  TSA_URL="http://127.0.0.1:$(cat "$pki/$1.port")/"
}
cd "$root"

tree="$work/tree"
snapshot "$tree"
release() {  # release VAR=VALUE...: the release in the snapshot; its output in $work/out
  local rc=0
  (cd "$tree" && env "$@" bash scripts/release.sh) >"$work/out" 2>&1 || rc=$?
  return $rc
}

echo "test-release: wrong signing variables fail before anything is built"
struct_cases=(
  "missing file|no readable file|ZPL_SIGN_PKCS12=$pki/absent.p12"
  "wrong password|wrong password|ZPL_SIGN_PKCS12=$pki/signer.p12 ZPL_SIGN_PASSWORD=wrong"
  "not for code signing|not for code signing|ZPL_SIGN_PKCS12=$pki/server.p12"
  "no password|ZPL_SIGN_PASSWORD is not|-u ZPL_SIGN_PASSWORD ZPL_SIGN_PKCS12=$pki/signer.p12"
  "not a PKCS#12 file|not a PKCS#12 file|ZPL_SIGN_PKCS12=$pki/ca.pem"
  "missing PKCS#11 module|no file|ZPL_SIGN_PKCS11_MODULE=$pki/absent.so ZPL_SIGN_PKCS11_KEY=pkcs11:object=k ZPL_SIGN_PKCS11_CERT=$pki/signer.pem"
  "bad time-stamp URL|must be an http|ZPL_SIGN_PKCS12=$pki/signer.p12 ZPL_SIGN_TIMESTAMP_URL=ftp://127.0.0.1/"
  "both ways at once|choose one|ZPL_SIGN_PKCS12=$pki/signer.p12 ZPL_SIGN_PKCS11_MODULE=$pki/signer.pem"
)
for row in "${struct_cases[@]}"; do
  IFS='|' read -r what message vars <<<"$row"
  read -ra assignments <<<"$vars"
  args=()
  for a in "${assignments[@]}"; do
    if [ "$a" = -u ]; then args+=(-u); else args+=("$a"); fi
  done
  rc=0
  release "${args[@]}" || rc=$?
  check "$what: the release fails (exit $rc)" test "$rc" != 0
  check "$what: the message says '$message'" grep -q -- "$message" "$work/out"
  check "$what: nothing built, no dist/" test ! -e "$tree/dist" -a ! -e "$tree/build/release-linux"
  check "$what: the password is not in the output" bash -c "! grep -qF -- \"\$ZPL_SIGN_PASSWORD\" '$work/out'"
done

echo "test-release: a time-stamp service that fails halfway leaves no dist/"
start_tsa failing --fail-after 2
rc=0
release ZPL_SIGN_PKCS12="$pki/signer.p12" ZPL_SIGN_TIMESTAMP_URL="$TSA_URL" || rc=$?
check "the release fails (exit $rc)" test "$rc" != 0
check "osslsigncode's failure is reported" grep -q "osslsigncode failed" "$work/out"
check "no dist/, nothing half signed" test ! -e "$tree/dist"

echo "test-release: a signed release, time-stamped"
start_tsa working
rc=0
release ZPL_SIGN_PKCS12="$pki/signer.p12" ZPL_SIGN_TIMESTAMP_URL="$TSA_URL" || rc=$?
check "the release succeeds (exit $rc)" test "$rc" = 0
[ "$rc" = 0 ] || tail -n 40 "$work/out" >&2
check "it says in one line what signs" grep -q "^signing: pkcs12, .*Halvora test code signing.*time stamp: $TSA_URL" "$work/out"
check "the password is not in the output" bash -c "! grep -qF -- \"\$ZPL_SIGN_PASSWORD\" '$work/out'"
dist="$tree/dist"
check "SHA256SUMS holds" bash -c "cd '$dist' && sha256sum --quiet -c SHA256SUMS"
check "RELEASE.md names the signer" grep -q "Halvora test code signing" "$dist/RELEASE.md"
check "RELEASE.md gives the unsigned checksums" grep -q "SHA-256 unsigned" "$dist/RELEASE.md"
sed 's/^/    /' "$dist/RELEASE.md"

# What the setup packs, the uninstaller included (7-Zip rebuilds it from the setup).
mkdir -p "$work/unpacked"
(cd "$work/unpacked" && 7zz x -y "$dist"/HalvoraPrintAgent-*-setup.exe >/dev/null) || true
signed=("$dist/zpl_lan_print_server.exe" "$dist"/HalvoraPrintAgent-*-setup.exe)
signed+=("$work/unpacked/uninstall.exe")
for exe in "$work"/unpacked/*.exe; do
  [ "$exe" = "$work/unpacked/uninstall.exe" ] || signed+=("$exe")
done
signed+=("$dist"/HalvoraPrintAgent-*-x64.msi)
verify() {  # verify FILE: against the test CA and TSA only
  osslsigncode verify -in "$1" -CAfile "$pki/ca.pem" -TSA-CAfile "$pki/ca.pem" >"$work/verify" 2>&1
}
for file in "${signed[@]}"; do
  name=${file#"$work/"}
  name=${name#tree/}
  check "$name: signature verifies against the test CA" verify "$file"
  check "$name: SHA-256 digest" grep -q "Message digest algorithm *: SHA256" "$work/verify"
  check "$name: signed by the test code-signing certificate" grep -q "Halvora test code signing" "$work/verify"
  check "$name: time stamp by the test TSA, verified" bash -c \
    "grep -q 'Halvora test time stamps' '$work/verify' && grep -qi 'Timestamp Server Signature verification: ok' '$work/verify'"
  # A changed byte in the middle of the file: the digest no longer matches.
  # An MSI's middle may be a free sector, which no digest covers: there, a
  # byte of the product's name in the string pool.
  cp "$file" "$work/changed"
  size=$(stat -c %s "$work/changed")
  offset=$((size / 2))
  [[ $file != *.msi ]] || offset=$(grep -obUaF "Halvora" "$work/changed" | head -n 1 | cut -d: -f1)
  byte=$(od -An -tu1 -j "$offset" -N1 "$work/changed" | tr -d ' ')
  printf "\\$(printf %03o $(((byte + 1) % 256)))" |
    dd of="$work/changed" bs=1 seek="$offset" conv=notrunc status=none
  check "$name: a changed byte fails verification" bash -c "! osslsigncode verify -in '$work/changed' -CAfile '$pki/ca.pem' -TSA-CAfile '$pki/ca.pem' >/dev/null 2>&1"
done
check "an unrelated CA does not verify it" bash -c \
  "! osslsigncode verify -in '$dist/zpl_lan_print_server.exe' -CAfile '$pki/signer.pem' >/dev/null 2>&1"

echo "test-release: the key on a token, through PKCS#11 (SoftHSM)"
export SOFTHSM2_CONF="$pki/softhsm2.conf"
mkdir -p "$pki/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\n' "$pki/tokens" >"$SOFTHSM2_CONF"
pin=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
softhsm2-util --init-token --free --label halvora-test --pin "$pin" --so-pin "$pin$pin" >/dev/null
openssl pkcs8 -topk8 -nocrypt -in "$pki/signer.key" -out "$pki/signer.p8"
softhsm2-util --import "$pki/signer.p8" --token halvora-test --label code-signing --id 01 \
  --pin "$pin" >/dev/null
cat "$pki/signer.pem" "$pki/ca.pem" >"$pki/chain.pem"
cp "$tree/build/release-windows/zpl_lan_print_server.exe" "$work/token.exe"
token=(ZPL_SIGN_PKCS11_MODULE=/usr/lib/softhsm/libsofthsm2.so
  "ZPL_SIGN_PKCS11_KEY=pkcs11:token=halvora-test;object=code-signing;type=private"
  ZPL_SIGN_PKCS11_CERT="$pki/chain.pem" ZPL_SIGN_TIMESTAMP_URL="$TSA_URL")
rc=0
env -u ZPL_SIGN_PKCS12 "${token[@]}" ZPL_SIGN_PASSWORD="$pin" bash scripts/sign.sh "$work/token.exe" \
  >"$work/out" 2>&1 || rc=$?
check "signed with the token's key (exit $rc)" test "$rc" = 0
check "the signature verifies against the test CA" verify "$work/token.exe"
check "with the time stamp" grep -qi 'Timestamp Server Signature verification: ok' "$work/verify"
cp "$tree/build/release-windows/zpl_lan_print_server.exe" "$work/token.exe"
rc=0
env -u ZPL_SIGN_PKCS12 "${token[@]}" ZPL_SIGN_PASSWORD=0000 bash scripts/sign.sh "$work/token.exe" \
  >"$work/out" 2>&1 || rc=$?
check "a wrong PIN fails (exit $rc)" test "$rc" != 0
check "and leaves the file unsigned" cmp -s "$work/token.exe" "$tree/build/release-windows/zpl_lan_print_server.exe"

echo "test-release: $passes passed, $failures failed"
((failures == 0))
