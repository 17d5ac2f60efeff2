#!/usr/bin/env bash
# Builds the agent and runs every test, phase by phase, then prints one
# summary of all phases (passed, failed, skipped, and why each skip).
#
#   bash scripts/test.sh              every phase, in order
#   bash scripts/test.sh PHASE...     only those phases, with the same settings
#   bash scripts/test.sh --list       the phases, one per line, with what they run
#
# Root is needed only to install what the machine lacks (Debian packages);
# with everything present, any user can run it.
#
# Each phase's full output goes to build/logs/<phase>.log; the terminal gets
# one line per phase and, when a phase fails, the failed tests' own messages.
set -uo pipefail
cd "$(dirname "$0")/.."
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

# The same settings for a phase alone as in the full run.
# The black-box cases that wait out the agent's request time limit
# (REQUEST_TIMEOUT_SEC) run too, in parallel with the rest.
export ZPL_BB_SLOW=1

linux_suite() {
  cmake --preset "$1" && cmake --build --preset "$1" && ctest --preset "$1" -V
}
debug_agent() {
  [ -x build/debug/zpl_lan_print_server ] ||
    { cmake --preset debug && cmake --build --preset debug --target zpl_lan_print_server; }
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
  for row in "${PHASES[@]}"; do printf '%-20s %s\n' "${row%%|*}" "${row#*|}"; done
  exit 0
fi
wanted=("$@")
((${#wanted[@]})) || wanted=("${names[@]}")
for want in "${wanted[@]}"; do
  [[ " ${names[*]} " == *" $want "* ]] ||
    { echo "test: no phase '$want'; the phases: ${names[*]}" >&2; exit 2; }
done

need_debs cmake g++ libgtest-dev g++-mingw-w64-x86-64-posix wine wine64 chromium firefox-esr openssl \
  node:nodejs npm:npm nsis wixl msitools python3 python3-pefile osslsigncode 7zip

for name in "${names[@]}"; do
  [[ " ${wanted[*]} " == *" $name "* ]] && phase "$name" run_phase "$name"
done

phase_summary
