#!/usr/bin/env python3
"""Walks an HTTP cache file by its documented layout and checks it.

Usage: cache_walk.py FILE [--allow-adjacent-free]
Standard input: the cache's index, one line per entry:
    offset block_size kind url_hex ip port
Prints "OK <blocks> <free> <live> <dead>" when every check holds, else one
"ERROR ..." line per fault found.

cache_walk.py --serve: checks one file after another without starting
again; each request is a line "FILE <path> [--allow-adjacent-free]", the
index lines and a line "END"; each answer ends with a line "DONE".

Layout of a block at offset a (little-endian):
  header 100 bytes: 0 BlockSize i64, 8 HeaderSize u32, 12 kind i32,
  16 reserved 8, 24 OrderNumber i32, 28 UrlLength u32, 32 IpLength u32,
  36 PortLength u32, 40 ExpiryTime i64, 48 LastModifiedLength u32,
  52 HeadLength u32, 56 BodyLength u32, 60 reserved 40;
  then Url, Ip (4), Port (2), LastModified, Head, Body, slack;
  the last 8 bytes of the block repeat BlockSize (i64).
"""
import struct
import sys

MIN_BLOCK = 108
FREE = 0


def walk(data, errors):
    blocks = {}
    size = len(data)
    a = 0
    previous_free = False
    while a < size:
        if a + MIN_BLOCK > size:
            errors.append("ERROR block at %d starts less than %d bytes before the end" % (a, MIN_BLOCK))
            return blocks
        (bs, hs, kind) = struct.unpack_from("<qIi", data, a)
        (order, ul, il, pl, expiry, lml, hl, bl) = struct.unpack_from("<iIIIqIII", data, a + 24)
        if bs < MIN_BLOCK or a + bs > size:
            errors.append("ERROR block at %d has size %d past the end %d" % (a, bs, size))
            return blocks
        if hs != 100:
            errors.append("ERROR block at %d has header size %d" % (a, hs))
        (trailer,) = struct.unpack_from("<q", data, a + bs - 8)
        if trailer != bs:
            errors.append("ERROR block at %d: trailer %d != size %d" % (a, trailer, bs))
        entry = {"size": bs, "kind": kind}
        if kind != FREE:
            if ul >= 20480 or il != 4 or pl != 2:
                errors.append("ERROR block at %d: lengths url %d ip %d port %d" % (a, ul, il, pl))
            need = hs + ul + il + pl + lml + hl + bl + 8
            if need > bs:
                errors.append("ERROR block at %d: content %d does not fit %d" % (a, need, bs))
            p = a + hs
            entry["url"] = data[p:p + ul]
            (entry["ip"],) = struct.unpack_from("<I", data, p + ul)
            (entry["port"],) = struct.unpack_from("<H", data, p + ul + 4)
            entry["order"] = order
        elif previous_free and not ALLOW_ADJACENT_FREE:
            errors.append("ERROR free block at %d follows a free block" % a)
        previous_free = kind == FREE
        blocks[a] = entry
        a += bs
    if a != size:
        errors.append("ERROR blocks end at %d, file at %d" % (a, size))
    return blocks


def check(path, index_lines):
    with open(path, "rb") as f:
        data = f.read()
    errors = []
    blocks = walk(data, errors)
    indexed = set()
    for line in index_lines:
        parts = line.split()
        if not parts:
            continue
        offset, bs, kind = int(parts[0]), int(parts[1]), int(parts[2])
        url = bytes.fromhex(parts[3]) if parts[3] != "-" else b""
        ip, port = int(parts[4]), int(parts[5])
        b = blocks.get(offset)
        if b is None:
            errors.append("ERROR index entry at %d is not a block start" % offset)
            continue
        if offset in indexed:
            errors.append("ERROR two index entries at %d" % offset)
        indexed.add(offset)
        if b["kind"] == FREE or b["kind"] < 0:
            errors.append("ERROR index entry at %d points at a block of kind %d" % (offset, b["kind"]))
            continue
        if b["size"] != bs or b["kind"] != kind:
            errors.append("ERROR index entry at %d: size %d kind %d, block %d kind %d"
                          % (offset, bs, kind, b["size"], b["kind"]))
        if b["url"] != url or b["ip"] != ip or b["port"] != port:
            errors.append("ERROR index entry at %d names another object" % offset)
    live = [a for a, b in blocks.items() if b["kind"] > 0]
    for a in live:
        if a not in indexed:
            errors.append("ERROR live block at %d is not in the index" % a)
    dead = [a for a, b in blocks.items() if b["kind"] < 0]
    free = [a for a, b in blocks.items() if b["kind"] == FREE]
    if errors:
        return "\n".join(errors)
    return "OK %d %d %d %d" % (len(blocks), len(free), len(live), len(dead))


def serve():
    global ALLOW_ADJACENT_FREE
    while True:
        line = sys.stdin.readline()
        if not line:
            return
        parts = line.split()
        if len(parts) < 2 or parts[0] != "FILE":
            continue
        ALLOW_ADJACENT_FREE = "--allow-adjacent-free" in parts
        index = []
        for entry in iter(sys.stdin.readline, ""):
            if entry.strip() == "END":
                break
            index.append(entry)
        print(check(parts[1], index))
        print("DONE", flush=True)


def main():
    global ALLOW_ADJACENT_FREE
    if "--serve" in sys.argv:
        serve()
        return
    ALLOW_ADJACENT_FREE = "--allow-adjacent-free" in sys.argv
    print(check(sys.argv[1], sys.stdin))


ALLOW_ADJACENT_FREE = False
if __name__ == "__main__":
    main()
