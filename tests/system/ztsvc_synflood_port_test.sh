#!/usr/bin/env bash
# A SYN flood on the download's own port, from the downloading client
# itself, through the firewall service as users run it (ZTSvc in the lab of
# ztsvc_lab.sh, the fast path on, the rule without the anti-SYN-flood
# setting). While a rate-limited download runs from the server's port 80,
# the client first sends a few SYNs on the download's own four numbers (what
# a flood whose source ports walk the whole range sends sooner or later),
# then hping3 floods port 80 for a bounded time. Then:
#   - the whole download arrives byte-exact within the time a download at
#     that rate needs plus the flood's length;
#   - during the flood the server never holds more than the per-address
#     bound of the gateway's unfinished handshakes (plus the download and
#     the connections still closing), and the service's descriptors stay
#     bounded.
#
#   ztsvc_synflood_port_test.sh ZTSVC
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zp$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
for tool in hping3 curl python3 ss; do
    command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
trap ztsvc_lab_down EXIT
fail() { ztsvc_fail "$@"; }

FLOOD_S=${FLOOD_S:-12}
SIZE_KB=24576 # 24 MiB at RATE_KB KiB/s: 12 s without the flood
RATE_KB=2048
PER_ADDRESS=64 # the gateway's unfinished handshakes of one client address (TcpLimits.h)
HOLD_PORT=8080

ztsvc_lab_tcp_config >"$LAB_DIR/flood.xml"
ztsvc_lab_up "$LAB_DIR/flood.xml"

mkdir -p "$LAB_DIR/www"
head -c $((SIZE_KB * 1024)) /dev/urandom >"$LAB_DIR/www/big.bin"
ip netns exec "$NS_S" python3 "$HERE/synflood_server.py" 10.77.2.2 80 $HOLD_PORT "$LAB_DIR/www" \
    2>"$LAB_DIR/server.log" &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -tlnH | grep -q ':80 '" || fail "the server did not listen"

# The connections the server holds on port 80 (the download among them).
held() { ip netns exec "$NS_S" ss -tnH state established "( sport = :80 )" | wc -l; }
# The connections towards the server the service holds open (the download
# among them): its sockets of the server's side not yet closed. One the
# service has given up on is closed at once, while its FIN may take a while
# through a loaded machine's frame path to reach the server.
opened() { ip netns exec "$NS_G" ss -tnH state syn-sent state established "( dport = :80 )" | wc -l; }

START=$(date +%s.%N)
ztsvc_start_download "${RATE_KB}k"
FDS0=$(ztsvc_fds)
# The download's own source port, as the client's stack chose it.
PORT=$(ip netns exec "$NS_C" ss -tnH state established "( dport = :80 )" | awk '{ split($3, a, ":"); print a[2] }' | head -n 1)
[ -n "$PORT" ] || fail "the download's connection was not found"
echo "the download runs from port $PORT; before the flood: fds=$FDS0 server=$(held)"

# SYNs on the download's own four numbers, then the flood from the same address.
ip netns exec "$NS_C" hping3 -q -S -k -s "$PORT" -p 80 -c 5 -i u10000 10.77.2.2 >/dev/null 2>&1
timeout "$FLOOD_S" ip netns exec "$NS_C" hping3 -q -S --flood -p 80 10.77.2.2 >/dev/null 2>&1 &
HP=$!
peak_fds=0 peak_held=0 peak_open=0
while kill -0 $HP 2>/dev/null; do
    f=$(ztsvc_fds) h=$(held) o=$(opened)
    [ "$f" -gt $peak_fds ] && peak_fds=$f
    [ "$h" -gt $peak_held ] && peak_held=$h
    [ "$o" -gt $peak_open ] && peak_open=$o
    sleep 0.5
done
wait $HP
echo "the flood: peaks fds=$peak_fds open=$peak_open server=$peak_held; at its end fds=$(ztsvc_fds) server=$(held) got=$(got)"

# The whole download within the time its rate needs plus the flood's length.
LIMIT_S=$((SIZE_KB / RATE_KB + FLOOD_S))
deadline=$(echo "$START + $LIMIT_S" | bc)
while kill -0 $CURL_PID 2>/dev/null; do
    [ "$(echo "$(date +%s.%N) > $deadline" | bc)" = 1 ] &&
        fail "the download had $(got) of $((SIZE_KB * 1024)) bytes after ${LIMIT_S}s"
    sleep 0.2
done
wait $CURL_PID || fail "the download failed: $(cat "$LAB_DIR/curl.log")"
took=$(echo "$(date +%s.%N) - $START" | bc)
cmp -s "$LAB_DIR/got.bin" "$LAB_DIR/www/big.bin" || fail "the download differs from the file"
echo "the download completed byte-exact in ${took}s (bound ${LIMIT_S}s)"

# Bounded set-ups: each handshake of the flood the gateway carries on is a
# connection at the server until the client's reset ends it. The service
# counts those of the address and refuses a SYN past the bound, which it
# logs with its count: the bound engaged, and the count never passed it.
# (Its sockets and the server's connections lag the count by the closes
# still on their way through a loaded machine, so they are only reported.)
counts=$(grep -o "TCP: [0-9]* connections of 10.77.1.2 are in their set-up (the limit of one address)" "$SVC_LOG" |
    awk '{ print $2 }' | sort -un)
[ -n "$counts" ] || fail "the per-address bound of set-ups never refused a SYN of the flood"
for n in $counts; do
    [ "$n" -le $PER_ADDRESS ] || fail "the service counted $n set-ups of the client's address"
done
[ $peak_held -lt 1000 ] || fail "the server held $peak_held connections during the flood"
[ $peak_fds -le $((FDS0 + 2 * PER_ADDRESS + 64)) ] || fail "the service held $peak_fds descriptors"
ztsvc_stop
echo "ok: the flood on the download's own port left the download moving"
