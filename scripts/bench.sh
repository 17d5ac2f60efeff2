#!/usr/bin/env bash
# Measures the release build of the agent on loopback beside nginx, in one
# run, and prints the ratios (the machines are noisy and shared: absolute
# times do not carry over, ratios measured side by side do):
#   - start to the first answer, and the resident memory when idle;
#   - a large job (37,000 lines "^FDLabel é\n": 444,000 bytes of ZPL in a
#     481,045-byte body) and a 1 KB job posted to a
#     local sink printer one at a time: median and p99 at the client;
#   - POST /probe and POST /status of that sink printer (which answers both
#     status questions at once), one at a time, and their ratio: at the
#     client, which includes the printer's own turnaround, and in the
#     agent's CPU time per request (utime + stime over a longer series);
#   - POST /status of a second sink that answers only the host status, as
#     a printer that knows only "~HS" does, and keeps the connection open:
#     the agent's quiet after the usable answer is the whole of its time;
#   - POST /print/confirm (the build under test only) against label
#     printers with a print engine: the time from the last label printed
#     to the answer, median and p99, and the agent's CPU time per question
#     while it follows 16 jobs at once (bench_tool confirm);
#   - the agent's peak resident memory during one large job, above its
#     level just before it (VmHWM after writing 5 to clear_refs);
#   - GET /health one request at a time and with wrk at 32 connections,
#     against nginx serving a static file of the same body with
#     "Connection: close" from one worker;
#   - the same beside the design's floor (../shared/bench/floor.c, or
#     ZPL_BENCH_FLOOR: a thread per connection, the request read to its
#     blank line, the per-request lookups, one fixed answer), also with wrk
#     at one connection sending "Connection: close"; skipped when the file
#     is not there.
# The series alternate between the agent and nginx for ZPL_BENCH_ROUNDS
# rounds; each figure is the median over the rounds. Not part of CI; only
# 127.0.0.1 is ever a target, and everything it starts it stops. Installs
# wrk and nginx-light with apt-get when they are missing (run as root).
#
# ZPL_BENCH_ROUNDS (default 3), ZPL_BENCH_REQUESTS (serial requests per
# round, 300), ZPL_BENCH_BIG (large jobs per round, 15) and
# ZPL_BENCH_DURATION (each wrk run, 3s) change the load;
# ZPL_BENCH_HOST_ONLY (requests per round to the second sink, 10; each
# takes about half a second); ZPL_BENCH_CONFIRMS (confirms per round whose
# time after the label is measured, 20; each takes about a second).
# ZPL_BENCH_BASELINE=PATH puts another build of the agent (an older one,
# say) through the same series in the same rounds, as "baseline".
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/usage.sh
no_arguments "usage: bash scripts/bench.sh" "$@"

rounds=${ZPL_BENCH_ROUNDS:-3}
requests=${ZPL_BENCH_REQUESTS:-300}
big=${ZPL_BENCH_BIG:-15}
duration=${ZPL_BENCH_DURATION:-3s}
host_only=${ZPL_BENCH_HOST_ONLY:-10}
confirms=${ZPL_BENCH_CONFIRMS:-20}

source scripts/lib/need.sh
need_debs wrk nginx-light cups cups-daemon cups-client
# The floor sits in shared/ beside the repository (beside the main work
# tree when this is another work tree of it).
floor_source=${ZPL_BENCH_FLOOR:-../shared/bench/floor.c}
if [ -z "${ZPL_BENCH_FLOOR:-}" ] && [ ! -f "$floor_source" ]; then
  floor_source="$(git rev-parse --path-format=absolute --git-common-dir 2>/dev/null)/../../shared/bench/floor.c"
fi

cmake --preset release >/dev/null
cmake --build --preset release --target zpl_lan_print_server bench_tool >/dev/null
agent_binary=$PWD/build/release/zpl_lan_print_server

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

tool=$PWD/build/release/bench/bench_tool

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

# ---- the sink printer and the agent ----------------------------------------

"$tool" sink 3600 >"$work/sink.out" &
pids+=("$!")
wait_for_line "$work/sink.out" 10 '^[0-9]'
sink_port=$(head -n 1 "$work/sink.out")
"$tool" sink 3600 host-only >"$work/host_sink.out" &
pids+=("$!")
wait_for_line "$work/host_sink.out" 10 '^[0-9]'
host_sink_port=$(head -n 1 "$work/host_sink.out")

