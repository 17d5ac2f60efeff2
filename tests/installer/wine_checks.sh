# What the installer tests under Wine share: sourced by scripts/test-installer.sh
# and scripts/test-msi.sh after WINEPREFIX is set. The caller sets `loopback`
# (tests/installer/loopback.py).
#
#   check, pass, fail, $work, pids   scripts/lib/checks.sh
#   w ARGS...                       a Wine command, its output in $work/out and
#                                   its scene in $work/scene
#   w_err ARGS...                   the same, standard error apart in $work/err
#   wrc ARGS...                     the same as w, printing its exit code
#   check_exit WANT GOT TEXT [CMD]  a check of the last Wine command's exit code
#                                   (and CMD); a wrong code prints its scene
#   agent_port_and_printer          sets port and printer_port (a fake printer)
#   reg_has, reg_absent, service_state, health, wait_for_health, folder_gone
#   the run's one Wine server       scripts/lib/wine.sh

source scripts/lib/checks.sh
source scripts/lib/wine.sh
# The one Wine server kept for the whole run ends with it.
checks_at_exit() { wine_server_end; }

# The agent's port ($port, free now) and a fake printer on 127.0.0.1 that
# records every job it takes in $work/printed ($printer_port).
agent_port_and_printer() {
  port=$($loopback free-port)
  $loopback printer "$work/printer.port" "$work/printed" &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$work/printer.port" ] && break; sleep 0.1; done
  printer_port=$(cat "$work/printer.port")
}

# True when the folder is gone; otherwise lists what is left in it.
folder_gone() {
  [ ! -e "$1" ] && return 0
  find "$1" >&2
  return 1
}

# A Wine command, its output in $work/out (never a pipe: a service that the
# command starts inherits it, and the pipe would never end); its exit code
# is the function's. Its scene, kept until the next command, is what tells
# a failed start afterwards: the command and its code, its output, the
# setup log if the command wrote it, and the prefix's processes and server
# as it ended.
w() {
  local rc=0
  : >"$work/started"
  wine "$@" >"$work/out" 2>&1 </dev/null || rc=$?
  sed -i 's/\r$//' "$work/out"
  wine_scene_write "$rc" "$@"
  return $rc
}
# The same with its standard error apart, in $work/err.
w_err() {
  local rc=0
  : >"$work/started"
  wine "$@" >"$work/out" 2>"$work/err" </dev/null || rc=$?
  sed -i 's/\r$//' "$work/out" "$work/err"
  wine_scene_write "$rc" "$@"
  return $rc
}
wrc() {  # prints the exit code of a Wine command
  local rc=0
  w "$@" || rc=$?
  echo "$rc"
}

wine_scene_write() {  # wine_scene_write RC COMMAND...
  local rc=$1 pid
  shift
  {
    echo "wine $*: exit code $rc at $(date -u +%H:%M:%S.%N)"
    echo "-- its output:"
    cat "$work/out"
    if [ "$work/err" -nt "$work/started" ]; then
      echo "-- its standard error:"
      cat "$work/err"
    fi
    if [ -n "${setup_log:-}" ] && [ "$setup_log" -nt "$work/started" ]; then
      echo "-- the setup log it wrote ($setup_log):"
      tr -d '\r' <"$setup_log"
    fi
    echo "-- the prefix's processes as it ended:"
    for pid in $(wine_prefix_processes); do
      echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    done
    echo "-- the prefix's servers: $(wine_prefix_servers | tr '\n' ' ')(the run's: ${wine_server_pid:-none})"
    echo "-- registry written $(wine_registry_quiet_seconds) s before"
  } >"$work/scene" 2>&1
}

# A check of the exit code of the last Wine command (GOT, as its runner
# printed it) and of COMMAND, if given. A code that is not WANT prints the
# command's scene after the FAILED line, so that a failed start says why.
check_exit() {  # check_exit WANT GOT DESCRIPTION [COMMAND...]
  local want=$1 got=$2 what=$3
  shift 3
  if [ "$got" = "$want" ] && { [ $# -eq 0 ] || "$@"; }; then
    pass "$what"
    return 0
  fi
  fail "$what"
  if [ "$got" != "$want" ]; then
    echo "  the scene of that command (exit code $got, not $want):" >&2
    sed 's/^/    | /' "$work/scene" >&2
  fi
}

c="$WINEPREFIX/drive_c"
program_dir="$c/Program Files/Halvora/PrintAgent"
data_dir="$c/ProgramData/Halvora/PrintAgent"
config="$data_dir/zpl_agent_config.json"
policy="$data_dir/zpl_agent_policy.json"
service_key='HKLM\SYSTEM\CurrentControlSet\Services\HalvoraPrintAgent'
chrome_loopback='HKLM\Software\Policies\Google\Chrome\LoopbackNetworkAllowedForUrls'
policy_keys=(
  "$chrome_loopback"
  'HKLM\Software\Policies\Google\Chrome\LocalNetworkAccessAllowedForUrls'
  'HKLM\Software\Policies\Microsoft\Edge\LoopbackNetworkAllowedForUrls'
  'HKLM\Software\Policies\Microsoft\Edge\LocalNetworkAccessAllowedForUrls'
)

event_source_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\HalvoraPrintAgent'

# The service's ReportEventW calls on Wine's eventlog channel, in the
# session's log (wine_server_start with WINE_SESSION_DEBUG=-all,+eventlog):
# true once an event at LEVEL (trace, warn, err) with inserts matching the
# PATTERNs is there (tests/installer/events_seen.py), within 10 s, as a
# thread of the service writes it.
event_seen() {  # event_seen LEVEL PATTERN...
  for _ in $(seq 50); do
    python3 tests/installer/events_seen.py "$WINE_SESSION_LOG" "$@" && return 0
    sleep 0.2
  done
  return 1
}

reg_has() {  # reg_has KEY VALUE EXPECTED-DATA
  w reg query "$1" /v "$2" && grep -F -- "$3" "$work/out" >/dev/null
}
reg_absent() {  # reg_absent KEY [VALUE]
  if [ $# -eq 2 ]; then ! w reg query "$1" /v "$2"; else ! w reg query "$1"; fi
}
service_state() {
  w sc query HalvoraPrintAgent || true
  sed -n 's/^ *STATE *: [0-9]* *\([A-Z_]*\).*/\1/p' "$work/out"
}
health() { $loopback get "$port" /health 2>/dev/null | tail -n 1; }
wait_for_health() {
  for _ in $(seq 50); do
    health | grep -q '"ok": true' && return 0
    sleep 0.2
  done
  return 1
}
