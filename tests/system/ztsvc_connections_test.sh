#!/usr/bin/env bash
# Short connections at full pace through the firewall service as users run
# it (ZTSvc in the lab of ztsvc_lab.sh), on a rule that allows TCP with
# address translation and the kernel-mode fast path: wrk makes requests
# from the client to nginx on the server, each on a connection of its own,
# with 32 in flight, in rounds of a few seconds, tens of thousands of
# connections in all: more than one address may hold records at once, so
# that the records of ended connections must make room for new ones, and
# enough for the client to reuse its ports while the gateway still holds the
# records of their earlier connections, and for the gateway's translation
# ports to come round while its own stack holds their earlier connections in
# TIME-WAIT. Every round must complete requests with no error of
# connecting, writing or timing out, and no connection may end before its
# answer (a SYN on a reused port once went to the connection that had closed
# there on the fast path); the client's SYNs must be answered at once: a
# refused or unanswered SYN is sent again only after a second or more, so
# the client's SYN retransmissions (nstat's TcpExtTCPSynRetrans) are at most
# the SYNs that a full accept queue dropped, at the gateway's own stack or
# at the server (TcpExtListenDrops in their namespaces), the one cause a
# busy machine gives; the service must refuse no connection for its record
# bounds, still pass a request after the rounds, and stop cleanly. A stall
# of the packet threads (a deadlock among their batches and the driver calls
# they queue) shows as a gateway that passes nothing more and a stop that
# never ends.
#
#   ztsvc_connections_test.sh ZTSVC
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zk$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
for tool in wrk nginx curl; do
    command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
trap ztsvc_lab_down EXIT
ROUNDS=${ROUNDS:-3}
ROUND_S=${ROUND_S:-4}

ztsvc_lab_tcp_config >"$LAB_DIR/connections.xml"
ztsvc_lab_up "$LAB_DIR/connections.xml"

ztsvc_lab_nginx_up
wait_for 50 ip netns exec "$NS_C" curl -sf -m 2 http://10.77.2.2/ || ztsvc_fail "no path through the service"

ip netns exec "$NS_C" nstat -n >/dev/null
total=0
for round in $(seq "$ROUNDS"); do
    out=$(ip netns exec "$NS_C" timeout $((ROUND_S + 20)) wrk -t 2 -c 32 -d "${ROUND_S}s" \
        -H "Connection: close" http://10.77.2.2/ 2>&1)
    requests=$(echo "$out" | awk '/requests in/ { print $1 }')
    errors=$(echo "$out" | awk '/Socket errors/ { print }')
    echo "round $round: ${requests:-no} requests ${errors:+($errors)}"
    [ "${requests:-0}" -gt 0 ] || ztsvc_fail "round $round made no request through the service: $out"
    # Errors of connecting, writing or timing out fail the round; the
    # connections that end before their answer (reset, or closed at once)
    # are counted for the whole run below.
    echo "$errors" | grep -qE "connect [1-9]|write [1-9]|timeout [1-9]" && ztsvc_fail "round $round: $errors"
    resets=$((${resets:-0} + $(echo "$errors" | sed -n 's/.*read \([0-9]*\).*/\1/p' | grep . || echo 0)))
    total=$((total + requests))
done
[ "$resets" -eq 0 ] || ztsvc_fail "$resets of $total connections ended before their answer"
# absolute counts: the lab's namespaces are new
counter() { ip netns exec "$1" nstat -az "$2" | awk -v n="$2" '$1 == n { v = $2 } END { print v + 0 }'; }
retried=$(counter "$NS_C" TcpExtTCPSynRetrans)
dropped=$(($(counter "$NS_G" TcpExtListenDrops) + $(counter "$NS_S" TcpExtListenDrops)))
echo "$total connections, $retried SYNs sent again, $dropped dropped by a full accept queue"
[ "$retried" -le "$dropped" ] ||
    ztsvc_fail "$retried of the client's SYNs were sent again in $total connections, $dropped of them after a full accept queue"
grep "Connection records: .*(the limit)" "$SVC_LOG" &&
    ztsvc_fail "the service refused connections at its record bounds"
ip netns exec "$NS_C" curl -sf -m 3 -o /dev/null http://10.77.2.2/ ||
    ztsvc_fail "no request passes after the rounds"
grep -q "Allow tcp route connection 10.77.1.2:[0-9]* --> 10.77.2.2:80" "$SVC_LOG" ||
    ztsvc_fail "the connections did not pass the service's rule"

# The stop must end: a packet thread that never comes back holds it for ever.
kill -TERM "$SVC_PID"
for _ in $(seq 300); do
    kill -0 "$SVC_PID" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$SVC_PID" 2>/dev/null && ztsvc_fail "the service did not stop within 30 s"
wait "$SVC_PID"
rc=$?
SVC_PID=
[ "$rc" = 0 ] || ztsvc_fail "the service ended with status $rc"
echo "PASS"
