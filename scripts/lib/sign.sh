# Authenticode signing of release files with osslsigncode (SHA-256),
# configured by the environment. Sourced by scripts/release.sh and run by
# scripts/sign.sh (which NSIS calls for the uninstaller and the setup).
#
# A PKCS#12 file:
#   ZPL_SIGN_PKCS12          path of the .p12/.pfx (certificate, key, chain)
#   ZPL_SIGN_PASSWORD        its password
# or a key on a token (PKCS#11), since 2023 the rule for public code-signing
# certificates:
#   ZPL_SIGN_PKCS11_MODULE   path of the token's PKCS#11 module (.so)
#   ZPL_SIGN_PKCS11_KEY      the key's PKCS#11 URI (RFC 7512), "pkcs11:..."
#   ZPL_SIGN_PKCS11_CERT     the certificate and its chain (PEM file), or the
#                            certificate's PKCS#11 URI on the token
#   ZPL_SIGN_PASSWORD        the token's PIN (optional)
# and with either:
#   ZPL_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamp authority (optional)
#
# The password never reaches a command line or a log: osslsigncode and
# openssl read it from a pipe or from the environment.
#
#   sign_configure    checks the variables once: sets SIGN_MODE (none,
#                     pkcs12, pkcs11) and prints one line saying what will
#                     be signed, or prints why not and returns 1
#   sign_file FILE    signs FILE in place; returns non-zero (FILE unchanged)
#                     when osslsigncode fails

sign_fail() {
  echo "signing: $*" >&2
  return 1
}

# True when the PEM certificate in $1 may sign code: extended key usage
# "Code Signing", valid now.
sign_check_certificate() {
  local cert=$1 what=$2 usage subject
  subject=$(openssl x509 -in "$cert" -noout -subject -nameopt oneline 2>/dev/null) ||
    { sign_fail "$what: no readable certificate"; return 1; }
  usage=$(openssl x509 -in "$cert" -noout -ext extendedKeyUsage 2>/dev/null)
  grep -q 'Code Signing' <<<"$usage" ||
    { sign_fail "$what: the certificate ($subject) is not for code signing (no extended key usage Code Signing)"; return 1; }
  openssl x509 -in "$cert" -noout -checkend 0 >/dev/null 2>&1 ||
    { sign_fail "$what: the certificate ($subject) has expired"; return 1; }
  # Not yet valid: openssl says so when asked for the dates in seconds.
  local start
  start=$(date -d "$(openssl x509 -in "$cert" -noout -startdate | cut -d= -f2)" +%s)
  ((start <= $(date +%s))) ||
    { sign_fail "$what: the certificate ($subject) is not valid yet"; return 1; }
  SIGN_SUBJECT=$subject
}

