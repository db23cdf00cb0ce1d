"""A loopback peer for the TCP file tests. Prints its port, then serves each
connection by the first line it receives:
  slow N K MS  send N bytes in K pieces, MS milliseconds apart, then stay open
  stall N      send N bytes, then stay open without sending or reading
  close N      send N bytes, then close
  echo         send back everything until the client closes
  sink         read nothing and stay open
"""
import socket
import sys
import threading
import time


def pattern(n):
    return bytes((i * 7 + 3) & 0xFF for i in range(n))


def serve(conn):
    f = conn.makefile("rb")
    words = f.readline().split()
    cmd, args = words[0].decode(), [int(w) for w in words[1:]]
    try:
        if cmd == "slow":
            data = pattern(args[0])
            step = len(data) // args[1]
            for i in range(args[1]):
                conn.sendall(data[i * step:(i + 1) * step if i + 1 < args[1] else len(data)])
                time.sleep(args[2] / 1000.0)
            time.sleep(30)
        elif cmd == "stall":
            conn.sendall(pattern(args[0]))
            time.sleep(30)
        elif cmd == "close":
            conn.sendall(pattern(args[0]))
        elif cmd == "echo":
            while True:
                b = f.read1(65536)
                if not b:
                    break
                conn.sendall(b)
        elif cmd == "sink":
            time.sleep(30)
    except OSError:
        pass
    conn.close()


def main():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    print(s.getsockname()[1], flush=True)
    while True:
        conn, _ = s.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
