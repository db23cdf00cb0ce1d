#!/usr/bin/env python3
# The round-trip benchmark's TCP peers, in the lab of tests/system/ztsvc_lab.sh:
# the server echoes every byte it reads on 10.77.2.2:PORT; the client connects,
# then sends one byte and waits for its echo N times (Nagle off on both ends)
# and prints the median and the 90th percentile of those round trips in
# microseconds.
#   latency_peer.py server PORT | latency_peer.py client PORT N
import socket, statistics, sys, time
role, port = sys.argv[1], int(sys.argv[2])
if role == "server":
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("10.77.2.2", port))
    s.listen(16)
    while True:
        c, _ = s.accept()
        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        while True:
            b = c.recv(1)
            if not b:
                break
            c.sendall(b)
        c.close()
else:
    n = int(sys.argv[3])
    c = socket.create_connection(("10.77.2.2", port), timeout=5)
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    for _ in range(20):  # the connection's first frames (the relay's set-up) are not timed
        c.sendall(b"x")
        c.recv(1)
    times = []
    for _ in range(n):
        t0 = time.perf_counter_ns()
        c.sendall(b"x")
        if not c.recv(1):
            sys.exit("the server ended the connection")
        times.append((time.perf_counter_ns() - t0) / 1000.0)
    times.sort()
    print("%.0f %.0f" % (statistics.median(times), times[int(len(times) * 0.9)]))
