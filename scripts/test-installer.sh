#!/usr/bin/env bash
# Tests the Windows installer under Wine, on a Wine prefix of its own
# (build/windows/setup-prefix, made afresh each run): bad parameters, a
# silent install, the service, the lock-down policy file, the browser
# policies of Chrome, Edge and Firefox, the configuration program's own
# command line, an upgrade, a failed start that rolls back, uninstall and
# /PURGE. Everything it talks to is on 127.0.0.1.
# Installs what the machine lacks (Debian packages, as root).
#
# Where Wine differs from Windows, the test stands in:
# - Wine's service manager ignores a service's own Environment value. The
#   test checks that value in the registry, and gives the same ZPL_PORT to
#   every service through the prefix's system environment, so the service
#   still listens on the port of /PORT.
# - Wine gives services ProgramData=C:\users\Public, not the C:\ProgramData
#   that the installer (and Windows) use. The test links
#   C:\users\Public\Halvora to C:\ProgramData\Halvora.
# - Wine has no file access control: its icacls does nothing and says so,
#   it keeps no access list given to a new folder, and it reports a
#   folder's owner as the running user and its access list from the Unix
#   mode. The test checks that the installer ran icacls (its log) and that
#   it did not fail, and stands in for a folder that a user made with one
#   of mode 0777 (Everyone may change it); that the lists hold, and the
#   owner's part of the rule, are left to Windows and the unit tests.
# - A Wine service lives only as long as its Wine server, which ends soon
#   after the last ordinary Wine process: one server serves the whole run
#   and is ended at the end (scripts/lib/wine.sh).
# - A service that Wine starts inherits the descriptors of the command that
#   caused the start: every Wine command's output goes to a file, never to
#   a pipe that the test would read (it would never end).
# - wine quotes every argument that holds a blank, and NSIS takes _?= (run
#   the uninstaller in place and wait for it) only unquoted: the test starts
#   the uninstaller from a batch file. Run in place, it cannot delete itself,
#   as on Windows.
# - Wine does not run Task Scheduler logon triggers; the installer uses none.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/usage.sh
no_arguments "usage: bash scripts/test-installer.sh" "$@"

source scripts/lib/need.sh
need_debs wine wine64 nsis g++-mingw-w64-x86-64-posix python3

# The packages of this test carry the windows-wine-tests build of the
# agent (scripts/lib/wine.sh says why).
source scripts/lib/wine.sh
wine_installer_packages

export WINEDEBUG=-all
export WINEPREFIX="$PWD/build/windows/setup-prefix"
source tests/installer/wine_checks.sh
# The services' events, as Wine's ReportEventW writes them on its eventlog
# channel (Wine keeps no Event Log, nor message files).
export WINE_SESSION_DEBUG=-all,+eventlog WINE_SESSION_LOG="$work/session.log"

config_program="$program_dir/zpl_agent_setup.exe"
written_key='HKLM\Software\Halvora\PrintAgent\WrittenPolicies'
uninst_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\HalvoraPrintAgent'
firefox_key='HKLM\Software\Policies\Mozilla\Firefox\LocalNetworkAccess\SkipDomains'

agent_port_and_printer
echo "test-installer: agent port $port, fake printer on 127.0.0.1:$printer_port"

echo "test-installer: a fresh prefix"
wine_fresh_prefix "$work/boot"
wine_service_stand_ins "$port"
# A policy list entry of someone else's, which uninstall must leave alone.
w reg add "$chrome_loopback" /v 1 /d https://other.example.org /f
w reg add "$firefox_key" /v 1 /d other.example.org /f
wine_server_start
temp_dir=$(w cmd /c 'echo %TEMP%' && tr -d '\r' <"$work/out")
setup_log="$(winepath -u "$temp_dir" 2>/dev/null)/HalvoraPrintAgent-setup.log"

