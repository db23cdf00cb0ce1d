#!/usr/bin/env python3
"""Draws big-integer cases and answers them with Python's own arithmetic.

Writes a C++ table: for each size in bytes the system uses (salts and small
numbers up to RSA moduli of 2048 bits), random operands of random lengths,
with a + b, a - b (a >= b), a * b, a * a, divmod(a, m), pow(a, e, m) and the inverse
of a modulo m where one exists. A fixed seed keeps the table stable.
"""
import math
import random
import sys

rng = random.Random(20261215)
SIZES = [2, 3, 5, 8, 16, 17, 32, 64, 65, 128, 256]


def rand_len(size):
    # Mostly full-size numbers, some short, some with a top byte of 1.
    kind = rng.random()
    if kind < 0.15:
        return rng.getrandbits(8 * rng.randint(1, size))
    if kind < 0.25:
        return (1 << (8 * size - 8)) | rng.getrandbits(8 * size - 8)
    return rng.getrandbits(8 * size)


def hx(v):
    s = '%x' % v
    return s if len(s) % 2 == 0 else '0' + s


rows = []
for size in SIZES:
    for _ in range(12):
        a, b = rand_len(size), rand_len(size)
        m = rand_len(size) | 1
        if m < 3:
            m = 3
        if a < b:
            a, b = b, a
        s = a + b if a + b < (1 << (8 * size)) else None
        q, r = divmod(a, b if b else 1)
        e = rand_len(size)
        p = pow(a, e, m)
        inv = pow(a % m, -1, m) if math.gcd(a % m, m) == 1 and a % m else None
        half = rand_len((size + 1) // 2)
        rows.append((size, a, b, m, e, s, a - b, a * b, q, r, p, inv, half, a % m, a * a))

out = open(sys.argv[1], 'w')
out.write('// Drawn and answered by make_longint_cases.py.\n')
for row in rows:
    size, a, b, m, e, s, d, prod, q, r, p, inv, half, amodm, sq = row
    fields = [str(size)] + ['"%s"' % hx(v) if v is not None else 'nullptr'
                            for v in (a, b, m, e, s, d, prod, q, r, p, inv, half, amodm, sq)]
    out.write('{%s},\n' % ', '.join(fields))
