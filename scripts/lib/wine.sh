# One Wine server for a whole test run, on a prefix of the caller's own
# (WINEPREFIX set before this is sourced); sourced by scripts/test-windows.sh,
# scripts/test-installer.sh and scripts/test-msi.sh.
#
#   wine_fresh_prefix LOG       the prefix made afresh (wineboot -i), its output in LOG
#   wine_service_stand_ins PORT Wine's stand-ins for the service (see below), before
#                               the server that runs it starts
#   wine_server_start           ends any server of this prefix, then starts the one
#                               that serves the whole run, boots its session and
#                               waits until the session has settled (with
#                               WINE_SESSION_DEBUG and WINE_SESSION_LOG: the
#                               debug channels of its services, and their file)
#   wine_server_running         true while that server runs
#   wine_server_end             ends it and everything that runs under it
#
# Why one server, started here and nowhere else: a Wine server ends when its
# last Wine process has ended (at once, as the Debian wrapper starts it, or
# after its -p seconds), and the next Wine command then starts another and
# boots a new session (service manager, device drivers) while the old one
# may still be ending and ending its processes. A start caught in between
# fails at random: cmd cannot start the program ("Can't recognize ... as an
# internal or external command") or ends with exit status 1 and no output.
# A server that already runs for the prefix (an earlier run's, or a command
# typed by hand) would serve with its own persistence, so it is ended first;
# this one never ends by itself and is ended at the end of the run. Its
# output goes elsewhere: started by a test's command it would inherit that
# command's standard error.

# Debian's Wine finds a prefix's server in a folder under $TMPDIR (named in
# $WINEPREFIX/wineserver), or in /run/user/UID/wine when that exists. The
# black-box fixture gives the agent's Wine no TMPDIR, so neither does any
# Wine command here: a start that looked elsewhere than the run's server
# would start a second server for the prefix, which no lock stops.
unset TMPDIR

wine_server_pid=""

wine_fresh_prefix() {  # wine_fresh_prefix LOG
  wine_server_end
  rm -rf "$WINEPREFIX"
  wineboot -i >"$1" 2>&1 </dev/null
}

# Where Wine differs from Windows for a service (the callers' notes): its
# service manager ignores a service's own Environment value, so ZPL_PORT
# reaches every service through the prefix's system environment; and it
# gives services ProgramData=C:\users\Public, linked here to C:\ProgramData.
# Both must be in place before the service manager of the next server starts.
wine_service_stand_ins() {  # wine_service_stand_ins PORT
  local env_key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
  wine reg add "$env_key" /v ZPL_PORT /d "$1" /f >/dev/null 2>&1 </dev/null
  mkdir -p "$WINEPREFIX/drive_c/users/Public"
  ln -sfn ../../ProgramData/Halvora "$WINEPREFIX/drive_c/users/Public/Halvora"
}

wine_server_start() {
  wine_server_end || return 1
  mkdir -p "$WINEPREFIX"
  wineserver -f -p >/dev/null 2>&1 </dev/null &
  wine_server_pid=$!
  # Serving once its socket is there (in its own folder, its current one):
  # a command before that would start a server of its own.
  local tries
  for tries in $(seq 100); do
    [ -S "/proc/$wine_server_pid/cwd/socket" ] && break
    if ! wine_server_running; then break; fi
    sleep 0.1
  done
  if ! [ -S "/proc/$wine_server_pid/cwd/socket" ]; then
    local status=running
    wine_server_running || { wait "$wine_server_pid"; status="exit status $?"; }
    echo "wine: no Wine server serves $WINEPREFIX (tried $tries times; the server: $status)" >&2
    return 1
  fi
  # The first command boots the session (and on a new prefix creates it,
  # which takes far longer than any test allows a program to start).
  # The session's processes (the service manager, and every service it
  # starts) keep this command's output and its WINEDEBUG: with
  # WINE_SESSION_DEBUG (channels, such as -all,+eventlog) their debug
  # output goes to WINE_SESSION_LOG.
  if ! WINEDEBUG="${WINE_SESSION_DEBUG:-${WINEDEBUG:-}}" timeout 300 wine cmd /c exit \
    >"${WINE_SESSION_LOG:-/dev/null}" 2>&1 </dev/null; then
    echo "wine: cmd does not start under prefix $WINEPREFIX" >&2
    return 1
  fi
  wine_session_settle
}