# ---- a private CUPS daemon with one raw queue to the sink -------------------
# Its configuration, socket and spool under $work: never the machine's own.
cups=$work/cups
mkdir -p "$cups"/{run,spool,cache,state,tmp,log}
cat >"$cups/cupsd.conf" <<EOF
Listen $cups/run/cups.sock
Browsing Off
WebInterface No
LogLevel warn
MaxJobs 0
PreserveJobHistory No
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
EOF
cat >"$cups/cups-files.conf" <<EOF
ServerRoot $cups
RequestRoot $cups/spool
CacheDir $cups/cache
StateDir $cups/state
TempDir $cups/tmp
AccessLog $cups/log/access_log
ErrorLog $cups/log/error_log
PageLog $cups/log/page_log
ServerBin /usr/lib/cups
DataDir /usr/share/cups
EOF
/usr/sbin/cupsd -f -c "$cups/cupsd.conf" -s "$cups/cups-files.conf" >"$cups/log/out" 2>&1 &
pids+=("$!")
export CUPS_SERVER=$cups/run/cups.sock
for ((i = 0; i < 100; i++)); do [ -S "$CUPS_SERVER" ] && break; sleep 0.1; done
lpadmin -p BenchLabels -E -v "socket://127.0.0.1:$sink_port" -m raw 2>/dev/null

mkdir -p "$work/ProgramData"
declare -A agent_pid=() agent_port=() first_answer_ms=() idle_rss_kb=()
status_kb() { awk -v f="$2:" '$1 == f {print $2}' "/proc/$1/status"; }

# Starts an agent build under a name; its own port, the same empty ProgramData.
start_agent() {  # name binary
  local port pid ms
  port=$("$tool" free-port)
  ProgramData=$work/ProgramData ZPL_HOST=127.0.0.1 ZPL_PORT=$port \
    "$tool" launch "$port" "$2" >"$work/$1.launch" 2>"$work/$1.err"
  read -r _ pid _ ms <"$work/$1.launch"
  pids+=("$pid")
  agent_pid[$1]=$pid
  agent_port[$1]=$port
  first_answer_ms[$1]=$ms
  idle_rss_kb[$1]=$(status_kb "$pid" VmRSS)
}
agents=(agent)
start_agent agent "$agent_binary"
if [ -n "${ZPL_BENCH_BASELINE:-}" ]; then
  agents+=(baseline)
  start_agent baseline "$(realpath "$ZPL_BENCH_BASELINE")"
fi
main_port=${agent_port[agent]}

# ---- nginx beside it --------------------------------------------------------

# The static file holds exactly the agent's /health body.
exec 3<>"/dev/tcp/127.0.0.1/$main_port"
printf 'GET /health HTTP/1.0\r\n\r\n' >&3
health_answer=$(cat <&3)
exec 3<&-
mkdir -p "$work/nginx/www" "$work/nginx/logs"
chmod 755 "$work" "$work/nginx" "$work/nginx/www"  # nginx's worker drops root
printf '%s' "${health_answer#*$'\r\n\r\n'}" >"$work/nginx/www/health"
nginx_port=$("$tool" free-port)
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_timeout 0;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/www;
    location = /health { default_type application/json; }
  }
}
EOF
"$tool" launch "$nginx_port" /usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" \
  >"$work/nginx/launch.out" 2>"$work/nginx/logs/start.log"
read -r _ nginx _ nginx_first_answer_ms <"$work/nginx/launch.out"
pids+=("$nginx")

# ---- the floor beside it ------------------------------------------------------

floor_port=""
if [ -f "$floor_source" ]; then
  cc -O2 -pthread "$floor_source" -o "$work/floor"
  floor_port=$("$tool" free-port)
  FLOOR_PORT=$floor_port LOOKUPS=1 ProgramData=$work/ProgramData \
    "$tool" launch "$floor_port" "$work/floor" >"$work/floor.launch" 2>"$work/floor.err"
  read -r _ floor_pid _ _ <"$work/floor.launch"
  pids+=("$floor_pid")
else
  echo "bench: no floor at $floor_source; its rows are left out" >&2
fi

# ---- the jobs ---------------------------------------------------------------

job_body() {  # $1: the zpl text, already escaped for JSON
  printf '{"ip": "127.0.0.1", "port": %s, "zpl": "%s"}' "$sink_port" "$1"
}
job_body "$(printf '%.0s^FDLabel \xc3\xa9\\n' $(seq 37000))" >"$work/big.json"
job_body "^XA$(printf '%.0s^FO50,50^A0N,30,30^FDLabel \xc3\xa9^FS\\n' $(seq 28))^XZ" >"$work/small.json"
printf '{"ip": "127.0.0.1", "port": %s}' "$sink_port" >"$work/target.json"
printf '{"ip": "127.0.0.1", "port": %s}' "$host_sink_port" >"$work/host_target.json"
# The same large job for the installed printer: the same bytes of ZPL.
sed 's/^{"ip": "127.0.0.1", "port": [0-9]*,/{"printer": "BenchLabels",/' "$work/big.json" \
  >"$work/big_installed.json"
