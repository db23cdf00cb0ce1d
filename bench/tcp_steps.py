#!/usr/bin/env python3
"""Where a short connection's time goes, from captures on both legs of a gateway.

    tcp_steps.py LEG.pcap NEAR_IP NEAR FAR [LEG.pcap NEAR_IP NEAR FAR ...]

Each capture holds one leg: the client's (NEAR_IP the client's address) or
the server's (NEAR_IP the gateway's address toward the server); NEAR and FAR
are the letters that name the two ends (c and g, g and s). The segments of
every connection that the capture saw from its first SYN on are written as a
sequence of steps: the sender's letter and what the segment carried (S a
SYN, D data, F a FIN, R a reset, A a bare acknowledgement), e.g.
"cS gS cA cD". Printed per leg: the frames a
connection took and its most common sequences, then for every step between
two segments that at least a twentieth of the connections took, the time
between them (median, ninetieth percentile, mean). A step from one end's
segment to the other end's answer is the time that answer took to come
back, through the gateway where the answer is the gateway's.
"""
import statistics
import subprocess
import sys
from collections import Counter, defaultdict

FIELDS = ("frame.time_epoch", "ip.src", "tcp.srcport", "ip.dst", "tcp.dstport", "tcp.flags", "tcp.len")


def segments(path):
    out = subprocess.run(["tshark", "-r", path, "-T", "fields"] + [a for f in FIELDS for a in ("-e", f)],
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        p = line.split("\t")
        if len(p) == len(FIELDS) and p[2] and p[4]:
            yield float(p[0]), p[1], int(p[2]), int(p[4]), int(p[5], 16), int(p[6] or 0)


def step_name(sender, flags, length):
    name = sender
    for bit, letter in ((0x02, "S"), (0x01, "F"), (0x04, "R")):
        if flags & bit:
            name += letter
    if length:
        name += "D"
    if len(name) == 1:
        name += "A"
    return name


def leg(path, near_ip, near_name, far_name):
    syn = near_name + "S"
    by_ports = defaultdict(list)  # the connections of each pair of ports, in turn
    for t, src, sport, dport, flags, length in segments(path):
        near = src == near_ip
        step = step_name(near_name if near else far_name, flags, length)
        runs = by_ports[(sport, dport) if near else (dport, sport)]
        # a port pair used again: a new SYN (not a repeated one) opens the next connection
        if not runs or (step == syn and runs[-1][-1][1] != syn):
            runs.append([])
        runs[-1].append((t, step))
    # only the connections seen from the near end's first SYN on
    whole = [c for runs in by_ports.values() for c in runs if c[0][1] == syn]
    if not whole:
        print(f"{path}: no connection from its SYN on")
        return
    frames = [len(c) for c in whole]
    print(f"{path}: {len(whole)} connections, {statistics.mean(frames):.1f} frames each (median {statistics.median(frames):.0f})")
    for sequence, n in Counter(" ".join(s for _, s in c) for c in whole).most_common(3):
        print(f"   {100.0 * n / len(whole):5.1f}%  {sequence}")
    gaps = defaultdict(list)
    for c in whole:
        for i in range(1, len(c)):
            gaps[(i, c[i - 1][1], c[i][1])].append((c[i][0] - c[i - 1][0]) * 1e6)
        gaps[(len(c), "first", "last")].append((c[-1][0] - c[0][0]) * 1e6)
    for (i, a, b), v in sorted(gaps.items()):
        if len(v) * 20 < len(whole):
            continue
        v.sort()
        label = "whole connection" if a == "first" else f"{i:2d} {a} -> {b}"
        print(f"   {label:18s} n={len(v):6d}  median {v[len(v) // 2]:7.0f} us  p90 {v[len(v) * 9 // 10]:7.0f} us"
              f"  mean {statistics.mean(v):7.0f} us")


def main(argv):
    if len(argv) < 5 or (len(argv) - 1) % 4:
        sys.exit(__doc__)
    for i in range(1, len(argv), 4):
        leg(*argv[i:i + 4])


if __name__ == "__main__":
    main(sys.argv)