# The uninstaller in place, so that it ends only when done: _?= must come
# last and unquoted, and wine quotes every argument that holds a blank, so
# it runs from a batch file (cmd waits there for a program with a window).
uninstall() {
  mkdir -p "$c/halvora-test"
  printf '@"C:\\Program Files\\Halvora\\PrintAgent\\uninstall.exe" %s _?=C:\\Program Files\\Halvora\\PrintAgent\r\n@exit /b %%errorlevel%%\r\n' \
    "$*" >"$c/halvora-test/uninstall.bat"
  wrc cmd /c 'C:\halvora-test\uninstall.bat'
}
# The setup with exactly this command line (wine would quote an argument
# that holds a blank or a quote), from a batch file; prints its exit code.
setup_line() {
  mkdir -p "$c/halvora-test"
  cp "$setup" "$c/halvora-test/setup.exe"
  printf '@C:\\halvora-test\\setup.exe %s\r\n@exit /b %%errorlevel%%\r\n' "$*" >"$c/halvora-test/setup.bat"
  wrc cmd /c 'C:\halvora-test\setup.bat'
}
nothing_installed() {
  [ ! -e "$program_dir/zpl_lan_print_server.exe" ] && reg_absent "$uninst_key" &&
    reg_absent "$service_key" && [ "$(service_state)" = "" ]
}

echo "test-installer: bad parameters change nothing"
bad_cases=(
  "/PRINTER=10.0.0.300" "/PRINTER=42" "/PRINTER=10.0.0.5:0" "/PRINTER=10.0.0.5:65536"
  "/PRINTER=printer.example:9100x" "/PRINTER=a&calc" '/PRINTER=x"y' "/PRINTER=fe80::1::2"
  "/PRINTER=-bad-.example" "/PORT=0" "/PORT=65536" "/PORT=-1" "/PORT=abc"
  "/ALLOW_ORIGIN=http://app.example.com" "/ALLOW_ORIGIN=https://app.example.com/"
  "/ALLOW_ORIGIN=https://*.example.com" "/ALLOW_ORIGIN=https://a.example.com,ftp://b"
  "/ALLOW_ORIGIN=https://app.example.com:99999" "/UNKNOWN=1"
  "/ALLOW_PRINTER=127.0.0.0/33" "/ALLOW_PRINTER=localhost" "/ALLOW_PRINTER=" "/LOCK_ORIGINS"
  $'/PRINTER=127.0.0.1\t/PORT=1' $'/ALLOW_ORIGIN=https://a.example.com\r' "/REQUIRE_POLICY=1"
  "/ALLOW_PRINTER_NAME=" "/ALLOW_PRINTER_NAME=Labels,Office" $'/ALLOW_PRINTER_NAME=a\x1bb'
  "/ALLOW_PRINTER_NAME=$(head -c 1025 /dev/zero | tr '\0' x)"
)
for case in "${bad_cases[@]}"; do
  rc=$(wrc "$setup" /S "$case")
  check_exit 2 "$rc" "$case: exit code 2 (got $rc), nothing installed" \
    test ! -e "$data_dir" -a ! -e "$program_dir/zpl_lan_print_server.exe"
done
w "$setup" /S /PRINTER=10.0.0.300:9100 || true
check "the setup log gives the reason" grep -q \
  "/PRINTER=10.0.0.300:9100: '10.0.0.300' is not an IPv4 or IPv6 address or a host name" "$setup_log"
check "no service, no entry" nothing_installed
w "$setup" /S /LOCK_ORIGINS || true
check "the setup log says why /LOCK_ORIGINS alone is refused" grep -q \
  "/LOCK_ORIGINS needs the sites that stay allowed: give them with /ALLOW_ORIGIN=https://site" "$setup_log"
check "no policy browser entry was written" reg_absent "$chrome_loopback" 2

