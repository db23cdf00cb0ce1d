"""GOST 28147-89 for the tests, written from the cipher's description, not
from the service's code: the block function with the substitution rows the
system uses, cipher-feedback mode of any length, the 16-round MAC chained
from an initial value, and the system's keyed digest. Keys are 32 bytes
read as eight little-endian words; blocks are two little-endian words."""

import struct

# The substitution rows K1..K8 (K1 replaces bits 0-3 of the round input).
SBOX = [
    [12, 4, 6, 2, 10, 5, 11, 9, 14, 8, 13, 7, 0, 3, 15, 1],
    [6, 8, 2, 3, 9, 10, 5, 12, 1, 14, 4, 7, 11, 13, 0, 15],
    [11, 3, 5, 8, 2, 15, 10, 13, 14, 1, 7, 4, 12, 9, 6, 0],
    [12, 8, 2, 1, 13, 4, 15, 6, 7, 0, 10, 5, 3, 14, 9, 11],
    [7, 15, 5, 10, 8, 1, 6, 13, 0, 9, 3, 14, 11, 4, 2, 12],
    [5, 13, 15, 6, 9, 2, 12, 10, 11, 7, 8, 1, 4, 3, 14, 0],
    [8, 14, 2, 5, 6, 9, 1, 12, 15, 4, 11, 0, 13, 10, 3, 7],
    [1, 7, 14, 13, 0, 5, 8, 3, 4, 15, 10, 6, 9, 12, 11, 2],
]
M32 = 0xFFFFFFFF


def _rotl11(v):
    return ((v << 11) | (v >> 21)) & M32


# The round function's substitution and rotation, one table per input byte
# (the rotation spreads over the bytes' OR).
_T = []
for _byte in range(4):
    lo, hi = SBOX[2 * _byte], SBOX[2 * _byte + 1]
    _T.append([_rotl11(((hi[x >> 4] << 4) | lo[x & 15]) << (8 * _byte)) for x in range(256)])
_T0, _T1, _T2, _T3 = _T


def key_schedule(key):
    """The 32 round keys of encipherment; the MAC uses the first 16."""
    k = list(struct.unpack("<8I", key))
    return k * 3 + k[::-1]


def encrypt_block(sched, n1, n2, rounds=32):
    t0, t1, t2, t3 = _T0, _T1, _T2, _T3
    for i in range(0, rounds, 2):
        x = (n1 + sched[i]) & M32
        n2 ^= t0[x & 255] | t1[(x >> 8) & 255] | t2[(x >> 16) & 255] | t3[x >> 24]
        x = (n2 + sched[i + 1]) & M32
        n1 ^= t0[x & 255] | t1[(x >> 8) & 255] | t2[(x >> 16) & 255] | t3[x >> 24]
    return n2, n1


def cfb(key, data, iv, decrypt):
    """Cipher-feedback mode, any length."""
    sched = key_schedule(key)
    n1, n2 = struct.unpack("<2I", iv)
    out = bytearray(len(data))
    full = len(data) // 8 * 8
    for at in range(0, full, 8):
        g1, g2 = encrypt_block(sched, n1, n2)
        d1, d2 = struct.unpack_from("<2I", data, at)
        c1, c2 = g1 ^ d1, g2 ^ d2
        struct.pack_into("<2I", out, at, c1, c2)
        n1, n2 = (d1, d2) if decrypt else (c1, c2)
    if full < len(data):
        g = struct.pack("<2I", *encrypt_block(sched, n1, n2))
        for i in range(full, len(data)):
            out[i] = data[i] ^ g[i - full]
    return bytes(out)


def mac(key, data, init=b"\0" * 8):
    """The 64-bit MAC chained from init, the last partial block padded with zeros."""
    sched = key_schedule(key)
    r1, r2 = struct.unpack("<2I", init)
    for at in range(0, len(data), 8):
        w1, w2 = struct.unpack("<2I", data[at:at + 8].ljust(8, b"\0"))
        r1, r2 = encrypt_block(sched, r1 ^ w1, r2 ^ w2, 16)
    return struct.pack("<2I", r1, r2)


def digest(key, data, iv, n=32):
    """The system's keyed digest of n bytes (n below 16384): the CFB state
    over the data, closed with a byte sum and the length, keys a counter
    stream of 16384 bytes whose tail is the digest."""
    sched = key_schedule(key)
    r1, r2 = struct.unpack("<2I", iv)
    total = 0
    for at in range(0, len(data), 8):
        b = data[at:at + 8].ljust(8, b"\0")
        r1, r2 = encrypt_block(sched, r1, r2)
        total = (total + b[0] + b[4]) & 255
        w1, w2 = struct.unpack("<2I", b)
        r1 ^= w1
        r2 ^= w2
    r1, r2 = encrypt_block(sched, r1, r2)
    r1 ^= total
    r2 ^= len(data) & M32
    stream = b"".join(struct.pack("<H", i & 0xFFFF) for i in range(8192))
    out = cfb(key, stream, struct.pack("<2I", r1, r2), False)[-n:]
    if not any(out):
        out = b"\x01" + out[1:]
    return out


def check_vector():
    """The published test vector of the block function."""
    key = struct.pack("<8I", 0xffeeddcc, 0xbbaa9988, 0x77665544, 0x33221100,
                      0xf0f1f2f3, 0xf4f5f6f7, 0xf8f9fafb, 0xfcfdfeff)
    out = encrypt_block(key_schedule(key), 0x76543210, 0xfedcba98)
    assert out == (0xc2d8ca3d, 0x4ee901e5), "the block function's vector"
