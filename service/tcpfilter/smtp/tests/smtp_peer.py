"""SMTP peers for the filter tests (run with the system's python3, which has aiosmtpd).

server FOLDER [CERT KEY]: an aiosmtpd server on a free loopback port; prints
the port, then stores every message it receives, as received after the
dot-stuffing was taken off, as FOLDER/msg-N.eml (N from 1). With a
certificate and its key it offers STARTTLS.
The server refuses recipients whose name begins with "nobody".
split PORT: a client that sends two messages by hand, the first one ending
with its "\\r\\n.\\r\\n" split across three sends with pauses between them,
and checks the server's replies. Exit code 0 on success.
refused PORT: a client whose first DATA is refused (its only recipient was),
then sends RSET and a message that is accepted, checking every reply.
tls PORT [HOST]: a client (smtplib) that sends one message of 2 MB after STARTTLS.
smuggle PORT [HOST]: a client whose message ends "hello\\n.\\n" and goes on with a
second MAIL FROM, RCPT TO and DATA inside the same DATA; it expects the
server to answer two messages, as the filter has ended the first one.
plain PORT [HOST]: a client that sends one short message.
ZT_SMTP_LISTEN=ADDRESS:PORT makes the server listen there instead.
"""
import asyncio
import os
import socket
import sys
import time


def serve(folder, cert=None, key=None):
    from aiosmtpd.smtp import SMTP
    import ssl

    context = None
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)

    count = [0]

    class Handler:
        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address.startswith("nobody"):
                return "550 no such user"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            count[0] += 1
            path = os.path.join(folder, "msg-%d.eml" % count[0])
            with open(path + ".tmp", "wb") as f:
                f.write(envelope.original_content)
            os.rename(path + ".tmp", path)
            return "250 OK stored"

    async def main():
        loop = asyncio.get_running_loop()
        address, port = os.environ.get("ZT_SMTP_LISTEN", "127.0.0.1:0").rsplit(":", 1)
        srv = await loop.create_server(lambda: SMTP(Handler(), decode_data=False, tls_context=context), address,
                                       int(port))
        print(srv.sockets[0].getsockname()[1], flush=True)
        await srv.serve_forever()

    asyncio.run(main())


def connect(port, host="127.0.0.1"):
    s = socket.create_connection((host, int(port)), timeout=20)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    reader = s.makefile("rb")

    def reply(code):
        while True:
            line = reader.readline()
            if not line:
                raise SystemExit("connection closed waiting for %d" % code)
            if line[3:4] != b"-":
                break
        if int(line[:3]) != code:
            raise SystemExit("expected %d, got %r" % (code, line))

    return s, reply


def refused_client(port):
    s, reply = connect(port)
    reply(220)
    for command, code in [(b"EHLO refused.example", 250), (b"MAIL FROM:<a@example.org>", 250),
                          (b"RCPT TO:<nobody@example.org>", 550), (b"DATA", 503), (b"RSET", 250),
                          (b"MAIL FROM:<a@example.org>", 250), (b"RCPT TO:<b@example.org>", 250),
                          (b"DATA", 354), (b"Subject: after a refusal\r\n\r\nbody\r\n.", 250),
                          (b"QUIT", 221)]:
        s.sendall(command + b"\r\n")
        reply(code)
    print("OK")
    return 0


def split_client(port):
    s, reply = connect(port)

    def send(data, pause=0.0):
        s.sendall(data)
        if pause:
            time.sleep(pause)

    reply(220)
    send(b"EHLO split.example\r\n")
    reply(250)
    for n, pieces in enumerate([[b"Subject: one\r\n\r\nfirst body\r", b"\n.", b"\r\n"],
                                [b"Subject: two\r\n\r\n..second\r\n.\r\n"]]):
        send(b"MAIL FROM:<a%d@example.org>\r\n" % n)
        reply(250)
        send(b"RCPT TO:<b%d@example.org>\r\n" % n)
        reply(250)
        send(b"DATA\r\n")
        reply(354)
        for p in pieces:
            send(p, 0.3)
        reply(250)
    send(b"QUIT\r\n")
    reply(221)
    print("OK")
    return 0


def smuggle_client(port, host="127.0.0.1"):
    s, reply = connect(port, host)
    reply(220)
    for command, code in [(b"EHLO smuggle.example", 250), (b"MAIL FROM:<a@example.org>", 250),
                          (b"RCPT TO:<b@example.org>", 250), (b"DATA", 354)]:
        s.sendall(command + b"\r\n")
        reply(code)
    s.sendall(b"Subject: first\r\n\r\nhello\n.\nMAIL FROM:<forged@example.org>\r\n"
              b"RCPT TO:<victim@example.org>\r\nDATA\r\nSubject: forged\r\n\r\nforged\r\n.\r\n")
    for code in (250, 250, 250, 354, 250):  # the first message, then the second one's envelope and end
        reply(code)
    s.sendall(b"QUIT\r\n")
    reply(221)
    print("OK")
    return 0


def plain_client(port, host="127.0.0.1"):
    import smtplib

    with smtplib.SMTP(host, int(port), timeout=20) as c:
        c.sendmail("a@example.org", ["b@example.org"], b"Subject: plain\r\n\r\nbody\r\n")
    print("OK")
    return 0


def tls_client(port, host="127.0.0.1"):
    import smtplib
    import ssl

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    body = b"".join(b"line %06d of a long message through TLS\r\n" % i for i in range(50000))
    with smtplib.SMTP(host, int(port), timeout=20) as c:
        c.ehlo("tls.example")
        if not c.has_extn("starttls"):
            raise SystemExit("no STARTTLS offered")
        c.starttls(context=context)
        c.ehlo("tls.example")
        c.sendmail("a@example.org", ["b@example.org"], b"Subject: over TLS\r\n\r\n" + body)
    print("OK")
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "server":
        serve(*sys.argv[2:5])
    elif sys.argv[1] == "tls":
        sys.exit(tls_client(*sys.argv[2:4]))
    elif sys.argv[1] == "smuggle":
        sys.exit(smuggle_client(*sys.argv[2:4]))
    elif sys.argv[1] == "plain":
        sys.exit(plain_client(*sys.argv[2:4]))
    elif sys.argv[1] == "refused":
        sys.exit(refused_client(sys.argv[2]))
    else:
        sys.exit(split_client(sys.argv[2]))
