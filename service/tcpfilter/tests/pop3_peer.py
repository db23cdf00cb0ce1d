"""POP3 peers for the filter tests.

server MESSAGE SENTLOG: a small POP3 server with one mailbox holding the
message file; prints its port, then serves sessions, appending every byte it
sends to SENTLOG. client PORT MESSAGE RECVLOG: logs in with poplib, retrieves
message 1 (checking it against MESSAGE after poplib removed the dot-stuffing)
and quits, appending every byte it receives to RECVLOG. Exit code 0 on success.
"""
import poplib
import socket
import sys
import threading


def serve(message_path, sent_path):
    with open(message_path, "rb") as f:
        message = f.read()
    lines = message.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    stuffed = b"".join((b"." + l if l.startswith(b".") else l) + b"\r\n" for l in lines) + b".\r\n"
    lock = threading.Lock()

    def session(conn):
        with conn, open(sent_path, "ab") as log:
            def send(data):
                with lock:
                    log.write(data)
                    log.flush()
                conn.sendall(data)
            send(b"+OK POP3 ready\r\n")
            reader = conn.makefile("rb")
            for line in reader:
                cmd = line.strip().split(b" ")[0].upper()
                if cmd in (b"USER", b"PASS", b"NOOP"):
                    send(b"+OK\r\n")
                elif cmd == b"STAT":
                    send(b"+OK 1 %d\r\n" % len(message))
                elif cmd == b"RETR":
                    send(b"+OK %d octets\r\n" % len(message) + stuffed)
                elif cmd == b"QUIT":
                    send(b"+OK bye\r\n")
                    break
                else:
                    send(b"-ERR unknown\r\n")

    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(8)
    print(srv.getsockname()[1], flush=True)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=session, args=(conn,), daemon=True).start()


class Recorder:
    def __init__(self, f, log):
        self.f, self.log = f, log

    def readline(self, *args):
        line = self.f.readline(*args)
        self.log.write(line)
        return line

    def __getattr__(self, name):
        return getattr(self.f, name)


class RecordingSocket:
    def __init__(self, sock, log):
        self.sock, self.log = sock, log

    def makefile(self, *args, **kwargs):
        return Recorder(self.sock.makefile(*args, **kwargs), self.log)

    def __getattr__(self, name):
        return getattr(self.sock, name)


def client(port, message_path, recv_path):
    with open(message_path, "rb") as f:
        message = f.read()
    with open(recv_path, "ab") as log:
        class Pop(poplib.POP3):
            def _create_socket(self, timeout):
                return RecordingSocket(super()._create_socket(timeout), log)

        p = Pop("127.0.0.1", int(port), timeout=30)
        p.user("alice")
        p.pass_("secret")
        count, size = p.stat()
        _, lines, _ = p.retr(1)
        p.quit()
    got = b"".join(l + b"\r\n" for l in lines)
    if count != 1 or size != len(message) or got != message:
        print("message differs: %d of %d bytes" % (len(got), len(message)))
        return 1
    print("OK %d lines" % len(lines))
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "server":
        serve(sys.argv[2], sys.argv[3])
    else:
        sys.exit(client(sys.argv[2], sys.argv[3], sys.argv[4]))
