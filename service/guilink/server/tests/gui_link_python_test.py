#!/usr/bin/env python3
"""The Python GUI link client (tests/support/gui_link_client.py, its own
framing, cipher and handshake) against the service's server in
guilink_test_host: the handshake, block 1 then block 2 (which parses as XML
after its first line), a state document every second, gap-free DNS log
rows as they are added, and a wrong secret refused at both ends.
    gui_link_python_test.py <guilink_test_host> <source folder>
"""

import os
import subprocess
import sys
import tempfile

here_source = sys.argv[2]
sys.path.insert(0, os.path.join(here_source, "tests", "support"))
import gui_link_client as g  # noqa: E402

CLIENT = os.path.join(here_source, "tests", "support", "gui_link_client.py")


def main():
    with tempfile.TemporaryDirectory() as folder:
        secret = os.path.join(folder, "GuiLinkSecret.txt")
        with open(secret, "w") as f:
            f.write(os.urandom(32).hex() + "\n")
        os.chmod(secret, 0o640)
        wrong = os.path.join(folder, "Other.txt")
        with open(wrong, "w") as f:
            f.write(os.urandom(32).hex() + "\n")
        host = subprocess.Popen([sys.argv[1], secret], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        try:
            line = host.stdout.readline().decode()
            if not line.startswith("port "):
                print("FAIL: the host did not start: %r" % line)
                return 1
            port = line.split()[1]
            runs = [
                [CLIENT, "--port", port, "--secret", secret, "--min-states", "2", "--parse-state",
                 "--want", "5:row", "--seconds", "15"],
                [CLIENT, "--port", port, "--secret", wrong, "--expect-refusal"],
            ]
            for argv in runs:
                r = subprocess.run([sys.executable] + argv, capture_output=True, text=True, timeout=60)
                print(" ".join(argv[1:]))
                print(r.stdout, end="")
                if r.returncode != 0:
                    print(r.stderr)
                    return 1
            # the raw digest agrees with a second run (no state kept between calls)
            assert g.digest(bytes(32), b"x", bytes(8)) == g.digest(bytes(32), b"x", bytes(8))
        finally:
            host.stdin.close()
            host.wait(timeout=30)
    return 0


if __name__ == "__main__":
    sys.exit(main())
