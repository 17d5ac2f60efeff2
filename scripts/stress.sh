#!/usr/bin/env bash
# Stress run of the agent on loopback (bench/stress/): mixed load
# from 64 clients with every answer checked and every job counted, idle
# connections, a soak with resident memory, threads and descriptors
# sampled, and printer faults. Prints one table; exits non-zero on any wrong
# answer, lost or doubled job, or growth. Only 127.0.0.1 is ever a target.
#
#   bash scripts/stress.sh            the long run (about 3 minutes)
#   bash scripts/stress.sh --short    a few thousand requests, under a minute (CI)
#
# ZPL_AGENT names the agent to stress (default: the release preset, built
# here).
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/usage.sh
usage "usage: bash scripts/stress.sh [--short]" "$@"
mode=()
case "${1:-}" in
  --short) mode=(--short) ;;
  "") ;;
  *) refuse "$1" ;;
esac
(($# <= 1)) || refuse "$2"

# The tool is built optimised, whatever agent it stresses.
cmake --preset release >/dev/null
if [ -n "${ZPL_AGENT:-}" ]; then
  cmake --build --preset release --target stress_tool >/dev/null
  agent=$ZPL_AGENT
else
  cmake --build --preset release --target zpl_lan_print_server stress_tool >/dev/null
  agent=build/release/zpl_lan_print_server
fi

# One descriptor per idle connection, in the tool and in the agent.
if [ "$(ulimit -Hn)" = unlimited ] || [ "$(ulimit -Hn)" -ge 8192 ]; then ulimit -n 8192; fi

build/release/bench/stress_tool "$agent" "${mode[@]}"
