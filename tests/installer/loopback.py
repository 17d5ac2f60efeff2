#!/usr/bin/env python3
"""Loopback helpers for the installer test; 127.0.0.1 only.

  free-port                 prints a port that is free now (never 8787)
  printer PORTFILE DATAFILE fake printer: writes its port to PORTFILE, then
                            appends every byte it receives to DATAFILE
  hold PORT                 listens on PORT until killed (a taken port)
  get PORT PATH             prints the response (status line, headers, body)
  post PORT PATH BODY       the same for a POST with a JSON body
  origin PORT PATH ORIGIN   a GET with that Origin header, as a page sends it
  closed PORT               exit 0 when nothing accepts on PORT
"""
import socket
import sys

HOST = "127.0.0.1"


def host(port):
    """The Host header as a browser sends it for http://127.0.0.1:PORT: under
    a policy the agent serves no other."""
    return f"{HOST}:{port}"


def free_port():
    while True:
        with socket.socket() as s:
            s.bind((HOST, 0))
            port = s.getsockname()[1]
        if port != 8787:
            return port


def request(port, raw):
    with socket.create_connection((HOST, port), timeout=10) as s:
        s.sendall(raw)
        chunks = []
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
    sys.stdout.write(b"".join(chunks).decode("utf-8", "replace"))


def main(argv):
    command = argv[1]
    if command == "free-port":
        print(free_port())
    elif command == "printer":
        server = socket.socket()
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind((HOST, 0))
        server.listen(5)
        with open(argv[2], "w") as f:
            f.write(str(server.getsockname()[1]))
        while True:
            conn, _ = server.accept()
            with conn, open(argv[3], "ab") as out:
                while True:
                    data = conn.recv(65536)
                    if not data:
                        break
                    out.write(data)
                    out.flush()
    elif command == "hold":
        server = socket.socket()
        # The agent's closed connections linger in TIME_WAIT on this port.
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind((HOST, int(argv[2])))
        server.listen(1)
        while True:
            server.accept()[0].close()
    elif command == "get":
        request(int(argv[2]), f"GET {argv[3]} HTTP/1.0\r\nHost: {host(argv[2])}\r\n\r\n".encode())
    elif command == "origin":
        request(int(argv[2]),
                f"GET {argv[3]} HTTP/1.0\r\nHost: {host(argv[2])}\r\nOrigin: {argv[4]}\r\n\r\n"
                .encode())
    elif command == "post":
        body = argv[4].encode()
        head = (f"POST {argv[3]} HTTP/1.0\r\nHost: {host(argv[2])}\r\n"
                f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n")
        request(int(argv[2]), head.encode() + body)
    elif command == "closed":
        try:
            socket.create_connection((HOST, int(argv[2])), timeout=5).close()
        except OSError:
            return 0
        return 1
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
