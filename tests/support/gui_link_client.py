#!/usr/bin/env python3
"""A GUI link client of its own for the tests: the block framing, the
handshake and the GOST 28147-89 cipher in cipher-feedback mode, written
from the link's description, not from the service's code.

The link: blocks of an 8-byte header (body length, type; both big-endian)
and the body. Bodies of every type but 123 and 124 are enciphered with the
direction's session key and an 8-byte register (a block counter from 0,
big-endian, then the direction word: 1 service to GUI, 2 GUI to service);
each enciphered block, an empty one too, moves its direction's counter by
one. The service opens with block 123 of K, R1, R2, R3, S3 (160 bytes); the
GUI answers with block 123 of X, T (64 bytes).

The keyed digest that the handshake uses is the system's: the CFB state
over the data, closed with a byte sum and the length, keys a counter
stream of 16384 bytes whose tail is the digest. The installation's link
secret keys a digest of K that keys the handshake's digests.

Used as a module (GuiLinkClient) and as a program:
    gui_link_client.py --port N --secret FILE --expect-config --min-states 2 ...
"""

import argparse
import os
import re
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gost28147 import M32, cfb, digest  # noqa: E402


SERVICE_NAME = b"Zeltrane Firewall Service"
GUI_NAME = b"Zeltrane Administration GUI"
HANDSHAKE_IV = struct.pack(">2I", 0x5A454C54, 0x52414E45)
MAX_BODY = 0x7FFFFFF0


class LinkClosed(Exception):
    pass


class GuiLinkClient:
    """One GUI's connection; blocks come out deciphered."""

    def __init__(self, secret, host="127.0.0.1", port=10010, timeout=10.0):
        self.secret = secret
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.input = b""
        self.shaken = False
        self.send_counter = 0
        self.recv_counter = 0
        self.send_key = self.recv_key = None

    def close(self):
        self.sock.close()

    def _fill(self, deadline):
        self.sock.settimeout(max(0.01, deadline - time.time()))
        try:
            chunk = self.sock.recv(1 << 20)
        except socket.timeout:
            return False
        if not chunk:
            raise LinkClosed("the service closed the link")
        self.input += chunk
        return True

    def read_raw(self, timeout=10.0):
        deadline = time.time() + timeout
        while True:
            if len(self.input) >= 8:
                n, t = struct.unpack(">2I", self.input[:8])
                if n > MAX_BODY:
                    raise LinkClosed("Bad block length")
                if len(self.input) >= 8 + n:
                    body = self.input[8:8 + n]
                    self.input = self.input[8 + n:]
                    return t, body
            if time.time() >= deadline or not self._fill(deadline):
                return None

    def read(self, timeout=10.0):
        """(type, body) of the next block, None after the time."""
        got = self.read_raw(timeout)
        if got is None:
            return None
        t, body = got
        if self.shaken and t not in (123, 124):
            iv = struct.pack(">2I", self.recv_counter, 1)
            body = cfb(self.recv_key, body, iv, True)
            self.recv_counter = (self.recv_counter + 1) & M32
        return t, body

    def send(self, t, body):
        if t not in (123, 124):
            iv = struct.pack(">2I", self.send_counter, 2)
            body = cfb(self.send_key, body, iv, False)
            self.send_counter = (self.send_counter + 1) & M32
        self.sock.sendall(struct.pack(">2I", len(body), t) + body)

    def handshake(self):
        got = self.read_raw()
        if got is None or got[0] != 123 or len(got[1]) != 160:
            raise LinkClosed("Authentification failure (data size error, possible versions are mismatch)")
        body = got[1]
        k, r1, r2, r3, s3 = (body[i:i + 32] for i in range(0, 160, 32))
        key = digest(self.secret, k, HANDSHAKE_IV)
        if digest(key, r3 + SERVICE_NAME, HANDSHAKE_IV) != s3:
            raise LinkClosed("Authentification failure")
        self.recv_key = digest(key, r1 + SERVICE_NAME, HANDSHAKE_IV)
        self.send_key = digest(key, r2 + SERVICE_NAME, HANDSHAKE_IV)
        x = bytes(range(32, 64))
        t = digest(self.send_key, x + GUI_NAME, HANDSHAKE_IV)
        self.send(123, x + t)
        self.shaken = True


