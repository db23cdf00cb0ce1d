#!/usr/bin/env python3
"""Checks the IPv4 and TCP checksums of captured frames from one source
address and port side: prints how many matched and how many are bad.

A TCP checksum is good when it is complete, or when it is left partial as
the kernel hands frames between two of its own interfaces (the field holds
the pseudo-header's folded sum, which the receiver takes as checked): a
frame sent on with its checksum state passes so, as it would through the
kernel's own forwarding. Frames the capture cut are checked for their IP
header only.
    pcap_checksums.py file source-ip|any srcport|dstport|port port
The file is a classic pcap (tcpdump -w; editcap -F pcap turns tshark's
pcapng into one)."""
import socket
import struct
import sys


def fold(s):
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return s


def total(data):
    if len(data) % 2:
        data += b"\0"
    return sum(struct.unpack("!%dH" % (len(data) // 2), data))


def main():
    path, side, port = sys.argv[1], sys.argv[3], int(sys.argv[4])
    source = None if sys.argv[2] == "any" else socket.inet_aton(sys.argv[2])
    with open(path, "rb") as f:
        blob = f.read()
    magic = struct.unpack("<I", blob[:4])[0]
    endian = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    at, matched, bad = 24, 0, 0
    while at + 16 <= len(blob):
        _, _, caplen, wirelen = struct.unpack(endian + "IIII", blob[at:at + 16])
        frame = blob[at + 16:at + 16 + caplen]
        at += 16 + caplen
        if len(frame) < 34 or frame[12:14] != b"\x08\x00":
            continue
        ip = frame[14:]
        ihl = (ip[0] & 15) * 4
        if ip[9] != 6 or (source and ip[12:16] != source) or len(ip) < ihl + 20:
            continue
        tcp = ip[ihl:]
        sport, dport = struct.unpack("!HH", tcp[:4])
        if side == "port" and port not in (sport, dport):
            continue
        if side != "port" and (sport if side == "srcport" else dport) != port:
            continue
        matched += 1
        if fold(total(ip[:ihl])) != 0xFFFF:
            bad += 1
            continue
        length = struct.unpack("!H", ip[2:4])[0]
        if caplen < wirelen or len(ip) < length:
            continue
        segment = ip[ihl:length]
        pseudo = total(ip[12:20]) + 6 + len(segment)
        field = struct.unpack("!H", segment[16:18])[0]
        complete = fold(total(segment) + pseudo) == 0xFFFF
        partial = field in (fold(pseudo), fold(pseudo) ^ 0xFFFF) and fold(pseudo) != 0
        if not complete and not partial:
            bad += 1
    print(matched, bad)


main()
