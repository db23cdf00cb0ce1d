#!/usr/bin/env python3
"""The server side of the SYN-flood test: on ADDRESS:HTTP_PORT it serves the
files of FOLDER over HTTP (a thread per connection), and on ADDRESS:HOLD_PORT
it accepts every connection and holds it open until its peer closes it, as a
server does that waits for a request and never gives up (so every connection
a gateway leaves open stays visible). Both listen with a large backlog.

    synflood_server.py ADDRESS HTTP_PORT HOLD_PORT FOLDER
"""
import functools
import http.server
import selectors
import socket
import sys
import threading


class Server(http.server.ThreadingHTTPServer):
    request_queue_size = 4096
    daemon_threads = True


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def hold(address, port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(4096)
    listener.setblocking(False)
    sel = selectors.DefaultSelector()
    sel.register(listener, selectors.EVENT_READ)
    while True:
        for key, _ in sel.select():
            if key.fileobj is listener:
                while True:
                    try:
                        conn, _ = listener.accept()
                    except (BlockingIOError, InterruptedError):
                        break
                    conn.setblocking(False)
                    sel.register(conn, selectors.EVENT_READ)
                continue
            conn = key.fileobj
            try:
                data = conn.recv(65536)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                data = b""
            if not data:
                sel.unregister(conn)
                conn.close()


def main():
    address, http_port, hold_port, folder = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    threading.Thread(target=hold, args=(address, hold_port), daemon=True).start()
    handler = functools.partial(Quiet, directory=folder)
    Server((address, http_port), handler).serve_forever()


if __name__ == "__main__":
    main()
