#!/usr/bin/env bash
# Floods of flows through the firewall service as users run it (ZTSvc in the
# lab of ztsvc_lab.sh, its standard configuration: UDP from the LAN goes out
# with address translation). While a rate-limited download runs from the
# client to the server, the client's namespace sends, each bounded in count
# and time:
#   - 200,000 UDP datagrams of distinct flows from the client's own address;
#   - 200,000 of distinct flows from random addresses of the client's network;
#   - the flows whose connection keys share one hash value under a
#     byte-folding hash (flow_flood.py), again and again.
# The server takes the datagrams of the distinct flows on their ports. The
# download's reader (paced_get.py) reads steadily at the rate, so that a pause
# in its file's growth is the path's and not the reader's own.
# Then:
#   - during the floods the service's resident memory stays bounded (the
#     record limits) and the download goes on; it completes byte-exact;
#   - right after the first flood a new flow of the client's address is
#     refused (its address holds the most records), and the refusals are
#     logged at most once in 10 s;
#   - within the UDP record age (30 s) and a round the tables come back down:
#     a new flow of the client's address is answered again, and the memory
#     returns to (near) its level before the floods.
#
#   ztsvc_tables_test.sh ZTSVC
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zb$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
for tool in python3; do
    command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
trap ztsvc_lab_down EXIT
fail() { ztsvc_fail "$@"; }

FLOWS=${FLOWS:-200000}
FLOOD_S=${FLOOD_S:-15}   # the bound of each flood's time
SETTLE_S=${SETTLE_S:-50} # the bound of the wait for the tables: the UDP age, rounds, slack
SIZE_MB=${SIZE_MB:-40}   # the download, at RATE: it outlasts the floods
RATE=${RATE:-1536000} # bytes a second
ECHO_PORT=5300

ztsvc_lab_up

mkdir -p "$LAB_DIR/www"
head -c $((SIZE_MB * 1024 * 1024)) /dev/urandom >"$LAB_DIR/www/big.bin"
ip netns exec "$NS_S" python3 "$HERE/synflood_server.py" 10.77.2.2 80 8080 "$LAB_DIR/www" \
    2>"$LAB_DIR/server.log" &
LAB_PIDS+=($!)
ip netns exec "$NS_S" python3 "$HERE/udp_peer.py" server 10.77.2.2 $ECHO_PORT "$LAB_DIR/echo.log" &
LAB_PIDS+=($!)
# The flood's ports take its datagrams, so no error ends its flows early.
ip netns exec "$NS_S" python3 "$HERE/flow_flood.py" sink 10.77.2.2 7000 7001 7002 7003 &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -tlnH | grep -q ':80 '" || fail "the server did not listen"
echo_once() { ip netns exec "$NS_C" python3 "$HERE/udp_peer.py" once 10.77.2.2 $ECHO_PORT; }
wait_for 50 echo_once || fail "no UDP answer through the gateway before the floods"

ip netns exec "$NS_C" python3 "$HERE/paced_get.py" 10.77.2.2 80 /big.bin "$LAB_DIR/got.bin" "$RATE" \
    2>"$LAB_DIR/download.log" &
DOWNLOAD_PID=$!
LAB_PIDS+=($DOWNLOAD_PID)
wait_for 100 sh -c "[ \$(stat -c %s $LAB_DIR/got.bin 2>/dev/null || echo 0) -gt 0 ]" ||
    fail "the download did not start: $(cat "$LAB_DIR/download.log")"
sleep 1
RSS0=$(ztsvc_rss)
echo "before the floods: rss=${RSS0}KiB"

