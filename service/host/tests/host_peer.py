#!/usr/bin/env python3
"""A loopback HTTP(S) peer for the service host's tests.

    host_peer.py RECORD [--tls CERT KEY] ANSWER...

Listens on 127.0.0.1 (a free port, printed on the first line of stdout),
answers the requests in turn with the ANSWERs ("STATUS BODY", the body may be
empty) and appends each request's head to RECORD, one request a block ending
in a line "--". The last answer repeats."""
import http.server
import socketserver
import ssl
import sys

record = sys.argv[1]
args = sys.argv[2:]
tls = None
if args and args[0] == "--tls":
    tls = (args[1], args[2])
    args = args[3:]
answers = [a.split(" ", 1) for a in args]
count = [0]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, with_body):
        parts = answers[min(count[0], len(answers) - 1)] + [""]
        status, body = parts[0], parts[1]
        count[0] += 1
        with open(record, "a") as f:
            f.write(self.requestline + "\n" + str(self.headers) + "--\n")
        data = body.encode().replace(b"\\n", b"\n")
        self.send_response(int(status))
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        if with_body:
            self.wfile.write(data)

    def do_GET(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)

    def log_message(self, *a):
        pass


class Server(socketserver.TCPServer):
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
if tls:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(tls[0], tls[1])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
