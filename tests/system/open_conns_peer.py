#!/usr/bin/env python3
"""Both ends of the open-connections test: many TCP connections held open.

    open_conns_peer.py server ADDRESS PORT... 
        accepts on every port and holds each connection open until its peer
        closes it; prints "listening" once all ports listen, then the count
        of connections it holds whenever a line arrives on its input.
    open_conns_peer.py client SERVER PORTS SOURCES STEP...
        connects from the source addresses (comma separated) in turn to the
        server's ports (comma separated), at most 32 handshakes in flight per
        source address, until it holds each STEP connections in turn; after
        each it prints "held N" (or "stuck N" when no connection completed
        for 20 s) and waits for a line on its input; after the last it
        closes every connection on the next line and prints "closed".

Both raise their own descriptor limit to the hard limit.
"""
import errno
import resource
import selectors
import socket
import sys
import time


def raise_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def server(address, ports):
    sel = selectors.DefaultSelector()
    for port in ports:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((address, port))
        s.listen(4096)
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ, "listen")
    sel.register(sys.stdin, selectors.EVENT_READ, "input")
    held = 0
    print("listening", flush=True)
    while True:
        for key, _ in sel.select():
            if key.data == "listen":
                while True:
                    try:
                        c, _ = key.fileobj.accept()
                    except (BlockingIOError, InterruptedError):
                        break
                    except OSError as e:
                        if e.errno in (errno.EMFILE, errno.ENFILE):
                            print("out of descriptors", file=sys.stderr, flush=True)
                            time.sleep(0.1)
                        break
                    c.setblocking(False)
                    sel.register(c, selectors.EVENT_READ, "conn")
                    held += 1
            elif key.data == "input":
                if not sys.stdin.readline():
                    return
                print(held, flush=True)
            else:
                try:
                    data = key.fileobj.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    sel.unregister(key.fileobj)
                    key.fileobj.close()
                    held -= 1


def client(server_ip, ports, sources, steps):
    sel = selectors.DefaultSelector()
    conns = []
    pending = {src: 0 for src in sources}
    turn = 0
    for step in steps:
        last = time.monotonic()
        while len(conns) < step:
            # start handshakes while there is room
            started = True
            while started and len(conns) + sum(pending.values()) < step:
                started = False
                for _ in range(len(sources)):
                    src = sources[turn % len(sources)]
                    port = ports[(turn // len(sources)) % len(ports)]
                    turn += 1
                    if pending[src] >= 32:
                        continue
                    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                    s.bind((src, 0))
                    s.setblocking(False)
                    try:
                        s.connect((server_ip, port))
                    except BlockingIOError:
                        pass
                    sel.register(s, selectors.EVENT_WRITE, src)
                    pending[src] += 1
                    started = True
                    break
            for key, _ in sel.select(timeout=1.0):
                s = key.fileobj
                sel.unregister(s)
                pending[key.data] -= 1
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                    conns.append(s)
                    last = time.monotonic()
                else:
                    s.close()
            if time.monotonic() - last > 20:
                break
        print(("held %d" if len(conns) >= step else "stuck %d") % len(conns), flush=True)
        if not sys.stdin.readline() or len(conns) < step:
            break
    for key in list(sel.get_map().values()):
        key.fileobj.close()
    for s in conns:
        s.close()
    print("closed", flush=True)
    sys.stdin.readline()


def main():
    raise_limit()
    if sys.argv[1] == "server":
        server(sys.argv[2], [int(p) for p in sys.argv[3:]])
    else:
        client(sys.argv[2], [int(p) for p in sys.argv[3].split(",")], sys.argv[4].split(","),
               [int(n) for n in sys.argv[5:]])


if __name__ == "__main__":
    main()