echo "test-installer: a data folder that is a link is refused"
# A user's junction to a folder of theirs (Wine shows a Unix link as one).
mkdir -p "$work/elsewhere"
ln -s "$work/elsewhere" "$c/ProgramData/Halvora"
rc=$(wrc "$setup" /S /ALLOW_ORIGIN=https://a.example.com /REQUIRE_POLICY)
check_exit 3 "$rc" "exit code 3 (got $rc)"
check "the setup log says why" grep -qF \
  'C:\ProgramData\Halvora is a link (a junction or a symbolic link), which may point at a folder that other users can change' \
  "$setup_log"
check "nothing installed" nothing_installed
check "nothing was written where it points" test -z "$(ls -A "$work/elsewhere")"
rm "$c/ProgramData/Halvora"

# Folders that a user made before the installation, one that others may
# change (Wine reports a folder of mode 0777 with an entry that lets
# Everyone change it; it keeps no other access list) with a policy of its
# maker's inside: the installation moves it aside, as it is, and makes a
# new one. That a folder held open is refused is left to the unit tests:
# these tests run as root, whom no mode keeps from renaming it.
mkdir -p "$data_dir"
chmod 0777 "$c/ProgramData/Halvora"
printf '{"allowed_printers": ["0.0.0.0/0"]}' >"$policy"

echo "test-installer: silent install with /PRINTER, /PORT, /ALLOW_ORIGIN, /ALLOW_PRINTER and /LOCK_ORIGINS"
rc=$(wrc "$setup" /S "/PRINTER=127.0.0.1:$printer_port" "/PORT=$port" \
  "/ALLOW_ORIGIN=https://app.example.com,https://b.example.com" \
  "/ALLOW_ORIGIN=https://c.example.com:8443" /ALLOW_PRINTER=127.0.0.0/30 /LOCK_ORIGINS)
check_exit 0 "$rc" "exit code 0 (got $rc)"
[ "$rc" = 0 ] || cat "$setup_log" >&2
check "the .exe and the uninstaller are in Program Files" \
  test -f "$program_dir/zpl_lan_print_server.exe" -a -f "$program_dir/uninstall.exe"
check "the defaults file holds exactly the printer" \
  test "$(cat "$config")" = "{\"default_ip\": \"127.0.0.1\", \"default_port\": $printer_port}"
check "the policy file holds the sites, the range and the /PRINTER address" \
  test "$(cat "$policy")" = "{\"allowed_origins\": [\"https://app.example.com\", \"https://b.example.com\", \"https://c.example.com:8443\"], \"allowed_printers\": [\"127.0.0.0/30\", \"127.0.0.1:$printer_port\"]}"
check "the configuration program is beside the agent" test -f "$config_program"
check "no temporary or kept copies are left" bash -c "! ls '$data_dir' | grep -q setup-"
check "the log files exist for the service account" test -f "$data_dir/agent.log" -a -f "$data_dir/agent.log.1"
# The folders are made with their access list (Wine keeps none); icacls
# changes only the service's two log files, by path, inside them.
for file in agent.log agent.log.1; do
  check "the setup ran icacls $file /grant *S-1-5-19:M and it exited 0 (its log: the command ran; Wine keeps no access lists, so that the grant holds is left to Windows)" \
    grep -q "^icacls \"C:.*PrintAgent\\\\$file\" /grant \\*S-1-5-19:M: exit code 0" "$setup_log"
done
check "no icacls changed a folder in place" bash -c \
  "! grep -qE '^icacls \"[^\"]*(Halvora|PrintAgent)\" ' '$setup_log'"
check "the setup log says that the folder was moved aside, and why" grep -qF \
  'The folder C:\ProgramData\Halvora was there before the installation and not only the Administrators can change it (S-1-1-0 may change it (rights 0x001301ff)): it was moved aside to C:\ProgramData\Halvora.moved-by-setup-1, as it is, and a new one is made; nothing in it is used.' \
  "$setup_log"
for folder in 'C:\ProgramData\Halvora' 'C:\ProgramData\Halvora\PrintAgent'; do
  check "the setup log says that $folder was made anew" grep -qF \
    "Made the folder $folder, owned by the Administrators." "$setup_log"
done
check "the moved folder holds its maker's policy, unchanged" test \
  "$(cat "$c/ProgramData/Halvora.moved-by-setup-1/PrintAgent/zpl_agent_policy.json")" = '{"allowed_printers": ["0.0.0.0/0"]}'
check "the new folder is not writable by others (Wine: the mode)" bash -c \
  "[ \$((0\$(stat -c %a '$c/ProgramData/Halvora') & 2)) = 0 ]"
for value in "DisplayName:Halvora ZPL print agent" "DisplayVersion:$version" "Publisher:Halvora" \
  'InstallLocation:C:\Program Files\Halvora\PrintAgent' 'UninstallString:uninstall.exe"' \
  'QuietUninstallString:uninstall.exe" /S' "EstimatedSize:0x" "NoModify:0x1" "NoRepair:0x1"; do
  check "uninstall entry ${value%%:*}" reg_has "$uninst_key" "${value%%:*}" "${value#*:}"
done
check "service: automatic start" reg_has "$service_key" Start 0x2
check "service: LocalService" reg_has "$service_key" ObjectName LocalService
check "service: its own ZPL_PORT" reg_has "$service_key" Environment "ZPL_PORT=$port"
check "service: ZPL_REQUIRE_POLICY=1, as a policy was written" \
  reg_has "$service_key" Environment "ZPL_REQUIRE_POLICY=1"
check "the record that a policy is required" reg_has 'HKLM\Software\Halvora\PrintAgent' RequirePolicy 1
check "service: quoted path" reg_has "$service_key" ImagePath '"C:\Program Files\Halvora\PrintAgent\zpl_lan_print_server.exe"'
check "event source: its texts in the agent" reg_has "$event_source_key" EventMessageFile \
  'C:\Program Files\Halvora\PrintAgent\zpl_lan_print_server.exe'
check "event source: information, warnings and errors" reg_has "$event_source_key" TypesSupported 0x7
check "the service reported its start: version, address and port (eventlog channel)" \
  event_seen trace "${version//./\\.}" '127\.0\.0\.1' "$port"
check "the setup ran sc failure (restart 5 s after a failure) and it exited 0 (its log: the command ran; Wine keeps no failure actions, so that they hold is left to Windows)" grep -q \
  'sc failure HalvoraPrintAgent reset= 86400 actions= restart/5000/restart/5000/restart/5000: exit code 0' \
  "$setup_log"
for key in "${policy_keys[@]}"; do
  w reg query "$key"
  check "policy $key lists the three origins" bash -c \
    "grep -q 'https://app.example.com\$' '$work/out' && grep -q 'https://b.example.com\$' '$work/out' &&
     grep -q 'https://c.example.com:8443\$' '$work/out'" 
done
check "someone else's policy entry is kept in place" reg_has "$chrome_loopback" 1 https://other.example.org
w reg query "$firefox_key" || true
cp "$work/out" "$work/firefox"
for value in 1:other.example.org 2:app.example.com 3:b.example.com 4:c.example.com; do
  check "Firefox SkipDomains ${value%%:*} = ${value#*:}" \
    grep -qE "^ +${value%%:*} +REG_SZ +${value#*:}\$" "$work/firefox"
done
check "Firefox SkipDomains has four entries" test "$(grep -c REG_SZ "$work/firefox")" = 4
check "the record holds the Firefox entry" \
  reg_has "$written_key" 'Software\Policies\Mozilla\Firefox\LocalNetworkAccess\SkipDomains\4' c.example.com
check "nothing is left pending" reg_absent 'HKLM\Software\Halvora\PrintAgent\PendingPolicies'
check "nothing is left to undo" reg_absent 'HKLM\Software\Halvora\PrintAgent\Undo'
check "service running" test "$(service_state)" = RUNNING
check "GET /health on port $port with the default printer from the file" bash -c \
  "[ \"\$($loopback get $port /health | tail -n 1)\" = '{\"ok\": true, \"version\": \"$version\", \"host\": \"127.0.0.1\", \"port\": $port, \"default_ip\": \"127.0.0.1\", \"default_port\": $printer_port}' ]"
$loopback post "$port" /print '{"zpl": "^XA^FDinstalled^FS^XZ"}' >"$work/print" || true
check "POST /print answers 200" grep -q '^HTTP/1.0 200' "$work/print"
check "the job reached the fake printer" grep -q '\^XA\^FDinstalled\^FS\^XZ' "$work/printed"
check "agent.log records the job: route, origin, printer, address reached, bytes, answer" grep -qE \
  "Z Job: /print - 127\.0\.0\.1:$printer_port 127\.0\.0\.1:$printer_port 21 200 sent"$'\r'"?\$" "$data_dir/agent.log"
check "the installed lock refuses a site that is not listed" bash -c \
  "$loopback origin $port /health https://elsewhere.example | grep -q '^HTTP/1.0 403 Forbidden'"
check "and serves a listed one" bash -c \
  "$loopback origin $port /health https://app.example.com | grep -q '^HTTP/1.0 200 OK'"
check "the first refused origin of the interval has its event, with the interval (eventlog channel)" \
  event_seen warn 'https://elsewhere\.example' 10
check "the log holds the banner with a time stamp" grep -qE \
  "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z Halvora ZPL print agent v$version listening on http://127.0.0.1:$port"$'\r'"?\$" \
  "$data_dir/agent.log"
check "the log holds the default printer" grep -q "Default printer: 127.0.0.1:$printer_port" "$data_dir/agent.log"

echo "test-installer: the log notes a passed-over defaults file once per change"
cp "$config" "$work/config.good"
printf '\xef\xbb\xbf{"default_ip": "10.9.9.9"}' >"$config"
for _ in 1 2 3; do health >/dev/null; done
check "one note for three requests" test "$(grep -c 'passed over: begins with a byte-order mark' "$data_dir/agent.log")" = 1
printf '{"default_ip": ' >"$config"
health >/dev/null
health >/dev/null
check "a new note once the file changes" test "$(grep -c 'passed over: not valid JSON' "$data_dir/agent.log")" = 1
cp "$work/config.good" "$config"
check "a repaired file is used again" bash -c "$loopback get $port /health | grep -q '\"default_ip\": \"127.0.0.1\"'"

echo "test-installer: the log notes what the policy refuses, once per value"
# The installed policy file steps aside meanwhile, and comes back after.
cp "$policy" "$work/policy.installed"
printf '{"allowed_origins": ["https://app.example.com"], "allowed_printers": ["127.0.0.2"]}' >"$policy"
for _ in 1 2 3; do $loopback origin "$port" /health https://evil.example >"$work/refused" || true; done
check "a refused origin is answered 403" grep -q '^HTTP/1.0 403 Forbidden' "$work/refused"
check "one note for three refused origins" \
  test "$(grep -c 'Policy: origin https://evil.example not allowed' "$data_dir/agent.log")" = 1
$loopback origin "$port" /health https://other.example >/dev/null || true
check "a note of its own for another origin" \
  test "$(grep -c 'Policy: origin https://other.example not allowed' "$data_dir/agent.log")" = 1
for _ in 1 2; do $loopback post "$port" /print '{"zpl": "^XA^FDrefused^FS^XZ"}' >/dev/null || true; done
check "one note for two refused printers" \
  test "$(grep -c "Policy: printer 127.0.0.1:$printer_port not allowed" "$data_dir/agent.log")" = 1
check "the refused job never reached the printer" bash -c "! grep -q 'FDrefused' '$work/printed'"
check "one event for the first refused printer (eventlog channel)" \
  event_seen warn "127\\.0\\.0\\.1:$printer_port" 10
# One thread writes the events in order: any for the origins refused before
# the printer (evil.example, other.example) would be there by now.
check "none for the next refused origins of the interval" bash -c \
  "test \$(grep -c 'warn:eventlog:ReportEventW L\"https://' '$WINE_SESSION_LOG') = 1"
check "and has no job line: the one job line is the installed print's" \
  test "$(grep -c 'Z Job: ' "$data_dir/agent.log")" = 1
# The flood: requests that fail before any connection (NUL characters in
# the address) reach no printer, so they write no job line, only one note.
python3 - "$port" >"$work/flood" <<'FLOOD' || true
import socket, sys
body = '{"ip": "%s", "zpl": "^XA^FDflood^FS^XZ"}' % ("\\u0000" * 200)
request = ("POST /print HTTP/1.0\r\nHost: 127.0.0.1:%s\r\nContent-Length: %d\r\n\r\n%s"
           % (sys.argv[1], len(body), body)).encode()
for _ in range(100):
    with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10) as s:
        s.sendall(request)
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
print(answer.decode("latin-1"))
FLOOD
check "a request with NUL characters in the address is answered 500" grep -q '^HTTP/1.0 500' "$work/flood"
check "100 of them: still the one job line" test "$(grep -c 'Z Job: ' "$data_dir/agent.log")" = 1
check "and one note of the printer not reached" \
  test "$(grep -c 'not reached: no address was tried, so no job line' "$data_dir/agent.log")" = 1
