#!/usr/bin/env bash
# UDP and ICMP through the packet engine on the gateway of the three-
# namespace lab, with the driver hosted in the engine's process and the
# rules of a configuration file. The server has no route back to the LAN,
# so every answer that arrives proves the address translation:
#   1. ping and a UDP echo (socat) from the client to the server through NAT;
#      the server sees the gateway's address, the client gets its answers;
#      a UDP port of the gateway is redirected to the client.
#   2. ping -t 1 gets "time exceeded" from the gateway; traceroute -I lists
#      the gateway and the server, whose own "time exceeded" for a
#      translated echo reaches the client with its inner header translated
#      back.
#   3. A Deny rule and the default rule drop silently; the log says why.
#   4. The echo records age out in real time (7 s); the UDP flow after the
#      engine's clock is moved on.
#   5. tshark finds no bad IP, UDP or ICMP checksum on the frames the client
#      and the server received.
#   engine_flow_test.sh <zt_engine_host>
set -u
ENGINE=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=e2f$$
. "$HERE/driver_lab.sh"
lab_skip_unless_root
for tool in socat tshark traceroute; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
trap engine_lab_down EXIT
flow_fail() {
    echo "FAIL: $*"
    [ -f "$LAB_DIR/engine.log" ] && grep -v "^packets\|Processing" "$LAB_DIR/engine.log" | tail -n 40 |
        sed 's/^/  engine: /'
    exit 1
}
STATUS=$LAB_DIR/engine.status
status() { python3 -c "import json; d=json.load(open('$STATUS')); print($1)"; }
logged() { grep -q -- "$1" "$LAB_DIR/engine.log"; }

lab_net off
cat >"$ZELTRANE_HOME/ZT.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<Config>
 <IpAddressesLists>
  <List name="lan"><Range from="10.77.1.0" to="10.77.1.255"/></List>
  <List name="any"><Range from="0.0.0.0" to="255.255.255.255"/></List>
  <List name="fw"><FirewallIP/></List>
 </IpAddressesLists>
 <AdaptersLists><List Name="all"><Adapter Name="zt0"/><Adapter Name="zt1"/></List></AdaptersLists>
 <NetworkProtocols>
  <Protocol Name="echo" Type="UDP" SourcePorts="0-65535" DestinationPorts="7777" Bidirectional="true"/>
  <Protocol Name="blocked" Type="UDP" SourcePorts="0-65535" DestinationPorts="9998"/>
  <Protocol Name="fwd" Type="UDP" SourcePorts="0-65535" DestinationPorts="5353" Bidirectional="true"/>
  <Protocol Name="ping" Type="ICMP" SourcePorts="8" DestinationPorts="0" Bidirectional="true"/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="forward" SourceAdapter="all" DestinationAdapter="all" SourceIp="any" DestinationIp="fw"
        Users="None,All" Action="Allow" RedirectToIp="10.77.1.2" RedirectToPort="7777"><Protocol Name="fwd"/></Rule>
  <Rule Name="to the gateway" SourceAdapter="all" DestinationAdapter="all" SourceIp="any" DestinationIp="fw"
        Users="None,All" Action="Allow"><Protocol Name="ping"/></Rule>
  <Rule Name="no 9998" SourceAdapter="all" DestinationAdapter="all" SourceIp="lan" DestinationIp="any"
        Users="None,All" Action="Deny"><Protocol Name="blocked"/></Rule>
  <Rule Name="lan out" SourceAdapter="all" DestinationAdapter="all" SourceIp="lan" DestinationIp="any"
        Users="None,All" Action="Allow" NAT="yes"><Protocol Name="echo"/><Protocol Name="ping"/></Rule>
 </Rules>
</Config>
XML
nsenter --net="/run/netns/$NS_G" "$ENGINE" --status "$STATUS" --host-driver "$LAB_DIR/Bindings.txt" \
    --netns "$LOWER_NS" 2>>"$LAB_DIR/engine.log" &
