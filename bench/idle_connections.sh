#!/usr/bin/env bash
# What idle connections cost the service, with no GUI and with GUIs:
# "ZTSvc /noservice" in the three-namespace lab (address translation, the
# kernel-mode fast path), ZT_BENCH_CONNS connections (3000 unless set) opened
# from the client to a server of the bench's own and then left without a
# byte. The per-thread CPU of ZTSvc over ZT_BENCH_SECONDS seconds (10 unless
# set) with the connections held, beside the same span with none open in the
# same run (the yardstick: an idle connection should cost nothing); then the
# same span with ZT_BENCH_GUIS GUI links (4 unless set) connected, each on
# the connections page (RetriveConnectionsInfo TCP and LocalTCP on), taking
# the state document with every connection's row once a second (a
# client that reads the blocks without deciphering them, so that the GUI's
# side sets no pace). Also the service's wake-ups (context switches) a second
# in each span, and the state bytes each GUI got a second
# (ZT_BENCH_SAVE_STATE=file keeps the first GUI's first state document). The
# GUIs take the state compressed, as ZTGui does (LinkOptions), unless
# ZT_BENCH_PLAIN_STATE=1 (as a GUI of before).
#   idle_connections.sh [build folder]     (needs root; skips without)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
ZTSVC=$(realpath -m "$build/service/host/ZTSvc")
SECONDS_PER_RUN=${ZT_BENCH_SECONDS:-10}
CONNS=${ZT_BENCH_CONNS:-3000}
GUIS=${ZT_BENCH_GUIS:-4}
LAB_TAG=zic$$
. "$here/../tests/system/driver_lab.sh"
. "$here/../tests/system/ztsvc_lab.sh"
. "$here/ztsvc_bench.bash"
bench_skip_unless_lab idle_connections
trap bench_lab_down EXIT

ztsvc_lab_tcp_config >"$LAB_DIR/idle.xml"
LAB_OFFLOADS=partial
ztsvc_lab_up "$LAB_DIR/idle.xml"

# The peers (idle_peer.py) on port 9000.
ip netns exec "$NS_S" python3 "$here/idle_peer.py" server 0 "$LAB_DIR/server.status" 9000 &
LAB_PIDS+=($!)
wait_for 50 grep -q listening "$LAB_DIR/server.status" || ztsvc_fail "the server does not listen"

idle() { sleep "$SECONDS_PER_RUN"; }
load=$(bench_load)
ztsvc_cpu_during "$SECONDS_PER_RUN s with no connection" idle
ip netns exec "$NS_C" python3 "$here/idle_peer.py" client "$CONNS" "$LAB_DIR/client.status" 9000 &
LAB_PIDS+=($!)
wait_for 600 grep -q held "$LAB_DIR/client.status" || ztsvc_fail "the client did not open $CONNS connections"
# One span unmeasured: the set-up's own work (the handshakes' last steps,
# the fast path's registrations) is not an idle connection's cost.
idle
ztsvc_cpu_during "$SECONDS_PER_RUN s with $CONNS idle connections" idle

# The GUIs: each shakes hands, then drains its link; "ready" once all have
# their first state document, the bytes each got when ended.
cat >"$LAB_DIR/guis.py" <<'PY'
import os, signal, socket, sys, threading, time, zlib
sys.path.insert(0, sys.argv[1])
from gui_link_client import GuiLinkClient, read_secret
secret, n, status = read_secret(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
counts, first, compressed, ready = [0] * n, [0] * n, [0] * n, threading.Barrier(n + 1)
plain = os.environ.get("ZT_BENCH_PLAIN_STATE") == "1"
def gui(i):
    c = GuiLinkClient(secret)
    c.handshake()
    # the connections page: the rows of every connection in each document
    asked = False
    while True:
        b = c.read(120.0)
        if b and b[0] == 2 and not asked:
            if not plain:
                c.send(102, b'<GuiCommands><LinkOptions StateBlocks="deflate"/></GuiCommands>')
            c.send(102, b'<GuiCommands><RetriveConnectionsInfo TCP="on" LocalTCP="on"/></GuiCommands>')
            asked = True
        elif b and b[0] == 55 and b"<TcpConnections" in zlib.decompress(b[1][4:]):
            first[i] = len(zlib.decompress(b[1][4:]))
            compressed[i] = len(b[1])
            break
        elif b and b[0] == 2 and b"<TcpConnections" in b[1]:
            first[i] = len(b[1])
            if i == 0 and os.environ.get("ZT_BENCH_SAVE_STATE"):
                open(os.environ["ZT_BENCH_SAVE_STATE"], "wb").write(b[1])
            break
    ready.wait()
    c.sock.settimeout(None)
    while True:
        got = c.sock.recv(1 << 20)
        if not got:
            return
        counts[i] += len(got)
for i in range(n):
    threading.Thread(target=gui, args=(i,), daemon=True).start()
ready.wait()
start = time.time()
open(status, "w").write("ready\n")
def report(*_):
    seconds = time.time() - start
    open(status, "w").write("first state document with the rows %s bytes (%s); bytes a second per GUI: %s\n" % (
        first[0], "plain" if plain else "%d compressed" % compressed[0],
        " ".join("%.0f" % (c / seconds) for c in counts)))
    os._exit(0)
signal.signal(signal.SIGTERM, report)
while True:
    time.sleep(3600)
PY
ip netns exec "$NS_G" python3 "$LAB_DIR/guis.py" "$here/../tests/support" "$ZELTRANE_HOME/GuiLinkSecret.txt" \
    "$GUIS" "$LAB_DIR/guis.status" &
guis=$!
LAB_PIDS+=($guis)
wait_for 600 grep -q ready "$LAB_DIR/guis.status" || ztsvc_fail "the GUIs did not get their first state"
ztsvc_cpu_during "$SECONDS_PER_RUN s with $CONNS idle connections and $GUIS GUIs" idle
kill -TERM "$guis"
wait "$guis" 2>/dev/null
bench_ztsvc_down
echo "idle connections: $CONNS held through ZTSvc (load $load); $GUIS GUIs, $(cat "$LAB_DIR/guis.status")"
bench_cpu_report
