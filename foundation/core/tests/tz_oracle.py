#!/usr/bin/env python3
"""Answers local-time questions for one zone, one line per query, from zoneinfo.

argv[1] is the zone. Queries on stdin:
  make Y M D h m s   first instant whose local reading is at or after the reading
  round U t          start of the unit of t (U: . h d m y): a minute or hour
                     starts at or before t, a day, month or year at its first instant
  next U t           start of the next unit after t
  mail t             the mail-header date of t
  log t              the access-log time of t
"""
import sys
from datetime import datetime, timedelta
from zoneinfo import ZoneInfo

zone = ZoneInfo(sys.argv[1])


def reading(t):
    return datetime.fromtimestamp(t, zone).replace(tzinfo=None)


def first_at_or_after(target):
    cands = sorted(int(target.replace(tzinfo=zone, fold=f).timestamp()) for f in (0, 1))
    valid = [c for c in cands if reading(c) == target]
    if valid:
        return min(valid)
    lo, hi = cands[0] - 3 * 3600, cands[1] + 3 * 3600
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if reading(mid) < target:
            lo = mid
        else:
            hi = mid
    return hi


def unit_start(r, unit):
    if unit == '.':
        return r.replace(second=0)
    if unit == 'h':
        return r.replace(minute=0, second=0)
    if unit == 'd':
        return r.replace(hour=0, minute=0, second=0)
    if unit == 'm':
        return r.replace(day=1, hour=0, minute=0, second=0)
    return r.replace(month=1, day=1, hour=0, minute=0, second=0)


def round_down(t, unit):
    target = unit_start(reading(t), unit)
    if unit in '.h':
        # the latest instant at or before t with that reading
        cands = [int(target.replace(tzinfo=zone, fold=f).timestamp()) for f in (0, 1)]
        valid = [c for c in cands if c <= t and reading(c) == target]
        if valid:
            return max(valid)
    return first_at_or_after(target)


def next_start(t, unit):
    start = round_down(t, unit)
    if unit == '.':
        return start + 60
    if unit == 'h':
        return start + 3600
    r = unit_start(reading(t), unit)
    if unit == 'd':
        nxt = r + timedelta(days=1)
    elif unit == 'm':
        nxt = r.replace(year=r.year + 1, month=1) if r.month == 12 else r.replace(month=r.month + 1)
    else:
        nxt = r.replace(year=r.year + 1)
    return first_at_or_after(nxt)


def zone_text(t):
    return datetime.fromtimestamp(t, zone).strftime('%z')


for line in sys.stdin:
    f = line.split()
    if f[0] == 'make':
        print(first_at_or_after(datetime(*map(int, f[1:7]))))
    elif f[0] == 'round':
        print(round_down(int(f[2]), f[1]))
    elif f[0] == 'next':
        print(next_start(int(f[2]), f[1]))
    elif f[0] == 'mail':
        d = datetime.fromtimestamp(int(f[1]), zone)
        print(d.strftime('%a, ') + str(d.day) + d.strftime(' %b %Y %H:%M:%S ') + zone_text(int(f[1])))
    elif f[0] == 'log':
        print(datetime.fromtimestamp(int(f[1]), zone).strftime('%d/%b/%Y:%H:%M:%S %z'))
    sys.stdout.flush()
