#!/usr/bin/env bash
# Many TCP connections held open through the firewall service as users run
# it (ZTSvc in the lab of ztsvc_lab.sh, the plain relay and the fast path):
# a client of the test's own (open_conns_peer.py) opens them from several
# addresses of the LAN client to several ports of a server of the test's
# own, which holds every one open, at most 32 handshakes in flight per
# address. The service's resident memory is measured idle, at 10,000
# connections and at the most (CONNS, 50,000 unless the machine's
# descriptors allow fewer: the test raises its own limit where it may and
# says so where it may not); each step must hold its connections. After
# they close, the service's memory must come back within 10% of idle (idle
# being the service after a first small round of connections) once the
# ended records have gone (polled with a bound), and is printed beside idle
# for the report: the foundation's pools give their emptied blocks back, and
# the free pages of a large block that a few nodes still in use keep, and
# the housekeeping trims the heap in the rounds after the burst. Nor may the
# service keep memory for each connection: a second round as large as the
# first, once closed, must come back within 10% of where the first left it.
#
#   ztsvc_open_connections_test.sh ZTSVC
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zo$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
trap 'exec 3>&- 4>&- 2>/dev/null; ztsvc_lab_down' EXIT

CONNS=${CONNS:-50000}
FIRST=10000
WARM=600        # the first round
SOURCES=8       # client addresses: each holds at most 8192 records at the gateway
PORTS=4         # server ports: the gateway's own connects take one local port each
REMOVED_S=140   # the ended records stay 130 s (kTcpRemoveAgeMs), then a round of 4 s frees them
SETTLE_S=200    # the bound of the wait for the memory after the second round

# Descriptors: the service holds two for each connection, the peers one;
# the service's own, with two or three for each of its filter threads (at
# most 256), fit in the margin. The test raises its own hard limit where it
# may (root with CAP_SYS_RESOURCE, up to fs.nr_open), then its soft one; the
# service and the peers inherit both.
want=$((2 * CONNS + 2048))
hard=$(ulimit -Hn)
if [ "$hard" != unlimited ] && [ "$hard" -lt "$want" ]; then
    ulimit -Hn "$want" 2>/dev/null || true
fi
if ! ulimit -n "$want" 2>/dev/null; then
    have=$(ulimit -Hn)
    ulimit -n "$have"
    CONNS=$(((have - 2048) / 2))
    capeff=$(awk '/^CapEff:/ { print $2 }' /proc/self/status)
    if (((0x$capeff >> 24) & 1)); then
        why="fs.nr_open is $(cat /proc/sys/fs/nr_open)"
    else
        why="the test runs without CAP_SYS_RESOURCE, which raising it takes"
    fi
    echo "note: this machine does not let the test raise its descriptor hard limit past $have ($why): it holds $CONNS connections, not 50,000"
fi
# The first measure at 10,000, or half the most where that is fewer.
[ "$CONNS" -gt $FIRST ] || {
    FIRST=$((CONNS / 2))
    echo "note: the first measure is at $FIRST connections, half the most"
}
[ "$FIRST" -ge 1000 ] || { echo "SKIP: too few descriptors for 2,000 connections"; exit 77; }
echo "descriptor limit $(ulimit -n)"

ztsvc_lab_tcp_config >"$LAB_DIR/open.xml"
ztsvc_lab_up "$LAB_DIR/open.xml"
sources=
for i in $(seq 0 $((SOURCES - 1))); do
    ip -n "$NS_C" addr add 10.77.1.$((20 + i))/24 dev c0
    sources=${sources:+$sources,}10.77.1.$((20 + i))
done
ports=$(seq -s, 5001 $((5000 + PORTS)))
ip netns exec "$NS_S" sysctl -qw net.ipv4.ip_local_port_range="1024 65000"
ip netns exec "$NS_G" sysctl -qw net.ipv4.ip_local_port_range="1024 65000"

