#!/usr/bin/env bash
# The driver hosted in a program's own process (the pass-through loop calls
# the in-process device, request by request, then in batches) on the gateway of the three-namespace lab: traffic
# passes; after SIGKILL nothing passes and the lower interfaces stay out of
# the gateway's sight; a new start takes the bindings over and traffic passes
# again with the addresses kept; an explicit release gives the interfaces
# back and removes the TAPs and the driver's namespace.
#   driver_host_test.sh <zt_driver_host_demo> <zt_fastpath>
set -u
HOST_DEMO=$1 FASTPATH=$2
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/driver_lab.sh"
lab_skip_unless_root
trap 'lab_down; ip netns del "$LOWER_NS" 2>/dev/null' EXIT
lab_net partial

# Runs the host on the gateway (its pass-through loop in the mode given): only
# its network namespace is the gateway's, so the driver's own named namespace
# is made where `ip netns` sees it.
start_host() {
    rm -f "$LAB_DIR/host.status"
    nsenter --net="/run/netns/$NS_G" "$HOST_DEMO" --netns "$LOWER_NS" --status "$LAB_DIR/host.status" \
        --mode "$1" "$LAB_DIR/Bindings.txt" 2>>"$LAB_DIR/host.log" &
    HOST_PID=$!
    LAB_PIDS+=("$HOST_PID")
    wait_for 100 test -f "$LAB_DIR/host.status" || fail "the host did not start"
}
pings() { ip netns exec "$NS_C" ping -c "$1" -i 0.2 -W 1 "$2" >/dev/null 2>&1; }

start_host ioctl
lab_gateway_up
pings 3 10.77.1.1 || fail "client cannot ping the gateway"
pings 3 10.77.2.2 || fail "client cannot reach the server through the gateway"
"$FASTPATH" list | grep -q zt0 || fail "the control socket does not list zt0"
frames=$(sed -n 's/frames=//p' "$LAB_DIR/host.status")
[ "${frames:-0}" -gt 0 ] || fail "no frames through the in-process device"
echo "ok: traffic through the hosted driver ($frames frames so far)"

kill -KILL "$HOST_PID"
wait "$HOST_PID" 2>/dev/null
pings 2 10.77.1.1 && fail "the gateway answered with no driver running"
pings 2 10.77.2.2 && fail "the server answered through a gateway with no driver running"
ip -n "$NS_G" link show g0 >/dev/null 2>&1 && fail "g0 came back into the gateway's sight"
ip -n "$NS_G" link show g1 >/dev/null 2>&1 && fail "g1 came back into the gateway's sight"
ip -n "$NS_G" -o addr show zt0 | grep -q 10.77.1.1 || fail "zt0 lost its address"
ip -n "$LOWER_NS" link show g0 >/dev/null 2>&1 || fail "g0 is not in the driver's namespace"
echo "ok: after SIGKILL nothing passes and the wire stays out of sight"

start_host batch # the batch form this time
grep -q "2 taken over" "$LAB_DIR/host.log" || fail "the bindings were not taken over"
wait_for 50 pings 1 10.77.1.1 || fail "client cannot ping the gateway after the restart"
pings 3 10.77.2.2 || fail "client cannot reach the server after the restart"
echo "ok: a new start takes the bindings over"

kill -TERM "$HOST_PID"
wait "$HOST_PID" || fail "the host did not stop cleanly"
ip -n "$NS_G" link show zt0 >/dev/null 2>&1 || fail "zt0 went with a plain stop"
nsenter --net="/run/netns/$NS_G" "$HOST_DEMO" --netns "$LOWER_NS" --release "$LAB_DIR/Bindings.txt" \
    2>>"$LAB_DIR/host.log" || fail "the release failed"
ip -n "$NS_G" link show g0 >/dev/null 2>&1 || fail "g0 was not given back"
ip -n "$NS_G" link show g1 >/dev/null 2>&1 || fail "g1 was not given back"
ip -n "$NS_G" link show zt0 >/dev/null 2>&1 && fail "zt0 is still there"
ip netns list | grep -qw "$LOWER_NS" && fail "the driver's namespace is still there"
echo "ok: the release gives everything back"
exit 0
