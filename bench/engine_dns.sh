#!/usr/bin/env bash
# DNS queries per second answered for a local name on the gateway of the
# three-namespace lab, with the service as users run it, "ZTSvc /noservice"
# on a lab configuration of its own (the LAN may ask the gateway DNS through
# the DNS filter; the user "PC" is known), the driver hosted in its process:
# the engine's own responder answering pc.l, beside dnsmasq on the gateway
# answering pc.lab from its hosts file (its queries and answers cross the
# same engine and driver, then the gateway's stack). The service has no user
# logons here, so pc.l is answered with the zone's name servers and no
# address. dnsperf on the client keeps 100 queries in flight; the two take
# turns, ZT_BENCH_RUNS runs (3 unless set) of ZT_BENCH_SECONDS seconds (2
# unless set) each, so that the load of a shared machine falls on both
# alike; prints both rates, their ratio (target: at least the rate of
# dnsmasq), the machine's load average at the start, and the per-thread CPU
# of ZTSvc during each run.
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
trap bench_lab_down EXIT
for tool in dnsperf dnsmasq dig; do
    command -v "$tool" >/dev/null || { echo "engine_dns: skipped, $tool is not installed"; exit 0; }
done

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
} >"$LAB_DIR/engine_dns.xml"
LAB_OFFLOADS=partial
ztsvc_lab_up "$LAB_DIR/engine_dns.xml"
echo "10.77.1.2 pc.lab" >"$LAB_DIR/hosts"
ip netns exec "$NS_G" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts \
    --addn-hosts="$LAB_DIR/hosts" --listen-address=10.77.1.1 --bind-interfaces --user=root --group=root \
    --pid-file="$LAB_DIR/dnsmasq.pid" &
LAB_PIDS+=($!)
wait_for 50 ip netns exec "$NS_C" dig +short +time=1 +tries=1 @10.77.1.1 pc.lab || ztsvc_fail "dnsmasq does not answer"
# The responder's answer names the zone's servers; dnsmasq knows nothing of
# pc.l. The responder takes plain recursive queries only (as dnsperf sends),
# not dig's default with the AD flag set.
wait_for 50 sh -c "ip netns exec $NS_C dig +noad +time=1 +tries=1 @10.77.1.1 pc.l | grep -q 'ns1\.l'" ||
    ztsvc_fail "the service's responder does not answer"

rate() { # name -> queries per second
    echo "$1 A" >"$LAB_DIR/queries"
    ip netns exec "$NS_C" dnsperf -s 10.77.1.1 -d "$LAB_DIR/queries" -l "$SECONDS_PER_RUN" -q 100 -c 4 \
        >"$LAB_DIR/dnsperf-$1.txt" 2>/dev/null
    awk '/Queries per second:/ { printf "%d\n", $4 }' "$LAB_DIR/dnsperf-$1.txt"
}
load=$(bench_load)
engine=0 reference=0
for ((i = 1; i <= RUNS; i++)); do
    e=$(ztsvc_cpu_during "the responder's run $i (pc.l)" rate pc.l)
    r=$(ztsvc_cpu_during "dnsmasq's run $i (pc.lab)" rate pc.lab)
    engine=$((engine + ${e:-0})) reference=$((reference + ${r:-0}))
done
engine=$((engine / RUNS)) reference=$((reference / RUNS))
# Every answer to pc.l was the responder's (dnsmasq would refuse the name).
grep -q "NOERROR" "$LAB_DIR/dnsperf-pc.l.txt" && ! grep -q "REFUSED\|NXDOMAIN" "$LAB_DIR/dnsperf-pc.l.txt" ||
    ztsvc_fail "pc.l was not answered by the service's responder: $(grep -A2 'Response codes' "$LAB_DIR/dnsperf-pc.l.txt")"
bench_ztsvc_down
python3 -c "
e, r = ${engine:-0}, ${reference:-0}
print('ZTSvc responder (pc.l):      %8d queries/s   (load $load)' % e)
print('dnsmasq hosts file (pc.lab): %8d queries/s' % r)
print('ZTSvc / dnsmasq:             %8.2f            (target 1.00)' % (e / r if r else 0))
"
bench_cpu_report
