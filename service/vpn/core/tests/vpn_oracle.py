#!/usr/bin/env python3
"""An implementation of the VPN record's sealing and of the RSA login block,
written from the record's and the login's layouts alone, to check the
service's code from outside: GOST 28147-89 (block, CFB, MAC) and RSA by
pow().

  vpn_oracle.py records FILE   checks each sealed record of FILE
  vpn_oracle.py login FILE     deciphers the login block of FILE and
                               enciphers one of its own back into FILE.out
Lines of FILE: "name hex" pairs. Exit 0 when every check holds.
"""
import os
import struct
import sys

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


def f(x):
    y = 0
    for i in range(8):
        y |= SBOX[i][(x >> (4 * i)) & 15] << (4 * i)
    return ((y << 11) | (y >> 21)) & M32


def rounds(k, n1, n2, order):
    for i in order:
        n2 ^= f((n1 + k[i]) & M32)
        n1, n2 = n2, n1
    # the halves leave in the order the cipher writes them
    return n2, n1


ENC = list(range(8)) * 3 + list(range(7, -1, -1))
MAC = list(range(8)) * 2


def words(key):
    return list(struct.unpack("<8I", key))


def block(k, b, order=ENC):
    n1, n2 = struct.unpack("<2I", b)
    a, c = rounds(k, n1, n2, order)
    return struct.pack("<2I", a, c)


def cfb(key, data, iv, decrypt):
    k, r, out = words(key), iv, bytearray()
    for i in range(0, len(data), 8):
        gamma = block(k, r)
        chunk = data[i:i + 8]
        o = bytes(a ^ b for a, b in zip(chunk, gamma))
        out += o
        r = chunk if decrypt else o
    return bytes(out)


def mac(key, data, init):
    k, r = words(key), init
    for i in range(0, len(data), 8):
        chunk = data[i:i + 8].ljust(8, b"\0")
        r = block(k, bytes(a ^ b for a, b in zip(r, chunk)), MAC)
    return r


def check_vector():
    # the published test vector of the block function
    key = struct.pack("<8I", 0xffeeddcc, 0xbbaa9988, 0x77665544, 0x33221100,
                      0xf0f1f2f3, 0xf4f5f6f7, 0xf8f9fafb, 0xfcfdfeff)
    out = block(words(key), struct.pack("<2I", 0x76543210, 0xfedcba98))
    assert struct.unpack("<2I", out) == (0xc2d8ca3d, 0x4ee901e5), "block vector"


def open_record(key, rec, plain_len=None):
    """Deciphers and checks one sealed record; answers its plain form."""
    salt = rec[13:17]
    iv = salt + salt
    n = struct.unpack(">H", rec[3:5])[0]
    assert len(rec) == 25 + n, "length field"
    end = 21 + 4 + (n if plain_len is None else plain_len)
    plain = rec[:21] + cfb(key, rec[21:end], iv, True) + rec[end:]
    stored = plain[17:21]
    zeroed = plain[:17] + b"\0\0\0\0" + plain[21:]
    m = mac(key, zeroed, iv)
    folded = bytes(m[i] ^ m[i + 4] for i in range(4))
    assert folded == stored, "mac"
    return zeroed


def read_pairs(path):
    pairs = []
    with open(path) as f:
        for line in f:
            name, _, value = line.strip().partition(" ")
            if name:
                pairs.append((name, bytes.fromhex(value)))
    return pairs


def records(path):
    check_vector()
    key = None
    seen = 0
    for name, value in read_pairs(path):
        if name == "key":
            key = value
        elif name == "expect":
            expect = value
        elif name == "sealed":
            hop = 12 if value[0] in (16, 19) else None
            plain = open_record(key, value, hop)
            assert plain == expect, "plain record"
            seen += 1
    assert seen > 0, "no records"
    print("records checked:", seen)


def rsa_encrypt(n, e, k, data, value):
    blocks = 1 if not data else (len(data) + k - 5) // (k - 8)
    out, at = b"", 0
    for i in range(blocks):
        b = bytearray(os.urandom(k))
        room = k - 12 if i == 0 else k - 8
        take = data[at:at + room]
        b[:len(take)] = take
        at += len(take)
        if i == 0:
            b[k - 12:k - 8] = struct.pack("<I", len(data))
        b[k - 8:k - 4] = struct.pack("<I", value)
        b[k - 4] = i
        b[k - 1] = 0
        c = pow(int.from_bytes(b, "little"), e, n)
        out += c.to_bytes(k, "little")
    return out


def rsa_decrypt(n, d, k, data):
    assert len(data) % k == 0
    plain, total = b"", None
    for i in range(len(data) // k):
        c = int.from_bytes(data[i * k:(i + 1) * k], "little")
        b = pow(c, d, n).to_bytes(k, "little")
        assert b[k - 4] == i, "block index"
        if i == 0:
            total = struct.unpack("<I", b[k - 12:k - 8])[0]
            plain += b[:k - 12]
        else:
            plain += b[:k - 8]
    return plain[:total]


def parse_login(b):
    challenge, key = b[:4], b[4:36]
    l = b[36]
    login = b[37:37 + l]
    p = b[37 + l]
    password = b[38 + l:38 + l + p]
    flags = struct.unpack(">I", b[38 + l + p:42 + l + p])[0]
    ranges = b[42 + l + p:].split(b"\0")[0]
    return challenge, key, login, password, flags, ranges


def login(path):
    v = dict(read_pairs(path))
    n = int.from_bytes(v["n"], "little")
    e = int.from_bytes(v["e"], "little")
    d = int.from_bytes(v["d"], "little")
    k = (n.bit_length() + 7) // 8
    got = parse_login(rsa_decrypt(n, d, k, v["cipher"]))
    want = (v["challenge"], v["session"], v["login"], v["password"],
            struct.unpack(">I", v["flags"])[0], v["ranges"])
    assert got == want, "login block %r != %r" % (got, want)
    # a block of our own for the service to decipher
    mine = (b"\x01\x02\x03\x04" + bytes(range(32)) + bytes([5]) + b"alice" + bytes([6]) +
            b"s3cr3t" + struct.pack(">I", 3) + b"10.0.0.0/8\0")
    with open(path + ".out", "w") as f:
        f.write("cipher " + rsa_encrypt(n, e, k, mine, 12345).hex() + "\n")
    print("login block checked")


if __name__ == "__main__":
    {"records": records, "login": login}[sys.argv[1]](sys.argv[2])
