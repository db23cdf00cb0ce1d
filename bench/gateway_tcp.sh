#!/usr/bin/env bash
# The system's headline figures, through the three-namespace lab with the
# interfaces' offloads as users have them (on, the kernel's default:
# segments of up to 64 KB, checksums left partial), then with every offload
# off (frames of at most 1514 bytes) beside them, and the server given no
# route back to the LAN, so that the forwarding gateways translate addresses:
#   1. the Linux kernel forwarding with nftables masquerade on the WAN side;
#   2. HAProxy in TCP mode on the gateway, relaying each connection the client
#      makes to the gateway's address (10.77.1.1) to the server from the
#      gateway's own: a user-space relay of two connections per connection,
#      as the service's;
#   3. the whole gateway as users run it: "ZTSvc /noservice" on a lab
#      configuration of its own (the LAN's TCP to the WAN with address
#      translation and the kernel-mode optimisation), the driver hosted in its
#      process, every TCP connection relayed by its filter threads, its
#      frames taken by the driver's kernel fast path once established.
# iperf3 TCP throughput (one stream, then 8) and connections per second
# (wrk, one short HTTP request per connection, against nginx), each for the
# configured time; prints all three and the service's ratios (targets:
# throughput 1.0 of the kernel's, connections per second 0.3), then the
# per-thread CPU and the context switches of ZTSvc (and of HAProxy) during
# each figure's runs, and for ZTSvc's connections the steps of a connection
# on both legs from a second's capture in one more run (tcp_steps.py: the
# frames a connection takes and how long each step waits; ZT_BENCH_STEPS=0
# leaves it out).
# ZT_BENCH_OFFLOADS chooses the modes ("on off" unless set; HAProxy runs in
# the first only). ZT_BENCH_ONLY=connections runs only the connections part,
# ZT_BENCH_ONLY=throughput only the throughput part (the other columns then
# read 0). Each figure is the median of ZT_BENCH_RUNS runs (3 unless set) of
# ZT_BENCH_SECONDS seconds (5 unless set), as one run moves by a tenth from
# the next on a busy machine. Each line shows the machine's load average when
# it started (other work on the machine moves the figures), and the summary
# how many processors the whole machine kept busy in each run.
#   gateway_tcp.sh [build folder]     (needs root; skips without)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
ZTSVC=$(realpath -m "$build/service/host/ZTSvc")
SECONDS_PER_RUN=${ZT_BENCH_SECONDS:-5}
RUNS=${ZT_BENCH_RUNS:-3}
ONLY=${ZT_BENCH_ONLY:-}
MODES=${ZT_BENCH_OFFLOADS:-on off}
LAB_TAG=${LAB_TAG:-e4b$$}
. "$here/../tests/system/driver_lab.sh"
. "$here/../tests/system/ztsvc_lab.sh"
. "$here/ztsvc_bench.bash"
bench_skip_unless_lab gateway_tcp
trap bench_lab_down EXIT
case "$ONLY" in
"" | connections | throughput) ;;
*) echo "gateway_tcp: ZT_BENCH_ONLY is empty, connections or throughput, not $ONLY"; exit 1 ;;
esac
for tool in iperf3 wrk nginx nft haproxy curl; do
    command -v $tool >/dev/null || { echo "gateway_tcp: $tool is not installed"; exit 1; }
done

# The server's peers: iperf3 and nginx answering every request with 2 bytes.
# The client may take a port of its own that waits in TIME-WAIT for a new
# connection at once: through a relay the answer reaches wrk before the
# server's FIN does, so wrk closes first and keeps the port in TIME-WAIT;
# 28,000 ports to one server then fill within a minute, and wrk's own
# connect() searching them (not the gateway) sets the pace of longer runs.
servers_up() {
    ip netns exec "$NS_C" sysctl -qw net.ipv4.tcp_tw_reuse=1
    ip -n "$NS_S" route del default 2>/dev/null # no way back but the translation
    ztsvc_lab_nginx_up
    ip netns exec "$NS_S" iperf3 -s -B 10.77.2.2 >/dev/null 2>&1 &
    LAB_PIDS+=($!)
    wait_for 50 sh -c "ip netns exec $NS_S ss -ltnH | grep -q ':5201 '" || fail "no iperf3 server"
}

