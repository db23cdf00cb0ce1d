#!/usr/bin/env bash
# DNS queries per second answered for a local name on the gateway of the
# three-namespace lab (the driver hosted in the engine's process): the
# engine's own responder answering pc.l, beside dnsmasq on the gateway
# answering pc.lab from its hosts file (its queries and answers cross the
# same engine and driver, then the gateway's stack). dnsperf on the client
# keeps 100 queries in flight; the two take turns, three runs of the
# configured time each, so that the load of a shared machine falls on both
# alike; prints both rates and their ratio (target: at least the rate of
# dnsmasq).
#   engine_dns.sh [build folder]     (needs root, dnsperf and dnsmasq)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
ENGINE=$build/service/engine/zt_engine_host
SECONDS_PER_RUN=${ZT_BENCH_SECONDS:-2}
LAB_TAG=e3b$$
. "$here/../tests/system/driver_lab.sh"
if [ "$(id -u)" -ne 0 ]; then
    echo "engine_dns: skipped, needs root for network namespaces"
    exit 0
fi
for tool in dnsperf dnsmasq; do
    command -v "$tool" >/dev/null || { echo "engine_dns: skipped, $tool is not installed"; exit 0; }
done
[ -x "$ENGINE" ] || { echo "engine_dns: $ENGINE not built"; exit 1; }
trap engine_lab_down EXIT

lab_net partial
mkdir -p "$ZELTRANE_HOME"
cat >"$ZELTRANE_HOME/ZT.xml" <<'XML'
<Config>
 <IpAddressesLists><List name="any"><Range from="0.0.0.0" to="255.255.255.255"/></List></IpAddressesLists>
 <AdaptersLists><List Name="all"><Adapter Name="zt0"/><Adapter Name="zt1"/></List></AdaptersLists>
 <NetworkProtocols>
  <Protocol Name="dns" Type="UDP" SourcePorts="0-65535" DestinationPorts="53" Bidirectional="true" Filter="DNS"/>
 </NetworkProtocols>
 <UsersLists><User Login="PC" Id="5"/></UsersLists>
 <Rules>
  <Rule Name="dns" SourceIp="any" DestinationIp="any" Users="None,All" SourceAdapter="all"
        DestinationAdapter="all" Action="Allow"><Protocol Name="dns"/></Rule>
 </Rules>
</Config>
XML
nsenter --net="/run/netns/$NS_G" "$ENGINE" --status "$LAB_DIR/engine.status" --host-driver "$LAB_DIR/Bindings.txt" \
    --netns "$LOWER_NS" --logon 5=10.77.1.2 2>/dev/null &
LAB_PIDS+=($!)
wait_for 100 test -f "$LAB_DIR/engine.status" || fail "the engine did not start"
lab_gateway_up
echo "10.77.1.2 pc.lab" >"$LAB_DIR/hosts"
ip netns exec "$NS_G" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts \
    --addn-hosts="$LAB_DIR/hosts" --listen-address=10.77.1.1 --bind-interfaces --user=root --group=root \
    --pid-file="$LAB_DIR/dnsmasq.pid" &
LAB_PIDS+=($!)
wait_for 50 ip netns exec "$NS_C" dig +short +time=1 +tries=1 @10.77.1.1 pc.lab || fail "dnsmasq does not answer"
wait_for 50 ip netns exec "$NS_C" dig +short +time=1 +tries=1 @10.77.1.1 pc.l || fail "the engine does not answer"

rate() { # name -> queries per second
    echo "$1 A" >"$LAB_DIR/queries"
    ip netns exec "$NS_C" dnsperf -s 10.77.1.1 -d "$LAB_DIR/queries" -l "$SECONDS_PER_RUN" -q 100 -c 4 2>/dev/null |
        awk '/Queries per second:/ { printf "%d\n", $4 }'
}
engine=0 reference=0
for _ in 1 2 3; do
    engine=$((engine + $(rate pc.l))) reference=$((reference + $(rate pc.lab)))
done
engine=$((engine / 3)) reference=$((reference / 3))
python3 -c "
e, r = ${engine:-0}, ${reference:-0}
print('engine responder (pc.l):     %8d queries/s' % e)
print('dnsmasq hosts file (pc.lab): %8d queries/s' % r)
print('engine / dnsmasq:            %8.2f            (target 1.00)' % (e / r if r else 0))
"
