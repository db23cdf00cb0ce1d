#!/usr/bin/env python3
"""A download at a steady rate, for tests that watch it move on: fetches
http://ADDRESS:PORT/PATH over HTTP/1.0 into FILE, reading at most RATE bytes
a second on average and never more than one small read ahead of that rate.

A reader that takes large bursts and then pauses for as long as the burst is
worth at its rate (curl's --limit-rate reads up to some 10 MB at once) makes
no progress for seconds on a sound path; this one reads every few
milliseconds while the bytes are there. Its socket keeps a small fixed
receive buffer, so that what reached the client and what this reader took
stay close: a path that stops passing the stream on stops the file's growth
within a fraction of a second.

    paced_get.py ADDRESS PORT PATH FILE RATE

Exits 0 once the whole body (its Content-Length) is in FILE; 1 with the
reason on stderr when the answer is not 200, or the connection ends early.
"""
import socket
import sys
import time

CHUNK = 16384
RECEIVE_BUFFER = 262144


def main():
    address, port, path, out, rate = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER)
    s.connect((address, port))
    s.sendall(f"GET {path} HTTP/1.0\r\nHost: {address}\r\n\r\n".encode())
    head = b""
    while b"\r\n\r\n" not in head:
        data = s.recv(CHUNK)
        if not data:
            sys.exit(f"the connection ended before the answer's header: {head!r}")
        head += data
    header, body = head.split(b"\r\n\r\n", 1)
    lines = header.decode("latin-1").split("\r\n")
    if len(lines[0].split()) < 2 or lines[0].split()[1] != "200":
        sys.exit(f"the answer is {lines[0]!r}")
    length = None
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    if length is None:
        sys.exit("the answer has no Content-Length")
    got = len(body)
    start = time.monotonic()
    with open(out, "wb", buffering=0) as f:
        f.write(body)
        while got < length:
            # the bytes read so far are due at the rate: wait for that
            # moment only when ahead of it
            due = start + got / rate
            now = time.monotonic()
            if due > now:
                time.sleep(due - now)
            data = s.recv(CHUNK)
            if not data:
                sys.exit(f"the connection ended at {got} bytes of {length}")
            f.write(data)
            got += len(data)
    s.close()


if __name__ == "__main__":
    main()
