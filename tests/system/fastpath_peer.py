#!/usr/bin/env python3
"""Both ends of the fast-path check.

server ADDR PORT: answers each line "GET n" with n bytes.
client SERVER PORT LOCALPORT ZT_FASTPATH STATUSFILE REGISTER-ARGS...:
  registers the connection, fetches data through the fast path alone, then
  removes and clears the registration and checks that the frames went to the
  queue again (where the pass-through program drops them), re-registering
  each time so the connection recovers.
"""
import hashlib
import socket
import subprocess
import sys
import threading
import time


def pattern(n):
    block = hashlib.sha256(b"zeltrane").digest() * 64
    return (block * (n // len(block) + 1))[:n]


def serve(conn):
    with conn:
        f = conn.makefile("rb")
        for line in f:
            n = int(line.split()[1])
            conn.sendall(pattern(n))


def server(addr, port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((addr, port))
    s.listen()
    while True:
        c, _ = s.accept()
        threading.Thread(target=serve, args=(c,), daemon=True).start()


def dropped(status):
    with open(status) as f:
        return int(f.read().split("dropped=")[1].split()[0])


def fetch(sock, n, timeout):
    sock.settimeout(timeout)
    sock.sendall(b"GET %d\n" % n)
    got = b""
    try:
        while len(got) < n:
            chunk = sock.recv(65536)
            if not chunk:
                break
            got += chunk
    except socket.timeout:
        pass
    return got


def ctl(tool, *args):
    subprocess.run([tool, *args], check=True, stdout=subprocess.DEVNULL)


def client(server_addr, port, lport, tool, status, reg):
    ctl(tool, "register", *reg)
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", lport))
    s.settimeout(5)
    s.connect((server_addr, port))
    before = dropped(status)
    got = fetch(s, 3_000_000, 20)
    if got != pattern(3_000_000):
        sys.exit("fast path transfer incomplete: %d bytes" % len(got))
    time.sleep(0.3)
    if dropped(status) != before:
        sys.exit("frames of the registered connection reached the queue")
    k1 = [a for a in reg if a.startswith("k1=")]
    for undo in (["remove", *k1], ["clear"]):
        before = dropped(status)
        ctl(tool, *undo)
        got = fetch(s, 1000, 1.5)
        if got:
            sys.exit("%s: data still flowed without a registration" % undo[0])
        if dropped(status) <= before:
            sys.exit("%s: the frames did not go to the queue" % undo[0])
        ctl(tool, "register", *reg)
        s.settimeout(15)
        rest = b""
        while len(rest) < 1000:
            chunk = s.recv(65536)
            if not chunk:
                break
            rest += chunk
        if rest != pattern(1000):
            sys.exit("%s: the connection did not recover after registering again" % undo[0])
    s.close()
    ctl(tool, "clear")
    print("fast path: transfer, remove and clear behave")


if __name__ == "__main__":
    if sys.argv[1] == "server":
        server(sys.argv[2], int(sys.argv[3]))
    else:
        client(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6], sys.argv[7:])
