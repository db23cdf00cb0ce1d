#!/usr/bin/env bash
# The wire stays closed while the service is down, however it was started
# and however it ended: ZTSvc started with `ip netns exec` (a mount namespace
# of its own) keeps its lower interfaces in the named lower namespace of the
# host, so after SIGTERM and after SIGKILL the client reaches nothing beyond
# the gateway, the gateway's stack never sees the wires, and the next start
# takes the bindings over and passes traffic again.
#   ztsvc_netns_test.sh <ZTSvc>
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=${LAB_TAG:-zn$$}
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
trap ztsvc_lab_down EXIT
ZTSVC_LAUNCH=netns-exec

mkdir -p "$LAB_DIR/www"
echo "the page" >"$LAB_DIR/www/index.html"
passes() { wait_for 100 ip netns exec "$NS_C" curl -sf -m 2 -o /dev/null http://10.77.2.2:8080/; }
closed() { # nothing reaches the server, and the wires stay where the driver keeps them
    ! ip netns exec "$NS_C" curl -sf -m 2 -o /dev/null http://10.77.2.2:8080/ &&
        ! ip netns exec "$NS_C" ping -c 2 -W 1 10.77.2.2 >/dev/null 2>&1 &&
        ! ip -n "$NS_G" link show g0 >/dev/null 2>&1 &&
        ip -n "$LOWER_NS" link show g0 >/dev/null 2>&1 && ip -n "$LOWER_NS" link show g1 >/dev/null 2>&1
}

ztsvc_lab_up
ip netns exec "$NS_S" python3 -m http.server 8080 --bind 10.77.2.2 --directory "$LAB_DIR/www" \
    >/dev/null 2>&1 &
LAB_PIDS+=($!)
passes || ztsvc_fail "no traffic after the first start"
for how in TERM KILL; do
    kill -$how "$SVC_PID"
    wait "$SVC_PID" 2>/dev/null
    SVC_PID=
    [ -e "/run/netns/$LOWER_NS" ] || ztsvc_fail "the lower namespace's name is gone after SIG$how"
    closed || ztsvc_fail "after SIG$how the wire is open or the lower interfaces are gone"
    ztsvc_start
    passes || ztsvc_fail "no traffic after the start that followed SIG$how"
done
ztsvc_stop
echo "ok: the wire stayed closed after SIGTERM and SIGKILL, and each start took the bindings over"
