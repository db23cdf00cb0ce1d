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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tests/support"))
from gost28147 import cfb, check_vector, mac  # noqa: E402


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