big_installed_bytes=$(stat -c %s "$work/big_installed.json")
big_bytes=$(stat -c %s "$work/big.json")
small_bytes=$(stat -c %s "$work/small.json")

# ---- the rounds -------------------------------------------------------------

declare -A results=()
add() { results[$1]+="$2 "; }

# "count N median_ms M p99_ms P rps R failed F" -> the named field
field() { awk -v f="$2" '{for (i = 1; i < NF; i++) if ($i == f) print $(i + 1)}' <<<"$1"; }

serial() {  # name port path body count
  local out
  out=$("$tool" serial "$2" "$3" "$4" "$5")
  [ "$(field "$out" failed)" = 0 ] || echo "bench: $1: $out" >&2
  add "$1.median" "$(field "$out" median_ms)"
  add "$1.p99" "$(field "$out" p99_ms)"
  add "$1.rps" "$(field "$out" rps)"
}

# The agent's own CPU time per request, in microseconds: utime + stime of
# the whole process (ended connection threads included) over a series ten
# times the usual length, so that the clock ticks resolve it.
clock_ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
cpu_series() {  # name pid port path
  local before count=$((requests * 10)) out
  before=$(cpu_ticks "$2")
  out=$("$tool" serial "$3" "$4" "$work/target.json" "$count")
  [ "$(field "$out" failed)" = 0 ] || echo "bench: $1: $out" >&2
  add "$1" "$(awk -v t=$(($(cpu_ticks "$2") - before)) -v hz="$clock_ticks" -v n="$count" \
    'BEGIN {printf "%.1f", t * 1e6 / hz / n}')"
}

wrk32() {  # name url
  local out
  out=$(wrk -t2 -c32 -d"$duration" "$2")
  add "$1.rps" "$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
}
# One connection that sends "Connection: close": wrk opens a new one for
# each request.
wrk1() {  # name url
  local out
  out=$(wrk -t1 -c1 -d"$duration" -H 'Connection: close' "$2")
  add "$1.rps" "$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
}

for ((round = 1; round <= rounds; round++)); do
  echo "round $round of $rounds"
  serial nginx_health "$nginx_port" /health - "$requests"
  if [ -n "$floor_port" ]; then
    serial floor_health "$floor_port" /health - "$requests"
    wrk1 floor_health1 "http://127.0.0.1:$floor_port/health"
    for a in "${agents[@]}"; do wrk1 "$a.health1" "http://127.0.0.1:${agent_port[$a]}/health"; done
  fi
  for a in "${agents[@]}"; do
    port=${agent_port[$a]}
    pid=${agent_pid[$a]}
    serial "$a.health" "$port" /health - "$requests"
    serial "$a.small_job" "$port" /print "$work/small.json" "$requests"
    serial "$a.probe" "$port" /probe "$work/target.json" "$requests"
    serial "$a.status" "$port" /status "$work/target.json" "$requests"
    serial "$a.status_host_only" "$port" /status "$work/host_target.json" "$host_only"
    cpu_series "$a.probe_cpu" "$pid" "$port" /probe
    cpu_series "$a.status_cpu" "$pid" "$port" /status

    before=$(status_kb "$pid" VmRSS)
    echo 5 >"/proc/$pid/clear_refs"
    serial "$a.big_job_peak" "$port" /print "$work/big.json" 1
    add "$a.big_peak_kb" $(($(status_kb "$pid" VmHWM) - before))
    serial "$a.big_job" "$port" /print "$work/big.json" "$big"
    # The installed printers' routes: the build under test only (an older
    # one has none).
    if [ "$a" = agent ]; then
      serial "$a.printers" "$port" /printers - "$requests"
      serial "$a.big_installed" "$port" /printers/print "$work/big_installed.json" "$big"
      out=$("$tool" confirm "$port" "$pid" "$confirms")
      [ "$(field "$out" failed)" = 0 ] || echo "bench: confirm: $out" >&2
      add "$a.confirm_median" "$(field "$out" after_label_median_ms)"
      add "$a.confirm_p99" "$(field "$out" after_label_p99_ms)"
      add "$a.confirm_cpu" "$(field "$out" cpu_per_question_us)"
    fi
  done

  wrk32 nginx_health32 "http://127.0.0.1:$nginx_port/health"
  [ -z "$floor_port" ] || wrk32 floor_health32 "http://127.0.0.1:$floor_port/health"
  for a in "${agents[@]}"; do
    wrk32 "$a.health32" "http://127.0.0.1:${agent_port[$a]}/health"
  done
done

sleep 3  # the connection threads finish their drain of closed clients
declare -A after_rss_kb=()
for a in "${agents[@]}"; do after_rss_kb[$a]=$(status_kb "${agent_pid[$a]}" VmRSS); done