# The Wine processes of this prefix: each works in a folder of the prefix.
wine_prefix_processes() {
  local proc
  for proc in /proc/[0-9]*; do
    case "$(readlink "$proc/cwd" 2>/dev/null)" in "$WINEPREFIX"/*) echo "${proc#/proc/}" ;; esac
  done | sort -n
}

# The first command returns while the session it booted is still starting
# its services and device drivers (seen up to 2 s later on a new prefix),
# and the server writes the registry to disk on its 30-second round while it
# has changes: the boot's are the last that the suite makes. Starts caught
# in either have failed: no banner and exit status 1, cmd's "Can't
# recognize" a program that is there (cmd says so when CreateProcess
# fails), or start.exe's "ShellExecuteEx failed: Internal error". So the
# run waits until the prefix's processes have stayed the same for 2 s and
# the registry files have not been written for 35 s, one round that found
# nothing to write (at most 120 s; a session that never settles is said,
# and the run goes on).
wine_registry_quiet_seconds() {
  local newest=0 file written
  for file in system.reg user.reg userdef.reg; do
    written=$(stat -c %Y "$WINEPREFIX/$file" 2>/dev/null || echo 0)
    [ "$written" -gt "$newest" ] && newest=$written
  done
  echo $(($(date +%s) - newest))
}

wine_session_settle() {
  local last="" now steady=0 tries
  for tries in $(seq 600); do
    now=$(wine_prefix_processes | tr '\n' ' ')
    if [ "$now" = "$last" ]; then
      steady=$((steady + 1))
      [ "$steady" -ge 10 ] && [ "$(wine_registry_quiet_seconds)" -ge 35 ] && return 0
    else
      steady=0
      last=$now
    fi
    sleep 0.2
  done
  echo "wine: the session of $WINEPREFIX still changes after 120 s: $now" \
    "(registry written $(wine_registry_quiet_seconds) s ago)" >&2
}

wine_server_running() {
  [ -n "$wine_server_pid" ] && kill -0 "$wine_server_pid" 2>/dev/null
}

# The servers that serve this prefix, whoever started them: a server works
# in a folder named after the prefix's device and inode, and holds that
# folder's lock until its process is gone.
wine_prefix_servers() {
  [ -d "$WINEPREFIX" ] || return 0
  local id proc
  id=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
  for proc in /proc/[0-9]*; do
    case "$(cat "$proc/comm" 2>/dev/null)" in wineserver*) ;; *) continue ;; esac
    # While it writes the registry a server works in the prefix itself.
    case "$(readlink "$proc/cwd" 2>/dev/null)" in
      */"$id" | "$(realpath "$WINEPREFIX")") echo "${proc#/proc/}" ;;
    esac
  done
}

# `wineserver -w` returns once the server stops answering, which can be
# before its process has let go of the prefix's lock; a server started in
# that moment finds the lock held and exits at once. So the end waits for
# the processes themselves.
wine_server_end() {
  wineserver -k >/dev/null 2>&1 </dev/null || true
  wineserver -w >/dev/null 2>&1 </dev/null || true
  if [ -n "$wine_server_pid" ]; then wait "$wine_server_pid" 2>/dev/null || true; fi
  wine_server_pid=""
  local tries
  for tries in $(seq 100); do
    [ -z "$(wine_prefix_servers)" ] && return 0
    sleep 0.1
  done
  echo "wine: a Wine server of $WINEPREFIX is still running after 10 s: $(wine_prefix_servers | tr '\n' ' ')" >&2
  return 1
}

# Wine keeps no access lists and names the one account it runs as the
# owner of every file, so the product build takes no policy file there (the
# rule's own table is a unit test; scripts/test-windows.sh checks the
# product build's refusal). Tests under Wine run the windows-wine-tests
# build instead, in which that account counts as the Administrators; this
# builds it and exports its path as ZPL_AGENT_EXE, which the installers'
# build scripts pack in place of the product's.
wine_stand_in_agent() {
  cmake --preset windows-wine-tests >/dev/null
  cmake --build --preset windows-wine-tests --target zpl_lan_print_server >/dev/null
  export ZPL_AGENT_EXE="$PWD/build/windows-wine-tests/zpl_lan_print_server.exe"
}

# The installer tests' common start: the stand-in agent (its ZPL_AGENT_EXE
# stays exported for scripts/build-msi.sh) packed into the setup .exe; sets
# version, setup (the .exe's path) and loopback (the tests' client and fake
# printer).
wine_installer_packages() {
  wine_stand_in_agent
  bash scripts/build-installer.sh >/dev/null
  version=$(cat build/windows/version.txt)
  setup="$PWD/build/windows/HalvoraPrintAgent-$version-setup.exe"
  loopback="python3 $PWD/tests/installer/loopback.py"
}
