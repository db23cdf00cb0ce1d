#!/usr/bin/env python3
"""Where a process's resident memory is, by kind of mapping, in KiB: the
threads' stacks (mappings of 8 MiB and a guard page), malloc's arenas of
the threads (64 MiB mappings, or an arena not yet grown to its whole
64 MiB), the main heap, and the rest.

    rss_kinds.py PID [N]    (N: also the N largest mappings)
    rss_kinds.py PID threads
        the stacks by thread name (digits left out): how many threads, the
        KiB of their stacks, the most of one; a thread's stack is the
        mapping its stack pointer (/proc/PID/task/TID/syscall) is in
"""
import os
import re
import sys

pid = sys.argv[1]
sums = {"stacks": 0, "arenas": 0, "heap": 0, "other": 0}
maps = []  # (low, high, kind, rss KiB, line)
with open("/proc/%s/smaps" % pid) as f:
    for line in f:
        fields = line.split()
        if "-" in fields[0] and len(fields) >= 5 and ":" in fields[3]:
            lo, hi = (int(x, 16) for x in fields[0].split("-"))
            size = (hi - lo) // 1024
            name = fields[5] if len(fields) > 5 else ""
            if name == "[heap]":
                kind = "heap"
            elif not name and 8188 <= size <= 8260:
                kind = "stacks"
            elif not name and (60000 <= size <= 65536 or lo % (64 << 20) == 0):
                # an arena's heap starts at a multiple of its 64 MiB and is
                # mapped readable as far as it has grown
                kind = "arenas"
            else:
                kind = "other"
            maps.append([lo, hi, kind, 0, line.strip()])
        elif fields[0] == "Rss:" and maps:
            maps[-1][3] = int(fields[1])
            sums[maps[-1][2]] += int(fields[1])

if len(sys.argv) > 2 and sys.argv[2] == "threads":
    groups = {}
    for tid in os.listdir("/proc/%s/task" % pid):
        try:
            with open("/proc/%s/task/%s/comm" % (pid, tid)) as f:
                comm = re.sub(r"[0-9]+", "", f.read().strip()) or "?"
            with open("/proc/%s/task/%s/syscall" % (pid, tid)) as f:
                parts = f.read().split()
            sp = int(parts[-2], 16) if len(parts) >= 3 else 0
        except (OSError, ValueError):
            continue
        rss = next((m[3] for m in maps if m[0] <= sp < m[1]), 0)
        g = groups.setdefault(comm, [0, 0, 0])
        g[0] += 1
        g[1] += rss
        g[2] = max(g[2], rss)
    print(" ".join("%s:%dx%dKiB(most %d)" % (c, g[0], g[1], g[2])
                   for c, g in sorted(groups.items(), key=lambda kv: -kv[1][1])))
    sys.exit(0)
print(" ".join("%s=%d" % kv for kv in sums.items()))
if len(sys.argv) > 2:  # the largest mappings too
    for m in sorted(maps, key=lambda m: -m[3])[: int(sys.argv[2])]:
        print("  %8d KiB  %s" % (m[3], m[4]))
