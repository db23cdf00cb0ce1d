#!/usr/bin/env python3
"""The user client's side of the secure portal, written from the protocol
alone: fetch /Login2.html, encipher the logon block with its key by pow()
(the block format of vpn_oracle.py), post it to /login2, then send sealed
keep-alives on the same connection.

  portal_client.py PORT LOGIN PASSWORD [idle | hold SECONDS]
With idle, the client sends no keep-alive after the logon and reports
whether the server ended the session by itself; with hold, it keeps the
session's connection open that long after its keep-alive. The server is
127.0.0.1, or PORTAL_HOST.
Prints one line per step; the caller checks them.
"""
import http.client
import os
import re
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "vpn", "core",
                                "tests"))
import vpn_oracle  # noqa: E402


def portal_hex(data):
    """Each byte as two digits, the last byte first."""
    return data[::-1].hex().upper()


def seal(key, rec):
    """Seals a plain record whose Mac is zero."""
    iv = rec[13:17] * 2
    m = vpn_oracle.mac(key, rec, iv)
    folded = bytes(m[i] ^ m[i + 4] for i in range(4))
    rec = rec[:17] + folded + rec[21:]
    return rec[:21] + vpn_oracle.cfb(key, rec[21:], iv, False)


def keep_alive(key, counter):
    payload = b"KeepAlive/Ping"
    rec = struct.pack(">BBBHiiII", 0, 0, 0, len(payload), 0, 0, counter, 0) + struct.pack(">I", 1) + payload
    return portal_hex(seal(key, rec))


def post(conn, body):
    conn.request("POST", "/login2", body, {"Content-Type": "application/x-www-form-urlencoded",
                                          "Connection": "keep-alive"})
    r = conn.getresponse()
    return r.status, r.read().decode(errors="replace")


HOST = os.environ.get("PORTAL_HOST", "127.0.0.1")


def whoami(port):
    c = http.client.HTTPConnection(HOST, port, timeout=20)
    c.request("GET", "/LoginSuccess.html")
    text = c.getresponse().read().decode(errors="replace")
    c.close()
    return text


def main():
    port, login, password = int(sys.argv[1]), sys.argv[2].encode(), sys.argv[3].encode()
    conn = http.client.HTTPConnection(HOST, port, timeout=20)
    conn.request("GET", "/Login2.html", headers={"Connection": "keep-alive"})
    page = conn.getresponse().read().decode()
    fields = dict(re.findall(r"(RSA\.n|RSA\.e|Salt)=([0-9A-Fa-f]*)<br>", page))
    n, e, salt = int(fields["RSA.n"], 16), int(fields["RSA.e"], 16), int(fields["Salt"], 16)
    k = (n.bit_length() + 7) // 8
    print("page", len(fields["RSA.n"]), len(fields["Salt"]))
    key = os.urandom(32)
    block = struct.pack(">I", salt) + key + bytes([len(login)]) + login + bytes([len(password)]) + password
    cipher = vpn_oracle.rsa_encrypt(n, e, k, block, 0x1234)
    status, _ = post(conn, "Code=" + portal_hex(cipher))
    print("logon", status)
    if status != 200:
        return
    print("seen", login.decode() in whoami(port))
    if len(sys.argv) > 4 and sys.argv[4] == "idle":
        for _ in range(100):
            if login.decode() not in whoami(port):
                break
            time.sleep(0.1)
        print("idle", login.decode() in whoami(port))
        return
    counter = salt + 1 if salt != 0xFFFFFFFF else 1
    record = keep_alive(key, counter)
    status, _ = post(conn, "KeepAlive=" + record)
    print("keepalive", status, flush=True)
    if len(sys.argv) > 5 and sys.argv[4] == "hold":
        time.sleep(float(sys.argv[5]))
    # the same record again: the server closes the connection
    try:
        status, _ = post(conn, "KeepAlive=" + record)
        print("replay", status)
    except (http.client.HTTPException, ConnectionError):
        print("replay closed")
    conn.close()
    for _ in range(50):
        if login.decode() not in whoami(port):
            break
        time.sleep(0.1)
    print("after", login.decode() in whoami(port))


if __name__ == "__main__":
    main()