ENGINE_PID=$!
wait_for 100 test -f "$STATUS" || flow_fail "the engine did not start"
lab_gateway_up
for t in zt0 zt1 all default; do ip netns exec "$NS_G" sysctl -qw net.ipv4.conf.$t.rp_filter=0; done
wait_for 50 grep -q '"bound": "zt1"' "$STATUS" || flow_fail "adapters not bound: $(cat "$STATUS")"
# No way back to the LAN but through the translation; a network behind the
# server for the errors it sends.
ip -n "$NS_S" route del default
ip -n "$NS_S" link add dummy0 type dummy
ip -n "$NS_S" link set dummy0 up
ip -n "$NS_S" addr add 10.77.3.1/24 dev dummy0
ip netns exec "$NS_S" sysctl -qw net.ipv4.ip_forward=1
ip -n "$NS_G" route add 10.77.3.0/24 via 10.77.2.2
wait_for 50 grep -q '"dst": "10.77.3.0"' "$STATUS" || flow_fail "the route behind the server is not known"

ip netns exec "$NS_C" tcpdump -i c0 -w "$LAB_DIR/client.pcap" -U ip 2>/dev/null &
LAB_PIDS+=($!)
ip netns exec "$NS_S" tcpdump -i s0 -w "$LAB_DIR/server.pcap" -U ip 2>/dev/null &
LAB_PIDS+=($!)
sleep 0.5

# 1. Ping and UDP echo through NAT.
ip netns exec "$NS_C" ping -c 4 -i 0.2 -W 2 10.77.2.2 >"$LAB_DIR/ping.txt" || flow_fail "no ping through NAT"
grep -q "bytes from 10.77.2.2" "$LAB_DIR/ping.txt" || flow_fail "ping: $(cat "$LAB_DIR/ping.txt")"
logged "Allow icmp route connection 10.77.1.2:8 --> 10.77.2.2:0" || flow_fail "no allow line for the ping"
ip netns exec "$NS_C" ping -c 2 -i 0.2 -W 2 10.77.1.1 >/dev/null || flow_fail "the gateway does not answer pings"
ip netns exec "$NS_S" socat -T 5 UDP4-RECVFROM:7777,bind=10.77.2.2,fork \
    SYSTEM:'echo "from $SOCAT_PEERADDR:"; cat' >/dev/null 2>&1 &
LAB_PIDS+=($!)
sleep 0.3
got=""
for _ in 1 2 3; do
    got=$(echo hello | ip netns exec "$NS_C" socat -t 1 - UDP4:10.77.2.2:7777,sourceport=40007 2>/dev/null)
    [ -n "$got" ] && break
done
echo "$got" | grep -q "from 10.77.2.1:" || flow_fail "the server did not see the gateway's address: '$got'"
echo "$got" | grep -q "hello" || flow_fail "no UDP echo through NAT: '$got'"
logged "Allow udp route connection 10.77.1.2:40007 --> 10.77.2.2:7777" || flow_fail "no allow line for UDP"
logged "Allow reverse dynamic rule udp send/route connection 10.77.2.2:7777" || flow_fail "no reverse line"
echo "ok: ping and UDP echo through NAT with no route back on the server"

# A port of the gateway's WAN address redirected to the LAN client.
ip netns exec "$NS_C" socat -T 5 UDP4-RECVFROM:7777,bind=10.77.1.2,fork \
    SYSTEM:'echo "lan from $SOCAT_PEERADDR:"; cat' >/dev/null 2>&1 &
LAB_PIDS+=($!)
sleep 0.3
got=""
for _ in 1 2 3; do
    got=$(echo hi | ip netns exec "$NS_S" socat -t 1 - UDP4:10.77.2.1:5353 2>/dev/null)
    [ -n "$got" ] && break
done
echo "$got" | grep -q "lan from 10.77.2.2:" || flow_fail "the redirected datagram did not reach the LAN: '$got'"
echo "$got" | grep -q "hi" || flow_fail "no answer from the redirected port: '$got'"
logged "Allow udp recv connection 10.77.2.2:[0-9]* --> 10.77.2.1:5353" || flow_fail "no allow line for the redirect"
echo "ok: a UDP port of the gateway redirected to a LAN server"

