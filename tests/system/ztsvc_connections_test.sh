#!/usr/bin/env bash
# Short connections at full pace through the firewall service as users run
# it (ZTSvc in the lab of ztsvc_lab.sh), on a rule that allows TCP with
# address translation and the kernel-mode fast path: wrk makes requests
# from the client to nginx on the server, each on a connection of its own,
# with 32 in flight, in rounds of a few seconds. The first round must
# complete requests, no round may see a socket error, the gateway must
# still pass a request after them, and the service must stop cleanly. A
# stall of the packet threads (a deadlock among their batches and the
# driver calls they queue) shows as a gateway that passes nothing more and a
# stop that never ends. A round after the first ten thousand connections or
# so can be far slower: the client's new SYNs from ports it reuses while the
# gateway's own stack still holds their earlier connections in TIME-WAIT go
# unanswered for a while (a known fault), so the later rounds ask for no
# rate and the last request may take a few tries.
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
ROUNDS=${ROUNDS:-2}
ROUND_S=${ROUND_S:-3}

ztsvc_lab_tcp_config >"$LAB_DIR/connections.xml"
ztsvc_lab_up "$LAB_DIR/connections.xml"

ztsvc_lab_nginx_up
wait_for 50 ip netns exec "$NS_C" curl -sf -m 2 http://10.77.2.2/ || ztsvc_fail "no path through the service"

for round in $(seq "$ROUNDS"); do
    out=$(ip netns exec "$NS_C" timeout $((ROUND_S + 20)) wrk -t 2 -c 32 -d "${ROUND_S}s" \
        -H "Connection: close" http://10.77.2.2/ 2>&1)
    requests=$(echo "$out" | awk '/requests in/ { print $1 }')
    errors=$(echo "$out" | awk '/Socket errors/ { print }')
    echo "round $round: ${requests:-no} requests ${errors:+($errors)}"
    [ "$round" -gt 1 ] || [ "${requests:-0}" -gt 0 ] ||
        ztsvc_fail "round $round made no request through the service: $out"
    [ -z "$errors" ] || ztsvc_fail "round $round: $errors"
done
wait_for 10 ip netns exec "$NS_C" curl -sf -m 3 -o /dev/null http://10.77.2.2/ ||
    ztsvc_fail "no request passes in 30 s after the rounds"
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
