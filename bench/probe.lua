-- wrk script: POST /probe of the sink printer at 127.0.0.1:$ZPL_BENCH_SINK_PORT.
local port = assert(tonumber(os.getenv("ZPL_BENCH_SINK_PORT")), "ZPL_BENCH_SINK_PORT not set")

wrk.method = "POST"
wrk.headers["Content-Type"] = "text/plain"
wrk.body = string.format('{"ip": "127.0.0.1", "port": %d}', port)
