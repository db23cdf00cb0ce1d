#!/usr/bin/env python3
"""The sender of the table flood test (ztsvc_tables_test.sh): UDP datagrams
through a raw socket (its own source addresses and ports), as fast as the
socket takes them, bounded by a count and a time. Run inside the client's
namespace; every address it uses is one of the lab's.

    flow_flood.py distinct SRC DST COUNT SECONDS
        (at most FLOOD_PPS datagrams a second, 40,000 unless set)
        COUNT datagrams from SRC to DST, each of its own flow (source port
        and destination port vary); SRC "random" picks the source in the
        SRC's /24 (hosts 3 to 254) for each datagram
    flow_flood.py colliding SRC DST ROUNDS SECONDS
        the flows from SRC's /24 to DST whose connection keys share one
        hash value under a byte-folding hash (each byte of the 12-byte key
        rotated in by 7 bits): the last octet of the source and both ports
        vary in the combinations that cancel; sent ROUNDS times
It prints the number of datagrams sent and of distinct flows.

    flow_flood.py sink ADDR PORT...
        the server's side: takes and discards the datagrams of the ports (so
        that no port-unreachable error ends a flow early)
"""
import os
import random
import socket
import struct
import sys
import time


def ip(text):
    return struct.unpack("!I", socket.inet_aton(text))[0]


def datagram(src, dst, sport, dport):
    # The kernel fills in the header checksum and the identification; a
    # zero UDP checksum means none.
    header = struct.pack("!BBHHHBBHII", 0x45, 0, 28 + 4, 0, 0, 64, 17, 0, src, dst)
    return header + struct.pack("!HHHH", sport, dport, 8 + 4, 0) + b"tbl!"


def folded_hash_bits(src_octet, sport, dport, base_src, dst):
    """The byte-folding hash of the key (src, dst, sport, dport) in host
    (little-endian) order, as a 32-bit integer."""
    key = struct.pack("<IIHH", (base_src & ~0xFF) | src_octet, dst, sport, dport)
    h = 0
    for b in key:
        h = ((h << 7) | (h >> 25)) & 0xFFFFFFFF
        h ^= b
    return h


def colliding(base_src, dst):
    """Every (src octet, sport, dport) whose folded hash equals that of
    (0, 0, 0) XOR a fixed vector: the hash is linear over GF(2) in the key's
    bits, so the colliding set is the kernel of that map, enumerated from a
    basis found by elimination (40 variable bits, 8 + 16 + 16)."""
    zero = folded_hash_bits(0, 0, 0, base_src, dst)

    def image(v):  # the linear part of one 40-bit vector
        return folded_hash_bits(v & 0xFF, (v >> 8) & 0xFFFF, v >> 24, base_src, dst) ^ zero

    rows = []  # (image, combination) in echelon form
    kernel = []
    for bit in range(40):
        img, comb = image(1 << bit), 1 << bit
        for r_img, r_comb in rows:
            if img & (r_img & -r_img):
                img ^= r_img
                comb ^= r_comb
        if img:
            rows.append((img, comb))
            rows.sort(key=lambda r: -(r[0] & -r[0]))
        else:
            kernel.append(comb)
    keys = []
    for mask in range(1 << len(kernel)):
        v = 0
        for i, k in enumerate(kernel):
            if mask >> i & 1:
                v ^= k
        octet, sport, dport = v & 0xFF, (v >> 8) & 0xFFFF, v >> 24
        keys.append(((base_src & ~0xFF) | octet, sport, dport))
    hashes = {folded_hash_bits(o & 0xFF, s, d, base_src, dst) for o, s, d in keys}
    assert len(hashes) == 1, hashes
    # The gateway's own, the network and the broadcast address are no client.
    return [k for k in keys if 3 <= (k[0] & 0xFF) <= 254 and k[1] and k[2]]


def sink(addr, ports):
    import selectors
    sel = selectors.DefaultSelector()
    for port in ports:
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.bind((addr, port))
        u.setblocking(False)
        sel.register(u, selectors.EVENT_READ)
    while True:
        for key, _ in sel.select():
            try:
                while True:
                    key.fileobj.recv(2048)
            except (BlockingIOError, InterruptedError):
                pass


def main():
    if sys.argv[1] == "sink":
        return sink(sys.argv[2], [int(p) for p in sys.argv[3:]])
    mode, src, dst, count, seconds = sys.argv[1], sys.argv[2], ip(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
    s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_HDRINCL, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
    target = (socket.inet_ntoa(struct.pack("!I", dst)), 0)
    start = time.monotonic()
    deadline = start + seconds
    pps = float(os.environ.get("FLOOD_PPS", "40000"))
    sent = 0
    flows = 0

    def pace():
        # Every 1,024 datagrams: no faster than pps (the flood is of flows, not of bytes).
        ahead = start + sent / pps - time.monotonic()
        if ahead > 0:
            time.sleep(ahead)

    if mode == "distinct":
        net = ip(src if src != "random" else "10.77.1.2") & ~0xFF
        rng = random.Random(34)
        fixed = ip(src) if src != "random" else None
        flows = count
        for n in range(count):
            if n % 1024 == 0:
                if time.monotonic() > deadline:
                    break
                pace()
            a = fixed if fixed is not None else net | rng.randint(3, 254)
            try:
                s.sendto(datagram(a, dst, 1024 + n % 60000, 7000 + n // 60000), target)
                sent += 1
            except (BlockingIOError, OSError):
                time.sleep(0.001)
    else:
        keys = colliding(ip(src), dst)
        flows = len(keys)
        packets = [datagram(a, dst, sp, dp) for a, sp, dp in keys]
        for _ in range(count):
            if time.monotonic() > deadline:
                break
            pace()
            for p in packets:
                try:
                    s.sendto(p, target)
                    sent += 1
                except (BlockingIOError, OSError):
                    time.sleep(0.001)
    print("sent %d datagrams of %d flows" % (sent, flows))


if __name__ == "__main__":
    main()
