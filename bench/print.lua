-- wrk script: POST /print with a job of about 2 KB for the sink printer at
-- 127.0.0.1:$ZPL_BENCH_SINK_PORT.
local port = assert(tonumber(os.getenv("ZPL_BENCH_SINK_PORT")), "ZPL_BENCH_SINK_PORT not set")

local lines = {"^XA"}
local size = 3
local n = 0
while size < 2000 do
  n = n + 1
  local line = string.format("^FO50,%d^A0N,30,30^FDBench label line %03d^FS", 40 * n, n)
  lines[#lines + 1] = line
  size = size + #line
end
lines[#lines + 1] = "^XZ"
local zpl = table.concat(lines)

wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = string.format('{"ip": "127.0.0.1", "port": %d, "zpl": "%s"}', port, zpl)
