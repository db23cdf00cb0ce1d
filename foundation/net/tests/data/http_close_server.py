"""A loopback HTTP/1.0 server whose responses carry no Content-Length: the
body ends when the connection closes. Prints its port, then serves /close
with the bytes given by ?n= (default 5000) in a fixed pattern, and /short
with a Content-Length of 1000 but only 10 body bytes before the close."""
import http.server
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        if self.path == "/short":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            return
        n = 5000
        if "?n=" in self.path:
            n = int(self.path.split("?n=")[1])
        body = bytes((i * 7 + 3) & 0xFF for i in range(n))
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    srv = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    print(srv.server_address[1], flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