sign_configure() {
  SIGN_MODE=none
  local tmp
  if [ -n "${ZPL_SIGN_PKCS12:-}" ] && [ -n "${ZPL_SIGN_PKCS11_MODULE:-}" ]; then
    sign_fail "both ZPL_SIGN_PKCS12 and ZPL_SIGN_PKCS11_MODULE are set; choose one"
    return 1
  fi
  if [ -n "${ZPL_SIGN_PKCS12:-}" ]; then
    [ -f "$ZPL_SIGN_PKCS12" ] && [ -r "$ZPL_SIGN_PKCS12" ] ||
      { sign_fail "ZPL_SIGN_PKCS12: no readable file $ZPL_SIGN_PKCS12"; return 1; }
    [ -n "${ZPL_SIGN_PASSWORD+set}" ] ||
      { sign_fail "ZPL_SIGN_PKCS12 is set but ZPL_SIGN_PASSWORD is not"; return 1; }
    tmp=$(mktemp -d)
    # The certificate that goes with the key; env: keeps the password off
    # the command line. Older .pfx files need the legacy algorithms.
    if ! openssl pkcs12 -in "$ZPL_SIGN_PKCS12" -passin env:ZPL_SIGN_PASSWORD -nokeys -clcerts \
      -out "$tmp/cert.pem" 2>"$tmp/err" &&
      ! openssl pkcs12 -legacy -in "$ZPL_SIGN_PKCS12" -passin env:ZPL_SIGN_PASSWORD -nokeys \
        -clcerts -out "$tmp/cert.pem" 2>"$tmp/err"; then
      if grep -qi 'mac verify' "$tmp/err"; then
        sign_fail "ZPL_SIGN_PKCS12: wrong password for $ZPL_SIGN_PKCS12 (ZPL_SIGN_PASSWORD)"
      else
        sign_fail "ZPL_SIGN_PKCS12: $ZPL_SIGN_PKCS12 is not a PKCS#12 file that openssl can read"
      fi
      rm -rf "$tmp"
      return 1
    fi
    if ! sign_check_certificate "$tmp/cert.pem" "ZPL_SIGN_PKCS12"; then
      rm -rf "$tmp"
      return 1
    fi
    rm -rf "$tmp"
    SIGN_MODE=pkcs12
  elif [ -n "${ZPL_SIGN_PKCS11_MODULE:-}" ]; then
    [ -f "$ZPL_SIGN_PKCS11_MODULE" ] ||
      { sign_fail "ZPL_SIGN_PKCS11_MODULE: no file $ZPL_SIGN_PKCS11_MODULE"; return 1; }
    [[ ${ZPL_SIGN_PKCS11_KEY:-} == pkcs11:* ]] ||
      { sign_fail "ZPL_SIGN_PKCS11_KEY must be the key's PKCS#11 URI (pkcs11:...)"; return 1; }
    case ${ZPL_SIGN_PKCS11_CERT:-} in
      pkcs11:*) SIGN_SUBJECT="certificate $ZPL_SIGN_PKCS11_CERT" ;;
      "") sign_fail "ZPL_SIGN_PKCS11_CERT: give the certificate (PEM file or pkcs11: URI)"; return 1 ;;
      *)
        [ -f "$ZPL_SIGN_PKCS11_CERT" ] ||
          { sign_fail "ZPL_SIGN_PKCS11_CERT: no file $ZPL_SIGN_PKCS11_CERT"; return 1; }
        sign_check_certificate "$ZPL_SIGN_PKCS11_CERT" ZPL_SIGN_PKCS11_CERT || return 1
        ;;
    esac
    SIGN_MODE=pkcs11
  elif [ -n "${ZPL_SIGN_PASSWORD:-}" ] || [ -n "${ZPL_SIGN_TIMESTAMP_URL:-}" ] ||
    [ -n "${ZPL_SIGN_PKCS11_KEY:-}" ] || [ -n "${ZPL_SIGN_PKCS11_CERT:-}" ]; then
    sign_fail "signing variables are set but neither ZPL_SIGN_PKCS12 nor ZPL_SIGN_PKCS11_MODULE"
    return 1
  fi
  if [ -n "${ZPL_SIGN_TIMESTAMP_URL:-}" ] && [[ $ZPL_SIGN_TIMESTAMP_URL != http://* ]] &&
    [[ $ZPL_SIGN_TIMESTAMP_URL != https://* ]]; then
    sign_fail "ZPL_SIGN_TIMESTAMP_URL must be an http:// or https:// URL"
    return 1
  fi
  export SIGN_MODE
  case $SIGN_MODE in
    none) echo "signing: not signed (set ZPL_SIGN_PKCS12 or ZPL_SIGN_PKCS11_MODULE to sign)" ;;
    *) echo "signing: $SIGN_MODE, $SIGN_SUBJECT, time stamp: ${ZPL_SIGN_TIMESTAMP_URL:-none}" ;;
  esac
}

sign_file() {
  local file=$1 args=(sign -h sha256 -n "Halvora ZPL print agent")
  case ${SIGN_MODE:-none} in
    none) return 0 ;;
    pkcs12) args+=(-pkcs12 "$ZPL_SIGN_PKCS12") ;;
    pkcs11)
      args+=(-pkcs11module "$ZPL_SIGN_PKCS11_MODULE" -key "$ZPL_SIGN_PKCS11_KEY")
      if [[ $ZPL_SIGN_PKCS11_CERT == pkcs11:* ]]; then
        args+=(-pkcs11cert "$ZPL_SIGN_PKCS11_CERT")
      else
        args+=(-certs "$ZPL_SIGN_PKCS11_CERT")
      fi
      ;;
  esac
  [ -z "${ZPL_SIGN_TIMESTAMP_URL:-}" ] || args+=(-ts "$ZPL_SIGN_TIMESTAMP_URL")
  local out="$file.signing" rc=0
  rm -f "$out"
  if [ -n "${ZPL_SIGN_PASSWORD+set}" ]; then
    # From a pipe that printf (a shell builtin) fills: no process's
    # arguments ever hold the password.
    osslsigncode "${args[@]}" -readpass - -in "$file" -out "$out" >"$out.log" 2>&1 \
      < <(printf %s "$ZPL_SIGN_PASSWORD") || rc=$?
  else
    osslsigncode "${args[@]}" -in "$file" -out "$out" >"$out.log" 2>&1 </dev/null || rc=$?
  fi
  if ((rc != 0)); then
    echo "signing: osslsigncode failed on $file:" >&2
    sed 's/^/  /' "$out.log" >&2
    rm -f "$out" "$out.log"
    return 1
  fi
  rm -f "$out.log"
  # Keep the file's mode and time: only its contents gain the signature.
  chmod --reference="$file" "$out"
  touch --reference="$file" "$out"
  mv -f "$out" "$file"
  echo "signed: ${file##*/}"
}
