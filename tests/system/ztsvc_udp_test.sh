#!/usr/bin/env bash
# UDP through the firewall service as users run it ("ZTSvc /noservice" in
# the lab of ztsvc_lab.sh, its standard configuration: the LAN reaches the
# WAN through address translation). The server has no route back, so every
# answer comes home through the translation.
#   1. The very first datagram of a new flow is answered although neither
#      the gateway's stack nor the engine knows the server's MAC yet: the
#      engine holds it while it asks by ARP and sends it with the answer.
#   2. 30 queries from the client leave the gateway from translated ports
#      that are no sequence (the server logs the ports it sees).
#   3. A datagram to a closed port of the server: its "port unreachable" is
#      translated back, so the client's connected socket fails with
#      ECONNREFUSED within a second.
#   ztsvc_udp_test.sh <ZTSvc>
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zu$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
trap ztsvc_lab_down EXIT
PEER=$HERE/udp_peer.py
ECHO_PORT=7007
PORTS=$LAB_DIR/server-ports.txt

# The resolution line of step 1 is a detail of the packet path.
ZTSVC_ARGS=(/loglevel:details)
ztsvc_lab_up
: >"$PORTS"
ip netns exec "$NS_S" python3 "$PEER" server 10.77.2.2 $ECHO_PORT "$PORTS" 2>"$LAB_DIR/peer.log" &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -Hlun 'sport = :$ECHO_PORT' | grep -q ." ||
    ztsvc_fail "the echo server did not start"

# 1. The first datagram, with no neighbour entry anywhere on the gateway.
ip -n "$NS_G" neigh flush all
out=$(ip netns exec "$NS_C" python3 "$PEER" once 10.77.2.2 $ECHO_PORT) ||
    ztsvc_fail "the first datagram of a new flow: $out"
grep -q "UDP: Resolving 10.77.2.2" "$SVC_LOG" ||
    ztsvc_fail "the first datagram did not wait for the next hop's address (no \"UDP: Resolving\")"
echo "ok: the first datagram while the next hop is resolved: $out"

# 2. Translated source ports of 30 queries.
: >"$PORTS"
out=$(ip netns exec "$NS_C" python3 "$PEER" ports 10.77.2.2 $ECHO_PORT 30) || ztsvc_fail "queries: $out"
[ "$(wc -l <"$PORTS")" = 30 ] || ztsvc_fail "the server saw $(wc -l <"$PORTS") queries, not 30"
verdict=$(python3 - "$PORTS" <<'EOF'
import sys
ports = [int(l) for l in open(sys.argv[1])]
outside = [p for p in ports if not 30000 <= p <= 60000]
steps = sum(1 for a, b in zip(ports, ports[1:]) if abs(b - a) == 1)
print("ports %s: %d consecutive pairs differ by 1, %d outside 30000-60000, %d distinct" % (
    " ".join(map(str, ports[:8])) + " ...", steps, len(outside), len(set(ports))))
sys.exit(0 if steps < 3 and not outside and len(set(ports)) == len(ports) else 1)
EOF
) || ztsvc_fail "translated ports: $verdict"
echo "ok: $verdict"

# 3. A closed port of the server.
out=$(ip netns exec "$NS_C" python3 "$PEER" refused 10.77.2.2 9999) ||
    ztsvc_fail "a datagram to a closed port: $out"
echo "ok: a closed port of the server is refused: $out"

ztsvc_stop
echo "PASS"
