#!/usr/bin/env python3
"""A throw-away RFC 3161 time-stamp authority on 127.0.0.1, for the
signing test: each POSTed TimeStampReq is answered by `openssl ts -reply`
with the test's own TSA certificate and key (named in CONFIG).

    tsa.py CONFIG PORT_FILE [--fail-after N]

Writes the port it listens on to PORT_FILE. With --fail-after N, answers
only the first N requests and every later one with 500, as a time-stamp
service that goes away in the middle of a release.
"""
import http.server
import os
import subprocess
import sys
import tempfile

config, port_file = sys.argv[1], sys.argv[2]
fail_after = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[3] == "--fail-after" else None
answered = 0


class Authority(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global answered
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if fail_after is not None and answered >= fail_after:
            self.send_error(500, "time-stamp service unavailable")
            return
        with tempfile.NamedTemporaryFile() as request, tempfile.NamedTemporaryFile() as reply:
            request.write(query)
            request.flush()
            done = subprocess.run(["openssl", "ts", "-reply", "-config", config,
                                   "-queryfile", request.name, "-out", reply.name],
                                  capture_output=True)
            if done.returncode != 0:
                sys.stderr.write(done.stderr.decode(errors="replace"))
                self.send_error(500, "openssl ts failed")
                return
            body = reply.read()
        answered += 1
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server(http.server.HTTPServer):
    def handle_error(self, request, client_address):
        # osslsigncode hangs up on a 500 before reading its body.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


server = Server(("127.0.0.1", 0), Authority)
with open(port_file + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
# Renamed into place: a reader never sees half a port number.
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
