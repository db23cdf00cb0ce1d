#!/usr/bin/env python3
"""Raw Ethernet frames for the engine's lab test, sent from the client's
namespace on its veth.

  engine_frames.py frags IFACE DST_MAC SRC_IP DST_IP
      sends three fragmented echo requests (one with a fragment twice, one
      with a fragment that adds nothing, one whole) and one fragment whose
      total length runs beyond its frame; prints "answered N" with the number
      of echo replies received for the first three.
  engine_frames.py arp-reply IFACE SRC_MAC DST_MAC SENDER_IP TARGET_IP
      sends one ARP reply claiming SENDER_IP is at SRC_MAC.
"""
import socket
import struct
import sys
import time


def csum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF


def mac(text):
    return bytes(int(x, 16) for x in text.split(":"))


def ip_header(src, dst, ident, frag, payload_len, proto=1, total=None):
    total = 20 + payload_len if total is None else total
    h = struct.pack("!BBHHHBBH4s4s", 0x45, 0, total, ident, frag, 64, proto, 0,
                    socket.inet_aton(src), socket.inet_aton(dst))
    return h[:10] + struct.pack("!H", csum(h)) + h[12:]


def echo(ident, seq, size):
    body = bytes((i * 7) & 0xFF for i in range(size))
    m = struct.pack("!BBHHH", 8, 0, 0, ident, seq) + body
    return m[:2] + struct.pack("!H", csum(m)) + m[4:]


def frame(dst, src, ethertype, payload):
    return dst + src + struct.pack("!H", ethertype) + payload


def frags(iface, dst_mac, src_ip, dst_ip):
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0800))
    s.bind((iface, 0))
    src_mac = s.getsockname()[4]
    dst = mac(dst_mac)
    msg = echo(0x5A5A, 1, 1192)  # 1200 bytes of ICMP
    pieces = {
        # a fragment twice: one copy is kept
        1: [(0, 400), (400, 800), (400, 800), (800, 1200)],
        # [0,400) after [0,800) adds nothing and is dropped
        2: [(0, 800), (0, 400), (800, 1200)],
        # reverse order
        3: [(800, 1200), (0, 800)],
    }
    for ident, parts in pieces.items():
        for a, b in parts:
            more = 0x2000 if b < len(msg) else 0
            hdr = ip_header(src_ip, dst_ip, 0x100 + ident, more | (a // 8), b - a)
            s.send(frame(dst, src_mac, 0x0800, hdr + msg[a:b]))
            time.sleep(0.01)
        time.sleep(0.05)
    # A fragment whose total length runs beyond its frame.
    hdr = ip_header(src_ip, dst_ip, 0x1FF, 0x2000, 64, total=20 + 400)
    s.send(frame(dst, src_mac, 0x0800, hdr + bytes(64)))
    answered = set()
    s.settimeout(0.2)
    deadline = time.time() + 3
    while time.time() < deadline and len(answered) < 3:
        try:
            data = s.recv(2048)
        except socket.timeout:
            continue
        ip = data[14:]
        if len(ip) < 28 or ip[9] != 1:
            continue
        icmp = ip[(ip[0] & 0x0F) * 4:]
        if icmp[0] == 0 and struct.unpack("!H", icmp[4:6])[0] == 0x5A5A:
            answered.add(struct.unpack("!H", ip[4:6])[0])
    print("answered %d" % len(answered))


def arp_reply(iface, src_mac, dst_mac, sender, target):
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0806))
    s.bind((iface, 0))
    arp = struct.pack("!HHBBH6s4s6s4s", 1, 0x0800, 6, 4, 2, mac(src_mac), socket.inet_aton(sender),
                      mac(dst_mac), socket.inet_aton(target))
    s.send(frame(mac(dst_mac), mac(src_mac), 0x0806, arp + bytes(18)))


if __name__ == "__main__":
    if sys.argv[1] == "frags":
        frags(*sys.argv[2:6])
    elif sys.argv[1] == "arp-reply":
        arp_reply(*sys.argv[2:7])
    else:
        sys.exit("unknown mode")