# 2. TTL exceeded at the gateway, traceroute, and the server's error for a
# translated echo.
out=$(ip netns exec "$NS_C" ping -c 1 -t 1 -W 2 10.77.2.2 2>&1)
echo "$out" | grep -q "From 10.77.1.1 .*Time to live exceeded" || flow_fail "ping -t 1: $out"
logged "TTL expired, reject ping request 10.77.1.2:8 --> 10.77.2.2:0" || flow_fail "no TTL line"
trace=$(ip netns exec "$NS_C" traceroute -I -n -q 1 -w 1 -m 2 10.77.3.5 2>&1)
echo "$trace" | grep -Eq "^ 1  10\.77\.1\.1 " || flow_fail "traceroute does not list the gateway: $trace"
echo "$trace" | grep -Eq "^ 2  10\.77\.2\.2 " ||
    flow_fail "the server's time exceeded did not come back translated: $trace"
echo "ok: time exceeded from the gateway; traceroute -I; an error for a translated echo"

# 3. Deny and default drops.
echo x | ip netns exec "$NS_C" socat -t 0.3 - UDP4:10.77.2.2:9998 >/dev/null 2>&1
echo x | ip netns exec "$NS_C" socat -t 0.3 - UDP4:10.77.2.2:5555 >/dev/null 2>&1
wait_for 20 logged "Deny udp route connection 10.77.1.2:[0-9]* --> 10.77.2.2:9998" || flow_fail "no deny line"
logged "Reject udp route connection 10.77.1.2:[0-9]* --> 10.77.2.2:5555.*Default blocking rule" ||
    flow_fail "no default-rule line"
logged "deny/reject udp: 10.77.1.2:[0-9]* --> 10.77.2.2:9998" || flow_fail "no refusal line"
[ "$(status "d['drops']['UDP refused']")" -ge 2 ] || flow_fail "the refusals were not counted"
echo "ok: the Deny rule and the default rule drop silently and say why"

# 4. Ageing: echo records in real time, the UDP flow with the clock moved on.
[ "$(status "d['icmp_flows']")" -ge 1 ] || flow_fail "no echo records"
[ "$(status "d['udp_flows']")" -ge 1 ] || flow_fail "no UDP flow"
wait_for 150 sh -c "[ \"\$(python3 -c \"import json; print(json.load(open('$STATUS'))['icmp_flows'])\")\" = 0 ]" ||
    flow_fail "the echo records did not age out: $(status "d['icmp_flows']")"
kill -USR2 "$ENGINE_PID"
wait_for 80 sh -c "[ \"\$(python3 -c \"import json; print(json.load(open('$STATUS'))['udp_flows'])\")\" = 0 ]" ||
    flow_fail "the UDP flow did not age out"
echo "ok: echo records age out after 7 s, the UDP flow after 30 s"

# 5. Checksums of every frame the two ends received (0 = bad, 1 = good).
sleep 0.5
for p in client server; do
    n=$(tshark -r "$LAB_DIR/$p.pcap" -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE \
        -Y "ip.checksum.status == 0 || udp.checksum.status == 0 || icmp.checksum.status == 0" 2>/dev/null | wc -l)
    total=$(tshark -r "$LAB_DIR/$p.pcap" 2>/dev/null | wc -l)
    [ "$total" -gt 5 ] || flow_fail "too few frames captured at the $p ($total)"
    [ "$n" = 0 ] || flow_fail "$n frames with a bad checksum at the $p"
    good=$(tshark -r "$LAB_DIR/$p.pcap" -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE \
        -Y "icmp.checksum.status == 1 || udp.checksum.status == 1" 2>/dev/null | wc -l)
    [ "$good" -gt 5 ] || flow_fail "too few verified UDP and ICMP checksums at the $p ($good)"
done
echo "ok: no bad IP, UDP or ICMP checksum at the client or the server"
kill -TERM "$ENGINE_PID"
wait "$ENGINE_PID" || flow_fail "the engine did not stop cleanly"
ENGINE_PID=
exit 0
