#!/usr/bin/env python3
"""Hostile frames for the firewall service in the lab of ztsvc_lab.sh, sent
raw on the client's (c0) or the server's (s0) veth, and the judge of what
became of them. Every frame carries the number of its case: the IPv4
identifier 0x5A00 + n (and TCP destination port 7100 + n), the IPv6 flow
label 0x5A000 + n, or the bytes "ZTHX" and n in its payload.

  hostile_frames.py sniff OUT IFACE...
      writes "ready" to OUT once it listens, then "IFACE n" for every frame
      of case n that arrives on one of the interfaces (frames an interface
      sends itself do not count), until it is ended.
  hostile_frames.py send SIDE IFACE GATEWAY_MAC
      sends the frames of the cases of SIDE ("client" or "server") to the
      gateway's address GATEWAY_MAC.
  hostile_frames.py judge SERVICE_LOG SNIFFED...
      compares what the sniffers saw and the drop counters the service wrote
      to its log at stop with each case's expectation; prints a line per case
      and per counter, and exits 1 when anything differs.
"""
import socket
import struct
import sys

CLIENT_IP, GATEWAY_LAN, SERVER_IP, GATEWAY_WAN = "10.77.1.2", "10.77.1.1", "10.77.2.2", "10.77.2.1"
OTHER_MAC = bytes.fromhex("020000000099")
BROADCAST = b"\xff" * 6
ETH_P_ALL = 3
PACKET_OUTGOING = 4


def csum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF


def ipv4(n, src, dst, proto, payload, frag=0, total=None, first=0x45):
    total = 20 + len(payload) if total is None else total
    h = struct.pack("!BBHHHBBH4s4s", first, 0, total, 0x5A00 + n, frag, 64, proto, 0, socket.inet_aton(src),
                    socket.inet_aton(dst))
    return h[:10] + struct.pack("!H", csum(h)) + h[12:] + payload


def tcp_syn(n, src, dst, extra=b""):
    """A SYN to port 7100 + n with a right checksum, extra bytes after it."""
    h = struct.pack("!HHIIBBHHH", 40000 + n, 7100 + n, 1000, 0, 0x50, 0x02, 8192, 0, 0)
    pseudo = socket.inet_aton(src) + socket.inet_aton(dst) + struct.pack("!BBH", 0, 6, len(h) + len(extra))
    s = csum(pseudo + h + extra)
    return h[:16] + struct.pack("!H", s) + h[18:] + extra


def udp(n, port, body):
    h = struct.pack("!HHHH", 40000 + n, port, 8 + len(body), 0)
    return h + body


