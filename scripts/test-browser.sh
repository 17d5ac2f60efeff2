#!/usr/bin/env bash
# Tests of the page-side module (web/zpl-agent.js) and the example page:
# in Node, and in headless Chromium and Firefox (Debian's chromium and
# firefox-esr, driven by puppeteer-core), against the real agent binary and a
# fake printer; and the module's TypeScript declarations against its
# JavaScript (typescript's tsc), the packed package in a strict TypeScript
# consumer, and the plain-script build. Installs what the machine lacks: Debian
# packages with apt-get (as root), the npm dependencies of tests/browser with
# npm ci (from the lock file). Ends with one line per engine:
# "firefox: N passed, N failed, N skipped".
#
#   ZPL_AGENT=path/to/zpl_lan_print_server   test that binary (default: build the release preset)
#   --screenshot                             write the example page's screenshot to docs/
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/usage.sh
usage "usage: bash scripts/test-browser.sh [--screenshot]" "$@"
case "${1:-}" in --screenshot | "") ;; *) refuse "$1" ;; esac
(($# <= 1)) || refuse "$2"

source scripts/lib/need.sh
# cups, cups-daemon, cups-client: the private CUPS daemon of the installed
# printers' tests and of the kit held to the agent (installed.test.js,
# kit-agent.test.js).
need_debs chromium firefox-esr openssl cups cups-daemon cups-client node:nodejs npm:npm
[ -n "${ZPL_AGENT:-}" ] || need_debs cmake g++

if [ -n "${ZPL_AGENT:-}" ]; then
  ZPL_AGENT="$(realpath "$ZPL_AGENT")"
  export ZPL_AGENT
else
  cmake --preset release >/dev/null
  cmake --build --preset release --target zpl_lan_print_server
  export ZPL_AGENT="$PWD/build/release/zpl_lan_print_server"
fi

if [ "${1:-}" = --screenshot ]; then
  export ZPL_SCREENSHOT="$PWD/docs/example-page.png"
fi

# puppeteer-core never downloads a browser; the tests use /usr/bin/chromium
# and /usr/bin/firefox-esr.
need_npm tests/browser
# The plain-script build, as npm pack makes it (web's pinned esbuild).
need_npm web
(cd web && node prepack.js)
cd tests/browser

# One file at a time, and in each file one engine after the other: each
# suite starts its own browser, and two cores are shared.
# (Debian's own Node 18 has no --test-concurrency; it runs files one by one
# on two cores anyway.)
concurrency=()
if node --test-concurrency=1 -e 0 2>/dev/null; then concurrency=(--test-concurrency=1); fi
# engine-summary.js writes one FAILED: line per failure and the closing lines
# that scripts/phases.sh counts; the whole TAP record, every test with every
# failure's diagnostics, goes to build/logs/browser.tap (in the phase's log
# it would count every test twice).
tap="$OLDPWD/build/logs/browser.tap"
mkdir -p "${tap%/*}"
reporters=(--test-reporter=tap --test-reporter-destination="$tap"
  --test-reporter=./engine-summary.js --test-reporter-destination=stdout)
# A hard limit, so that a hung browser or a leaked listener cannot hold CI
# (a full run takes about 4 minutes on two free cores).
timeout 900 node --test "${concurrency[@]}" "${reporters[@]}" \
  module.test.js messages.test.js graphics.test.js types.test.js consumer.test.js browser.test.js global.test.js lna.test.js example.test.js picture.test.js policy.test.js \
  installed.test.js kit-agent.test.js
