#!/usr/bin/env python3
"""Peers of the relay benchmark (bench/relay_netem.sh).

  serve ADDR PORT SIZE [header] [cc=NAME]
                                  every connection gets SIZE bytes, then the
                                  close; with "header" it first reads the
                                  12-byte header a relay's accept side sends;
                                  cc= sets the sockets' algorithm
  control ADDR PORT NAME CIP LOW-HIGH
                                  the service's side of a control link: asks
                                  for the pair of NAME relaying to CIP, prints
                                  "ACCEPT CONNECT" and keeps the link alive
  fetch ADDR PORT [DEST:PORT]     one download to the end: prints bytes and
                                  seconds; with DEST it speaks to a relay's
                                  connect side (header, then status)
  rate ADDR PORT N [DEST:PORT]    N downloads one after another: prints
                                  connections per second
"""
import socket
import struct
import sys
import threading
import time


def serve(addr, port, size, header, cc):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if cc:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_CONGESTION, cc.encode())
    s.bind((addr, port))
    s.listen(128)
    chunk = b"x" * 65536

    def one(c):
        try:
            if header:
                got = b""
                while len(got) < 12:
                    part = c.recv(12 - len(got))
                    if not part:
                        return
                    got += part
            left = size
            while left > 0:
                n = c.send(chunk[: min(left, len(chunk))])
                left -= n
            c.shutdown(socket.SHUT_WR)
            while c.recv(4096):
                pass
        except OSError:
            pass
        finally:
            c.close()

    print("listening", flush=True)
    while True:
        c, _ = s.accept()
        threading.Thread(target=one, args=(c,), daemon=True).start()


def block(number, body=b""):
    return struct.pack("!II", number, len(body)) + body


def read_block(s):
    head = b""
    while len(head) < 8:
        part = s.recv(8 - len(head))
        if not part:
            raise SystemExit("control link closed")
        head += part
    number, size = struct.unpack("!II", head)
    body = b""
    while len(body) < size:
        body += s.recv(size - len(body))
    return number, body


def control(addr, port, name, cip, ports):
    s = socket.create_connection((addr, port), timeout=10)
    s.sendall(block(0))
    read_block(s)
    low, high = ports.split("-")
    request = ('<List PortRange="%s-%s" cIp="%s"><FlowPacing ccName="%s"/></List>' % (low, high, cip, name))
    s.sendall(block(1, request.encode()))
    _, body = read_block(s)
    text = body.decode()

    def attr(key):
        at = text.find(key + '="')
        return text[at + len(key) + 2 : text.find('"', at + len(key) + 2)] if at >= 0 else "-"

    print(attr("AcceptServerPort"), attr("ConnectServerPort"), flush=True)
    s.settimeout(None)
    while True:
        time.sleep(5)
        s.sendall(block(7))
        read_block(s)


def fetch_once(addr, port, dest):
    s = socket.create_connection((addr, port), timeout=60)
    if dest:
        ip, p = dest.split(":")
        s.sendall(b"\0" * 6 + socket.inet_aton(ip) + struct.pack("!H", int(p)))
        status = b""
        while len(status) < 4:
            part = s.recv(4 - len(status))
            if not part:
                raise SystemExit("the relay closed before its status")
            status += part
        if status != b"\0\0\0\0":
            raise SystemExit("the relay could not connect")
    total = 0
    while True:
        data = s.recv(262144)
        if not data:
            break
        total += len(data)
    s.close()
    return total


def main():
    mode = sys.argv[1]
    if mode == "serve":
        rest = sys.argv[5:]
        cc = next((a[3:] for a in rest if a.startswith("cc=")), None)
        serve(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), "header" in rest, cc)
    elif mode == "control":
        control(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6])
    elif mode == "fetch":
        start = time.monotonic()
        total = fetch_once(sys.argv[2], int(sys.argv[3]), sys.argv[4] if len(sys.argv) > 4 else None)
        print(total, "%.3f" % (time.monotonic() - start))
    elif mode == "rate":
        n = int(sys.argv[4])
        dest = sys.argv[5] if len(sys.argv) > 5 else None
        start = time.monotonic()
        for _ in range(n):
            fetch_once(sys.argv[2], int(sys.argv[3]), dest)
        print("%.1f" % (n / (time.monotonic() - start)))


if __name__ == "__main__":
    main()