def read_secret(path):
    text = open(path).read().split()
    return bytes.fromhex("".join(text))


def rows(doc):
    return [int(n) for n in re.findall(rb'<row row="(-?[0-9]+)"', doc)]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=10010)
    p.add_argument("--secret", required=True)
    p.add_argument("--seconds", type=float, default=10.0, help="how long to read at most")
    p.add_argument("--min-states", type=int, default=2, help="state documents after block 2")
    p.add_argument("--want", action="append", default=[],
                   help="TYPE:TEXT, a block of the type whose body holds the text")
    p.add_argument("--parse-state", action="store_true", help="block 2 parses as XML after its first line")
    p.add_argument("--expect-refusal", action="store_true", help="the handshake must fail")
    p.add_argument("--command", action="append", default=[],
                   help="a command document (block 102) to send after block 2")
    p.add_argument("--save-state", help="a file for the last state document, to show what it held")
    p.add_argument("--parse-logs", action="store_true",
                   help="every log block (4 to 8) is strict UTF-8 and parses as XML")
    a = p.parse_args()
    secret = read_secret(a.secret)
    c = GuiLinkClient(secret, port=a.port)
    try:
        c.handshake()
    except LinkClosed as e:
        if a.expect_refusal:
            print("refused: %s" % e)
            return 0
        print("FAIL: %s" % e)
        return 1
    if a.expect_refusal:
        # the service ends a link whose answer does not check
        try:
            while c.read(5.0) is not None:
                pass
        except (LinkClosed, OSError):
            print("refused by the service")
            return 0
        print("FAIL: the handshake passed with another secret")
        return 1
    first = c.read()
    second = c.read()
    if not first or first[0] != 1 or not second or second[0] != 2:
        print("FAIL: the first blocks are %r and %r, not 1 and 2" % (first and first[0], second and second[0]))
        return 1
    print("block 1: %d bytes; block 2: %d bytes" % (len(first[1]), len(second[1])))
    if a.parse_state:
        import xml.etree.ElementTree as ET
        ET.fromstring(second[1].split(b"\n", 1)[1])
    for command in a.command:
        c.send(102, command.encode())
    wants = [(int(w.split(":", 1)[0]), w.split(":", 1)[1].encode()) for w in a.want]
    for t, body in (first, second):
        wants = [(wt, text) for wt, text in wants if not (wt == t and text in body)]
    states = 0
    last_row = {}
    deadline = time.time() + a.seconds
    while time.time() < deadline and (states < a.min_states or wants):
        got = c.read(max(0.1, deadline - time.time()))
        if got is None:
            break
        t, body = got
        if t == 2:
            states += 1
            if a.save_state:
                with open(a.save_state, "wb") as f:
                    f.write(body)
        if a.parse_logs and 4 <= t <= 8:
            import xml.etree.ElementTree as ET
            try:
                text = body.decode("utf-8")
                ET.fromstring(text.split("\n", 1)[1] if text.startswith("<?xml") else text)
            except (UnicodeDecodeError, ET.ParseError) as e:
                print("FAIL: block %d is not the XML it declares: %s: %r" % (t, e, body[:200]))
                return 1
        if 4 <= t <= 7:
            for n in rows(body):
                if t in last_row and n != last_row[t] + 1:
                    print("FAIL: block %d row %d follows row %d" % (t, n, last_row[t]))
                    return 1
                last_row[t] = n
        wants = [(wt, text) for wt, text in wants if not (wt == t and text in body)]
    if states < a.min_states:
        print("FAIL: %d state documents, wanted %d" % (states, a.min_states))
        return 1
    if wants:
        print("FAIL: never seen: %s" % ", ".join("%d:%s" % (t, s.decode()) for t, s in wants))
        return 1
    print("ok: %d state documents, rows %r" % (states, last_row))
    return 0


if __name__ == "__main__":
    sys.exit(main())
