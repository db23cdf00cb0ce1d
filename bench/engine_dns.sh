#!/usr/bin/env bash
# DNS queries per second answered by the gateway of the three-namespace lab:
# the service as users run it, "ZTSvc /noservice" on a lab configuration of
# its own (the LAN may ask the gateway DNS through the DNS filter; the user
# "PC" is known), the driver hosted in its process, its own responder
# answering pc.l; beside the yardstick, dnsmasq answering pc.lab from its
# hosts file on the plain kernel gateway of the same lab (no ZTSvc: the
# gateway's own interfaces, as a gateway without the service answers). A
# third figure is dnsmasq on the gateway behind the service (its queries and
# answers cross the engine, the DNS filter and its log list, then the
# gateway's stack). The service has no user logons here, so pc.l is answered
# with the zone's name servers and no address. dnsperf on the client keeps
# 100 queries in flight; the kernel's round and the service's take turns,
# ZT_BENCH_RUNS rounds (3 unless set) of ZT_BENCH_SECONDS seconds (2 unless
# set) per figure, each round on a lab of its own, so that the load of a
# shared machine falls on both alike; prints the median of each figure, the
# ratio of the responder to the yardstick (target: at least 1.0), the
# machine's load average at the start, the per-thread CPU of ZTSvc during
# each run and its global lock holds per round (the DNS filter's holds per
# query among them).
#   engine_dns.sh [build folder]     (needs root, dnsperf and dnsmasq; skips without)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
ZTSVC=$(realpath -m "$build/service/host/ZTSvc")
SECONDS_PER_RUN=${ZT_BENCH_SECONDS:-2}
RUNS=${ZT_BENCH_RUNS:-3}
LAB_TAG=e3b$$
. "$here/../tests/system/driver_lab.sh"
. "$here/../tests/system/ztsvc_lab.sh"
. "$here/ztsvc_bench.bash"
bench_skip_unless_lab engine_dns
for tool in dnsperf dnsmasq dig; do
    command -v "$tool" >/dev/null || { echo "engine_dns: skipped, $tool is not installed"; exit 0; }
done

config=$(mktemp /tmp/zt-bench-dns-XXXXXX.xml)
trap 'bench_lab_down; rm -f "$config"' EXIT
{
    lab_config_head
    cat <<'XML'
 <NetworkProtocols>
  <Protocol Name="dns" Type="UDP" SourcePorts="0-65535" DestinationPorts="53" Bidirectional="true" Filter="DNS"/>
  <Protocol Name="ping" Type="ICMP" SourcePorts="8" DestinationPorts="0" Bidirectional="true"/>
 </NetworkProtocols>
 <UsersLists><User Login="PC" Id="5"/></UsersLists>
 <Rules>
  <Rule Name="LAN to the gateway" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="LAN" DestinationIp="gateway"
        Users="None" Action="Allow"><Protocol Name="ping"/><Protocol Name="dns"/></Rule>
 </Rules>
</Config>
XML
} >"$config"

# A lab of its own for the next round: the last one's service, namespaces
# and folder are gone.
fresh_lab() {
    ztsvc_lab_down
    LAB_DIR=$(mktemp -d /tmp/zt-lab-XXXXXX)
    export ZELTRANE_RUN=$LAB_DIR/run ZELTRANE_HOME=$LAB_DIR/home
    SVC_LOG=$LAB_DIR/service.log
    LAB_PIDS=()
    unset ZTSVC_GATEWAY_UP
}

# dnsmasq on the gateway's LAN address, answering pc.lab from a hosts file.
dnsmasq_up() {
    echo "10.77.1.2 pc.lab" >"$LAB_DIR/hosts"
    ip netns exec "$NS_G" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts \
        --addn-hosts="$LAB_DIR/hosts" --listen-address=10.77.1.1 --bind-interfaces --user=root --group=root \
        --pid-file="$LAB_DIR/dnsmasq.pid" &
    LAB_PIDS+=($!)
    wait_for 50 ip netns exec "$NS_C" dig +short +time=1 +tries=1 @10.77.1.1 pc.lab || ztsvc_fail "dnsmasq does not answer"
}

rate() { # name -> queries per second
    echo "$1 A" >"$LAB_DIR/queries"
    ip netns exec "$NS_C" dnsperf -s 10.77.1.1 -d "$LAB_DIR/queries" -l "$SECONDS_PER_RUN" -q 100 -c 4 \
        >"$LAB_DIR/dnsperf-$1.txt" 2>/dev/null
    awk '/Queries per second:/ { printf "%d\n", $4 }' "$LAB_DIR/dnsperf-$1.txt"
}

# The yardstick: the plain kernel gateway, its own addresses on its veths.
kernel_round() {
    fresh_lab
    lab_net partial
    ip -n "$NS_G" addr add 10.77.1.1/24 dev g0
    ip -n "$NS_G" addr add 10.77.2.1/24 dev g1
    ip netns exec "$NS_G" sysctl -qw net.ipv4.ip_forward=1
    dnsmasq_up
    K=$(rate pc.lab)
}

# The service's round: the responder (E), then dnsmasq behind the service (B).
ztsvc_round() { # round number
    fresh_lab
    LAB_OFFLOADS=partial
    ztsvc_lab_up "$config"
    dnsmasq_up
    # The responder's answer names the zone's servers; dnsmasq knows nothing
    # of pc.l. The responder takes plain recursive queries only (as dnsperf
    # sends), not dig's default with the AD flag set.
    wait_for 50 sh -c "ip netns exec $NS_C dig +noad +time=1 +tries=1 @10.77.1.1 pc.l | grep -q 'ns1\.l'" ||
        ztsvc_fail "the service's responder does not answer"
    E=$(ztsvc_cpu_during "the responder's run $1 (pc.l)" rate pc.l)
    # Every answer to pc.l was the responder's (dnsmasq would refuse the name).
    grep -q "NOERROR" "$LAB_DIR/dnsperf-pc.l.txt" && ! grep -q "REFUSED\|NXDOMAIN" "$LAB_DIR/dnsperf-pc.l.txt" ||
        ztsvc_fail "pc.l was not answered by the service's responder: $(grep -A2 'Response codes' "$LAB_DIR/dnsperf-pc.l.txt")"
    B=$(ztsvc_cpu_during "dnsmasq behind the service, run $1 (pc.lab)" rate pc.lab)
    bench_ztsvc_down
}

load=$(bench_load)
kernel=() engine=() behind=()
for ((i = 1; i <= RUNS; i++)); do
    kernel_round
    ztsvc_round "$i"
    kernel+=("${K:-0}") engine+=("${E:-0}") behind+=("${B:-0}")
done
python3 -c "
import statistics
k, e, b = [${kernel[*]/%/,}], [${engine[*]/%/,}], [${behind[*]/%/,}]
mk, me, mb = statistics.median(k), statistics.median(e), statistics.median(b)
print('dnsmasq, plain kernel gateway (pc.lab): %8d queries/s   runs %s   (load $load)' % (mk, k))
print('ZTSvc responder (pc.l):                 %8d queries/s   runs %s' % (me, e))
print('dnsmasq behind ZTSvc, DNS filter:       %8d queries/s   runs %s' % (mb, b))
print('ZTSvc responder / kernel dnsmasq:       %8.2f              (target 1.00)' % (me / mk if mk else 0))
print('dnsmasq behind ZTSvc / kernel dnsmasq:  %8.2f' % (mb / mk if mk else 0))
"
bench_cpu_report
