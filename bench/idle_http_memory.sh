#!/usr/bin/env bash
# What an idle connection through the HTTP protocol filter costs the
# service in memory: "ZTSvc /noservice" in the three-namespace lab (address
# translation, no kernel-mode fast path, so that every connection is a pair
# of filter sockets), ZT_BENCH_CONNS connections (1000 unless set) opened
# from the client to a server of the bench's own on port 80 and then left
# without a byte. The service's resident memory before, with the
# connections held and after they closed, per connection; beside it in the
# same run the same with the plain relay (no protocol filter), the
# yardstick: an idle filtered connection should cost what a relayed one
# does. With ZT_BENCH_OTHER=<another ZTSvc> the HTTP round runs for that
# program too (an earlier build, to compare).
#   idle_http_memory.sh [build folder]     (needs root; skips without)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
ZTSVC=$(realpath -m "$build/service/host/ZTSvc")
CONNS=${ZT_BENCH_CONNS:-1000}
LAB_TAG=zim$$
. "$here/../tests/system/driver_lab.sh"
. "$here/../tests/system/ztsvc_lab.sh"
. "$here/ztsvc_bench.bash"
bench_skip_unless_lab idle_http_memory
trap bench_lab_down EXIT

config() { # the protocol's filter attribute, or nothing
    lab_config_head
    cat <<XML
 <NetworkProtocols>
  <Protocol Name="web" Type="TCP" SourcePorts="0-65535" DestinationPorts="80"$1/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="LAN to the Internet" SourceAdapter="LAN" SourceIp="any" DestinationAdapter="WAN" DestinationIp="any"
        Users="None" NAT="true" Action="Allow"><Protocol Name="web"/></Rule>
 </Rules>
 <Settings KernelModeTcpOptimization="false"/>
</Config>
XML
}

# The peers (idle_peer.py) on port 80.

REPORT=
ROUNDS=0
round() { # name, program, filter attribute
    local name=$1 filter=$3
    ZTSVC=$2
    [ "$ROUNDS" = 0 ] || bench_next_ztsvc_lab
    ROUNDS=$((ROUNDS + 1))
    config "$filter" >"$LAB_DIR/idle.xml"
    LAB_OFFLOADS=partial
    ztsvc_lab_up "$LAB_DIR/idle.xml"
    ip netns exec "$NS_S" python3 "$here/idle_peer.py" server 0 "$LAB_DIR/server.status" 80 &
    local server=$!
    LAB_PIDS+=($server)
    wait_for 50 grep -q listening "$LAB_DIR/server.status" || ztsvc_fail "the server does not listen"
    local fds0 rss0 rss1 rss2
    fds0=$(ztsvc_fds)
    rss0=$(ztsvc_rss)
    ip netns exec "$NS_C" python3 "$here/idle_peer.py" client "$CONNS" "$LAB_DIR/client.status" 80 &
    local client=$!
    LAB_PIDS+=($client)
    wait_for 600 grep -q held "$LAB_DIR/client.status" || ztsvc_fail "the client did not open $CONNS connections"
    # every connection's two sockets in the service
    wait_for 600 sh -c "[ \$(ls /proc/$SVC_PID/fd | wc -l) -ge $((fds0 + 2 * CONNS)) ]" ||
        ztsvc_fail "the service holds $(($(ztsvc_fds) - fds0)) sockets of the $((2 * CONNS)) expected"
    rss1=$(ztsvc_rss)
    # both peers end, so that every connection closes both ways
    kill "$client" "$server"
    wait "$client" "$server" 2>/dev/null
    # the sockets go as their closes complete; those still open after 60 s
    # are reported beside the memory
    wait_for 600 sh -c "[ \$(ls /proc/$SVC_PID/fd | wc -l) -le $((fds0 + 8)) ]"
    local left=$(($(ztsvc_fds) - fds0))
    rss2=$(ztsvc_rss)
    bench_ztsvc_down
    REPORT+=$(printf '%-26s idle %6d KiB, with %d connections %7d KiB (%5.1f KiB a connection), after the close %6d KiB (%d sockets left)' \
        "$name" "$rss0" "$CONNS" "$rss1" "$(echo "($rss1 - $rss0) / $CONNS" | bc -l)" "$rss2" "$left")$'\n'
}

load=$(bench_load)
program=$ZTSVC
round "plain relay (yardstick)" "$program" ""
round "HTTP filter" "$program" ' Filter="HTTP"'
if [ -n "${ZT_BENCH_OTHER:-}" ]; then
    round "HTTP filter, other program" "$ZT_BENCH_OTHER" ' Filter="HTTP"'
fi
echo "idle connections' memory in ZTSvc (resident, load $load${ZT_BENCH_OTHER:+; other program: $ZT_BENCH_OTHER}):"
printf '%s' "$REPORT"
