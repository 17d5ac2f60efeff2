# One voice for every script's arguments; sourced by each script in scripts/
# before it does anything else:
#
#   usage LINE "$@"      --help among the arguments prints LINE on standard
#                        output and exits 0
#   refuse ARG           ARG is not one the script takes: says so, with
#                        LINE, on standard error and exits 2
#   no_arguments LINE "$@"   usage, then refuses any other argument: for a
#                            script that takes none

USAGE_LINE=

usage() {
  USAGE_LINE=$1
  shift
  local argument
  for argument in "$@"; do
    if [ "$argument" = --help ]; then
      echo "$USAGE_LINE"
      exit 0
    fi
  done
}

refuse() {
  echo "${0##*/}: unknown argument '$1'" >&2
  echo "$USAGE_LINE" >&2
  exit 2
}

no_arguments() {
  usage "$@"
  shift
  if (($#)); then refuse "$1"; fi
}