# Gbit/s of one iperf3 run with $1 streams to $TARGET (the server, or the
# relay in front of it): the receiver's sum, the last line of its kind. Read
# with awk, not a Python start, so that the CPU samples sit close around
# the runs.
throughput() {
    ip netns exec "$NS_C" iperf3 -c "$TARGET" -t "$SECONDS_PER_RUN" -P "$1" -f m 2>/dev/null |
        awk '/receiver/ { for (i = 2; i <= NF; i++) if ($i == "Mbits/sec") v = $(i - 1) } END { printf "%.3f\n", v / 1000 }'
}
# Requests per second of wrk, each request on a connection of its own.
connections() {
    ip netns exec "$NS_C" wrk -t 2 -c 32 -d "${SECONDS_PER_RUN}s" -H "Connection: close" "http://$TARGET/" \
        2>/dev/null | awk '/Requests\/sec/ { printf "%d\n", $2 }'
}
# The processors' busy and idle ticks, machine-wide.
cpu_ticks() { awk '/^cpu / { print $2 + $3 + $4 + $7 + $8 + $9, $5 + $6 }' /proc/stat; }
# Runs the command that follows; leaves in $LAB_DIR/busy how many processors
# the whole machine kept busy meanwhile, on average.
busy_during() {
    local b0 i0 b1 i1
    read -r b0 i0 < <(cpu_ticks)
    "$@"
    read -r b1 i1 < <(cpu_ticks)
    awk -v b=$((b1 - b0)) -v i=$((i1 - i0)) -v n="$(nproc)" 'BEGIN { printf "%.1f", b + i ? n * b / (b + i) : 0 }' \
        >"$LAB_DIR/busy"
}
# Runs a figure's runs with the per-thread CPU of the relay recorded: the
# peer $PEER_PID ($PEER_NAME) when set, else ZTSvc while it runs; for the
# kernel only the runs.
cpu_of_figure() { # label, command...
    if [ -n "${PEER_PID:-}" ]; then
        cpu_during "$PEER_PID" "$PEER_NAME" "$@"
    else
        ztsvc_cpu_during "$@"
    fi
}
measure() { # label
    local one=0 eight=0 cps=0 load c_one=0 c_eight=0 c_cps=0
    load=$(bench_load)
    if [ "$ONLY" != connections ]; then
        one=$(cpu_of_figure "throughput, 1 stream" busy_during median_of throughput 1) &&
            c_one=$(cat "$LAB_DIR/busy")
        eight=$(cpu_of_figure "throughput, 8 streams" busy_during median_of throughput 8) &&
            c_eight=$(cat "$LAB_DIR/busy")
    fi
    if [ "$ONLY" != throughput ]; then
        cps=$(cpu_of_figure "connections" busy_during median_of connections) && c_cps=$(cat "$LAB_DIR/busy")
    fi
    printf '%-36s %7s Gbit/s (1 stream) %7s Gbit/s (8 streams) %7s connections/s (load %s)\n' "$1" "$one" \
        "$eight" "$cps" "$load" >&2
    echo "$one $eight $cps $load $c_one $c_eight $c_cps"
}

