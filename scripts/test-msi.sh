#!/usr/bin/env bash
# Tests the MSI package under Wine, on a Wine prefix of its own
# (build/windows/msi-prefix, made afresh each run): the package's tables,
# a second build of the same bytes, bad properties, a silent install with
# every property, the service, an upgrade from an older package built here,
# a downgrade refused, the setup .exe and the MSI refusing each other, and
# uninstall with and without PURGE. Everything it talks to is on 127.0.0.1.
# Installs what the machine lacks (Debian packages, as root).
#
# Where Wine differs from Windows, the test stands in (the first four as
# scripts/test-installer.sh does):
# - Wine's service manager ignores a service's own Environment value. The
#   test checks that value in the registry, and gives the same ZPL_PORT to
#   every service through the prefix's system environment.
# - Wine gives services ProgramData=C:\users\Public: the test links
#   C:\users\Public\Halvora to C:\ProgramData\Halvora.
# - Wine has no file access control (its icacls does nothing) and keeps no
#   service failure actions: the test checks the installation log, where
#   the package's custom action reports the failure actions it set.
# - Wine's RemoveExistingProducts removes the older package without
#   UPGRADINGPRODUCTCODE, so that package's own removal runs `remove` and
#   takes the browser policies with it, which Windows does not do. The test
#   checks the condition in the package's table, and after the upgrade only
#   what `remove` keeps (the defaults and policy files).
# - Wine logs no launch condition's message under /qn (Windows does): the
#   test checks the exit code, that nothing changed, and the message in the
#   package's LaunchCondition table.
# - Wine rolls a failed installation back in its own order: it removes the
#   files before it runs the package's roll-back action, so the
#   configuration program is gone when `rollback` is to run (Windows runs
#   roll-back actions in the reverse order of the script, while the program
#   is still there). The test checks that the action ran and that files,
#   service and entry are gone; what `rollback` undoes is left to Windows.
# - Wine ends an installation whose service does not start with 1627
#   (Windows: 1603); the test takes either there.
# - Wine writes the service's ImagePath without quotes; Windows Installer
#   quotes it. The test checks the path only.
# - Wine cuts a program's exit code to 8 bits (1603 becomes 67): msiexec
#   runs from a batch file that writes %errorlevel% in full.
# - Wine 8's msiexec /f (repair) ends with exit code 1 and repairs nothing:
#   the test repairs with REINSTALL=ALL REINSTALLMODE=vomus, which is what
#   /f sets, through msiexec /i.
# - A Wine service lives only as long as its Wine server: one server is kept
#   for the whole run and ended at the end (scripts/lib/wine.sh);
#   and a service inherits the descriptors of the command that started it,
#   so every Wine command's output goes to a file, never to a pipe.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/usage.sh
no_arguments "usage: bash scripts/test-msi.sh" "$@"

source scripts/lib/need.sh
need_debs wine wine64 nsis wixl msitools g++-mingw-w64-x86-64-posix python3

old_version=0.0.1
# The packages of this test carry the windows-wine-tests build of the
# agent (scripts/lib/wine.sh says why).
source scripts/lib/wine.sh
wine_installer_packages
msi="$PWD/build/windows/HalvoraPrintAgent-$version-x64.msi"
old_msi="$PWD/build/windows/HalvoraPrintAgent-$old_version-x64.msi"

export WINEDEBUG=-all
export WINEPREFIX="$PWD/build/windows/msi-prefix"
source tests/installer/wine_checks.sh

echo "test-msi: the package"
# A row of the package's table that begins with TEXT (tabs between columns).
table_has() {  # table_has TABLE TEXT
  msiinfo export "$msi" "$1" | tr -d '\r' |
    ROW="$2" awk 'index($0, ENVIRON["ROW"]) == 1 { found = 1 } END { exit !found }'
}
T=$'\t'
check "the name holds the version and x64" test -f "$msi"
check "SecureCustomProperties holds the public properties" table_has Property \
  "SecureCustomProperties${T}PRINTER;PORT;ALLOW_ORIGIN;ALLOW_PRINTER;ALLOW_PRINTER_NAMES;LOCK_ORIGINS;REQUIRE_POLICY;PURGE;"