def marker(n, size=8):
    return (b"ZTHX" + bytes([n]) * 4) * (size // 8)


def ipv6(n, src, dst, next_header, hops, payload):
    h = struct.pack("!IHBB", 0x60000000 | 0x5A000 + n, len(payload), next_header, hops)
    return h + socket.inet_pton(socket.AF_INET6, src) + socket.inet_pton(socket.AF_INET6, dst) + payload


def icmpv6(type_, length, n):
    body = struct.pack("!BBH", type_, 0, 0) + marker(n, 8)
    return body + bytes(max(0, length - len(body)))


def pppoe(n, code, session):
    body = marker(n, 8)
    return struct.pack("!BBHH", 0x11, code, session, len(body)) + body


def frame(dst, src, ethertype, payload, pad_to=0):
    f = dst + src + struct.pack("!H", ethertype) + payload
    return f + bytes(max(0, pad_to - len(f)))


# Each case: (number, side, name, builder(n, own, gw) -> frames, where it may
# arrive: a set of "gw" (the gateway's host, its TAPs) and "far" (the other
# end host), the drop counter's text or None).
def case_tcp_in_padding(n, own, gw):
    seg = tcp_syn(n, CLIENT_IP, SERVER_IP)
    # The IP length holds 12 bytes of TCP; the rest of the header follows in
    # what a receiver takes for padding.
    return [frame(gw, own, 0x0800, ipv4(n, CLIENT_IP, SERVER_IP, 6, seg, total=32))]


def tcp_offset_one(n, own, gw, src, dst):
    seg = tcp_syn(n, src, dst, bytes(4))
    rewrite = bytes([0x50, 0x3F]) + bytes(30)  # offset 8: flags and window anew
    return [frame(gw, own, 0x0800, ipv4(n, src, dst, 6, seg, frag=0x2000)),
            frame(gw, own, 0x0800, ipv4(n, src, dst, 6, rewrite, frag=1))]


def udp_fragments(n, own, gw, pieces):
    body = udp(n, 9, marker(n, 592))
    out = []
    for a, b in pieces:
        more = 0x2000 if b < len(body) else 0
        out.append(frame(gw, own, 0x0800, ipv4(n, CLIENT_IP, SERVER_IP, 17, body[a:b], frag=more | a // 8)))
    return out


def case_other_version(n, own, gw):
    return [frame(gw, own, 0x0800, ipv4(n, CLIENT_IP, GATEWAY_LAN, 17, udp(n, 9, marker(n)),
                                        first=0x65))]


def case_udp_ports_in_padding(n, own, gw):
    d = ipv4(n, "0.0.0.0", "255.255.255.255", 17, struct.pack("!H", 68), total=22)
    return [frame(BROADCAST, own, 0x0800, d + struct.pack("!HHH", 67, 8, 0) + marker(n))]


CASES = [
    (1, "client", "TCP header past the IP length, the rest in padding", case_tcp_in_padding, set(),
     "TCP header malformed", 1),
    (2, "client", "TCP fragment at offset 1 rewriting the header",
     lambda n, o, g: tcp_offset_one(n, o, g, CLIENT_IP, SERVER_IP), set(), "TCP fragment at offset 1", 2),
    (3, "client", "partly overlapping UDP fragments", lambda n, o, g: udp_fragments(n, o, g, [(0, 400), (200, 600)]),
     set(), "partly overlapping fragments", 2),
    (4, "client", "whole UDP fragments (passes)", lambda n, o, g: udp_fragments(n, o, g, [(0, 400), (400, 600)]),
     {"far"}, None, 0),
    (5, "client", "another IP version under the IPv4 EtherType", case_other_version, set(),
     "IPv4 EtherType with another IP version", 1),
    (6, "client", "UDP from 0.0.0.0 with its ports past the IP length", case_udp_ports_in_padding, set(),
     "malformed UDP", 1),
    (7, "client", "IPv6 link-local to the gateway (passes)",
     lambda n, o, g: [frame(g, o, 0x86DD, ipv6(n, "fe80::2", "fe80::1", 17, 64, udp(n, 9, marker(n))))],
     {"gw"}, None, 0),
    (8, "client", "IPv6 neighbour solicitation (passes)",
     lambda n, o, g: [frame(g, o, 0x86DD, ipv6(n, "2001:db8:1::2", "ff02::1:ff00:1", 58, 255, icmpv6(135, 24, n)))],
     {"gw"}, None, 0),
    (9, "client", "IPv6 from the LAN to the WAN through the gateway",
     lambda n, o, g: [frame(g, o, 0x86DD, ipv6(n, "2001:db8:1::2", "2001:db8:2::2", 17, 64,
                                                 udp(n, 9, marker(n))))],
     set(), "IPv6 beyond the host's own link", 1),
    (10, "client", "IPv6 router solicitation to the gateway's host",
     lambda n, o, g: [frame(g, o, 0x86DD, ipv6(n, "fe80::2", "ff02::2", 58, 255, icmpv6(133, 16, n)))],
     set(), "IPv6 beyond the host's own link", 1),
    (11, "client", "IPv6 redirect",
     lambda n, o, g: [frame(g, o, 0x86DD, ipv6(n, "fe80::2", "fe80::1", 58, 255, icmpv6(137, 40, n)))],
     set(), "IPv6 beyond the host's own link", 1),
    (12, "client", "IPv6 neighbour advertisement that was routed (hop limit 64)",
     lambda n, o, g: [frame(g, o, 0x86DD, ipv6(n, "2001:db8:1::2", "fe80::1", 58, 64, icmpv6(136, 24, n)))],
     set(), "IPv6 beyond the host's own link", 1),
    (13, "client", "PPPoE offer to the gateway's own address (passes)",
     lambda n, o, g: [frame(g, o, 0x8863, pppoe(n, 0x07, 0))], {"gw"}, None, 0),
    # unicast to another station's MAC: left out at the adapter's edge, as a
    # network card leaves it out, before the engine would count it
    (14, "client", "PPPoE session frame for another station",
     lambda n, o, g: [frame(OTHER_MAC, o, 0x8864, pppoe(n, 0, 0x1234))], set(), None, 0),
    (15, "client", "PPPoE initiation from a LAN station",
     lambda n, o, g: [frame(BROADCAST, o, 0x8863, pppoe(n, 0x09, 0))], set(), "PPPoE not of the host's own session",
     1),
    (16, "server", "IPv6 from the WAN to the LAN through the gateway",
     lambda n, o, g: [frame(g, o, 0x86DD, ipv6(n, "2001:db8:2::2", "2001:db8:1::2", 17, 64,
                                                 udp(n, 9, marker(n))))],
     set(), "IPv6 beyond the host's own link", 1),
    (17, "server", "TCP fragment at offset 1 from the WAN",
     lambda n, o, g: tcp_offset_one(n, o, g, SERVER_IP, GATEWAY_WAN), set(), "TCP fragment at offset 1", 2),
    (18, "server", "PPPoE session frame to the gateway's own address (passes)",
     lambda n, o, g: [frame(g, o, 0x8864, pppoe(n, 0, 0x1234))], {"gw"}, None, 0),
    # what a bridge floods while it has not learnt where a station is: the
    # gateway does not route it as if it were its own
    (19, "client", "UDP to the WAN unicast to another station's MAC",
     lambda n, o, g: [frame(OTHER_MAC, o, 0x0800, ipv4(n, CLIENT_IP, SERVER_IP, 17, udp(n, 9, marker(n))))],
     set(), None, 0),
]


def markers_of(f):
    found = set()
    t = struct.unpack("!H", f[12:14])[0]
    p = f[14:]
    if t == 0x0800 and len(p) >= 24:
        ident = struct.unpack("!H", p[4:6])[0]
        if 0x5A00 < ident <= 0x5AFF:
            found.add(ident - 0x5A00)
        ihl = (p[0] & 0x0F) * 4
        if p[9] == 6 and len(p) >= ihl + 4:
            port = struct.unpack("!H", p[ihl + 2:ihl + 4])[0]
            if 7100 < port < 7200:
                found.add(port - 7100)
    if t == 0x86DD and len(p) >= 4:
        flow = struct.unpack("!I", p[0:4])[0] & 0xFFFFF
        if flow >> 8 == 0x5A0:
            found.add(flow & 0xFF)
    at = f.find(b"ZTHX")
    if at >= 0 and at + 4 < len(f):
        found.add(f[at + 4])
    return found


def sniff(out, ifaces):
    import select
    socks = {}
    for name in ifaces:
        s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        s.bind((name, 0))
        socks[s.fileno()] = (s, name)
    with open(out, "w", buffering=1) as w:
        w.write("ready\n")
        while True:
            ready, _, _ = select.select(list(socks), [], [], 1.0)
            for fd in ready:
                s, name = socks[fd]
                data, addr = s.recvfrom(65535)
                if addr[2] == PACKET_OUTGOING:
                    continue
                for n in markers_of(data):
                    w.write("%s %d\n" % (name, n))


def send(side, iface, gateway_mac):
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    s.bind((iface, 0))
    own = s.getsockname()[4]
    gw = bytes.fromhex(gateway_mac.replace(":", ""))
    import time
    for n, case_side, _, build, _, _, _ in CASES:
        if case_side != side:
            continue
        for f in build(n, own, gw):
            s.send(f)
            time.sleep(0.005)


def judge(log, sniffed):
    seen = {}
    for path in sniffed:
        for line in open(path):
            parts = line.split()
            if len(parts) == 2:
                seen.setdefault(int(parts[1]), set()).add(parts[0])
    counters = {}
    text = open(log, errors="replace").read()
    for line in text.splitlines():
        at = line.find("Dropped: ")
        if at >= 0:
            name, _, count = line[at + len("Dropped: "):].rpartition(": ")
            counters[name] = int(count)  # the last stop's value wins
    bad = False
    want = {}
    for n, side, name, _, where, reason, frames in CASES:
        far, home = ("c0", "s0") if side == "server" else ("s0", "c0")
        got = set()
        for iface in seen.get(n, set()) - {home}:  # an error that quotes it may come home
            got.add("far" if iface == far else "gw" if iface.startswith("zt") else iface)
        ok = got == where
        bad |= not ok
        print("%s: %-62s reached %-10s want %-10s%s" % ("ok" if ok else "FAIL", name, ",".join(sorted(got)) or "-",
                                                      ",".join(sorted(where)) or "-",
                                                      "  (dropped: %s)" % reason if reason else ""))
        if reason:
            want[reason] = want.get(reason, 0) + frames
    for reason, least in sorted(want.items()):
        got = counters.get(reason, 0)
        ok = got >= least
        bad |= not ok
        print("%s: counter \"%s\" %d, at least %d" % ("ok" if ok else "FAIL", reason, got, least))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    if sys.argv[1] == "sniff":
        sniff(sys.argv[2], sys.argv[3:])
    elif sys.argv[1] == "send":
        send(*sys.argv[2:5])
    elif sys.argv[1] == "judge":
        judge(sys.argv[2], sys.argv[3:])
    else:
        sys.exit("unknown mode")
