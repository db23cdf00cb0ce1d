#!/usr/bin/env bash
# The daemon between a client and a server, with the pass-through program as
# its service: ping and HTTP to the gateway, the gateway to the server, the
# client through the gateway; then a TCP connection carried by the fast path
# alone, with its checksums checked by tshark; then SIGTERM removes the TAPs
# and gives the interfaces back.
#   driver_passthrough_test.sh <zeltrane> <zt_passthrough> <zt_fastpath>
set -u
ZELTRANE=$1 PASSTHROUGH=$2 FASTPATH=$3
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/driver_lab.sh"
lab_skip_unless_root
trap lab_down EXIT
lab_up partial
# Frames of TCP port 9000 never pass the queue: only the fast path can carry them.
lab_start_passthrough --drop-tcp-port 9000

ip netns exec "$NS_C" ping -c 3 -i 0.2 -W 2 10.77.1.1 >/dev/null || fail "client cannot ping the gateway"
mkdir -p "$LAB_DIR/www"
head -c 200000 /dev/urandom | base64 >"$LAB_DIR/www/page.txt"
ip netns exec "$NS_G" python3 -m http.server 8080 --bind 10.77.1.1 --directory "$LAB_DIR/www" \
    >/dev/null 2>&1 &
LAB_PIDS+=($!)
wait_for 50 ip netns exec "$NS_C" curl -sf -o /dev/null http://10.77.1.1:8080/page.txt ||
    fail "client cannot fetch a page from the gateway"
ip netns exec "$NS_C" curl -sf -o "$LAB_DIR/got.txt" http://10.77.1.1:8080/page.txt || fail "curl"
cmp -s "$LAB_DIR/got.txt" "$LAB_DIR/www/page.txt" || fail "the page arrived damaged"
ip netns exec "$NS_G" ping -c 3 -i 0.2 -W 2 10.77.2.2 >/dev/null || fail "gateway cannot reach the server"
ip netns exec "$NS_C" ping -c 3 -i 0.2 -W 2 10.77.2.2 >/dev/null || fail "client cannot reach the server"
echo "ok: ping and HTTP through the queue path"

# The fast path: client 10.77.1.2:40123 -> server 10.77.2.2:9000 leaves the
# gateway as 10.77.2.1:40123, rewritten by the daemon.
ip netns exec "$NS_S" python3 "$HERE/fastpath_peer.py" server 10.77.2.2 9000 &
LAB_PIDS+=($!)
ZT0=$(lab_index zt0) ZT1=$(lab_index zt1)
[ -n "$ZT0" ] && [ -n "$ZT1" ] || fail "adapters not listed: $("$FASTPATH" list)"
REG=(k0=10.77.1.2:40123,10.77.2.2:9000 k1=10.77.2.2:9000,10.77.2.1:40123 t0="$ZT1" t1="$ZT0"
    m0="$(lab_mac "$NS_S" s0),$(lab_mac "$NS_G" zt1)" m1="$(lab_mac "$NS_C" c0),$(lab_mac "$NS_G" zt0)")
ip netns exec "$NS_S" tcpdump -i s0 -s 128 -U -w "$LAB_DIR/s0.pcap" 'tcp port 9000' 2>/dev/null &
TCPDUMP=$!
ip netns exec "$NS_C" tcpdump -i c0 -s 128 -U -w "$LAB_DIR/c0.pcap" 'tcp port 9000' 2>/dev/null &
TCPDUMP_C=$!
LAB_PIDS+=($TCPDUMP $TCPDUMP_C)
sleep 1
ip netns exec "$NS_C" python3 "$HERE/fastpath_peer.py" client 10.77.2.2 9000 40123 \
    "$FASTPATH" "$LAB_DIR/passthrough.status" "${REG[@]}" || fail "fast path client"
sleep 0.5
kill "$TCPDUMP" "$TCPDUMP_C"
wait "$TCPDUMP" "$TCPDUMP_C" 2>/dev/null
# The frames the daemon rewrote: towards the server from 10.77.2.1:40123,
# towards the client from 10.77.2.2:9000.
# A TCP checksum left partial counts as good: the daemon passes frames on
# with their checksum state, as the kernel's own forwarding does.
check_capture() { # file, source address, srcport|dstport, port, least count
    local n bad
    read -r n bad < <(python3 "$HERE/pcap_checksums.py" "$1" "$2" "$3" "$4")
    [ "$n" -ge "$5" ] || fail "only $n rewritten frames in $(basename "$1")" >&2
    [ "$bad" -eq 0 ] || fail "$bad rewritten frames with bad checksums in $(basename "$1")" >&2
    echo "$n"
}
# Towards the server go mostly the client's acknowledgements: how many the
# client sends for the 3 MB depends on how the frames reach it in batches
# (a batch is acknowledged at once), so only a few are asked for there.
to_server=$(check_capture "$LAB_DIR/s0.pcap" 10.77.2.1 srcport 40123 20) || exit 1
to_client=$(check_capture "$LAB_DIR/c0.pcap" 10.77.2.2 dstport 40123 1000) || exit 1
echo "ok: fast path carried $to_server + $to_client frames with good checksums"

# The wire's carrier reaches the TAP: the client's end goes down and up.
ip -n "$NS_C" link set c0 down
wait_for 50 sh -c "ip -n $NS_G link show zt0 | grep -q NO-CARRIER" || fail "zt0 kept its carrier"
ip -n "$NS_C" link set c0 up
wait_for 50 sh -c "! ip -n $NS_G link show zt0 | grep -q NO-CARRIER" || fail "zt0 did not get its carrier back"
ip netns exec "$NS_C" ping -c 2 -i 0.2 -W 3 10.77.1.1 >/dev/null || fail "no traffic after the carrier came back"
echo "ok: carrier follows the wire"

# SIGTERM: the TAPs go, the interfaces come back.
kill -TERM "$ZELTRANE_PID"
wait "$ZELTRANE_PID" || fail "the daemon did not exit cleanly"
ip -n "$NS_G" link show zt0 >/dev/null 2>&1 && fail "zt0 is still there"
ip -n "$NS_G" link show g0 >/dev/null 2>&1 || fail "g0 was not given back"
ip -n "$NS_G" link show g1 >/dev/null 2>&1 || fail "g1 was not given back"
echo "ok: clean stop"
exit 0
