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
need_debs cmake g++ libgtest-dev g++-mingw-w64-x86-64-posix wine wine64 python3-pefile \
  cups cups-daemon cups-client

cmake --preset windows >/dev/null
cmake --build --preset windows
exe="$PWD/build/windows/zpl_lan_print_server.exe"

# One self-contained file: nothing beside it may be needed (libstdc++,
# libgcc or winpthread DLLs would be, without the static link).
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
foreign=$(grep -viE '^((kernel32|msvcrt|ws2_32|advapi32|user32|ntdll|ucrtbase|api-ms-win-.*)\.dll|winspool\.drv)$' \
  <<<"$imports" || true)
if [ -n "$foreign" ]; then
  echo "test-windows: $exe needs DLLs that Windows does not have: $foreign" >&2
  exit 1
fi

# Version information and manifest, as Explorer and deployment tools read them.
/usr/bin/python3 tests/windows/check_resources.py "$(cat build/windows/version.txt)" \
  "$exe=Halvora ZPL print agent" \
  "$PWD/build/windows/zpl_agent_setup.exe=Halvora ZPL print agent configuration"
# The events' message table, as Event Viewer reads it, against the
# administrators' table of events.
/usr/bin/python3 tests/windows/check_messages.py "$exe" docs/administrators.md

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

# The suite runs against the windows-wine-tests build, in which Wine's one
# account counts as the Administrators (scripts/lib/wine.sh says why); the
# product build's refusal is checked first.
source scripts/lib/wine.sh
wine_stand_in_agent
standin_exe=$ZPL_AGENT_EXE

export WINEDEBUG=-all
# A prefix of its own (unless one is given), served by one Wine server for
# the whole suite (scripts/lib/wine.sh): no start of an agent ever starts a
# server or boots a session, nor meets one that is ending.
export WINEPREFIX="${WINEPREFIX:-$PWD/build/windows/wineprefix}"
trap wine_server_end EXIT
wine_server_start

status=0
ZPL_AGENT="$exe" ZPL_AGENT_LAUNCHER=wine "$suite" --gtest_filter='Lock.UnderWineTheProductTakesNoPolicy' ||
  status=$?
ZPL_AGENT="$standin_exe" ZPL_AGENT_LAUNCHER=wine ZPL_WINE_STANDIN=1 "$suite" "$@" || status=$?
if ! wine_server_running; then
  echo "test-windows: the Wine server of $WINEPREFIX ended during the suite" >&2
  status=1
fi
exit "$status"