PEAK_RSS=$RSS0
# The sockets that carry the download: at the client, at the gateway (towards
# the server's port 80, and towards the client, whose leg the gateway's own
# stack serves on a port of its own), at the server.
download_ss() {
    ip netns exec "$NS_C" ss -tinH "$@" '( dport = :80 )'
    ip netns exec "$NS_G" ss -tinH "$@" '( dport = :80 or dst 10.77.1.2 )'
    ip netns exec "$NS_S" ss -tinH "$@" '( sport = :80 )'
}
# The longest retransmission timer, in whole ms, of the download's sockets: a
# socket's rto doubled for each backoff of a segment resent (or a window
# probed) in vain, as the kernel waits (at most 120 s).
download_rto() {
    download_ss | awk '{
        rto = 0; backoff = 0
        for (i = 1; i <= NF; i++) {
            if ($i ~ /^rto:/) rto = substr($i, 5) + 0
            if ($i ~ /^backoff:/) backoff = substr($i, 9) + 0
        }
        t = rto * 2 ^ backoff; if (t > 120000) t = 120000
        t = int(t + 0.999); if (t > m) m = t
    } END { print m + 0 }'
}
# What a stalled download leaves to see: the download's sockets, client,
# gateway and server in turn (their states, queues, timers and byte counts
# say which side holds the rest of the stream), and the reader's own words.
download_seen() {
    echo "the download's sockets (client, gateway, server):"
    download_ss -m 2>&1 | sed 's/^/    /'
    echo "the reader: $(cat "$LAB_DIR/download.log")"
}
# One flood: flow_flood.py's arguments; samples the peak memory meanwhile and
# checks the download moves on after it.
flood() {
    local name=$1 r
    shift
    timeout $((FLOOD_S + 5)) ip netns exec "$NS_C" python3 "$HERE/flow_flood.py" "$@" "$FLOOD_S" \
        >"$LAB_DIR/flood.out" 2>&1 &
    local fp=$!
    while kill -0 $fp 2>/dev/null; do
        r=$(ztsvc_rss)
        [ "$r" -gt $PEAK_RSS ] && PEAK_RSS=$r
        sleep 0.3
    done
    wait $fp || fail "$name: the sender failed: $(cat "$LAB_DIR/flood.out")"
    sleep 0.5
    local now
    now=$(got)
    echo "$name: $(cat "$LAB_DIR/flood.out"); rss=$(ztsvc_rss)KiB, peak ${PEAK_RSS}KiB; download at $now"
    # A download whose segments or acknowledgements the flood crowded out
    # moves on when its sender's retransmission timer runs out, which backs
    # off while the flood lasts: the wait is that timer (the longest rto of
    # the download's sockets) and a second.
    local rto
    rto=$(download_rto)
    echo "$name: the download's retransmission timer stands at ${rto} ms"
    wait_for $((rto / 100 + 10)) sh -c "[ \$(stat -c %s $LAB_DIR/got.bin) -gt $now ] ||
        [ \$(stat -c %s $LAB_DIR/got.bin) -ge $((SIZE_MB * 1024 * 1024)) ]" ||
        fail "$name: the download made no progress within its retransmission timer (${rto} ms) and a second" \
            "(at $(got) bytes of $((SIZE_MB * 1024 * 1024)));" "$(download_seen)"
    # bounded: the UDP record limit (65,536 of some 700 bytes) and what the tables take
    [ $PEAK_RSS -le $((RSS0 + 160 * 1024)) ] || fail "$name: resident memory ${PEAK_RSS}KiB"
}

flood "distinct flows from the client's address" distinct 10.77.1.2 10.77.2.2 "$FLOWS"
# Its address holds the most records now: a new flow of it is refused.
echo_once && fail "a new flow of the client's address passed while it holds the most records"
grep -q "Connection records: address 10.77.1.2 holds [0-9]* records (the limit)" "$SVC_LOG" ||
    fail "the address limit was not logged"
flood "distinct flows from random addresses" distinct random 10.77.2.2 "$FLOWS"
flood "colliding flows" colliding 10.77.1.2 10.77.2.2 60

wait $DOWNLOAD_PID || fail "the download failed: $(cat "$LAB_DIR/download.log")"
cmp -s "$LAB_DIR/got.bin" "$LAB_DIR/www/big.bin" || fail "the download differs from the file"
echo "the download completed byte-exact ($(got) bytes)"

lines=$(grep -c "Connection records: address .* (the limit)" "$SVC_LOG")
[ "$lines" -le $((3 * (FLOOD_S / 10 + 2))) ] || fail "the address limit was logged $lines times"
grep "Connection records: " "$SVC_LOG" | sed 's/^/  service: /'

n=$((SETTLE_S * 2))
until echo_once && [ "$(ztsvc_rss)" -le $((RSS0 + 32 * 1024)) ]; do
    n=$((n - 2)) # a refused query waits a second
    [ $n -gt 0 ] || fail "the tables did not come back down within ${SETTLE_S}s: rss=$(ztsvc_rss)KiB"
    sleep 0.5
done
echo "back at ${SECONDS}s of the test: a new flow of the client's address is answered, rss=$(ztsvc_rss)KiB"
ztsvc_stop
echo "ok: the floods left the service bounded, the download working and the tables back down"