coproc SERVER { exec ip netns exec "$NS_S" python3 "$HERE/open_conns_peer.py" server 10.77.2.2 ${ports//,/ } 2>"$LAB_DIR/server.log"; }
exec 3<&${SERVER[0]} 4>&${SERVER[1]}
LAB_PIDS+=($SERVER_PID)
read -r -t 20 line <&3 && [ "$line" = listening ] || ztsvc_fail "the server did not listen"
# Where the service's resident memory is, by kind of mapping (KiB): the
# threads' stacks (8 MiB mappings), malloc's arenas of the threads (64 MiB
# mappings), the main heap, and the rest.
rss_kinds() { python3 "$HERE/rss_kinds.py" "$SVC_PID"; }
server_held() { echo >&4; read -r -t 20 n <&3; echo "${n:-?}"; }

# Idle is the service after it has carried connections: a first round of
# WARM connections opened and closed makes the filter threads it keeps
# (idle ones stay for the next connections), and the level after the close
# is compared with that. The round is over once the gateway holds no more
# established connections than before it.
socket_fds() { ip netns exec "$NS_G" ss -tnH state established | wc -l; }
sockets0=$(socket_fds)
coproc WARMUP { exec ip netns exec "$NS_C" python3 "$HERE/open_conns_peer.py" client 10.77.2.2 "$ports" "$sources" $WARM 2>"$LAB_DIR/warm.log"; }
exec 7<&${WARMUP[0]} 8>&${WARMUP[1]}
read -r -t 120 line <&7 && [ "$line" = "held $WARM" ] || ztsvc_fail "the first round held only: $line"
echo >&8
read -r -t 120 line <&7 && [ "$line" = closed ] || ztsvc_fail "the first round did not close"
echo >&8
n=200
until [ "$(socket_fds)" -le "$sockets0" ] && [ "$(server_held)" = 0 ]; do
    n=$((n - 1))
    [ $n -gt 0 ] || ztsvc_fail "the first round's connections stayed: $(socket_fds) (before it $sockets0)"
    sleep 0.1
done
ZTSVC_RSS_IDLE=$(ztsvc_rss)
echo "idle: rss=${ZTSVC_RSS_IDLE}KiB ($(rss_kinds)) fds=$(ztsvc_fds) threads=$(ztsvc_threads)"

coproc CLIENT { exec ip netns exec "$NS_C" python3 "$HERE/open_conns_peer.py" client 10.77.2.2 "$ports" "$sources" $FIRST "$CONNS" 2>"$LAB_DIR/client.log"; }
exec 5<&${CLIENT[0]} 6>&${CLIENT[1]}
LAB_PIDS+=($CLIENT_PID)
start=$(date +%s)
for step in $FIRST "$CONNS"; do
    read -r -t 600 line <&5 || ztsvc_fail "the client did not reach $step connections in time"
    took=$(($(date +%s) - start))
    echo "$step: client $line after ${took}s; server holds $(server_held); service rss=$(ztsvc_rss)KiB ($(rss_kinds)) fds=$(ztsvc_fds) threads=$(ztsvc_threads)"
    [ "$line" = "held $step" ] || {
        grep -E "limit|refused|Deny" "$SVC_LOG" | sort | uniq -c | sort -rn | head -n 5
        ztsvc_fail "the client holds only: $line"
    }
    echo "$step: stacks by thread: $(python3 "$HERE/rss_kinds.py" "$SVC_PID" threads)"
    [ "$step" = "$FIRST" ] && RSS_FIRST=$(ztsvc_rss)
    echo >&6
done
RSS_MOST=$(ztsvc_rss)
read -r -t 120 line <&5 && [ "$line" = closed ] || ztsvc_fail "the client did not close"
echo >&6
# The ended records stay 130 s (kTcpRemoveAgeMs), then a round of 4 s frees
# them: the first round's level is taken once the memory is back within 10%
# of idle or that time has passed.
n=$((REMOVED_S * 2))
limit=$((ZTSVC_RSS_IDLE + ZTSVC_RSS_IDLE / 10))
until { [ "$(ztsvc_rss)" -le $limit ] || [ $n -le 0 ]; } && [ "$(server_held)" = 0 ]; do
    n=$((n - 1))
    [ $n -gt -40 ] || ztsvc_fail "after the close the server still holds $(server_held)"
    sleep 0.5
done
RSS_AFTER=$(ztsvc_rss)
echo "after the close: rss=${RSS_AFTER}KiB ($(rss_kinds)) threads=$(ztsvc_threads); $(((RSS_AFTER - ZTSVC_RSS_IDLE) * 100 / ZTSVC_RSS_IDLE))% above idle"
python3 "$HERE/rss_kinds.py" "$SVC_PID" 8
[ "$RSS_AFTER" -le $limit ] || ztsvc_fail "after the close: rss=${RSS_AFTER}KiB, more than 10% above idle ${ZTSVC_RSS_IDLE}KiB"

# The second round: as many connections, opened, held and closed.
coproc AGAIN { exec ip netns exec "$NS_C" python3 "$HERE/open_conns_peer.py" client 10.77.2.2 "$ports" "$sources" "$CONNS" 2>"$LAB_DIR/again.log"; }
exec 9<&${AGAIN[0]} 10>&${AGAIN[1]}
LAB_PIDS+=($AGAIN_PID)
read -r -t 600 line <&9 && [ "$line" = "held $CONNS" ] || ztsvc_fail "the second round held only: $line"
RSS_AGAIN=$(ztsvc_rss)
echo >&10
read -r -t 120 line <&9 && [ "$line" = closed ] || ztsvc_fail "the second round did not close"
n=$((SETTLE_S * 2))
limit=$((RSS_AFTER + RSS_AFTER / 10))
until [ "$(ztsvc_rss)" -le $limit ] && [ "$(server_held)" = 0 ]; do
    n=$((n - 1))
    [ $n -gt 0 ] || {
        python3 "$HERE/rss_kinds.py" "$SVC_PID" 8
        ztsvc_fail "after the second round: rss=$(ztsvc_rss)KiB threads=$(ztsvc_threads) (after the first ${RSS_AFTER}KiB, idle ${ZTSVC_RSS_IDLE}KiB), server holds $(server_held)"
    }
    sleep 0.5
done
echo "figures: idle ${ZTSVC_RSS_IDLE}KiB; $FIRST connections ${RSS_FIRST}KiB; $CONNS connections ${RSS_MOST}KiB; after the close ${RSS_AFTER}KiB; $CONNS again ${RSS_AGAIN}KiB; after the second close $(ztsvc_rss)KiB"
echo >&10
ztsvc_stop
echo "ok: $CONNS connections held open through the service, its memory back after they closed"