median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
max() { tr ' ' '\n' | grep . | sort -g | tail -n 1; }
m() { median <<<"${results[$1]}"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

echo
echo "== agent beside nginx ($(nproc) cores, $rounds rounds, medians over the rounds)"
# "x nginx": requests per second against nginx's; "by median": nginx's
# median time over this one, which the tail of a busy machine moves less.
printf '%-44s %10s %10s %10s %8s %10s\n' "" "median ms" "p99 ms" "req/s" "x nginx" "by median"
row() {  # label name [nginx name [median p99]]
  local rps=$(m "$2.rps") r="" rm=""
  if [ -n "${3:-}" ]; then
    r=$(ratio "$rps" "$(m "$3.rps")")
    [ -z "${4:-}" ] && rm=$(ratio "$(m "$3.median")" "$(m "$2.median")")
  fi
  printf '%-44s %10s %10s %10s %8s %10s\n' "$1" "${4:-$(m "$2.median")}" "${5:-$(m "$2.p99")}" \
    "$rps" "$r" "$rm"
}
row "nginx GET /health, 1 connection" nginx_health
for a in "${agents[@]}"; do
  row "$a GET /health, 1 connection" "$a.health" nginx_health
  row "$a POST /print $small_bytes B, 1 connection" "$a.small_job" nginx_health
  row "$a POST /print $big_bytes B, 1 connection" "$a.big_job" nginx_health
  if [ "$a" = agent ]; then
    row "$a POST /printers/print $big_installed_bytes B (CUPS)" "$a.big_installed" nginx_health
    row "$a GET /printers (CUPS, 1 queue), 1 connection" "$a.printers" nginx_health
  fi
  row "$a POST /probe, 1 connection" "$a.probe" nginx_health
  row "$a POST /status, 1 connection" "$a.status" nginx_health
  row "$a POST /status, ~HS-only printer" "$a.status_host_only"
done
row "nginx GET /health, 32 connections (wrk)" nginx_health32 "" - -
for a in "${agents[@]}"; do
  row "$a GET /health, 32 connections (wrk)" "$a.health32" nginx_health32 - -
done
if [ -n "$floor_port" ]; then
  echo
  echo "== GET /health beside the floor ($floor_source); \"x floor\": requests per second against its"
  printf '%-44s %10s %10s %10s %8s %10s\n' "" "median ms" "p99 ms" "req/s" "x floor" "by median"
  row "floor GET /health, 1 connection" floor_health
  for a in "${agents[@]}"; do row "$a GET /health, 1 connection" "$a.health" floor_health; done
  row "floor, 1 connection (wrk, Connection: close)" floor_health1 "" - -
  for a in "${agents[@]}"; do
    row "$a, 1 connection (wrk, Connection: close)" "$a.health1" floor_health1 - -
  done
  row "floor GET /health, 32 connections (wrk)" floor_health32 "" - -
  for a in "${agents[@]}"; do
    row "$a GET /health, 32 connections (wrk)" "$a.health32" floor_health32 - -
  done
fi
echo
echo "start to first answer: nginx ${nginx_first_answer_ms} ms"
for a in "${agents[@]}"; do
  peak_kb=$(max <<<"${results[$a.big_peak_kb]}")
  echo "$a: start to first answer ${first_answer_ms[$a]} ms;" \
    "VmRSS ${idle_rss_kb[$a]} kB idle after start, ${after_rss_kb[$a]} kB idle after the rounds"
  echo "$a: peak VmRSS during one $big_bytes B job, above the level before it:" \
    "${peak_kb} kB ($(ratio $((peak_kb * 1024)) "$big_bytes")x the body; largest of $rounds)"
done
for a in "${agents[@]}"; do
  echo "$a: POST /status over POST /probe, median time: $(ratio "$(m "$a.status.median")" \
    "$(m "$a.probe.median")")x, p99: $(ratio "$(m "$a.status.p99")" "$(m "$a.probe.p99")")x;" \
    "the agent's CPU time per request: $(m "$a.status_cpu") us over $(m "$a.probe_cpu") us," \
    "$(ratio "$(m "$a.status_cpu")" "$(m "$a.probe_cpu")")x"
done
echo "agent: POST /print/confirm, from the last label printed to the answer:" \
  "median $(m agent.confirm_median) ms, p99 $(m agent.confirm_p99) ms" \
  "(the questions come every 300 ms); the agent's CPU time per question while it follows" \
  "16 jobs: $(m agent.confirm_cpu) us"
for a in "${agents[@]}"; do
  if [ -s "$work/$a.err" ]; then
    echo
    echo "== $a standard error (first lines)"
    head -n 20 "$work/$a.err"
  fi
done