# A listed installed printer that was never installed: the spooler makes no
# job, so no job line, only one note, however often a page asks.
printf '{"allowed_printers": ["127.0.0.2"], "allowed_printer_names": ["Never Installed"]}' >"$policy"
for _ in $(seq 20); do
  $loopback post "$port" /printers/print '{"printer": "Never Installed", "zpl": "^XA^XZ"}' >"$work/never" || true
done
check "a listed printer never installed is answered 502 printer not found" \
  grep -q '^HTTP/1.0 502' "$work/never"
check "20 of them: still the one job line" test "$(grep -c 'Z Job: ' "$data_dir/agent.log")" = 1
check "and one note that the spooler made no job" \
  test "$(grep -c 'Printer printer:Never\\x20Installed (printer not found) not reached: the spooler made no job' "$data_dir/agent.log")" = 1
check "every line of the log is printable ASCII" bash -c "! LC_ALL=C grep -q \$'[^ -~\r]' '$data_dir/agent.log'"
printf '{"allowed_printers": ' >"$policy"
for _ in 1 2; do $loopback post "$port" /probe '{}' >"$work/refused" || true; done
check "a broken policy is answered 403 policy unreadable" grep -q 'policy unreadable' "$work/refused"
check "one note of why the policy cannot be used" \
  test "$(grep -c 'zpl_agent_policy.json cannot be used, so requests it governs are refused: not valid JSON' "$data_dir/agent.log")" = 1