# One mode of the interfaces' offloads: the kernel, HAProxy (first mode
# only) and ZTSvc, and the mode's lines of the summary.
run_mode() { # on | off
local mode=$1
h_one=0 h_eight=0 h_cps=0 h_load=- h_c1=- h_c8=- h_cc=-
# 1. The kernel forwarding with masquerade.
lab_net "$mode"
bench_kernel_nat_gateway || fail "the kernel gateway"
servers_up
TARGET=10.77.2.2
wait_for 50 ip netns exec "$NS_C" curl -sf -m 2 http://10.77.2.2/ || fail "no path through the kernel"
read -r k_one k_eight k_cps k_load k_c1 k_c8 k_cc < <(measure "kernel forwarding + masquerade, offloads $mode")
bench_next_lab
if [ "$mode" = "$first" ]; then

# 2. HAProxy in TCP mode on the gateway (its default of one thread per
# processor): the client connects to the gateway's address, HAProxy to the
# server from its own; nothing is forwarded.
lab_net "$mode"
ip -n "$NS_G" addr add 10.77.1.1/24 dev g0
ip -n "$NS_G" addr add 10.77.2.1/24 dev g1
servers_up
cat >"$LAB_DIR/haproxy.cfg" <<'EOF'
global
    maxconn 8000
defaults
    mode tcp
    timeout connect 5s
    timeout client 60s
    timeout server 60s
listen web
    bind 10.77.1.1:80
    server nginx 10.77.2.2:80
listen iperf
    bind 10.77.1.1:5201
    server iperf 10.77.2.2:5201
EOF
ip netns exec "$NS_G" haproxy -db -f "$LAB_DIR/haproxy.cfg" >"$LAB_DIR/haproxy.log" 2>&1 &
PEER_PID=$! PEER_NAME=HAProxy
LAB_PIDS+=("$PEER_PID")
TARGET=10.77.1.1
wait_for 50 ip netns exec "$NS_C" curl -sf -m 2 http://10.77.1.1/ || fail "no path through HAProxy"
# ip netns exec runs HAProxy in its own process: the CPU is that process's.
read -r h_one h_eight h_cps h_load h_c1 h_c8 h_cc < <(measure "HAProxy (TCP mode), offloads $mode")
PEER_PID=
bench_next_lab
fi

# 3. The whole gateway: ZTSvc on its lab configuration.
{
    lab_config_head
    cat <<'EOF'
 <NetworkProtocols>
  <Protocol Name="anytcp" Type="TCP" SourcePorts="0-65535" DestinationPorts="0-65535"/>
  <Protocol Name="ping" Type="ICMP" SourcePorts="8" DestinationPorts="0" Bidirectional="true"/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="LAN to the Internet" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any"
        Users="None" NAT="true" Action="Allow"><Protocol Name="anytcp"/><Protocol Name="ping"/></Rule>
 </Rules>
 <Settings KernelModeTcpOptimization="true"/>
</Config>
EOF
} >"$LAB_DIR/gateway_tcp.xml"
BENCH_OFFLOADS=$mode bench_ztsvc_up "$LAB_DIR/gateway_tcp.xml"
servers_up
TARGET=10.77.2.2
wait_for 50 ip netns exec "$NS_C" curl -sf -m 2 http://10.77.2.2/ || ztsvc_fail "no path through the service"
read -r g_one g_eight g_cps g_load g_c1 g_c8 g_cc < <(measure "ZTSvc (relay + fast path), offloads $mode")
# One more connections run, not counted, with a second's capture on both
# legs: the frames a connection takes and the time each step of it waits
# (ZT_BENCH_STEPS=0 leaves it out).
steps_of_a_run() {
    local c="$LAB_DIR/client-leg.pcap" s="$LAB_DIR/server-leg.pcap"
    local run dump
    connections >/dev/null &
    run=$!
    sleep 2
    ip netns exec "$NS_C" timeout 1 tcpdump -i c0 -s 96 -w "$c" >/dev/null 2>&1 &
    dump=$!
    ip netns exec "$NS_S" timeout 1 tcpdump -i s0 -s 96 -w "$s" >/dev/null 2>&1
    wait "$dump" "$run"
    echo "The steps of ZTSvc's connections on the client's leg (c the client, g the gateway) and the server's (g, s the server):" >&2
    python3 "$here/tcp_steps.py" "$c" 10.77.1.2 c g "$s" 10.77.2.1 g s >&2
}
if [ "$mode" = "$first" ] && [ "$ONLY" != throughput ] && [ "${ZT_BENCH_STEPS:-1}" != 0 ] &&
    command -v tshark >/dev/null; then
    steps_of_a_run
fi
grep -q "Allow tcp route connection 10.77.1.2:[0-9]* --> 10.77.2.2:80" "$SVC_LOG" ||
    ztsvc_fail "the connections did not pass the service's rule"
bench_ztsvc_down
bench_next_ztsvc_lab

python3 -c "
k1, k8, kc = $k_one, $k_eight, ${k_cps:-0}
h1, h8, hc = $h_one, $h_eight, ${h_cps:-0}
g1, g8, gc = $g_one, $g_eight, ${g_cps:-0}
print('offloads $mode:')
print('kernel forwarding + masquerade: %7.3f Gbit/s (1 stream) %7.3f Gbit/s (8 streams) %7d connections/s (load $k_load)' % (k1, k8, kc))
print('HAProxy (TCP mode):             %7.3f Gbit/s (1 stream) %7.3f Gbit/s (8 streams) %7d connections/s (load $h_load)' % (h1, h8, hc))
print('ZTSvc (relay + fast path):      %7.3f Gbit/s (1 stream) %7.3f Gbit/s (8 streams) %7d connections/s (load $g_load)' % (g1, g8, gc))
r = lambda a, b: a / b if b else 0
print('ZTSvc / kernel:                 %7.2f                   %7.2f                   %7.2f           (targets 1.0, 1.0, 0.3)' % (r(g1, k1), r(g8, k8), r(gc, kc)))
print('ZTSvc / HAProxy:                %7.2f                   %7.2f                   %7.2f' % (r(g1, h1), r(g8, h8), r(gc, hc)))
print('processors busy, kernel:        %7s                   %7s                   %7s' % ('$k_c1', '$k_c8', '$k_cc'))
print('processors busy, HAProxy:       %7s                   %7s                   %7s' % ('$h_c1', '$h_c8', '$h_cc'))
print('processors busy, ZTSvc:         %7s                   %7s                   %7s           (of %d; the engine threads poll for a while after work)' % ('$g_c1', '$g_c8', '$g_cc', $(nproc)))
" >>"$SUMMARY"
}

SUMMARY=$(mktemp /tmp/zt-gateway-tcp-XXXXXX)
first=${MODES%% *}
for mode in $MODES; do
    case "$mode" in on | off) ;; *) echo "gateway_tcp: ZT_BENCH_OFFLOADS holds on and off, not $mode"; exit 1 ;; esac
    run_mode "$mode"
done
cat "$SUMMARY"
rm -f "$SUMMARY"
bench_cpu_report
