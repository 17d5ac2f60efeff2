# Counted checks for the shell tests (scripts/test-release.sh and, through
# tests/installer/wine_checks.sh, the installer tests under Wine), with a
# scratch folder and background processes that go when the script ends.
#
#   check DESCRIPTION COMMAND...   runs COMMAND: an "ok:" line and a pass, or
#                                  a "FAILED:" line and a failure
#   pass TEXT, fail TEXT           count one without a command
#   $passes, $failures             the counts so far
#   $work                          a scratch folder, removed at exit
#   pids+=(PID)                    a background process, ended at exit
#   checks_at_exit                 defined by the caller: more to do at exit,
#                                  before $work goes

work=$(mktemp -d)
pids=()
checks_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if declare -F checks_at_exit >/dev/null; then checks_at_exit; fi
  rm -rf "$work"
}
trap checks_cleanup EXIT

passes=0
failures=0
pass() {
  echo "  ok: $*"
  passes=$((passes + 1))
}
fail() {
  echo "  FAILED: $*" >&2
  failures=$((failures + 1))
}
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
