#!/usr/bin/env python3
# The idle benchmarks' peers, in the lab of tests/system/ztsvc_lab.sh: the
# server accepts and keeps every connection on 10.77.2.2:PORT; the client
# opens N to it, writes "held N" to its status file once all are
# established, and keeps them until it is ended.
#   idle_peer.py server 0 STATUS PORT | idle_peer.py client N STATUS PORT
import resource, selectors, socket, sys, time
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
role, n, status, port = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
if role == "server":
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("10.77.2.2", port))
    s.listen(4096)
    open(status, "w").write("listening\n")
    held = []
    while True:
        c, _ = s.accept()
        held.append(c)
else:
    held, sel = [], selectors.DefaultSelector()
    for i in range(n):
        c = socket.socket()
        c.setblocking(False)
        c.connect_ex(("10.77.2.2", port))
        sel.register(c, selectors.EVENT_WRITE)
        held.append(c)
        if len(sel.get_map()) >= 200 or i == n - 1:
            end = time.time() + 30
            while sel.get_map() and time.time() < end:
                for key, _ in sel.select(1):
                    if key.fileobj.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                        sys.exit("a connection failed")
                    sel.unregister(key.fileobj)
            if sel.get_map():
                sys.exit("connections did not establish")
    open(status, "w").write("held %d\n" % n)
    while True:
        time.sleep(3600)
