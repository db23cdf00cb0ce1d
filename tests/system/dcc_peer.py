#!/usr/bin/env python3
"""One side of a DCC SEND between two clients of an IRC server.

  dcc_peer.py send <server> <port> <nick> <to> <file> <own address>
      offers the file to <to> as its own address and sends it to whoever
      connects to the offer.
  dcc_peer.py get <server> <port> <nick> <file>
      waits for an offer, prints it, connects to the address it names and
      stores what arrives.
"""
import hashlib
import socket
import struct
import sys
import time


class Irc:
    def __init__(self, server, port, nick):
        self.s = socket.create_connection((server, port), timeout=10)
        self.f = self.s.makefile("rb")
        self.send(f"NICK {nick}")
        self.send(f"USER {nick} 0 * :{nick}")
        self.wait(lambda w: len(w) > 1 and w[1] == "001")

    def send(self, line):
        self.s.sendall(line.encode() + b"\r\n")

    def line(self):
        raw = self.f.readline()
        if not raw:
            sys.exit("the IRC server closed the connection")
        text = raw.decode("latin-1").rstrip("\r\n")
        if text.startswith("PING"):
            self.send("PONG" + text[4:])
        return text

    def wait(self, test):
        while True:
            text = self.line()
            if test(text.split(" ")):
                return text


def send(server, port, nick, to, path, own):
    data = open(path, "rb").read()
    listener = socket.socket()
    listener.bind((own, 0))
    listener.listen(1)
    listener.settimeout(10)
    irc = Irc(server, int(port), nick)
    for _ in range(100):  # until the other client is on the server
        irc.send(f"ISON {to}")
        if irc.wait(lambda w: len(w) > 1 and w[1] == "303").split(":")[-1].strip() == to:
            break
        time.sleep(0.1)
    else:
        sys.exit(f"{to} never came")
    number = struct.unpack("!I", socket.inet_aton(own))[0]
    offer = f"\001DCC SEND {path.rsplit('/', 1)[-1]} {number} {listener.getsockname()[1]} {len(data)}\001"
    irc.send(f"PRIVMSG {to} :{offer}")
    conn, peer = listener.accept()
    conn.sendall(data)
    conn.shutdown(socket.SHUT_WR)
    while conn.recv(4096):  # the receiver's acknowledgements, until it closes
        pass
    print(f"sent {len(data)} bytes to {peer[0]}:{peer[1]}")


def get(server, port, nick, path):
    irc = Irc(server, int(port), nick)
    text = irc.wait(lambda w: len(w) > 4 and w[1] == "PRIVMSG" and w[3] == ":\001DCC" and w[4] == "SEND")
    offer = text.split(":", 2)[2].strip("\001").split(" ")
    ip = socket.inet_ntoa(struct.pack("!I", int(offer[3])))
    port, size = int(offer[4]), int(offer[5])
    print(f"offer {ip} {port} {size}", flush=True)
    conn = socket.create_connection((ip, port), timeout=10)
    got = hashlib.sha256()
    n = 0
    with open(path, "wb") as out:
        while n < size:
            chunk = conn.recv(65536)
            if not chunk:
                break
            out.write(chunk)
            got.update(chunk)
            n += len(chunk)
            conn.sendall(struct.pack("!I", n & 0xFFFFFFFF))
    conn.close()
    print(f"got {n} bytes sha256 {got.hexdigest()}")


if __name__ == "__main__":
    {"send": send, "get": get}[sys.argv[1]](*sys.argv[2:])