# The configuration runs only where the product is not installed yet: a
# first installation or an upgrade (a new ProductCode). No maintenance run
# configures, whoever starts it: Windows elevates one of a per-machine
# package for a standard user too, and sets Privileged for it.
configures='NOT REMOVE~="ALL" AND NOT Installed'
for action in CheckProperties SetRollBackData SetCommitData RollBackAgent ConfigureAgent CommitAgent; do
  check "$action runs on a first installation or an upgrade, never in a maintenance run" \
    table_has InstallExecuteSequence "$action${T}$configures${T}"
done
for table in InstallExecuteSequence InstallUISequence; do
  check "no condition of $table depends on Privileged or AdminUser" bash -c \
    "! msiinfo export '$msi' $table | grep -qiE 'Privileged|AdminUser'"
done
for table in InstallExecuteSequence InstallUISequence; do
  check "a maintenance run takes no new PORT ($table)" table_has $table "SavePortGiven${T}PORT AND NOT Installed${T}"
done
check "an upgrade skips the configuration program's remove" table_has InstallExecuteSequence \
  "RemoveAgent${T}REMOVE~=\"ALL\" AND NOT UPGRADINGPRODUCTCODE${T}"
check "the roll-back action is in-script" table_has CustomAction "RollBackAgent${T}3393${T}"
check "the commit action is in-script" table_has CustomAction "CommitAgent${T}3649${T}"
check "a newer version refuses with a message" table_has LaunchCondition \
  "NOT WIX_DOWNGRADE_DETECTED${T}A newer version of Halvora ZPL print agent is installed"
check "the setup .exe's installation refuses with a message" table_has LaunchCondition \
  "Installed OR NOT ZPL_SETUP_EXE_FOUND${T}Halvora ZPL print agent is installed by its setup .exe"
check "the service's start and account" table_has ServiceInstall \
  "AgentService${T}HalvoraPrintAgent${T}Halvora ZPL print agent${T}16${T}2${T}1${T}${T}${T}NT AUTHORITY\\LocalService"
cp "$msi" "$work/first.msi"
sleep 1
bash scripts/build-msi.sh >/dev/null
check "a second build of the same commit gives the same bytes" cmp -s "$msi" "$work/first.msi"
code=$(msiinfo export "$msi" Property | sed -n 's/^ProductCode\t//p' | tr -d '\r')
ZPL_MSI_VERSION=$old_version bash scripts/build-msi.sh >/dev/null
old_code=$(msiinfo export "$old_msi" Property | sed -n 's/^ProductCode\t//p' | tr -d '\r')
check "each version has its own ProductCode" test -n "$code" -a "$code" != "$old_code"

product_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$code"
setup_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\HalvoraPrintAgent'

# msiexec with these arguments from a batch file; prints its exit code in
# full. Its log is $work/msi.log, and its scene (scripts' w) holds the code
# and the log's end.
msiexec_rc() {
  mkdir -p "$c/halvora-test"
  rm -f "$c/halvora-test/msi.log" "$c/halvora-test/rc"
  printf '@msiexec %s /qn /l*v C:\\halvora-test\\msi.log\r\n@echo %%errorlevel%% >C:\\halvora-test\\rc\r\n' \
    "$*" >"$c/halvora-test/msi.bat"
  w cmd /c 'C:\halvora-test\msi.bat' || true
  tr -d '\r' <"$c/halvora-test/msi.log" >"$work/msi.log" 2>/dev/null || : >"$work/msi.log"
  {
    echo "-- msiexec's exit code: $(tr -d '\r\n ' <"$c/halvora-test/rc" 2>&1)"
    echo "-- the MSI log's last 60 lines:"
    tail -n 60 "$work/msi.log"
  } >>"$work/scene"
  tr -d '\r\n ' <"$c/halvora-test/rc"
}
nothing_installed() {
  [ ! -e "$program_dir" ] && reg_absent "$product_key" && reg_absent "$service_key" &&
    [ "$(service_state)" = "" ]
}
policies_list() {  # policies_list ORIGIN...: every browser policy list holds them
  local key origin
  for key in "${policy_keys[@]}"; do
    w reg query "$key" || return 1
    for origin in "$@"; do grep -q -- "$origin\$" "$work/out" || return 1; done
  done
}
no_policy_holds() {  # no_policy_holds ORIGIN: no browser policy list holds it
  local key
  for key in "${policy_keys[@]}"; do
    if w reg query "$key" && grep -q -- "$1\$" "$work/out"; then return 1; fi
  done
}
only_others_entry() {
  reg_has "$chrome_loopback" 1 https://other.example.org && ! grep -q example.com "$work/out"
}
health_has() {  # health_has TEXT: the agent answers, and its health holds TEXT
  wait_for_health && health | grep -qF -- "$1"
}

