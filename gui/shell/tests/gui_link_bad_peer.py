#!/usr/bin/env python3
"""A faulty service end of the GUI link, standard library only, for the
link client's failure paths. It listens on a free port of 127.0.0.1,
prints "port N", and for each case named on its command line, in order,
takes one connection and plays the case:

  short-hello   block 123 with a 159-byte body
  huge-length   a header announcing a body of 0x80000000 bytes
  flood         a header announcing 11 MiB, then more than 10 MiB of body
  close         closes at once

then waits (at most 20 s) for the GUI to close its end. It exits 0 when
the GUI closed every connection, 1 when it did not.
"""

import socket
import struct
import sys
import time


def play(conn, case):
    """True when the GUI closed its end after the case."""
    if case == "close":
        conn.close()
        return True
    try:
        if case == "short-hello":
            conn.sendall(struct.pack(">2I", 159, 123) + b"\x01" * 159)
        elif case == "huge-length":
            conn.sendall(struct.pack(">2I", 0x80000000, 123))
        elif case == "flood":
            conn.sendall(struct.pack(">2I", 11 * 1024 * 1024, 123))
            chunk = b"\x00" * 65536
            for _ in range(10 * 16 + 2):
                conn.sendall(chunk)
        else:
            print("unknown case " + case, file=sys.stderr)
            return False
    except OSError:
        return True  # the GUI closed while the peer was still sending
    conn.settimeout(1)
    deadline = time.time() + 20
    while time.time() < deadline:
        try:
            data = conn.recv(65536)
        except socket.timeout:
            continue
        except OSError:
            return True
        if not data:
            return True
    return False


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("port %d" % listener.getsockname()[1], flush=True)
    listener.settimeout(20)
    ok = True
    for case in sys.argv[1:]:
        conn, _ = listener.accept()
        if not play(conn, case):
            ok = False
        conn.close()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
