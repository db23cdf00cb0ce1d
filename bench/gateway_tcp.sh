#!/usr/bin/env bash
# The system's headline figures, through the three-namespace lab with every
# offload off (frames of at most 1514 bytes) and the server given no route
# back to the LAN, so that both gateways translate addresses:
#   - the Linux kernel forwarding with nftables masquerade on the WAN side;
#   - the whole gateway: the engine with the driver hosted in its process,
#     every TCP connection relayed by the filter threads, its frames taken by
#     the driver's kernel fast path once established.
# iperf3 TCP throughput (one stream, then 8) and connections per second
# (wrk, one short HTTP request per connection, against nginx), each for the
# configured time; prints both and their ratios (targets: throughput 1.0 of
# the kernel's, connections per second 0.3). ZT_BENCH_ONLY=connections runs
# only the connections part, ZT_BENCH_ONLY=throughput only the throughput
# part (the other columns then read 0). Each figure is the median of
# ZT_BENCH_RUNS runs (3 unless set), as one run moves by a tenth from the
# next on a busy machine. Each line shows the machine's load
# average when it started (other work on the machine moves the figures), and
# the summary how many processors the whole machine kept busy in each run;
# ZT_BENCH_THREADS=1 also prints, midway through each gateway throughput run,
# the engine's busiest threads with their CPU share (top -H).
#   gateway_tcp.sh [build folder]     (needs root)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
ENGINE=$build/service/engine/zt_engine_host
SECONDS_PER_RUN=${ZT_BENCH_SECONDS:-5}
RUNS=${ZT_BENCH_RUNS:-3}
ONLY=${ZT_BENCH_ONLY:-}
LAB_TAG=${LAB_TAG:-e4b$$}
. "$here/../tests/system/driver_lab.sh"
if [ "$(id -u)" -ne 0 ]; then
    echo "gateway_tcp: skipped, needs root for network namespaces"
    exit 0
fi
[ -x "$ENGINE" ] || { echo "gateway_tcp: $ENGINE not built"; exit 1; }
case "$ONLY" in
"" | connections | throughput) ;;
*) echo "gateway_tcp: ZT_BENCH_ONLY is empty, connections or throughput, not $ONLY"; exit 1 ;;
esac
for tool in iperf3 wrk nginx nft; do
    command -v $tool >/dev/null || { echo "gateway_tcp: $tool is not installed"; exit 1; }
done
trap engine_lab_down EXIT

# The server's peers: iperf3 and nginx answering every request with 2 bytes.
servers_up() {
    ip -n "$NS_S" route del default 2>/dev/null # no way back but the translation
    mkdir -p "$LAB_DIR/nginx"
    cat >"$LAB_DIR/nginx/nginx.conf" <<EOF
worker_processes 2;
daemon off;
pid $LAB_DIR/nginx/nginx.pid;
error_log $LAB_DIR/nginx/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $LAB_DIR/nginx; proxy_temp_path $LAB_DIR/nginx; fastcgi_temp_path $LAB_DIR/nginx;
    uwsgi_temp_path $LAB_DIR/nginx; scgi_temp_path $LAB_DIR/nginx;
    server { listen 10.77.2.2:80 reuseport; keepalive_timeout 0; location / { return 200 "ok"; } }
}
EOF
    ip netns exec "$NS_S" nginx -c "$LAB_DIR/nginx/nginx.conf" -p "$LAB_DIR/nginx" 2>/dev/null &
    LAB_PIDS+=($!)
    ip netns exec "$NS_S" iperf3 -s -B 10.77.2.2 >/dev/null 2>&1 &
    LAB_PIDS+=($!)
    wait_for 50 sh -c "ip netns exec $NS_S ss -ltnH | grep -q ':5201 '" || fail "no iperf3 server"
    wait_for 50 sh -c "ip netns exec $NS_S ss -ltnH | grep -q '10.77.2.2:80 '" || fail "no nginx"
}

