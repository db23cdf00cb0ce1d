#!/usr/bin/env bash
# Hostile frames through the firewall service as users run it ("ZTSvc
# /noservice" in the lab of ztsvc_lab.sh, its standard configuration with
# IPv6 and PPPoE turned on). hostile_frames.py sends a table of frames raw
# from the client's veth and from the server's, and sniffs the gateway's TAPs
# (what its host received) and the far end host: each frame must reach only
# where its case says (most reach nowhere), and at stop the service's drop
# counter of each refused case must have risen.
#   - a TCP header past the first fragment's IP length, a TCP fragment at
#     offset 1 (from either side), partly overlapping fragments; whole
#     fragments still pass;
#   - another IP version under the IPv4 EtherType, UDP whose ports lie past
#     the IP length;
#   - IPv6 beyond the host's link (routed across, router solicitations to the
#     host, redirects, routed neighbour discovery); link-local datagrams and
#     neighbour solicitations still reach the host;
#   - PPPoE of other stations, a station's initiation; the host's own
#     sessions and offers still reach it (a session frame unicast to
#     another station's MAC goes no further than the adapter's edge, so no
#     counter of the engine sees it);
#   - a datagram unicast to another station's MAC, as a bridge floods it
#     before it has learnt the station's port: not routed.
#   ztsvc_hostile_test.sh <ZTSvc>
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zh$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
trap ztsvc_lab_down EXIT
FRAMES=$HERE/hostile_frames.py

ztsvc_lab_config | sed 's|<Settings KernelModeTcpOptimization="true"/>|<Settings KernelModeTcpOptimization="true" EnableIPv6="true" EnablePPPoE="true"/>|' \
    >"$LAB_DIR/hostile.xml"
grep -q 'EnableIPv6="true"' "$LAB_DIR/hostile.xml" || fail "the configuration did not get its switches"
ztsvc_lab_up "$LAB_DIR/hostile.xml"
# The gateway knows both hosts before the frames come (no datagram waits for ARP).
ip netns exec "$NS_C" ping -c 1 -W 3 10.77.2.2 >/dev/null || ztsvc_fail "no ping through the gateway"

sniffer() { # namespace, output, interfaces...
    local ns=$1 out=$2
    shift 2
    ip netns exec "$ns" python3 "$FRAMES" sniff "$out" "$@" 2>>"$LAB_DIR/sniff.log" &
    LAB_PIDS+=($!)
    wait_for 50 grep -q ready "$out" || ztsvc_fail "the sniffer on $* did not start"
}
sniffer "$NS_G" "$LAB_DIR/gw.seen" zt0 zt1
sniffer "$NS_S" "$LAB_DIR/server.seen" s0
sniffer "$NS_C" "$LAB_DIR/client.seen" c0

ip netns exec "$NS_C" python3 "$FRAMES" send client c0 "$(lab_mac "$NS_G" zt0)" || ztsvc_fail "sending from the client"
ip netns exec "$NS_S" python3 "$FRAMES" send server s0 "$(lab_mac "$NS_G" zt1)" || ztsvc_fail "sending from the server"
sleep 1
ztsvc_stop
grep -q " Dropped: " "$SVC_LOG" || ztsvc_fail "the service wrote no drop counters at stop"
python3 "$FRAMES" judge "$SVC_LOG" "$LAB_DIR/gw.seen" "$LAB_DIR/server.seen" "$LAB_DIR/client.seen" ||
    ztsvc_fail "hostile frames reached where they must not, or were not counted"
echo "PASS"
