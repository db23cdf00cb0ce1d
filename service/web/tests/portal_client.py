#!/usr/bin/env python3
"""The user client's side of the secure portal, written from the protocol
alone: fetch /Login2.html, encipher the logon block with its key by pow()
(the block format of vpn_oracle.py), post it to /login2, then send sealed
keep-alives on the same connection.

  portal_client.py PORT LOGIN PASSWORD [idle | hold SECONDS | messages MSGPORT DIR]
With idle, the client sends no keep-alive after the logon and reports
whether the server ended the session by itself; with hold, it keeps the
session's connection open that long after its keep-alive. With messages,
it listens for messages to users' clients on its own address, port
MSGPORT, from before the logon; once logged on it writes DIR/ready-ADDRESS,
then checks every datagram that comes until DIR/done exists: the header
byte for byte (every field 0 but Length and Salt; Salt a value of the
datagram's own, neither the counter its next keep-alive must carry nor an
earlier message's), the seal by its session key, Time 0; then it sends that
keep-alive. The server is 127.0.0.1, or PORTAL_HOST; the client's own
address is PORTAL_SOURCE (default: chosen by the system).
Prints one line per step; the caller checks them.
"""
import http.client
import os
import re
import socket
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
SOURCE = os.environ.get("PORTAL_SOURCE")
SOURCE_ADDRESS = (SOURCE, 0) if SOURCE else None


def whoami(port):
    c = http.client.HTTPConnection(HOST, port, timeout=20, source_address=SOURCE_ADDRESS)
    c.request("GET", "/LoginSuccess.html")
    text = c.getresponse().read().decode(errors="replace")
    c.close()
    return text


SALTS_SEEN = set()


def check_message(key, counter, data):
    """One line on a message datagram: its text, or what is wrong with it.
    Every datagram's Salt (its cipher's initial value) is its own: never the
    counter the keep-alives carry, never one an earlier message carried."""
    if len(data) < 25:
        return "short %d" % len(data)
    n = struct.unpack(">H", data[3:5])[0]
    if len(data) != 25 + n:
        return "length %d for %d" % (n, len(data))
    salt = struct.unpack(">I", data[13:17])[0]
    if data[:13] != struct.pack(">BBBHii", 0, 0, 0, n, 0, 0):
        return "header " + data[:17].hex()
    if salt == counter or salt in SALTS_SEEN or salt == 0:
        return "salt reused %08x" % salt
    SALTS_SEEN.add(salt)
    try:
        plain = vpn_oracle.open_record(key, data)
    except AssertionError as e:
        return "seal " + str(e)
    if plain[21:25] != bytes(4):
        return "time " + plain[21:25].hex()
    text = plain[25:].decode(errors="replace")
    return "message %d %s" % (n, text if n <= 40 else text[:10] + "..." + text[-10:])


def receive_messages(udp, key, counter, folder):
    with open(os.path.join(folder, "ready-" + (SOURCE or "127.0.0.1")), "w"):
        pass
    deadline = time.time() + 30
    while time.time() < deadline:
        try:
            data = udp.recv(4096)
        except socket.timeout:
            if os.path.exists(os.path.join(folder, "done")):
                break
            continue
        line = check_message(key, counter, data)
        print(line, flush=True)
        # the caller follows the lines as they come, to queue its next message
        with open(os.path.join(folder, "lines-" + (SOURCE or "127.0.0.1")), "a") as f:
            f.write(line + "\n")


def main():
    port, login, password = int(sys.argv[1]), sys.argv[2].encode(), sys.argv[3].encode()
    messages = len(sys.argv) > 6 and sys.argv[4] == "messages"
    if messages:
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind((SOURCE or "127.0.0.1", int(sys.argv[5])))
        udp.settimeout(0.1)
    conn = http.client.HTTPConnection(HOST, port, timeout=20, source_address=SOURCE_ADDRESS)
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
    if messages:
        receive_messages(udp, key, counter, sys.argv[6])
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
