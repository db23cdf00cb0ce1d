#!/usr/bin/env python3
"""Where a process's resident memory is, by kind of mapping, in KiB: the
threads' stacks (mappings of 8 MiB and a guard page), malloc's arenas of
the threads (64 MiB mappings), the main heap, and the rest.

    rss_kinds.py PID [N]    (N: also the N largest mappings)
"""
import sys

sums = {"stacks": 0, "arenas": 0, "heap": 0, "other": 0}
kind = "other"
top = []
where = ""
with open("/proc/%s/smaps" % sys.argv[1]) as f:
    for line in f:
        fields = line.split()
        if "-" in fields[0] and len(fields) >= 5 and ":" in fields[3]:
            where = line.strip()
            lo, hi = (int(x, 16) for x in fields[0].split("-"))
            size = (hi - lo) // 1024
            name = fields[5] if len(fields) > 5 else ""
            if name == "[heap]":
                kind = "heap"
            elif not name and 8188 <= size <= 8260:
                kind = "stacks"
            elif not name and 60000 <= size <= 65536:
                kind = "arenas"
            else:
                kind = "other"
        elif fields[0] == "Rss:":
            sums[kind] += int(fields[1])
            top.append((int(fields[1]), where))
print(" ".join("%s=%d" % kv for kv in sums.items()))
if len(sys.argv) > 2:  # the largest mappings too
    for rss, w in sorted(top, reverse=True)[: int(sys.argv[2])]:
        print("  %8d KiB  %s" % (rss, w))
