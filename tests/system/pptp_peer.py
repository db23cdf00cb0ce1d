#!/usr/bin/env python3
"""The two ends of a scripted PPTP call: the control exchange over TCP port
1723 (Start-Control-Connection, Outgoing-Call) and enhanced GRE packets both
ways on a raw socket, without PPP. Each GRE packet carries the receiver's
call id, as the protocol wants; each end checks that what arrives names its
own id and carries the other end's text.

  pptp_peer.py server <listen address> <count>
  pptp_peer.py client <server address> <count>

The server answers every GRE packet of the call with one of its own; the
client sends count packets and prints "client: N of M answered" and exits 0
when every one was answered (1 otherwise). The server prints what it saw.
"""
import select
import socket
import struct
import sys
import time

MAGIC = 0x1A2B3C4D
CLIENT_CALL_ID = 0x1234
SERVER_CALL_ID = 0x5678
GRE_PROTOCOL = 47


def control(kind, body):
    return struct.pack("!HHIHH", 12 + len(body), 1, MAGIC, kind, 0) + body


def read_message(conn):
    head = b""
    while len(head) < 12:
        part = conn.recv(12 - len(head))
        if not part:
            raise EOFError("control connection closed")
        head += part
    length, _, magic, kind, _ = struct.unpack("!HHIHH", head)
    if magic != MAGIC or length < 12:
        raise ValueError("not a PPTP control message")
    body = b""
    while len(body) < length - 12:
        part = conn.recv(length - 12 - len(body))
        if not part:
            raise EOFError("control connection closed")
        body += part
    return kind, body


def start_request():
    return control(1, struct.pack("!HHIIHH64s64s", 0x0100, 0, 1, 1, 1, 1, b"lab", b"lab"))


def start_reply():
    return control(2, struct.pack("!HBBIIHH64s64s", 0x0100, 1, 0, 1, 1, 1, 1, b"lab", b"lab"))


def call_request(call_id):
    return control(7, struct.pack("!HHIIIIHHHH64s64s", call_id, 1, 300, 100000000, 3, 3, 64, 0, 0, 0, b"", b""))


def call_reply(call_id, peer_id):
    return control(8, struct.pack("!HHBBHIHHI", call_id, peer_id, 1, 0, 0, 100000000, 64, 0, 0))


def gre(call_id, seq, text):
    # enhanced GRE: key and sequence present, version 1, PPP protocol type
    return struct.pack("!HHHHI", 0x3001, 0x880B, len(text), call_id, seq) + text


def parse_gre(packet):
    """(source, call id, payload) of a datagram read from the raw socket."""
    header = (packet[0] & 0x0F) * 4
    source = socket.inet_ntoa(packet[12:16])
    flags, kind, length, call_id = struct.unpack("!HHHH", packet[header:header + 8])
    at = header + 8 + (4 if flags & 0x1000 else 0) + (4 if flags & 0x0080 else 0)
    if kind != 0x880B:
        return source, None, b""
    return source, call_id, packet[at:at + length]


def server(address, count):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, 1723))
    listener.listen(1)
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, GRE_PROTOCOL)
    print("server: listening", flush=True)
    conn, peer = listener.accept()
    kind, _ = read_message(conn)
    assert kind == 1, kind
    conn.sendall(start_reply())
    kind, body = read_message(conn)
    assert kind == 7, kind
    peer_id = struct.unpack("!H", body[:2])[0]
    print(f"server: call from {peer[0]}, its call id 0x{peer_id:04x}", flush=True)
    conn.sendall(call_reply(SERVER_CALL_ID, peer_id))
    answered = 0
    deadline = time.monotonic() + 20
    while answered < count and time.monotonic() < deadline:
        ready, _, _ = select.select([raw], [], [], 0.5)
        if not ready:
            continue
        packet, _ = raw.recvfrom(2048)
        source, call_id, payload = parse_gre(packet)
        if call_id != SERVER_CALL_ID or not payload.startswith(b"from-client "):
            print(f"server: stray GRE from {source}, call id {call_id}", flush=True)
            continue
        seq = int(payload.split()[1])
        raw.sendto(gre(peer_id, seq, b"from-server %d" % seq), (source, 0))
        answered += 1
    print(f"server: answered {answered}", flush=True)
    conn.close()


def client(address, count):
    conn = socket.create_connection((address, 1723), timeout=10)
    # as a PPTP client's GRE socket: connected to the server it called, so
    # the kernel hands it only packets from that address
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, GRE_PROTOCOL)
    raw.connect((address, 0))
    conn.sendall(start_request())
    kind, _ = read_message(conn)
    assert kind == 2, kind
    conn.sendall(call_request(CLIENT_CALL_ID))
    kind, body = read_message(conn)
    assert kind == 8, kind
    server_id, peer_id = struct.unpack("!HH", body[:4])
    print(f"client: server's call id 0x{server_id:04x}, names ours as 0x{peer_id:04x}", flush=True)
    answered = set()
    for seq in range(count):
        raw.send(gre(server_id, seq, b"from-client %d" % seq))
        deadline = time.monotonic() + 1
        while seq not in answered and time.monotonic() < deadline:
            ready, _, _ = select.select([raw], [], [], 0.2)
            if not ready:
                continue
            packet, _ = raw.recvfrom(2048)
            source, call_id, payload = parse_gre(packet)
            if source == address and call_id == CLIENT_CALL_ID and payload.startswith(b"from-server "):
                answered.add(int(payload.split()[1]))
            else:
                print(f"client: stray GRE from {source}, call id {call_id}", flush=True)
    print(f"client: {len(answered)} of {count} answered", flush=True)
    conn.close()
    return 0 if len(answered) == count else 1


if __name__ == "__main__":
    mode, where, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
    sys.exit(server(where, n) if mode == "server" else client(where, n))
