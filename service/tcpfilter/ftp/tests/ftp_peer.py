"""A private FTP server for the FTP filter tests (pyftpdlib).

ftp_peer.py ROOT ADDRESS [MASQUERADE]: serves ROOT to the user alice
(password "secret", all rights) on ADDRESS, a loopback address, on a free
port, which it prints first. MASQUERADE, when given, is the address that its
227 replies name instead of its own. Active data connections are made from
ADDRESS; the PORT address need not be the control connection's peer, since
the gateway names itself there. Stops on SIGTERM.

The loopback stand-in of the gateway relays an active data connection
through a filter thread, so the client's end comes up a few milliseconds
after this end; an active connection is announced (200) only 200 ms after it
is made, or a short transfer would end on the control connection before the
client has its data connection.
"""
import logging
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import ActiveDTP, FTPHandler
from pyftpdlib.servers import FTPServer


class RelayedActiveDTP(ActiveDTP):
    def handle_connect(self):
        time.sleep(0.2)
        super().handle_connect()


def main():
    root, address = sys.argv[1], sys.argv[2]
    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user("alice", "secret", root, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.permit_foreign_addresses = True
    handler.permit_privileged_ports = False
    handler.active_dtp = RelayedActiveDTP
    if len(sys.argv) > 3:
        handler.masquerade_address = sys.argv[3]
    server = FTPServer((address, 0), handler)
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
