#!/usr/bin/env bash
# Measures the release build of the agent on loopback: requests per second
# and latency of GET /health, POST /print to a sink printer and POST /probe
# of it (wrk), and the agent's resident memory and threads before, after and
# while 1000 idle connections are open. Not part of CI; only 127.0.0.1 is
# ever a target. Installs wrk with apt-get when it is missing (run as root).
#
# ZPL_BENCH_DURATION (default 10s), ZPL_BENCH_THREADS (2),
# ZPL_BENCH_CONNECTIONS (32) and ZPL_BENCH_IDLE (1000) change the load.
set -euo pipefail
cd "$(dirname "$0")/.."

duration=${ZPL_BENCH_DURATION:-10s}
threads=${ZPL_BENCH_THREADS:-2}
connections=${ZPL_BENCH_CONNECTIONS:-32}
idle=${ZPL_BENCH_IDLE:-1000}

if ! command -v wrk >/dev/null; then
  echo "Installing: wrk"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq wrk >/dev/null
fi

cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
agent_binary=build/release/zpl_lan_print_server

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror \
  bench/bench_tool.cpp -o "$work/bench_tool"
tool=$work/bench_tool

# Waits up to $2 seconds for a file to have a first line matching $3.
wait_for_line() {
  local file=$1 seconds=$2 pattern=$3 i
  for ((i = 0; i < seconds * 10; i++)); do
    if [ -s "$file" ] && head -n 1 "$file" | grep -q -- "$pattern"; then return 0; fi
    sleep 0.1
  done
  echo "bench: no '$pattern' in $file after ${seconds}s" >&2
  return 1
}

# The agent holds one descriptor and one thread per connection.
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt $((idle + 256)) ]; then
  ulimit -n $((idle + 256))
fi

mkdir -p "$work/ProgramData"
port=$("$tool" free-port)
ProgramData=$work/ProgramData ZPL_HOST=127.0.0.1 ZPL_PORT=$port \
  "$agent_binary" >"$work/agent.out" 2>"$work/agent.err" &
agent=$!
pids+=("$agent")
wait_for_line "$work/agent.out" 10 "listening on http://127.0.0.1:$port"

"$tool" sink 900 >"$work/sink.out" &
pids+=("$!")
wait_for_line "$work/sink.out" 10 '^[0-9]'
export ZPL_BENCH_SINK_PORT
ZPL_BENCH_SINK_PORT=$(head -n 1 "$work/sink.out")

status_field() { awk -v f="$1:" '$1 == f {print $2}' "/proc/$agent/status"; }
rss_kb() { status_field VmRSS; }
thread_count() { status_field Threads; }

summary=()
record() { summary+=("$(printf '%-34s %s' "$1" "$2")"); }

record "agent VmRSS at start" "$(rss_kb) kB, $(thread_count) threads"

# One bounded wrk run; keeps requests/s, latency and errors for the summary.
run_wrk() {
  local name=$1 output
  shift
  output=$work/wrk.txt
  echo
  echo "== $name"
  wrk -t"$threads" -c"$connections" -d"$duration" --latency "$@" | tee "$output"
  local rps latency p99 errors
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$output")
  latency=$(awk '$1 == "Latency" {print $2 " avg, " $3 " stdev, " $4 " max"; exit}' "$output")
  p99=$(awk '$1 == "99%" {print $2}' "$output")
  errors=$(grep -E 'Socket errors|Non-2xx' "$output" | sed 's/^ *//' | paste -sd ';' - || true)
  record "$name" "${rps} req/s; latency ${latency}, p99 ${p99}${errors:+; $errors}"
}

url=http://127.0.0.1:$port
run_wrk "GET /health" "$url/health"
run_wrk "POST /print (2 KB job to sink)" -s bench/print.lua "$url/print"
run_wrk "POST /probe (sink)" -s bench/probe.lua "$url/probe"

sleep 3  # the connection threads finish their drain of closed clients
record "agent VmRSS after the wrk runs" "$(rss_kb) kB, $(thread_count) threads"

echo
echo "== $idle idle connections"
"$tool" idle "$port" "$idle" 25 >"$work/idle.out" &
idle_pid=$!
pids+=("$idle_pid")
wait_for_line "$work/idle.out" 60 '^ready'
sleep 1
record "agent VmRSS, $idle idle connections" "$(rss_kb) kB, $(thread_count) threads"
kill "$idle_pid" 2>/dev/null || true
wait "$idle_pid" 2>/dev/null || true
sleep 3
record "agent VmRSS after they closed" "$(rss_kb) kB, $(thread_count) threads"

if [ -s "$work/agent.err" ]; then
  echo
  echo "== agent standard error (first lines)"
  head -n 20 "$work/agent.err"
fi

echo
echo "== summary (wrk -t$threads -c$connections -d$duration, $(nproc) cores)"
printf '%s\n' "${summary[@]}"
echo "(wrk counts each response that ends with the connection's close, having no"
echo " Content-Length, as a socket read error; 'Non-2xx' would count real failures.)"