agent_port_and_printer
echo "test-msi: agent port $port, fake printer on 127.0.0.1:$printer_port"

echo "test-msi: a fresh prefix"
wine_fresh_prefix "$work/boot"
wine_service_stand_ins "$port"
# A policy list entry of someone else's, which uninstall must leave alone.
w reg add "$chrome_loopback" /v 1 /d https://other.example.org /f
wine_server_start
win_msi=$(winepath -w "$msi")
win_old_msi=$(winepath -w "$old_msi")

echo "test-msi: a bad property fails the installation and changes nothing"
bad_cases=(
  "PRINTER=10.0.0.300:9100|'10.0.0.300' is not an IPv4 or IPv6 address or a host name"
  "PORT=0|is not a port"
  "ALLOW_ORIGIN=http://app.example.com|is not an https:// origin"
  "ALLOW_PRINTER=printer.example|printer.example"
  "ALLOW_PRINTER_NAMES=a,,b|ALLOW_PRINTER_NAMES: a printer name may not be empty"
  "LOCK_ORIGINS=1|LOCK_ORIGINS"
  "REQUIRE_POLICY=2|give REQUIRE_POLICY=1"
  "PRINTER=\"127.0.0.1${T}ALLOW_ORIGIN=https://evil.example\"|the property PRINTER holds a tab, a line break or a quote"
  "ALLOW_ORIGIN=\"https://a.example.com${T}LOCK_ORIGINS=1\"|the property ALLOW_ORIGIN holds a tab, a line break or a quote"
)
for case in "${bad_cases[@]}"; do
  property=${case%%|*}
  reason=${case#*|}
  rc=$(msiexec_rc /i "\"$win_msi\"" "$property")
  check_exit 1603 "$rc" "$property: exit code 1603 (got $rc)"
  check "$property: the reason is in the MSI log" grep -qF -- "$reason" "$work/msi.log"
  check "$property: nothing installed, no data folder" bash -c \
    "[ ! -e '$program_dir' ] && [ ! -e '$data_dir' ] && [ ! -e '$c/ProgramData/Halvora' ]"
done
check "no service, no entry" nothing_installed

echo "test-msi: a configuration that fails rolls the installation back"
# A folder where the defaults file is to go: writing it fails.
mkdir -p "$config"
rc=$(msiexec_rc /i "\"$win_msi\"" "PRINTER=127.0.0.1:$printer_port" ALLOW_ORIGIN=https://e.example.com)
check_exit 1603 "$rc" "exit code 1603 (got $rc)"
check "configure failed (the MSI log)" grep -q '^zpl_agent_msi: exit code 1$' "$work/msi.log"
check "nothing stays installed" nothing_installed
check "the program folder is gone" folder_gone "$c/Program Files/Halvora"
check "no browser policy was left" no_policy_holds https://e.example.com
rm -rf "$c/ProgramData/Halvora"

echo "test-msi: the older package with every property"
rc=$(msiexec_rc /i "\"$win_old_msi\"" "PRINTER=127.0.0.1:$printer_port" "PORT=$port" \
  "ALLOW_ORIGIN=https://app.example.com,https://b.example.com" ALLOW_PRINTER=127.0.0.1 LOCK_ORIGINS=1)
check_exit 0 "$rc" "exit code 0 (got $rc)"
[ "$rc" = 0 ] || grep -a 'zpl_agent_msi\|Return value 3' "$work/msi.log" >&2 || true
cp "$work/msi.log" "$work/install.log"
old_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$old_code"
check "the agent and the configuration program are in Program Files" \
  test -f "$program_dir/zpl_lan_print_server.exe" -a -f "$program_dir/zpl_agent_setup.exe"
check "the installed agent is the one built" \
  cmp -s "$program_dir/zpl_lan_print_server.exe" "$ZPL_AGENT_EXE"
for value in "DisplayName:Halvora ZPL print agent" "DisplayVersion:$old_version" "Publisher:Halvora" \
  'InstallLocation:C:\Program Files\Halvora\PrintAgent' "NoModify:0x1" "NoRepair:0x1"; do
  check "installed-programs entry ${value%%:*}" reg_has "$old_key" "${value%%:*}" "${value#*:}"
done
check "service: automatic start" reg_has "$service_key" Start 0x2
check "service: LocalService" reg_has "$service_key" ObjectName LocalService
check "service: the agent's path" reg_has "$service_key" ImagePath \
  'C:\Program Files\Halvora\PrintAgent\zpl_lan_print_server.exe'
check "event source: its texts in the agent" reg_has "$event_source_key" EventMessageFile \
  'C:\Program Files\Halvora\PrintAgent\zpl_lan_print_server.exe'
check "event source: information, warnings and errors" reg_has "$event_source_key" TypesSupported 0x7
check "service: its own ZPL_PORT" reg_has "$service_key" Environment "ZPL_PORT=$port"
check "service: ZPL_REQUIRE_POLICY=1, as a policy was written" \
  reg_has "$service_key" Environment "ZPL_REQUIRE_POLICY=1"
for file in agent.log agent.log.1; do
  check "the package ran icacls $file /grant *S-1-5-19:M and it exited 0 (the MSI log: the command ran; Wine keeps no access lists, so that the grant holds is left to Windows)" \
    grep -q "^zpl_agent_msi: icacls \"C:.*PrintAgent\\\\$file\" /grant \\*S-1-5-19:M: exit code 0" "$work/install.log"
done
check "no icacls changed a folder in place (the MSI log)" bash -c \
  "! grep -qE '^zpl_agent_msi: icacls \"[^\"]*(Halvora|PrintAgent)\" ' '$work/install.log'"
check "the package set the failure actions (restart 5 s after a failure) without an error (the MSI log: the call was made; Wine keeps no failure actions, so that they hold is left to Windows)" grep -q \
  'zpl_agent_msi: failure actions of HalvoraPrintAgent: restart after 5000 ms, 3 times; reset after 86400 s' \
  "$work/install.log"
check "the configuration program's output is in the MSI log" grep -q \
  'zpl_agent_msi: running "C:\\Program Files\\Halvora\\PrintAgent\\zpl_agent_setup.exe" configure' \
  "$work/install.log"
check "the defaults file holds exactly the printer" \
  test "$(cat "$config" 2>/dev/null)" = "{\"default_ip\": \"127.0.0.1\", \"default_port\": $printer_port}"
check "the lock-down policy lists the origins and the printer" bash -c \
  "grep -q '\"allowed_origins\"' '$policy' && grep -q 'https://app.example.com' '$policy' &&
   grep -q 'https://b.example.com' '$policy' && grep -q '\"allowed_printers\"' '$policy' &&
   grep -q '127.0.0.1' '$policy'"
check "every browser policy list holds both origins" \
  policies_list https://app.example.com https://b.example.com
check "someone else's policy entry is kept" reg_has "$chrome_loopback" 1 https://other.example.org
check "service running" test "$(service_state)" = RUNNING
check "GET /health on port $port with the default printer" bash -c \
  "[ \"\$($loopback get $port /health | tail -n 1)\" = '{\"ok\": true, \"version\": \"$version\", \"host\": \"127.0.0.1\", \"port\": $port, \"default_ip\": \"127.0.0.1\", \"default_port\": $printer_port}' ]"
$loopback post "$port" /print '{"zpl": "^XA^FDmsi^FS^XZ"}' >"$work/print" || true
check "POST /print answers 200" grep -q '^HTTP/1.0 200' "$work/print"
check "the job reached the fake printer" grep -q '\^XA\^FDmsi\^FS\^XZ' "$work/printed"
check "agent.log records the job: route, origin, printer, bytes, answer" grep -qE \
  "Z Job: /print - 127\.0\.0\.1:$printer_port 127\.0\.0\.1:$printer_port 15 200 sent"$'\r'"?\$" "$data_dir/agent.log"
check "the log holds the banner" grep -q "listening on http://127.0.0.1:$port" "$data_dir/agent.log"

echo "test-msi: the setup .exe refuses beside the MSI"
rc=$(wrc "$setup" /S)
check_exit 2 "$rc" "exit code 2 (got $rc)"
temp_dir=$(w cmd /c 'echo %TEMP%' && tr -d '\r' <"$work/out")
setup_log="$(winepath -u "$temp_dir" 2>/dev/null)/HalvoraPrintAgent-setup.log"
check "the setup log names the MSI package" grep -q "is installed by its MSI package $old_code" "$setup_log"
check "no setup entry" reg_absent "$setup_key"

echo "test-msi: the newer package upgrades and keeps the settings"
cp "$config" "$work/config.before"
cp "$policy" "$work/policy.before" 2>/dev/null || true
rc=$(msiexec_rc /i "\"$win_msi\"")
check_exit 0 "$rc" "exit code 0 (got $rc)"
check "the new entry" reg_has "$product_key" DisplayVersion "$version"
check "replaces the old one" reg_absent "$old_key"
check "the defaults file is unchanged" cmp -s "$config" "$work/config.before"
check "the policy file is unchanged" cmp -s "$policy" "$work/policy.before"
check "PORT is kept: the service's ZPL_PORT" reg_has "$service_key" Environment "ZPL_PORT=$port"
check "configure ran with the kept PORT" grep -q "configure PRINTER= PORT=$port " "$work/msi.log"
check "and the kept requirement: ZPL_REQUIRE_POLICY=1 in the new service" \
  reg_has "$service_key" Environment "ZPL_REQUIRE_POLICY=1"
check "the service runs again" test "$(service_state)" = RUNNING
check "and answers with the kept printer" health_has "\"default_port\": $printer_port"

# What a standard user may start for an installed per-machine package,
# which Windows Installer counts as managed and elevates for them
# (Privileged):
# a maintenance run of the installed product with properties of their own,
# and a repair. Wine runs every program as an administrator and cannot
# start a run as a standard user; it too sets Privileged, so these runs
# are the ones that a condition on Privileged would have configured. That
# nothing configures depends on the table (checked above), not on who runs.
maintenance_props=(PRINTER=127.0.0.2:9 PORT=1 ALLOW_ORIGIN=https://evil.example.com
  ALLOW_PRINTER=0.0.0.0/0 ALLOW_PRINTER_NAMES=Everything LOCK_ORIGINS=1 REQUIRE_POLICY=1)
w reg query "$service_key" /v Environment
cp "$work/out" "$work/environment.before"
w reg query 'HKLM\Software\Halvora\PrintAgent\Msi' /v PORT
cp "$work/out" "$work/remembered.before"
for run in "maintenance run:/i $code" "repair:/i \"$win_msi\" REINSTALL=ALL REINSTALLMODE=vomus"; do
  name=${run%%:*}
  echo "test-msi: a $name with new properties changes nothing"
  # shellcheck disable=SC2086 # the run's own arguments
  rc=$(msiexec_rc ${run#*:} "${maintenance_props[@]}")
  check_exit 0 "$rc" "$name: exit code 0 (got $rc)"
  check "$name: the product was installed already (the MSI log)" grep -q 'Property(S): Installed = ' "$work/msi.log"
  check "$name: Wine sets Privileged, as Windows does for a per-machine package" \
    grep -q 'Property(S): Privileged = 1' "$work/msi.log"
  check "$name: neither check nor configure ran" bash -c "! grep -q 'zpl_agent_msi: running' '$work/msi.log'"
  check "$name: the defaults file is unchanged" cmp -s "$config" "$work/config.before"
  check "$name: the policy file is unchanged" cmp -s "$policy" "$work/policy.before"
  w reg query "$service_key" /v Environment
  check "$name: the service's environment is unchanged" cmp -s "$work/out" "$work/environment.before"
  w reg query 'HKLM\Software\Halvora\PrintAgent\Msi' /v PORT
  check "$name: the remembered PORT is unchanged" cmp -s "$work/out" "$work/remembered.before"
  check "$name: no browser policy names its site" no_policy_holds https://evil.example.com
  check "$name: the service runs" health_has "\"default_port\": $printer_port"
done
check "the repair was one (the MSI log)" grep -q 'Property(S): REINSTALL = ALL' "$work/msi.log"

echo "test-msi: an administrator changes the configuration with the installed program"
# As docs/administrators.md says: configure, then commit, from an elevated
# prompt; the service takes its environment at its next start.
rc=0
w_err "$program_dir/zpl_agent_setup.exe" configure "ALLOW_PRINTER_NAMES=Back Office,Shipping Labels (USB)" \
  'ALLOW_ORIGIN=' || rc=$?
check_exit 0 "$rc" "configure: exit code 0 (got $rc)"
rc=$(wrc "$program_dir/zpl_agent_setup.exe" commit)
check_exit 0 "$rc" "commit: exit code 0 (got $rc)"
check "the policy file gets the names after the printers, the rest kept exactly" test \
  "$(cat "$policy")" = "{\"allowed_origins\": [\"https://app.example.com\", \"https://b.example.com\"], \"allowed_printers\": [\"127.0.0.1\", \"127.0.0.1:$printer_port\"], \"allowed_printer_names\": [\"Back Office\", \"Shipping Labels (USB)\"]}"
check "the defaults file is unchanged" cmp -s "$config" "$work/config.before"
check "nothing is left to undo" reg_absent 'HKLM\Software\Halvora\PrintAgent\Undo'
cp "$policy" "$work/policy.before"

echo "test-msi: the configure step refuses a tab as the check step does"
# The custom action gives configure the arguments that check took; the
# program refuses a tab in them itself as well.
for verb in check configure; do
  rc=0
  w_err "$program_dir/zpl_agent_setup.exe" "$verb" "PRINTER=127.0.0.1" "PORT=" \
    "ALLOW_ORIGIN=https://a.example.com" "ALLOW_PRINTER=" "LOCK_ORIGINS=1${T}ALLOW_ORIGIN=https://evil.example" \
    "REQUIRE_POLICY=" || rc=$?
  check_exit 2 "$rc" "$verb: exit code 2 (got $rc)"
  check "$verb: the refusal names the property" grep -q \
    'error: LOCK_ORIGINS: a parameter may not hold a tab, a line break or a quote.' "$work/err"
done
check "nothing changed: the defaults file" cmp -s "$config" "$work/config.before"
check "nothing changed: the policy file" cmp -s "$policy" "$work/policy.before"

echo "test-msi: the older package is refused now"
rc=$(msiexec_rc /i "\"$win_old_msi\"")
check_exit 1603 "$rc" "exit code 1603 (got $rc)"
check "the installed version is unchanged" reg_has "$product_key" DisplayVersion "$version"
check "the service still runs" test "$(service_state)" = RUNNING

echo "test-msi: msiexec /x keeps the defaults file, the policy file and the log"
rc=$(msiexec_rc /x "$code")
check_exit 0 "$rc" "exit code 0 (got $rc)"
check "the program folder is gone" folder_gone "$c/Program Files/Halvora"
check "the service and the entry are gone" nothing_installed
for key in "${policy_keys[@]:1}"; do
  check "policy list $key is gone" reg_absent "$key"
done
check "someone else's policy entry is still there, and only that one" only_others_entry
check "the defaults file, the policy file and the log are kept" \
  test -f "$config" -a -f "$policy" -a -f "$data_dir/agent.log"
check "nothing accepts on port $port" $loopback closed "$port"

echo "test-msi: a service that cannot start rolls the installation back"
$loopback hold "$port" &
hold_pid=$!
pids+=($hold_pid)
sleep 0.5
cp "$config" "$work/config.kept"
rc=$(msiexec_rc /i "\"$win_msi\"")
check "exit code 1603, or Wine's 1627 (got $rc)" test "$rc" = 1603 -o "$rc" = 1627
check "the service did not start (the MSI log)" grep -q 'StartServices.*Return value [03]' "$work/msi.log"
check "the configuration program's roll-back was run" grep -q \
  'zpl_agent_msi: running "C:\\Program Files\\Halvora\\PrintAgent\\zpl_agent_setup.exe" rollback' \
  "$work/msi.log"
check "nothing stays installed" nothing_installed
check "the program folder is gone" folder_gone "$c/Program Files/Halvora"
check "the kept defaults file is as it was" cmp -s "$config" "$work/config.kept"
kill "$hold_pid"
wait "$hold_pid" 2>/dev/null || true

echo "test-msi: the MSI refuses beside the setup .exe"
rc=$(wrc "$setup" /S)
check_exit 0 "$rc" "the setup .exe installs (got $rc)"
rc=$(msiexec_rc /i "\"$win_msi\"")
check_exit 1603 "$rc" "exit code 1603 (got $rc)"
check "no MSI entry" reg_absent "$product_key"
check "the setup's service still runs" test "$(service_state)" = RUNNING
mkdir -p "$c/halvora-test"
printf '@"C:\\Program Files\\Halvora\\PrintAgent\\uninstall.exe" /S _?=C:\\Program Files\\Halvora\\PrintAgent\r\n' \
  >"$c/halvora-test/uninstall.bat"
w cmd /c 'C:\halvora-test\uninstall.bat' || true
rm -f "$program_dir/uninstall.exe"
rmdir "$program_dir" "$program_dir/.." 2>/dev/null || true
check "the setup .exe is uninstalled" reg_absent "$setup_key"

echo "test-msi: install with ALLOW_PRINTER_NAMES, another build of the same version over it, then msiexec /x with PURGE=1"
rc=$(msiexec_rc /i "\"$win_msi\"" 'ALLOW_PRINTER_NAMES="Shipping Labels (USB),Office Laser"')
check_exit 0 "$rc" "exit code 0 (got $rc)"
check "the kept defaults file is used" health_has '"default_ip": "127.0.0.1"'
check "the names replace the kept ones, after the kept printers" test \
  "$(cat "$policy")" = "{\"allowed_origins\": [\"https://app.example.com\", \"https://b.example.com\"], \"allowed_printers\": [\"127.0.0.1\", \"127.0.0.1:$printer_port\"], \"allowed_printer_names\": [\"Shipping Labels (USB)\", \"Office Laser\"]}"
check "the kept data folder is used as it is (the MSI log)" grep -qF \
  'zpl_agent_msi: The folder C:\ProgramData\Halvora\PrintAgent was there before the installation and only the Administrators can change it: it is used as it is.' \
  "$work/msi.log"
# Another commit of the same version: another ProductCode. The package in
# build/ stays the one of this commit.
cp "$msi" "$work/this.msi"
epoch=$(git log -1 --format=%ct)
SOURCE_DATE_EPOCH=$((epoch + 1)) bash scripts/build-msi.sh >/dev/null
mv "$msi" "$c/halvora-test/rebuilt.msi"
cp "$work/this.msi" "$msi"
rebuilt_code=$(msiinfo export "$c/halvora-test/rebuilt.msi" Property | sed -n 's/^ProductCode\t//p' | tr -d '\r')
rc=$(msiexec_rc /i 'C:\halvora-test\rebuilt.msi')
check_exit 0 "$rc" "exit code 0 (got $rc)"
check "it replaces the other build" reg_absent "$product_key"
check "its own entry" reg_has "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$rebuilt_code" \
  DisplayVersion "$version"
check "the service runs" health_has '"default_ip": "127.0.0.1"'
rc=$(msiexec_rc /x "$rebuilt_code" PURGE=1)
check_exit 0 "$rc" "exit code 0 (got $rc)"
check "the service and the entry are gone" nothing_installed
check "the program folder is gone" folder_gone "$c/Program Files/Halvora"
check "the data folder is gone" test ! -e "$data_dir"
check "the event source is gone" reg_absent "$event_source_key"

echo "test-msi: $passes passed, $failures failed"
((failures == 0))