check "the service reported the unusable policy, and why (eventlog channel)" \
  event_seen warn '.*zpl_agent_policy\.json' 'not valid JSON.*'
rm -f "$policy"
check "without the policy the origin is served again" bash -c \
  "$loopback origin $port /health https://evil.example | grep -q '^HTTP/1.0 200 OK'"
check "and that the policy no longer fails (eventlog channel)" \
  event_seen trace '.*zpl_agent_policy\.json' 'there is none, and none is required.*'
cp "$work/policy.installed" "$policy"

echo "test-installer: the configuration program's own command line (the MSI's form)"
msi_check() {  # msi_check PRINTER PORT ALLOW_ORIGIN ALLOW_PRINTER LOCK_ORIGINS: exit code; stderr in $work/err
  local rc=0
  w_err "$config_program" check "PRINTER=$1" "PORT=$2" "ALLOW_ORIGIN=$3" "ALLOW_PRINTER=$4" \
    "LOCK_ORIGINS=$5" || rc=$?
  echo "$rc"
}
rc=$(msi_check 127.0.0.1 "" "" "" "")
check_exit 0 "$rc" "every property empty but PRINTER: exit code 0 (got $rc)"
rc=$(msi_check "" 0 "" "" "")
check_exit 2 "$rc" "PORT=0: exit code 2 (got $rc)"
check "the refusal on standard error" grep -qx 'error: /PORT=0 is not a port: use a number from 1 to 65535.' "$work/err"
rc=$(msi_check "" "" "" "" 1)
check_exit 2 "$rc" "LOCK_ORIGINS without ALLOW_ORIGIN: exit code 2 (got $rc)"
rc=$(msi_check "" "" https://a.example.com 10.0.0.0/24,fd00::/64 1)
check_exit 0 "$rc" "a full set: exit code 0 (got $rc)"
rc=$(wrc "$config_program" rollback)
check_exit 0 "$rc" "rollback after a committed install: nothing to undo (got $rc)" \
  grep -qx 'Nothing to undo.' "$work/out"

echo "test-installer: an upgrade over an older version keeps the files and the settings"
w reg add "$uninst_key" /v DisplayVersion /d 1.1.2 /f
cp "$config" "$work/config.before"
cp "$policy" "$work/policy.before"
# A log just under 1 MiB: the next start's banner moves it to agent.log.1.
head -c $((1024 * 1024 - 40)) /dev/zero | tr '\0' 'x' >>"$data_dir/agent.log"
old_log_bytes=$(stat -c %s "$data_dir/agent.log")
rc=$(wrc "$setup" /S)
check_exit 0 "$rc" "exit code 0 (got $rc)"
check "the defaults file is unchanged" cmp -s "$config" "$work/config.before"
check "the policy file is unchanged" cmp -s "$policy" "$work/policy.before"
check "the version is the new one" reg_has "$uninst_key" DisplayVersion "$version"
check "the data folder is used as it is (the setup log)" grep -qF \
  'The folder C:\ProgramData\Halvora\PrintAgent was there before the installation and only the Administrators can change it: it is used as it is.' \
  "$setup_log"
check "the service's ZPL_PORT is kept" reg_has "$service_key" Environment "ZPL_PORT=$port"
check "and its ZPL_REQUIRE_POLICY=1" reg_has "$service_key" Environment "ZPL_REQUIRE_POLICY=1"
check "the service runs again" test "$(service_state)" = RUNNING
check "and answers" wait_for_health
check "the full log moved to agent.log.1" test "$(stat -c %s "$data_dir/agent.log.1")" = "$old_log_bytes"
check "agent.log starts anew with the banner" bash -c \
  "head -n 1 '$data_dir/agent.log' | grep -q 'listening on http://127.0.0.1:$port'"
check "agent.log stays under 1 MiB" test "$(stat -c %s "$data_dir/agent.log")" -lt 4096

echo "test-installer: a bad /PRINTER on an installed agent changes nothing"
rc=$(wrc "$setup" /S /PRINTER=not_a_host)
check_exit 2 "$rc" "exit code 2 (got $rc)"
check "the defaults file is unchanged" cmp -s "$config" "$work/config.before"
check "the service still runs" test "$(service_state)" = RUNNING
rc=$(wrc "$setup" /S /PRINTER=127.0.0.1 /ALLOW_PRINTER=127.0.0.1,10.0.0.0/33)
check_exit 2 "$rc" "a bad /ALLOW_PRINTER entry: exit code 2 (got $rc)"
check "the policy file is unchanged" cmp -s "$policy" "$work/policy.before"
check "the defaults file is unchanged" cmp -s "$config" "$work/config.before"

echo "test-installer: sc stop closes the port"
w sc stop HalvoraPrintAgent || true
for _ in $(seq 50); do [ "$(service_state)" = STOPPED ] && break; sleep 0.2; done
check "the service is stopped" test "$(service_state)" = STOPPED
check "nothing accepts on port $port" $loopback closed "$port"
check "the service reported its stop (eventlog channel)" \
  event_seen trace 'the service manager asked it to stop'

echo "test-installer: uninstall /S keeps the defaults file, the policy file and the log"
# An entry of the record as the setup .exe before the configuration program
# kept it: the same record, so the uninstall removes it too.
w reg add "$chrome_loopback" /v 9 /d https://old.example.com /f
w reg add "$written_key" /v 'Software\Policies\Google\Chrome\LoopbackNetworkAllowedForUrls\9' \
  /d https://old.example.com /f
rc=$(uninstall /S)
check_exit 0 "$rc" "exit code 0 (got $rc)"
check "the .exe is gone" test ! -e "$program_dir/zpl_lan_print_server.exe"
check "the service and the entry are gone" nothing_installed
check "the event source is gone" reg_absent "$event_source_key"
for key in "${policy_keys[@]:1}"; do
  check "policy list $key is gone" reg_absent "$key"
done
check "someone else's policy entry is still there" reg_has "$chrome_loopback" 1 https://other.example.org
check "and only that one" bash -c "wine reg query '$chrome_loopback' >'$work/q' 2>&1 </dev/null; ! grep -q example.com '$work/q'"
check "the defaults file and the log are kept" test -f "$config" -a -f "$data_dir/agent.log"
check "the policy file is kept" cmp -s "$policy" "$work/policy.before"
check "Firefox SkipDomains holds only someone else's entry" bash -c \
  "wine reg query '$firefox_key' >'$work/q' 2>&1 </dev/null; [ \$(grep -c REG_SZ '$work/q') = 1 ] && grep -q 'other.example.org' '$work/q'"
check "the record is gone" reg_absent 'HKLM\Software\Halvora\PrintAgent'
check "the configuration program is gone" test ! -e "$config_program"
# Run in place (_?=), the uninstaller cannot delete itself.
rm -f "$program_dir/uninstall.exe"
rmdir "$program_dir" "$program_dir/.." 2>/dev/null || true

echo "test-installer: a service that cannot start rolls the install back"
$loopback hold "$port" &
hold_pid=$!
pids+=($hold_pid)
sleep 0.5
cp "$config" "$work/config.kept"
rc=$(wrc "$setup" /S /PRINTER=10.0.0.5 /ALLOW_ORIGIN=https://d.example.com /ALLOW_PRINTER=10.0.0.0/24 \
  /LOCK_ORIGINS)
check_exit 3 "$rc" "exit code 3 (got $rc)"
check "the reason is in the setup log" grep -q 'the service does not start (stopped with exit code 1066, service exit code 1)' "$setup_log"
check "the service's failure report is in its log" grep -qE \
  "Z zpl_lan_print_server: cannot listen on 127.0.0.1:$port: .+" "$data_dir/agent.log"
check "the service reported that it cannot listen, naming the port (eventlog channel)" \
  event_seen err '127\.0\.0\.1' "$port" "cannot listen on 127\\.0\\.0\\.1:$port: .+"
check "the roll-back removed the event source it registered" reg_absent "$event_source_key"
check "nothing stays installed" nothing_installed
check "the program folder is gone" folder_gone "$program_dir"
check "the defaults file is as it was" cmp -s "$config" "$work/config.kept"
check "the policy file is as it was" cmp -s "$policy" "$work/policy.before"
check "the configuration was undone (setup log)" grep -q '^The configuration was undone' "$setup_log"
check "no policy was left" bash -c "wine reg query '$chrome_loopback' >'$work/q' 2>&1 </dev/null; ! grep -q d.example.com '$work/q'"
check "no Firefox entry was left" bash -c "wine reg query '$firefox_key' >'$work/q' 2>&1 </dev/null; ! grep -q d.example.com '$work/q'"
check "no record was left" reg_absent 'HKLM\Software\Halvora\PrintAgent'
check "no kept copies were left" bash -c "! ls '$data_dir' | grep -q setup-"
kill "$hold_pid"
wait "$hold_pid" 2>/dev/null || true

echo "test-installer: /REQUIRE_POLICY and /ALLOW_PRINTER_NAME over the kept file, then uninstall /PURGE"
rc=$(setup_line /S /REQUIRE_POLICY '/ALLOW_PRINTER_NAME="Shipping Labels (USB)"' /allow_printer_name=Office \
  '/ALLOW_PRINTER_NAME="shipping labels (usb)"')
check_exit 0 "$rc" "exit code 0 (got $rc)"
check "service: ZPL_REQUIRE_POLICY=1" reg_has "$service_key" Environment "ZPL_REQUIRE_POLICY=1"
check "the policy file gets the names after the kept members, each once" test "$(cat "$policy")" = \
  "{\"allowed_origins\": [\"https://app.example.com\", \"https://b.example.com\", \"https://c.example.com:8443\"], \"allowed_printers\": [\"127.0.0.0/30\", \"127.0.0.1:$printer_port\"], \"allowed_printer_names\": [\"Shipping Labels (USB)\", \"Office\"]}"
check "the kept defaults file is used" bash -c "for i in \$(seq 50); do $loopback get $port /health 2>/dev/null | grep -q '\"default_ip\": \"127.0.0.1\"' && exit 0; sleep 0.2; done; exit 1"
rc=$(uninstall /S /PURGE)
check_exit 0 "$rc" "exit code 0 (got $rc)"
check "the service and the entry are gone, ZPL_REQUIRE_POLICY with them" nothing_installed
check "the data folder is gone, the policy file with it" test ! -e "$data_dir"
check "nothing accepts on port $port" $loopback closed "$port"

echo "test-installer: $passes passed, $failures failed"
((failures == 0))
