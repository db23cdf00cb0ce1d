#!/usr/bin/env bash
# Connections to the GUI link that never finish their handshake, from a
# local user of the gateway ("ZTSvc /noservice" in the lab of ztsvc_lab.sh):
#   1. 40 connections of the user nobody each announce a block of 9 MiB
#      and send it, and stay open.
#   2. Meanwhile the administrator's GUI (the Python client of tests/support,
#      as root) completes its handshake and gets its state documents.
#   3. The service's memory and threads stay bounded: its resident size
#      grows by less than 64 MiB and it runs at most a few more threads
#      than before; the refusals are in its log.
#   ztsvc_guilink_flood_test.sh <ZTSvc>
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
CLIENT="$HERE/../support/gui_link_client.py"
LAB_TAG=zf$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
for tool in python3 setpriv; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
# the user nobody runs the system's interpreter, not one of root's own
[ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 is not installed"; exit 77; }
trap ztsvc_lab_down EXIT

ztsvc_lab_up
SECRET=$ZELTRANE_HOME/GuiLinkSecret.txt
wait_for 100 test -s "$SECRET" || ztsvc_fail "no link secret in the program folder"
wait_for 50 grep -q "GUI link server: listening on 127.0.0.1:10010" "$SVC_LOG" ||
    ztsvc_fail "the GUI link server does not listen"
status() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$SVC_PID/status"; }
rss0=$(status VmRSS) threads0=$(status Threads)
echo "before: resident $rss0 kB, $threads0 threads"

# 1. The flood: it says "ready" once every connection sent what it could
# within 10 s, and holds them until its stop file appears (60 s at most).
cat >"$LAB_DIR/flood.py" <<'PY'
import os, socket, struct, sys, time
n, size, ready, stop = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
conns = []
for _ in range(n):
    s = socket.create_connection(("127.0.0.1", 10010))
    s.setblocking(False)
    conns.append([s, struct.pack(">2I", size, 123) + b"z" * size])
end = time.time() + 10
while time.time() < end and any(c[1] for c in conns):
    for c in conns:
        if not c[1]:
            continue
        try:
            c[1] = c[1][c[0].send(c[1][:1 << 20]):]
        except BlockingIOError:
            pass
        except OSError:
            c[1] = b""
    time.sleep(0.01)
open(ready, "w").write("%d connections\n" % n)
end = time.time() + 60
while time.time() < end and not os.path.exists(stop):
    time.sleep(0.1)
PY
# the flood's own folder, which the user nobody reads and writes
FLOOD_DIR=$LAB_DIR/flood
mkdir -p "$FLOOD_DIR"
mv "$LAB_DIR/flood.py" "$FLOOD_DIR/"
chmod 755 "$LAB_DIR"
chmod 777 "$FLOOD_DIR"
ip netns exec "$NS_G" setpriv --reuid=65534 --regid=65534 --clear-groups \
    /usr/bin/python3 "$FLOOD_DIR/flood.py" 40 $((9 << 20)) "$FLOOD_DIR/ready" "$FLOOD_DIR/stop" \
    >"$LAB_DIR/flood.log" 2>&1 &
FLOOD=$!
LAB_PIDS+=($FLOOD)
wait_for 300 test -e "$FLOOD_DIR/ready" || ztsvc_fail "the flood did not start: $(cat "$LAB_DIR/flood.log")"

# 2. The administrator's GUI meanwhile.
out=$(ip netns exec "$NS_G" timeout 60 python3 -u "$CLIENT" --port 10010 --secret "$SECRET" --min-states 2 \
    --seconds 20) || ztsvc_fail "the GUI did not connect during the flood: $out"
echo "$out"

# 3. The bounds, measured with the flood's connections still open.
rss1=$(status VmRSS) threads1=$(status Threads)
echo "during the flood: resident $rss1 kB, $threads1 threads"
touch "$FLOOD_DIR/stop"
wait "$FLOOD" 2>/dev/null
[ $((rss1 - rss0)) -lt $((64 << 10)) ] || ztsvc_fail "the resident size grew from $rss0 to $rss1 kB"
[ "$threads1" -le $((threads0 + 8)) ] || ztsvc_fail "the threads went from $threads0 to $threads1"
grep -q "too many connections wait for their handshake" "$SVC_LOG" || ztsvc_fail "no connection was refused"
kill -0 "$SVC_PID" 2>/dev/null || ztsvc_fail "the service ended"
ztsvc_stop
echo "PASS"