# Gbit/s of one iperf3 run with $1 streams.
throughput() {
    if [ "${ZT_BENCH_THREADS:-}" = 1 ] && [ -n "${ENGINE_PID:-}" ]; then
        (sleep $((SECONDS_PER_RUN / 2)) && top -H -b -w 512 -n 2 -d 1 -p "$ENGINE_PID" |
            awk -v n="$1" -v p="$ENGINE_PID" '/^top -/ { t++ } t == 2 && $1 ~ /^[0-9]+$/ && $1 != p && $9 > 5 { printf "  %s streams: thread %s %s %s%%\n", n, $1, $12, $9 }' >&2) &
    fi
    ip netns exec "$NS_C" iperf3 -c 10.77.2.2 -t "$SECONDS_PER_RUN" -P "$1" -J 2>/dev/null |
        python3 -c "import json,sys; d=json.load(sys.stdin); print('%.3f' % (d['end']['sum_received']['bits_per_second'] / 1e9))"
    wait
}
# Requests per second of wrk, each request on a connection of its own.
connections() {
    ip netns exec "$NS_C" wrk -t 2 -c 32 -d "${SECONDS_PER_RUN}s" -H "Connection: close" http://10.77.2.2/ 2>/dev/null |
        awk '/Requests\/sec/ { printf "%d\n", $2 }'
}
# The median of $RUNS runs of the command that follows (each prints a number).
median_of() {
    local i values=()
    for ((i = 0; i < RUNS; i++)); do values+=("$("$@")"); done
    printf '%s\n' "${values[@]}" | sort -g |
        awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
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
measure() { # label
    local one=0 eight=0 cps=0 load c_one=0 c_eight=0 c_cps=0
    load=$(cut -d' ' -f1 /proc/loadavg)
    if [ "$ONLY" != connections ]; then
        one=$(busy_during median_of throughput 1) && c_one=$(cat "$LAB_DIR/busy")
        eight=$(busy_during median_of throughput 8) && c_eight=$(cat "$LAB_DIR/busy")
    fi
    [ "$ONLY" = throughput ] || { cps=$(busy_during median_of connections) && c_cps=$(cat "$LAB_DIR/busy"); }
    printf '%-36s %7s Gbit/s (1 stream) %7s Gbit/s (8 streams) %7s connections/s (load %s)\n' "$1" "$one" \
        "$eight" "$cps" "$load" >&2
    echo "$one $eight $cps $load $c_one $c_eight $c_cps"
}

# 1. The kernel forwarding with masquerade.
lab_net off
ip -n "$NS_G" addr add 10.77.1.1/24 dev g0
ip -n "$NS_G" addr add 10.77.2.1/24 dev g1
ip netns exec "$NS_G" sysctl -qw net.ipv4.ip_forward=1
ip netns exec "$NS_G" nft -f - <<'EOF' || fail "nftables"
table ip e4nat {
    chain post {
        type nat hook postrouting priority 100;
        oifname "g1" masquerade
    }
}
EOF
servers_up
wait_for 50 ip netns exec "$NS_C" curl -sf -m 2 http://10.77.2.2/ || fail "no path through the kernel"
read -r k_one k_eight k_cps k_load k_c1 k_c8 k_cc < <(measure "kernel forwarding + masquerade")
lab_down
LAB_DIR=$(mktemp -d /tmp/zt-lab-XXXXXX)
export ZELTRANE_RUN=$LAB_DIR/run ZELTRANE_HOME=$LAB_DIR/home
LAB_PIDS=()

# 2. The whole gateway.
lab_net off
mkdir -p "$ZELTRANE_HOME"
cat >"$ZELTRANE_HOME/ZT.xml" <<'EOF'
<?xml version="1.0" encoding="utf-8"?>
<Config>
 <Adapters>
  <Adapter name="LAN" RealName="zt0" Ip="10.77.1.1" Mask="255.255.255.0" Type="lan"/>
  <Adapter name="WAN" RealName="zt1" Ip="10.77.2.1" Mask="255.255.255.0" Type="wan"/>
 </Adapters>
 <AdaptersLists><List Name="LAN"><Adapter Name="zt0"/></List><List Name="WAN"><Adapter Name="zt1"/></List></AdaptersLists>
 <IpAddressesLists><List name="any"><Range from="0.0.0.0" to="255.255.255.255"/></List></IpAddressesLists>
 <NetworkProtocols><Protocol Name="anytcp" Type="TCP" SourcePorts="0-65535" DestinationPorts="0-65535"/></NetworkProtocols>
 <Rules>
  <Rule Name="Out" SourceAdapter="LAN" SourceIp="any" DestinationAdapter="WAN" DestinationIp="any" Users="None"
        NAT="true" Action="Allow"><Protocol Name="anytcp"/></Rule>
 </Rules>
 <Settings KernelModeTcpOptimization="true"/>
</Config>
EOF
nsenter --net="/run/netns/$NS_G" "$ENGINE" --tcp --status "$LAB_DIR/engine.status" \
    --host-driver "$LAB_DIR/Bindings.txt" --netns "$LOWER_NS" 2>"$LAB_DIR/engine.log" &
ENGINE_PID=$!
wait_for 100 test -f "$LAB_DIR/engine.status" || fail "the engine did not start: $(tail "$LAB_DIR/engine.log")"
lab_gateway_up
for t in zt0 zt1 all default; do ip netns exec "$NS_G" sysctl -qw net.ipv4.conf.$t.rp_filter=0; done
servers_up
wait_for 50 ip netns exec "$NS_C" curl -sf -m 2 http://10.77.2.2/ || fail "no path through the gateway"
read -r g_one g_eight g_cps g_load g_c1 g_c8 g_cc < <(measure "gateway (relay + fast path)")
kill -TERM "$ENGINE_PID"
wait "$ENGINE_PID"
ENGINE_PID=

python3 -c "
k1, k8, kc, g1, g8, gc = $k_one, $k_eight, ${k_cps:-0}, $g_one, $g_eight, ${g_cps:-0}
print('kernel forwarding + masquerade: %7.3f Gbit/s (1 stream) %7.3f Gbit/s (8 streams) %7d connections/s (load $k_load)' % (k1, k8, kc))
print('gateway (relay + fast path):    %7.3f Gbit/s (1 stream) %7.3f Gbit/s (8 streams) %7d connections/s (load $g_load)' % (g1, g8, gc))
r = lambda a, b: a / b if b else 0
print('gateway / kernel:               %7.2f                   %7.2f                   %7.2f           (targets 1.0, 1.0, 0.3)' % (r(g1, k1), r(g8, k8), r(gc, kc)))
print('processors busy, kernel:        %7s                   %7s                   %7s' % ('$k_c1', '$k_c8', '$k_cc'))
print('processors busy, gateway:       %7s                   %7s                   %7s           (of %d; the engine threads poll for a while after work)' % ('$g_c1', '$g_c8', '$g_cc', $(nproc)))
"
