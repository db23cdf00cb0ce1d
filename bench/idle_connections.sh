#!/usr/bin/env bash
# What idle connections cost the service with no GUI: "ZTSvc /noservice" in
# the three-namespace lab (address translation, the kernel-mode fast path),
# ZT_BENCH_CONNS connections (3000 unless set) opened from the client to a
# server of the bench's own and then left without a byte. The per-thread CPU
# of ZTSvc over ZT_BENCH_SECONDS seconds (10 unless set) with the
# connections held, beside the same span with none open in the same run
# (the yardstick: an idle connection should cost nothing); also the
# service's wake-ups (context switches) a second in each.
#   idle_connections.sh [build folder]     (needs root; skips without)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
ZTSVC=$(realpath -m "$build/service/host/ZTSvc")
SECONDS_PER_RUN=${ZT_BENCH_SECONDS:-10}
CONNS=${ZT_BENCH_CONNS:-3000}
LAB_TAG=zic$$
. "$here/../tests/system/driver_lab.sh"
. "$here/../tests/system/ztsvc_lab.sh"
. "$here/ztsvc_bench.bash"
bench_skip_unless_lab idle_connections
trap bench_lab_down EXIT

ztsvc_lab_tcp_config >"$LAB_DIR/idle.xml"
LAB_OFFLOADS=partial
ztsvc_lab_up "$LAB_DIR/idle.xml"

# The peers: the server accepts and keeps every connection; the client opens
# CONNS, writes "held N" to its status file once all are established, and
# keeps them until it is ended.
cat >"$LAB_DIR/peer.py" <<'PY'
import resource, selectors, socket, sys, time
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
role, n, status = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if role == "server":
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("10.77.2.2", 9000))
    s.listen(4096)
    open(status, "w").write("listening\n")
    held = []
    while True:
        c, _ = s.accept()
        held.append(c)
else:
    held, sel = [], selectors.DefaultSelector()
    for i in range(n):
        c = socket.socket()
        c.setblocking(False)
        c.connect_ex(("10.77.2.2", 9000))
        sel.register(c, selectors.EVENT_WRITE)
        held.append(c)
        if len(sel.get_map()) >= 200 or i == n - 1:
            end = time.time() + 30
            while sel.get_map() and time.time() < end:
                for key, _ in sel.select(1):
                    if key.fileobj.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                        sys.exit("a connection failed")
                    sel.unregister(key.fileobj)
            if sel.get_map():
                sys.exit("connections did not establish")
    open(status, "w").write("held %d\n" % n)
    while True:
        time.sleep(3600)
PY
ip netns exec "$NS_S" python3 "$LAB_DIR/peer.py" server 0 "$LAB_DIR/server.status" &
LAB_PIDS+=($!)
wait_for 50 grep -q listening "$LAB_DIR/server.status" || ztsvc_fail "the server does not listen"

idle() { sleep "$SECONDS_PER_RUN"; }
load=$(bench_load)
ztsvc_cpu_during "$SECONDS_PER_RUN s with no connection" idle
ip netns exec "$NS_C" python3 "$LAB_DIR/peer.py" client "$CONNS" "$LAB_DIR/client.status" &
LAB_PIDS+=($!)
wait_for 600 grep -q held "$LAB_DIR/client.status" || ztsvc_fail "the client did not open $CONNS connections"
# One span unmeasured: the set-up's own work (the handshakes' last steps,
# the fast path's registrations) is not an idle connection's cost.
idle
ztsvc_cpu_during "$SECONDS_PER_RUN s with $CONNS idle connections" idle
bench_ztsvc_down
echo "idle connections: $CONNS held through ZTSvc (load $load)"
bench_cpu_report
