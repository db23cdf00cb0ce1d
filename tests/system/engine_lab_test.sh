#!/usr/bin/env bash
# The packet engine on the gateway of the three-namespace lab, with the
# driver hosted in the engine's process ("hosted"), or over the standalone
# daemon's socket ("daemon", parts 1 and the start of 2 only):
#   1. /PassThrough: the client pings the gateway, fetches a page from it and
#      reaches the server through it.
#   2. The engine deciding every frame: ARP learning, a gratuitous ARP,
#      static records from the neighbour table and their guard, ageing with
#      the engine's clock moved on; reassembly (ping -s 3000, duplicate,
#      covered, reversed and short fragments); fragmentation to a smaller
#      MTU and "fragmentation needed" with it for DF; the adapter and route tables
#      equal to ip -j addr / ip -j route, also after a route change; a packet
#      thread that faults writes its crash report and ends the engine.
#   3. Hosted: after the fault and after SIGKILL nothing passes and the lower
#      interface stays out of sight; each new start takes the bindings over.
#   engine_lab_test.sh hosted|daemon <zeltrane> <zt_engine_host>
set -u
MODE=$1 ZELTRANE=$2 ENGINE=$3
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=ze$$
. "$HERE/driver_lab.sh"
lab_skip_unless_root
command -v arping >/dev/null || { echo "SKIP: arping is not installed"; exit 77; }
engine_down() {
    if [ "$MODE" = hosted ]; then
        engine_lab_down
    else
        lab_down
        ip netns del "$LOWER_NS" 2>/dev/null
    fi
}
trap engine_down EXIT

engine_fail() {
    echo "FAIL: $*"
    [ -f "$LAB_DIR/engine.log" ] && tail -n 60 "$LAB_DIR/engine.log" | sed 's/^/  engine: /'
    exit 1
}
STATUS=$LAB_DIR/engine.status
engine_start() {
    rm -f "$STATUS"
    local hosting=()
    [ "$MODE" = hosted ] && hosting=(--host-driver "$LAB_DIR/Bindings.txt" --netns "$LOWER_NS")
    nsenter --net="/run/netns/$NS_G" "$ENGINE" --status "$STATUS" "${hosting[@]}" "$@" 2>>"$LAB_DIR/engine.log" &
    ENGINE_PID=$!
    LAB_PIDS+=("$ENGINE_PID")
    wait_for 100 test -f "$STATUS" || engine_fail "the engine did not start"
    [ "$MODE" = hosted ] && [ -z "${GATEWAY_UP:-}" ] && { lab_gateway_up; GATEWAY_UP=1; }
    wait_for 50 grep -q '"bound": "zt1"' "$STATUS" || engine_fail "adapters not bound: $(cat "$STATUS")"
}
engine_stop() {
    kill -TERM "$ENGINE_PID"
    wait "$ENGINE_PID" || engine_fail "the engine did not stop cleanly"
}
jq_status() { python3 -c "import json,sys; d=json.load(open('$STATUS')); print($1)"; }
arp_of() { jq_status "' '.join(a['mac'] + (' static' if a['static'] else '') for a in d['arp'] if a['ip'] == '$1')"; }
drops() { jq_status "d['drops']['$1']"; }

if [ "$MODE" = hosted ]; then
    lab_net partial
else
    lab_up partial
fi
ip netns exec "$NS_G" sysctl -qw net.ipv6.conf.all.forwarding=0
for t in zt0 zt1 all default; do ip netns exec "$NS_G" sysctl -qw net.ipv4.conf.$t.rp_filter=0; done
C0_MAC=$(lab_mac "$NS_C" c0)

# 1. Pass-through.
engine_start /PassThrough
for t in zt0 zt1 all default; do ip netns exec "$NS_G" sysctl -qw net.ipv4.conf.$t.rp_filter=0; done
ZT0_MAC=$(lab_mac "$NS_G" zt0)
grep -q "Driver Zeltrane, version 2.00-74" "$LAB_DIR/engine.log" || engine_fail "no driver version line"
ip netns exec "$NS_C" ping -c 3 -i 0.2 -W 2 10.77.1.1 >/dev/null || engine_fail "client cannot ping the gateway"
mkdir -p "$LAB_DIR/www"
head -c 100000 /dev/urandom | base64 >"$LAB_DIR/www/page.txt"
ip netns exec "$NS_G" python3 -m http.server 8080 --bind 10.77.1.1 --directory "$LAB_DIR/www" >/dev/null 2>&1 &
LAB_PIDS+=($!)
wait_for 50 ip netns exec "$NS_C" curl -sf -o "$LAB_DIR/got.txt" http://10.77.1.1:8080/page.txt ||
    engine_fail "client cannot fetch a page from the gateway"
