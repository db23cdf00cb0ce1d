"""A scripted PPTP server (RFC 2637 control connection) for the filter tests.

pptp_peer.py HOST LOG: listens on HOST at a free port and prints the port.
Per connection it answers Start-Control-Connection-Request, Echo-Request
and Outgoing-Call-Request (Call ID 0x5000 + n, the peer's id as received,
result 1), and Stop-Control-Connection-Request (then closes); it appends
one line per call message to LOG: "ocrq CALLID SERIAL", "cdn CALLID",
"sli PEERID" (numbers in hex), flushed at once.
"""
import socket
import struct
import sys
import threading

COOKIE = 0x1A2B3C4D


def message(ctype, body):
    return struct.pack("!HHIHH", 12 + len(body), 1, COOKIE, ctype, 0) + body


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def session(conn, log, lock, counter):
    with conn:
        while True:
            head = read_exact(conn, 2)
            if head is None:
                return
            (length,) = struct.unpack("!H", head)
            rest = read_exact(conn, length - 2)
            if rest is None:
                return
            m = head + rest
            _, mtype, cookie, ctype = struct.unpack("!HHIH", m[:10])
            if mtype != 1 or cookie != COOKIE:
                return
            if ctype == 1:  # Start-Control-Connection-Request
                body = struct.pack("!HBBIIHH64s64s", 0x100, 1, 0, 1, 1, 1, 0, b"srv", b"test")
                conn.sendall(message(2, body))
            elif ctype == 5:  # Echo-Request
                (ident,) = struct.unpack("!I", m[12:16])
                conn.sendall(message(6, struct.pack("!IBBH", ident, 1, 0, 0)))
            elif ctype == 7:  # Outgoing-Call-Request
                call_id, serial = struct.unpack("!HH", m[12:16])
                with lock:
                    counter[0] += 1
                    mine = 0x5000 + counter[0]
                    log.write("ocrq %x %x\n" % (call_id, serial))
                    log.flush()
                body = struct.pack("!HHBBHIHHI", mine, call_id, 1, 0, 0, 64000, 16, 0, 0)
                conn.sendall(message(8, body))
            elif ctype == 13:  # Call-Disconnect-Notify
                with lock:
                    log.write("cdn %x\n" % struct.unpack("!H", m[12:14]))
                    log.flush()
            elif ctype == 15:  # Set-Link-Info
                with lock:
                    log.write("sli %x\n" % struct.unpack("!H", m[12:14]))
                    log.flush()
            elif ctype == 3:  # Stop-Control-Connection-Request
                conn.sendall(message(4, struct.pack("!BBH", 1, 0, 0)))
                return


def main(host, log_path):
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((host, 0))
    srv.listen(8)
    print(srv.getsockname()[1], flush=True)
    lock = threading.Lock()
    counter = [0]
    with open(log_path, "a") as log:
        while True:
            conn, _ = srv.accept()
            threading.Thread(target=session, args=(conn, log, lock, counter), daemon=True).start()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
