#!/usr/bin/env bash
# UDP datagrams per second through the gateway of the three-namespace lab
# (client, gateway, server; every offload off) with address translation: the
# Linux kernel forwarding with an nftables masquerade on the server side,
# beside the packet engine with the driver hosted in its process deciding
# every frame (a rule allows the flow with NAT; the datagrams are translated
# and routed by the engine itself, not by the gateway's stack). iperf3 UDP
# floods of 64-byte and 1472-byte payloads for the configured time each; the
# datagrams the server receives are counted. Prints both and their ratio
# (target 0.3).
#   engine_udp_nat.sh [build folder]     (needs root)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
ENGINE=$build/service/engine/zt_engine_host
SECONDS_PER_RUN=${ZT_BENCH_SECONDS:-5}
LAB_TAG=e2b$$
. "$here/../tests/system/driver_lab.sh"
if [ "$(id -u)" -ne 0 ]; then
    echo "engine_udp_nat: skipped, needs root for network namespaces"
    exit 0
fi
[ -x "$ENGINE" ] || { echo "engine_udp_nat: $ENGINE not built"; exit 1; }
command -v iperf3 >/dev/null && command -v nft >/dev/null || { echo "engine_udp_nat: needs iperf3 and nft"; exit 1; }
trap engine_lab_down EXIT

# Datagrams per second the server received during one flood of that payload.
udp_rate() { # payload
    ip netns exec "$NS_S" iperf3 -s -1 -B 10.77.2.2 >/dev/null 2>&1 &
    local srv=$! s0 t0 t1
    sleep 0.3
    s0=$(ip netns exec "$NS_S" cat /sys/class/net/s0/statistics/rx_packets) t0=$(date +%s.%N)
    ip netns exec "$NS_C" iperf3 -c 10.77.2.2 -u -b 0 -l "$1" -t "$SECONDS_PER_RUN" >/dev/null 2>&1
    t1=$(date +%s.%N)
    python3 -c "print(int(($(ip netns exec "$NS_S" cat /sys/class/net/s0/statistics/rx_packets) - $s0) / ($t1 - $t0)))"
    wait "$srv" 2>/dev/null
}

# 1. The kernel forwards with a masquerade toward the server.
lab_net off
ip -n "$NS_G" addr add 10.77.1.1/24 dev g0
ip -n "$NS_G" addr add 10.77.2.1/24 dev g1
ip netns exec "$NS_G" sysctl -qw net.ipv4.ip_forward=1
ip netns exec "$NS_G" nft -f - <<'NFT'
table ip e2nat {
  chain post { type nat hook postrouting priority srcnat; oifname "g1" ip saddr 10.77.1.0/24 masquerade; }
}
NFT
k64=$(udp_rate 64)
k1472=$(udp_rate 1472)
lab_down
LAB_DIR=$(mktemp -d /tmp/zt-lab-XXXXXX)
export ZELTRANE_RUN=$LAB_DIR/run ZELTRANE_HOME=$LAB_DIR/home

# 2. The engine translating and routing every datagram.
lab_net off
cat >"$ZELTRANE_HOME/ZT.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<Config>
 <IpAddressesLists>
  <List name="lan"><Range from="10.77.1.0" to="10.77.1.255"/></List>
  <List name="any"><Range from="0.0.0.0" to="255.255.255.255"/></List>
 </IpAddressesLists>
 <AdaptersLists><List Name="all"><Adapter Name="zt0"/><Adapter Name="zt1"/></List></AdaptersLists>
 <NetworkProtocols>
  <Protocol Name="iperf" Type="UDP" SourcePorts="0-65535" DestinationPorts="5201" Bidirectional="true"/>
  <Protocol Name="ping" Type="ICMP" SourcePorts="8" DestinationPorts="0" Bidirectional="true"/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="lan out" SourceAdapter="all" DestinationAdapter="all" SourceIp="lan" DestinationIp="any"
        Users="None,All" Action="Allow" NAT="yes"><Protocol Name="iperf"/><Protocol Name="ping"/></Rule>
 </Rules>
</Config>
XML
nsenter --net="/run/netns/$NS_G" "$ENGINE" --status "$LAB_DIR/engine.status" \
    --host-driver "$LAB_DIR/Bindings.txt" --netns "$LOWER_NS" 2>"$LAB_DIR/engine.log" &
ENGINE_PID=$!
wait_for 100 test -f "$LAB_DIR/engine.status" || fail "the engine did not start: $(tail "$LAB_DIR/engine.log")"
lab_gateway_up
wait_for 50 ip netns exec "$NS_C" ping -c 1 -W 1 10.77.2.2 || fail "no path through the engine"
e64=$(udp_rate 64)
e1472=$(udp_rate 1472)
grep -q "Allow udp route connection 10.77.1.2:[0-9]* --> 10.77.2.2:5201" "$LAB_DIR/engine.log" ||
    fail "the floods did not pass the engine's UDP path"
kill -TERM "$ENGINE_PID"
wait "$ENGINE_PID"
ENGINE_PID=

python3 -c "
k64, k1472, e64, e1472 = $k64, $k1472, $e64, $e1472
print('kernel forwarding, nftables masquerade: UDP 64 B %9d datagrams/s   UDP 1472 B %9d datagrams/s' % (k64, k1472))
print('engine, NAT by the rules (hosted):      UDP 64 B %9d datagrams/s   UDP 1472 B %9d datagrams/s' % (e64, e1472))
print('engine / kernel:                        UDP 64 B %9.2f              UDP 1472 B %9.2f   (target 0.30)' % (
    e64 / k64 if k64 else 0, e1472 / k1472 if k1472 else 0))
"
