#!/usr/bin/env bash
# Cross-builds the Windows agent with mingw-w64, then runs the Linux
# black-box suite against the .exe under Wine. Exits with the suite's status.
# Extra arguments go to the suite (e.g. --gtest_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/usage.sh
usage "usage: bash scripts/test-windows.sh [--gtest_OPTION...]" "$@"
for argument in "$@"; do [[ $argument == --gtest_* ]] || refuse "$argument"; done
source scripts/lib/need.sh
need_debs cmake g++ libgtest-dev g++-mingw-w64-x86-64-posix wine wine64 python3-pefile

cmake --preset windows >/dev/null
cmake --build --preset windows
exe="$PWD/build/windows/zpl_lan_print_server.exe"

# One self-contained file: nothing beside it may be needed (libstdc++,
# libgcc or winpthread DLLs would be, without the static link).
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
foreign=$(grep -viE '^(kernel32|msvcrt|ws2_32|advapi32|user32|ntdll|ucrtbase|api-ms-win-.*)\.dll$' \
  <<<"$imports" || true)
if [ -n "$foreign" ]; then
  echo "test-windows: $exe needs DLLs that Windows does not have: $foreign" >&2
  exit 1
fi

# Version information and manifest, as Explorer and deployment tools read them.
/usr/bin/python3 tests/windows/check_resources.py "$(cat build/windows/version.txt)" \
  "$exe=Halvora ZPL print agent" \
  "$PWD/build/windows/zpl_agent_setup.exe=Halvora ZPL print agent configuration"

if ! compgen -G "tests/blackbox/*.cpp" >/dev/null; then
  echo "test-windows: no black-box suite in tests/blackbox yet; nothing to run" >&2
  exit 1
fi
cmake --preset debug >/dev/null
cmake --build --preset debug --target blackbox_tests
suite="$PWD/build/debug/tests/blackbox_tests"
if [ ! -x "$suite" ]; then
  echo "test-windows: $suite was not built" >&2
  exit 1
fi

# Wine keeps no access lists and names the one account it runs as the owner
# of every file, so the product build takes no policy file there (the
# rule's own table is a unit test). The suite runs against a build for
# these tests only, in which that account counts as the Administrators;
# the product build's refusal is checked first.
cmake --preset windows-wine-tests >/dev/null
cmake --build --preset windows-wine-tests --target zpl_lan_print_server
standin_exe="$PWD/build/windows-wine-tests/zpl_lan_print_server.exe"

export WINEDEBUG=-all
# A prefix of its own (unless one is given): nobody else's Wine processes
# share its server, and the first start below creates it once.
export WINEPREFIX="${WINEPREFIX:-$PWD/build/windows/wineprefix}"
mkdir -p "$WINEPREFIX"

# The Wine server outlives each agent. Started by an agent, it would inherit
# that agent's standard error and write its exit notes there, and with the
# usual 3-second persistence it ends (and restarts) between tests. So one
# server runs for the whole suite, its output elsewhere; it ends by itself
# 30 s after the last Wine process.
# Without -f the server detaches at once; when one already runs for this
# prefix, this one exits and that one serves.
wineserver -p30 >/dev/null 2>&1 || true

# The first start of Wine creates the prefix, which takes far longer than
# any test allows an agent to start; do it once, here.
if ! timeout 300 wine cmd /c exit >/dev/null 2>&1; then
  echo "test-windows: wine does not start (prefix $WINEPREFIX)" >&2
  exit 1
fi

ZPL_AGENT="$exe" ZPL_AGENT_LAUNCHER=wine "$suite" --gtest_filter='Lock.UnderWineTheProductTakesNoPolicy'
ZPL_AGENT="$standin_exe" ZPL_AGENT_LAUNCHER=wine ZPL_WINE_STANDIN=1 "$suite" "$@"
