#!/usr/bin/env bash
# Signs one file in place with the signing settings of the environment
# (scripts/lib/sign.sh says which). NSIS runs it on the uninstaller before
# packing it and on the setup once written.
set -euo pipefail
source "$(dirname "$0")/lib/usage.sh"
usage "usage: bash scripts/sign.sh FILE" "$@"
(($# == 1)) || { echo "${0##*/}: one file to sign" >&2; echo "$USAGE_LINE" >&2; exit 2; }
[[ $1 != -* ]] || refuse "$1"
source "$(dirname "$0")/lib/sign.sh"
sign_configure >/dev/null
sign_file "$1"
