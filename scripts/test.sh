#!/usr/bin/env bash
# Builds the agent and runs every test, phase by phase, then prints one
# summary of all phases (passed, failed, skipped, and why each skip).
#
#   bash scripts/test.sh              every phase, in order
#   bash scripts/test.sh PHASE...     only those phases, with the same settings
#   bash scripts/test.sh --list       the phases, one per line, with what they run
#   bash scripts/test.sh --help       the usage line
#
# Root is needed only to install what the machine lacks (Debian packages:
# each phase names its own, and a run checks those of its phases only);
# with everything present, any user can run it.
#
# Each phase's full output goes to build/logs/<phase>.log; the terminal gets
# one line per phase and, when a phase fails, the failed tests' own messages.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/usage.sh
usage "usage: bash scripts/test.sh [--list | PHASE...]" "$@"
source scripts/lib/need.sh
source scripts/phases.sh

# Every phase, in the order of a full run: name, then what it runs.
PHASES=(
  "linux-debug|unit tests, black-box tests of the built agent, fuzz corpus replays"
  "browser|the page-side module and the example page in Node, headless Chromium and Firefox; its type declarations"
  "stress-short|a short stress run against the debug agent"
  "linux-asan|the unit and black-box tests under ASan and UBSan"
  "linux-tsan|the unit and black-box tests under TSan"
  "windows-exe|the black-box suite against the cross-built .exe under Wine"
  "windows-installer|the setup .exe and the service under Wine"
  "windows-msi|the MSI package, its upgrade and the service under Wine"
  "release-signing|a release signed with a throw-away CA and time-stamp authority, verified"
  "release-reproducible|two releases of the same commit in two folders, compared byte for byte"
)

# The Debian packages of each phase: what its scripts install for
# themselves (scripts/lib/need.sh), checked before the first phase runs so
# that a run does not stop halfway for a package. CMD:PKG as in need_debs.
# cups, cups-daemon, cups-client: the private CUPS daemons of the installed
# printers' tests (no system daemon is used).
LINUX_DEBS="cmake g++ libgtest-dev python3 cups cups-daemon cups-client"
RELEASE_DEBS="git cmake g++ g++-mingw-w64-x86-64-posix nsis wixl msitools python3 osslsigncode \
  openssl npm:npm 7zip"
declare -A PHASE_DEBS=(
  [linux-debug]=$LINUX_DEBS
  [browser]="$LINUX_DEBS chromium firefox-esr openssl node:nodejs npm:npm"
  [stress-short]=$LINUX_DEBS
  [linux-asan]=$LINUX_DEBS
  [linux-tsan]=$LINUX_DEBS
  [windows-exe]="$LINUX_DEBS g++-mingw-w64-x86-64-posix wine wine64 python3-pefile"
  [windows-installer]="cmake g++-mingw-w64-x86-64-posix wine wine64 nsis python3 osslsigncode openssl"
  [windows-msi]="cmake g++-mingw-w64-x86-64-posix wine wine64 nsis wixl msitools python3 osslsigncode openssl"
  [release-signing]="$RELEASE_DEBS softhsm2 libengine-pkcs11-openssl"
  [release-reproducible]=$RELEASE_DEBS
)

# The same settings for a phase alone as in the full run.
# The black-box cases that wait out the agent's request time limit
# (REQUEST_TIMEOUT_SEC) run too, in parallel with the rest.
export ZPL_BB_SLOW=1

linux_suite() {
  cmake --preset "$1" && cmake --build --preset "$1" && ctest --preset "$1" -V
}
# The agent of the browser and stress phases, built from the sources as they
# are, so that a phase run alone never tests a stale binary; after the full
# run's linux-debug phase the build has nothing to do (well under a second).
debug_agent() {
  cmake --preset debug >/dev/null && cmake --build --preset debug --target zpl_lan_print_server
}

run_phase() {
  case $1 in
    linux-debug) linux_suite debug ;;
    browser) debug_agent && ZPL_AGENT=build/debug/zpl_lan_print_server bash scripts/test-browser.sh ;;
    stress-short) debug_agent && ZPL_AGENT=build/debug/zpl_lan_print_server bash scripts/stress.sh --short ;;
    linux-asan) linux_suite asan ;;
    linux-tsan) linux_suite tsan ;;
    windows-exe) bash scripts/test-windows.sh ;;
    windows-installer) bash scripts/test-installer.sh ;;
    windows-msi) bash scripts/test-msi.sh ;;
    release-signing) bash scripts/test-release.sh signing ;;
    release-reproducible) bash scripts/test-release.sh reproducible ;;
  esac
}

names=()
for row in "${PHASES[@]}"; do names+=("${row%%|*}"); done

if [ "${1:-}" = --list ]; then
  (($# == 1)) || refuse "$2"
  for row in "${PHASES[@]}"; do printf '%-20s %s\n' "${row%%|*}" "${row#*|}"; done
  exit 0
fi
wanted=("$@")
((${#wanted[@]})) || wanted=("${names[@]}")
for want in "${wanted[@]}"; do
  [[ $want != -* ]] || refuse "$want"
  [[ " ${names[*]} " == *" $want "* ]] ||
    { echo "test: no phase '$want'; the phases: ${names[*]}" >&2; echo "$USAGE_LINE" >&2; exit 2; }
done

# The packages of the phases that run, each once.
debs=()
for want in "${wanted[@]}"; do
  for deb in ${PHASE_DEBS[$want]}; do
    [[ " ${debs[*]} " == *" $deb "* ]] || debs+=("$deb")
  done
done
need_debs "${debs[@]}"

for name in "${names[@]}"; do
  [[ " ${wanted[*]} " == *" $name "* ]] && phase "$name" run_phase "$name"
done

phase_summary
