#!/usr/bin/env bash
# UDP datagrams per second through the gateway of the three-namespace lab
# (client, gateway, server) with address translation, with the interfaces'
# offloads as users have them (on, the kernel's default), then with every
# offload off beside them (ZT_BENCH_OFFLOADS chooses, "on off" unless set): the
# Linux kernel forwarding with an nftables masquerade on the server side,
# beside the service as users run it, "ZTSvc /noservice" on a lab
# configuration of its own, with the driver hosted in its process and its
# engine deciding every frame (a rule allows the LAN's flows to the WAN with
# NAT; the datagrams are translated and routed by the engine itself, not by
# the gateway's stack; iperf3's TCP control connection goes through the
# service's relay). iperf3 UDP floods of 64-byte and 1472-byte payloads for
# ZT_BENCH_SECONDS seconds each (5 unless set), each figure the median of
# ZT_BENCH_RUNS runs (1 unless set); the datagrams the server receives are
# counted. Prints both and their ratio (target 0.3), the machine's load
# average at the start of each part, and the per-thread CPU of ZTSvc during
# each flood.
#   engine_udp_nat.sh [build folder]     (needs root; skips without)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
ZTSVC=$(realpath -m "$build/service/host/ZTSvc")
SECONDS_PER_RUN=${ZT_BENCH_SECONDS:-5}
RUNS=${ZT_BENCH_RUNS:-1}
LAB_TAG=e2b$$
. "$here/../tests/system/driver_lab.sh"
. "$here/../tests/system/ztsvc_lab.sh"
. "$here/ztsvc_bench.bash"
bench_skip_unless_lab engine_udp_nat
trap bench_lab_down EXIT
command -v iperf3 >/dev/null && command -v nft >/dev/null || { echo "engine_udp_nat: needs iperf3 and nft"; exit 1; }

# Datagrams per second the server received during one flood of that payload.
udp_rate() { # payload
    ip netns exec "$NS_S" iperf3 -s -1 -B 10.77.2.2 >/dev/null 2>&1 &
    local srv=$! s0 t0 t1
    sleep 0.3
    s0=$(ip netns exec "$NS_S" cat /sys/class/net/s0/statistics/rx_packets) t0=$(date +%s.%N)
    ip netns exec "$NS_C" iperf3 -c 10.77.2.2 -u -b 0 -l "$1" -t "$SECONDS_PER_RUN" >/dev/null 2>&1
    t1=$(date +%s.%N)
    awk -v n=$(($(ip netns exec "$NS_S" cat /sys/class/net/s0/statistics/rx_packets) - s0)) -v t0="$t0" -v t1="$t1" \
        'BEGIN { printf "%d\n", n / (t1 - t0) }'
    wait "$srv" 2>/dev/null
}
# Both floods, with the CPU of ZTSvc when it runs: "64-byte 1472-byte".
floods() {
    local a b
    a=$(ztsvc_cpu_during "the 64-byte flood" median_of udp_rate 64)
    b=$(ztsvc_cpu_during "the 1472-byte flood" median_of udp_rate 1472)
    echo "$a $b"
}

# One mode of the interfaces' offloads: the kernel, then ZTSvc, and the
# mode's lines of the summary.
run_mode() { # on | off
local mode=$1
# 1. The kernel forwards with a masquerade toward the server.
lab_net "$mode"
bench_kernel_nat_gateway || ztsvc_fail "the kernel gateway"
k_load=$(bench_load)
read -r k64 k1472 < <(floods)
bench_next_lab

# 2. ZTSvc translating and routing every datagram.
{
    lab_config_head
    cat <<'XML'
 <NetworkProtocols>
  <Protocol Name="iperf" Type="UDP" SourcePorts="0-65535" DestinationPorts="5201" Bidirectional="true"/>
  <Protocol Name="iperf control" Type="TCP" SourcePorts="0-65535" DestinationPorts="5201"/>
  <Protocol Name="ping" Type="ICMP" SourcePorts="8" DestinationPorts="0" Bidirectional="true"/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="LAN to the Internet" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any"
        Users="None" NAT="true" Action="Allow">
   <Protocol Name="iperf"/><Protocol Name="iperf control"/><Protocol Name="ping"/>
  </Rule>
 </Rules>
</Config>
XML
} >"$LAB_DIR/engine_udp_nat.xml"
BENCH_OFFLOADS=$mode bench_ztsvc_up "$LAB_DIR/engine_udp_nat.xml"
wait_for 50 ip netns exec "$NS_C" ping -c 1 -W 1 10.77.2.2 || ztsvc_fail "no path through the service"
e_load=$(bench_load)
read -r e64 e1472 < <(floods)
grep -q "Allow udp route connection 10.77.1.2:[0-9]* --> 10.77.2.2:5201" "$SVC_LOG" ||
    ztsvc_fail "the floods did not pass the service's UDP path"
bench_ztsvc_down
bench_next_ztsvc_lab

python3 -c "
print('offloads $mode:')
k64, k1472, e64, e1472 = ${k64:-0}, ${k1472:-0}, ${e64:-0}, ${e1472:-0}
print('kernel forwarding, nftables masquerade: UDP 64 B %9d datagrams/s   UDP 1472 B %9d datagrams/s   (load $k_load)' % (k64, k1472))
print('ZTSvc, NAT by the rules:                UDP 64 B %9d datagrams/s   UDP 1472 B %9d datagrams/s   (load $e_load)' % (e64, e1472))
print('ZTSvc / kernel:                         UDP 64 B %9.2f              UDP 1472 B %9.2f   (target 0.30)' % (
    e64 / k64 if k64 else 0, e1472 / k1472 if k1472 else 0))
" >>"$SUMMARY"
}

SUMMARY=$(mktemp /tmp/zt-udp-nat-XXXXXX)
for mode in ${ZT_BENCH_OFFLOADS:-on off}; do
    case "$mode" in on | off) ;; *) echo "engine_udp_nat: ZT_BENCH_OFFLOADS holds on and off, not $mode"; exit 1 ;; esac
    run_mode "$mode"
done
cat "$SUMMARY"
rm -f "$SUMMARY"
bench_cpu_report