cmp -s "$LAB_DIR/got.txt" "$LAB_DIR/www/page.txt" || engine_fail "the page arrived damaged"
ip netns exec "$NS_C" ping -c 3 -i 0.2 -W 2 10.77.2.2 >/dev/null || engine_fail "client cannot reach the server"
engine_stop
echo "ok: /PassThrough carries ping, HTTP and forwarding"

# 2. The engine deciding every frame.
ip -n "$NS_G" neigh flush dev zt0
engine_start --crash-udp-port 9999 --mtu-to 10.77.2.2/576
ip netns exec "$NS_C" ping -c 2 -i 0.2 -W 2 10.77.2.2 >/dev/null || engine_fail "no forwarding in the normal mode"
wait_for 30 sh -c "[ \"\$(python3 -c \"import json; d=json.load(open('$STATUS')); print([a['mac'] for a in d['arp'] if a['ip']=='10.77.1.2'])\")\" = \"['$C0_MAC']\" ]" ||
    engine_fail "the client's ARP reply was not learnt: $(cat "$STATUS")"
grep -q "Added Arp entry for 10.77.1.2 = " "$LAB_DIR/engine.log" || engine_fail "no Added line"
if [ "$MODE" = daemon ]; then
    engine_stop
    echo "ok: the engine over the daemon's socket forwards and learns ARP"
    exit 0
fi

# A gratuitous ARP from a new address of the client's is learnt.
ip -n "$NS_C" addr add 10.77.1.7/24 dev c0
ip netns exec "$NS_C" arping -q -U -c 1 -i c0 -S 10.77.1.7 10.77.1.7 >/dev/null 2>&1
wait_for 30 sh -c "grep -q 'Added Arp entry for 10.77.1.7 = .* (boot up)' '$LAB_DIR/engine.log'" ||
    engine_fail "the gratuitous ARP was not learnt"
echo "ok: ARP learning, gratuitous ARP"

# Static records follow the neighbour table; the wire cannot change them.
ip -n "$NS_G" neigh replace 10.77.1.50 lladdr 02:00:00:00:00:50 nud permanent dev zt0
wait_for 60 sh -c "grep -q 'Adding new static arp record for Ip = 10.77.1.50' '$LAB_DIR/engine.log'" ||
    engine_fail "the static record was not taken over"
arp_is() { [ "$(arp_of "$1")" = "$2" ]; }
wait_for 20 arp_is 10.77.1.50 "02:00:00:00:00:50 static" || engine_fail "static record: $(arp_of 10.77.1.50)"
ip netns exec "$NS_C" python3 "$HERE/engine_frames.py" arp-reply c0 "$C0_MAC" "$ZT0_MAC" 10.77.1.50 10.77.1.1
wait_for 30 sh -c "grep -q 'Disallowing to change static arp record for Ip = 10.77.1.50' '$LAB_DIR/engine.log'" ||
    engine_fail "the static record was not guarded"
ip -n "$NS_G" neigh del 10.77.1.50 dev zt0
wait_for 60 sh -c "grep -q 'Removing old static arp record for Ip = 10.77.1.50' '$LAB_DIR/engine.log'" ||
    engine_fail "the static record was not removed"
echo "ok: static ARP records and their guard"

# Ageing: the engine's clock moves 160 s on; the learnt records go.
kill -USR2 "$ENGINE_PID"
wait_for 60 sh -c "[ -z \"\$(python3 -c \"import json; d=json.load(open('$STATUS')); print(''.join(a['ip'] for a in d['arp'] if a['ip']=='10.77.1.2'))\")\" ]" ||
    engine_fail "the learnt record did not age out"
echo "ok: learnt ARP records age out"

# Reassembly.
ip netns exec "$NS_C" ping -c 2 -i 0.3 -W 2 -s 3000 10.77.1.1 >/dev/null || engine_fail "ping -s 3000 not answered"
answered=$(ip netns exec "$NS_C" python3 "$HERE/engine_frames.py" frags c0 "$ZT0_MAC" 10.77.1.2 10.77.1.1)
[ "$answered" = "answered 3" ] || engine_fail "fragmented echoes: $answered"
sleep 0.5
[ "$(drops 'fragment adds nothing')" -ge 1 ] || engine_fail "no fragment was found to add nothing"
[ "$(drops 'bad IPv4 length')" -ge 1 ] || engine_fail "the short fragment was not dropped"
[ "$(drops 'fragment replaced by a covering one')" -ge 1 ] || engine_fail "the duplicate was not replaced"
echo "ok: reassembly of fragments"

# Fragmentation to a smaller MTU on the way out, "fragmentation needed"
# (with the MTU) when DF is set.
# The server's count of datagrams it reassembled.
reasm() {
    ip netns exec "$NS_S" awk '/^Ip: / { if (!h) { for (i = 1; i <= NF; i++) if ($i == "ReasmOKs") c = i; h = 1 }
        else print $c }' /proc/net/snmp
}
before=$(reasm)
ip netns exec "$NS_C" ping -c 2 -i 0.3 -W 2 -s 1200 -M dont 10.77.2.2 >/dev/null ||
    engine_fail "a fragmented echo to the server was not answered"
