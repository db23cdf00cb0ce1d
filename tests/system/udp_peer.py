#!/usr/bin/env python3
"""Both ends of the UDP checks of ztsvc_udp_test.sh.

server ADDR PORT LOGFILE: answers every datagram with its own bytes and
  appends the source port it came from to LOGFILE, one a line.
once SERVER PORT: one datagram from a new socket, no retry; exit 0 when
  the answer comes within a second.
ports SERVER PORT N: N queries, each from a socket of its own (a port
  the kernel picks at random), each waiting up to a second for its answer;
  exit 0 when all were answered.
refused SERVER PORT: a connected socket sends one datagram to a closed
  port; exit 0 when its receive fails with ECONNREFUSED within a second.
"""
import errno
import socket
import sys
import time


def serve(addr, port, log):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((addr, port))
    with open(log, "a", buffering=1) as out:
        while True:
            data, peer = s.recvfrom(2048)
            out.write("%d\n" % peer[1])
            s.sendto(data, peer)


def query(server, port, text, s=None):
    own = s is None
    if own:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(1.0)
    try:
        s.sendto(text, (server, port))
        data, _ = s.recvfrom(2048)
        return data == text
    except socket.timeout:
        return False
    finally:
        if own:
            s.close()


def refused(server, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(1.0)
    s.connect((server, port))
    start = time.monotonic()
    s.send(b"anyone there?")
    try:
        s.recv(2048)
        print("an answer came from a closed port")
        return False
    except socket.timeout:
        print("no error within a second")
        return False
    except OSError as e:
        took = time.monotonic() - start
        print("%s after %.3f s" % (errno.errorcode.get(e.errno, e.errno), took))
        return e.errno == errno.ECONNREFUSED


def main():
    mode = sys.argv[1]
    if mode == "server":
        serve(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif mode == "once":
        ok = query(sys.argv[2], int(sys.argv[3]), b"the first datagram")
        print("answered" if ok else "no answer within a second")
        sys.exit(0 if ok else 1)
    elif mode == "ports":
        n = int(sys.argv[4])
        # all open at once, so that every query has a port of its own
        socks = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(n)]
        missed = sum(1 for i, s in enumerate(socks)
                     if not query(sys.argv[2], int(sys.argv[3]), b"query %d" % i, s))
        print("%d of %d unanswered" % (missed, n))
        sys.exit(0 if missed == 0 else 1)
    elif mode == "refused":
        sys.exit(0 if refused(sys.argv[2], int(sys.argv[3])) else 1)
    sys.exit(2)


if __name__ == "__main__":
    main()
