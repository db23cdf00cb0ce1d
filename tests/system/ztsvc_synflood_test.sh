#!/usr/bin/env bash
# A SYN flood through the firewall service as users run it (ZTSvc in the
# lab of ztsvc_lab.sh), on a rule that allows TCP with address translation
# and no anti-SYN-flood setting. While a rate-limited download runs from the
# client to the server, hping3 floods an allowed port of the server (one
# whose server holds every connection open until its peer closes it), first
# from the client's own address, then from random addresses, each for a
# bounded time. Then:
#   - the download goes on during the floods and completes byte-exact;
#   - during the floods the service's threads, descriptors and memory stay
#     bounded (the set-up limit, the filter thread limits);
#   - after each flood they return to (near) their level before it within
#     the record ageing time (the accept wait, 30 s), polled with a bound;
#   - the server holds no connection of the flood any more (ss -tn in the
#     server's namespace): the gateway closed every server side whose client
#     reset, or never completed its handshake, even where the flood lost the
#     first ends its server socket sent;
#   - the refusals of the set-up limit are logged at most once in 10 s.
#
#   ztsvc_synflood_test.sh ZTSVC
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zf$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
for tool in hping3 curl python3 ss; do
    command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
trap ztsvc_lab_down EXIT
fail() { ztsvc_fail "$@"; }

FLOOD_S=${FLOOD_S:-12}     # each flood
SETTLE_S=${SETTLE_S:-45}   # the bound of the wait for the levels: the accept wait, a round, slack
SIZE_MB=${SIZE_MB:-48}     # the download, at RATE: it outlasts both floods
RATE=${RATE:-1000k}
LEFT_MAX=0                 # server connections of the flood that may stay open after it: none
HOLD_PORT=8080

ztsvc_lab_tcp_config >"$LAB_DIR/flood.xml"
ztsvc_lab_up "$LAB_DIR/flood.xml"

mkdir -p "$LAB_DIR/www"
head -c $((SIZE_MB * 1024 * 1024)) /dev/urandom >"$LAB_DIR/www/big.bin"
ip netns exec "$NS_S" python3 "$HERE/synflood_server.py" 10.77.2.2 80 $HOLD_PORT "$LAB_DIR/www" \
    2>"$LAB_DIR/server.log" &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -tlnH | grep -q ':$HOLD_PORT '" || fail "the server did not listen"

# What the server holds from the flood, and the service's levels.
held() { ip netns exec "$NS_S" ss -tnH "( sport = :$HOLD_PORT )" | wc -l; }
levels() { echo "rss=$(ztsvc_rss)KiB threads=$(ztsvc_threads) fds=$(ztsvc_fds) server=$(held)"; }

ztsvc_start_download "$RATE"
sleep 2
RSS0=$(ztsvc_rss) THREADS0=$(ztsvc_threads) FDS0=$(ztsvc_fds)
echo "before the floods: $(levels)"

# One flood for FLOOD_S seconds, sampling the peaks; then the bounded wait
# for the levels of before.
flood() {
    local name=$1
    shift
    local peak_threads=0 peak_fds=0 peak_rss=0 at_start t f r
    at_start=$(got)
    timeout "$FLOOD_S" ip netns exec "$NS_C" hping3 -q -S --flood "$@" -p $HOLD_PORT 10.77.2.2 \
        >/dev/null 2>&1 &
    local hp=$!
    while kill -0 $hp 2>/dev/null; do
        t=$(ztsvc_threads) f=$(ztsvc_fds) r=$(ztsvc_rss)
        [ "$t" -gt $peak_threads ] && peak_threads=$t
        [ "$f" -gt $peak_fds ] && peak_fds=$f
        [ "$r" -gt $peak_rss ] && peak_rss=$r
        sleep 0.5
    done
    wait $hp
    echo "$name: peaks rss=${peak_rss}KiB threads=$peak_threads fds=$peak_fds; at its end $(levels)"
    # bounded: before the limits the same flood made 1,500 threads and 19,000 descriptors
    [ $peak_threads -le $((THREADS0 + 200)) ] || fail "$name: $peak_threads threads"
    [ $peak_fds -le $((FDS0 + 3000)) ] || fail "$name: $peak_fds descriptors"
    [ $peak_rss -le $((RSS0 + 160 * 1024)) ] || fail "$name: resident memory ${peak_rss}KiB"
    local now
    now=$(got)
    [ "$now" -gt "$at_start" ] || [ "$now" -ge $((SIZE_MB * 1024 * 1024)) ] ||
        fail "$name: the download made no progress"
    local n=$((SETTLE_S * 2))
    until [ "$(held)" -le "$LEFT_MAX" ] && [ "$(ztsvc_threads)" -le $((THREADS0 + 4)) ] &&
        [ "$(ztsvc_fds)" -le $((FDS0 + 16)) ] && [ "$(ztsvc_rss)" -le $((RSS0 + 32 * 1024)) ]; do
        n=$((n - 1))
        [ $n -gt 0 ] || fail "$name: the levels did not come back within ${SETTLE_S}s: $(levels)"
        sleep 0.5
    done
    echo "$name: back after $((SETTLE_S - n / 2))s: $(levels)"
}

flood "flood from the client's address"
flood "flood from random addresses" --rand-source

wait $CURL_PID || fail "the download failed: $(cat "$LAB_DIR/curl.log")"
cmp -s "$LAB_DIR/got.bin" "$LAB_DIR/www/big.bin" || fail "the download differs from the file"
echo "the download completed byte-exact ($(got) bytes)"

lines=$(grep -c "connections are in their set-up (the limit)" "$SVC_LOG")
[ "$lines" -le $((2 * (FLOOD_S / 10 + 2))) ] || fail "the set-up limit was logged $lines times"
echo "the set-up limit refused SYNs with $lines log lines"
ztsvc_stop
echo "ok: the floods left the service bounded and the download working"