[ $(($(reasm) - before)) -ge 2 ] || engine_fail "the server reassembled $(($(reasm) - before)) datagrams, not 2"
# UDP with DF (an ICMP echo with DF gets no error, by design).
mtu=$(ip netns exec "$NS_C" python3 -c "
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, 10, 2)  # IP_MTU_DISCOVER = IP_PMTUDISC_DO
s.connect(('10.77.2.2', 9000))
for _ in range(20):
    try:
        s.send(b'x' * 1200)
    except OSError:
        pass  # EMSGSIZE once the path MTU is known
    time.sleep(0.1)
    if s.getsockopt(socket.IPPROTO_IP, 14) < 1500:  # IP_MTU
        break
print(s.getsockopt(socket.IPPROTO_IP, 14))
")
[ "$mtu" = 576 ] || engine_fail "the client's path MTU toward the server is $mtu, not 576"
# the engine's status may publish the count a moment after the client saw the ICMP
for _ in $(seq 20); do [ "$(drops 'fragmentation needed (ICMP sent)')" -ge 1 ] && break; sleep 0.1; done
[ "$(drops 'fragmentation needed (ICMP sent)')" -ge 1 ] || engine_fail "no fragmentation needed counted"
echo "ok: fragmentation to a smaller MTU, fragmentation needed with DF"

# The tables equal the system's, also after a route change.
python3 "$HERE/engine_tables.py" "$STATUS" "$NS_G" || engine_fail "tables differ"
ip -n "$NS_G" link show g0 >/dev/null 2>&1 && engine_fail "the lower edge g0 is visible"
ip -n "$NS_G" route add 10.99.0.0/16 via 10.77.2.2 metric 7
wait_for 50 grep -q '"dst": "10.99.0.0", "prefix": 16, "via": "10.77.2.2"' "$STATUS" ||
    engine_fail "the route change did not reach the engine"
grep -q "hRouteChange" "$LAB_DIR/engine.log" || engine_fail "packet thread 0 was not woken by the route change"
python3 "$HERE/engine_tables.py" "$STATUS" "$NS_G" || engine_fail "tables differ after the route change"
echo "ok: adapter and route tables"

# A packet thread that faults: its report is written and the engine ends, so
# that no engine with a broken thread holds the wire.
ip netns exec "$NS_C" bash -c 'echo boom >/dev/udp/10.77.1.1/9999'
wait_for 50 test -s "$ZELTRANE_HOME/Logs/exceptions.txt" || engine_fail "no crash report"
grep -q "CMyPktThread_ZTSEFilter(): Exception code = c0000005" "$ZELTRANE_HOME/Logs/exceptions.txt" ||
    engine_fail "crash report: $(cat "$ZELTRANE_HOME/Logs/exceptions.txt")"
grep -q "EXCEPTION_ACCESS_VIOLATION for data at 0x18 can not be written" "$ZELTRANE_HOME/Logs/exceptions.txt" ||
    engine_fail "crash report detail: $(cat "$ZELTRANE_HOME/Logs/exceptions.txt")"
for _ in $(seq 50); do kill -0 "$ENGINE_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$ENGINE_PID" 2>/dev/null && engine_fail "the engine runs on after the fault"
wait "$ENGINE_PID" 2>/dev/null
echo "ok: a faulting packet thread writes its report and ends the engine"

# 3. Ended by the fault, then killed: nothing passes, the wire stays out of
# the host's sight; each new start takes the bindings over.
for how in fault SIGKILL; do
    if [ "$how" = SIGKILL ]; then
        kill -9 "$ENGINE_PID"
        wait "$ENGINE_PID" 2>/dev/null
    fi
    ip netns exec "$NS_C" ping -c 2 -i 0.2 -W 1 10.77.1.1 >/dev/null 2>&1 && engine_fail "a ping passed without the engine ($how)"
    ip -n "$NS_G" link show g0 >/dev/null 2>&1 && engine_fail "g0 came back to the gateway's stack ($how)"
    ip -n "$NS_G" link show zt0 >/dev/null 2>&1 || engine_fail "the TAP zt0 did not persist ($how)"
    engine_start /PassThrough
    grep -q "2 taken over" "$LAB_DIR/engine.log" || engine_fail "the bindings were not taken over ($how)"
    wait_for 50 ip netns exec "$NS_C" ping -c 1 -W 1 10.77.2.2 || engine_fail "no traffic after the restart ($how)"
done
engine_stop
echo "ok: after the fault and after SIGKILL nothing passes; each new start takes over"
exit 0
