#!/usr/bin/env bash
# The gateway's own DNS and DHCP answers and other IP protocols, on the
# three-namespace lab with the driver hosted in the engine's process:
#   1. DNS: dig asks the gateway for pc.l (the user PC logged on from the
#      client) and for its reverse name; a name nobody has gets NXDOMAIN with
#      the SOA of "l"; other names asked of the gateway are redirected by a
#      rule to a dnsmasq in the server's namespace (private configuration)
#      and its answers come back unchanged; a
#      Cyrillic name goes out in its "xn--" form and comes back in UTF-8; the
#      DNS log rows are written.
#   2. DHCP: busybox udhcpc with a printing script gets a pool address with
#      options 1, 3, 6, 15, 51, 58 and 59, skipping an address that answers
#      ARP; renews it and releases it; a reserved MAC gets its address; a
#      request for an address outside the pool is refused with DHCPNAK.
#   3. GRE between the client and the server passes while a rule allows it
#      and is dropped while a rule denies it.
#   engine_dns_dhcp_lab_test.sh <zt_engine_host>
set -u
ENGINE=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=e3$$
. "$HERE/driver_lab.sh"
lab_skip_unless_root
for tool in dig dnsmasq busybox python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
trap engine_lab_down EXIT
lab3_fail() {
    echo "FAIL: $*"
    for log in engine dnsmasq udhcpc; do
        [ -f "$LAB_DIR/$log.log" ] && tail -n 40 "$LAB_DIR/$log.log" | sed "s/^/  $log: /"
    done
    exit 1
}
STATUS=$LAB_DIR/engine.status
engine_start() {
    rm -f "$STATUS"
    nsenter --net="/run/netns/$NS_G" "$ENGINE" --status "$STATUS" --host-driver "$LAB_DIR/Bindings.txt" \
        --netns "$LOWER_NS" --logon 5=10.77.1.2 --dns-log-rows "$@" 2>>"$LAB_DIR/engine.log" &
    ENGINE_PID=$!
    wait_for 100 test -f "$STATUS" || lab3_fail "the engine did not start"
    [ -z "${GATEWAY_UP:-}" ] && { lab_gateway_up; GATEWAY_UP=1; }
    wait_for 50 grep -q '"bound": "zt1"' "$STATUS" || lab3_fail "adapters not bound: $(cat "$STATUS")"
}
engine_stop() {
    kill -TERM "$ENGINE_PID"
    wait "$ENGINE_PID" || lab3_fail "the engine did not stop cleanly"
    ENGINE_PID=
}
config() { # $1: the GRE rule's action
    cat >"$ZELTRANE_HOME/ZT.xml" <<XML
<Config>
 <IpAddressesLists>
  <List name="any"><Range from="0.0.0.0" to="255.255.255.255"/></List>
  <List name="gateway"><Ip value="10.77.1.1"/></List>
 </IpAddressesLists>
 <AdaptersLists><List Name="all"><Adapter Name="zt0"/><Adapter Name="zt1"/></List></AdaptersLists>
 <NetworkProtocols>
  <Protocol Name="gre" Type="IP" SourcePorts="47"/>
  <Protocol Name="dns" Type="UDP" SourcePorts="0-65535" DestinationPorts="53" Bidirectional="true" Filter="DNS"
            FilterData="idna"/>
 </NetworkProtocols>
 <FiltersData><Filter Name="DNS"><Data Name="idna" DNSUseIDNAUtf8AutoConvertion="true"/></Filter></FiltersData>
 <UsersLists><User Login="PC" Id="5"/><User Login="nobody" Id="-1"/></UsersLists>
 <DhcpServers>
  <DhcpServer AdapterName="zt0" IpAddressRange="10.77.1.100-10.77.1.110" SubnetMask="255.255.255.0"
              RouterIp="Firewall IP" DNSIp="Firewall IP" DomainName="lab.l" LeaseTime="2" RenewalTime="1"
              RebindingTime="1">
   <AddressMap EthernetAddr="02:e3:00:00:00:99" Ip="10.77.1.150"/>
  </DhcpServer>
 </DhcpServers>
 <Rules>
  <Rule Name="dns-upstream" SourceIp="any" DestinationIp="gateway" Users="None,All" SourceAdapter="all"
        DestinationAdapter="all" Action="Allow" RedirectToIp="10.77.2.2"><Protocol Name="dns"/></Rule>
  <Rule Name="dns" SourceIp="any" DestinationIp="any" Users="None,All" SourceAdapter="all"
        DestinationAdapter="all" Action="Allow"><Protocol Name="dns"/></Rule>
  <Rule Name="gre" SourceIp="any" DestinationIp="any" Users="None,All" SourceAdapter="all"
        DestinationAdapter="all" Action="$1"><Protocol Name="gre"/></Rule>
 </Rules>
</Config>
XML
}

lab_net partial
mkdir -p "$ZELTRANE_HOME"
for t in all default; do ip netns exec "$NS_G" sysctl -qw net.ipv4.conf.$t.rp_filter=0; done
config Allow
engine_start
for t in zt0 zt1; do ip netns exec "$NS_G" sysctl -qw net.ipv4.conf.$t.rp_filter=0; done

# 1. DNS.
lab_wan_dnsmasq www.example.test --address=/www.example.test/10.9.9.9 --address=/xn--e1afmkfd.xn--p1ai/10.9.9.8 ||
    lab3_fail "dnsmasq does not answer"
digc() { ip netns exec "$NS_C" dig +noadflag +noedns +time=2 +tries=2 "$@"; }
out=$(digc @10.77.1.1 pc.l)
echo "$out" | grep -Eq '^pc\.l\.[[:space:]]+60[[:space:]]+IN[[:space:]]+A[[:space:]]+10\.77\.1\.2$' ||
    lab3_fail "no A record of pc.l: $out"
echo "$out" | grep -q 'status: NOERROR' || lab3_fail "pc.l: $out"
echo "$out" | grep -Eq 'IN[[:space:]]+NS[[:space:]]+ns1\.l\.' || lab3_fail "no NS records: $out"
echo "$out" | grep -Eq '^ns2\.l\.[[:space:]]+60[[:space:]]+IN[[:space:]]+A[[:space:]]+10\.77\.1\.1$' ||
    lab3_fail "no address of ns2.l: $out"
out=$(digc @10.77.1.1 -x 10.77.1.2)
echo "$out" | grep -Eq 'IN[[:space:]]+PTR[[:space:]]+pc\.l\.$' || lab3_fail "no PTR of 10.77.1.2: $out"
out=$(digc @10.77.1.1 nobody.l)
echo "$out" | grep -q 'status: NXDOMAIN' || lab3_fail "nobody.l is not NXDOMAIN: $out"
echo "$out" | grep -Eq '^l\.[[:space:]]+60[[:space:]]+IN[[:space:]]+SOA[[:space:]]+ns1\.l\. hostmaster\.l\. 1 60 60 60 60$' ||
    lab3_fail "no SOA of l: $out"
echo "ok: the gateway answers pc.l, its reverse name and NXDOMAIN with the SOA of l"

# The first datagram toward the server waits for its ARP answer and is lost.
wait_for 50 digc +short @10.77.1.1 www.example.test || lab3_fail "no answer through the redirect"
direct=$(ip netns exec "$NS_S" dig +noadflag +noedns +short @10.77.2.2 www.example.test)
through=$(digc +short @10.77.1.1 www.example.test)
[ "$through" = "$direct" ] && [ "$through" = 10.9.9.9 ] || lab3_fail "forwarded answer '$through' not '$direct'"
out=$(digc +noidnin +noidnout @10.77.1.1 пример.рф)
grep -q 'query\[A\] xn--e1afmkfd.xn--p1ai from 10.77.1.2' "$LAB_DIR/dnsmasq.log" ||
    lab3_fail "the Cyrillic name did not reach the server in its ASCII form"
echo "$out" | grep -Eq '^\\208\\191\\209\\128\\208\\184\\208\\188\\208\\181\\209\\128\.\\209\\128\\209\\132\.[[:space:]].*A[[:space:]]+10\.9\.9\.8$' ||
    lab3_fail "the answer did not come back in UTF-8: $out"
grep -q 'dnslog: section=1 kind=3 type=1 name=www.example.test name2=10.9.9.9' "$LAB_DIR/engine.log" ||
    lab3_fail "no DNS log row of the forwarded answer"
echo "ok: other names are forwarded unchanged, IDNA names rewritten both ways, DNS log rows written"

# 2. DHCP.
SCRIPT=$LAB_DIR/udhcpc.sh
cat >"$SCRIPT" <<'SH'
#!/bin/sh
echo "$1 ip=$ip subnet=$subnet router=$router dns=$dns domain=$domain lease=$lease serverid=$serverid opt58=$opt58 opt59=$opt59" >>"$UDHCPC_OUT"
case "$1" in
bound|renew) ip addr replace "$ip/24" dev "$interface"; echo "$ip" >"$UDHCPC_OUT.ip" ;;
deconfig) [ -f "$UDHCPC_OUT.ip" ] && ip addr del "$(cat "$UDHCPC_OUT.ip")/24" dev "$interface"; rm -f "$UDHCPC_OUT.ip" ;;
esac
SH
chmod +x "$SCRIPT"
export UDHCPC_OUT=$LAB_DIR/udhcpc.out
ip -n "$NS_C" addr add 10.77.1.100/24 dev c0 # answers ARP for the first pool address
ip netns exec "$NS_C" busybox udhcpc -i c0 -f -t 4 -T 2 -A 1 -s "$SCRIPT" -O 58 -O 59 -R \
    >"$LAB_DIR/udhcpc.log" 2>&1 &
UDHCPC=$!
LAB_PIDS+=("$UDHCPC")
wait_for 100 grep -q '^bound' "$UDHCPC_OUT" || lab3_fail "no lease: $(cat "$UDHCPC_OUT" 2>/dev/null)"
bound=$(grep '^bound' "$UDHCPC_OUT" | head -1)
echo "$bound" | grep -q ' ip=10.77.1.101 ' || lab3_fail "not the next free address: $bound"
for want in subnet=255.255.255.0 router=10.77.1.1 dns=10.77.1.1 domain=lab.l lease=7200 serverid=10.77.1.1 \
    opt58=00000e10 opt59=00000e10; do
    echo "$bound" | grep -q " $want" || lab3_fail "$want missing: $bound"
done
grep -q "DHCP server: replying DHCPOFFER" "$LAB_DIR/engine.log" || lab3_fail "no offer logged"
kill -USR1 "$UDHCPC" # renew
wait_for 100 grep -q '^renew ip=10.77.1.101 ' "$UDHCPC_OUT" || lab3_fail "renewal: $(cat "$UDHCPC_OUT")"
kill -USR2 "$UDHCPC" # release
wait_for 50 grep -q '^deconfig' "$UDHCPC_OUT" || lab3_fail "no release: $(cat "$UDHCPC_OUT")"
kill "$UDHCPC"
wait "$UDHCPC" 2>/dev/null
grep -q "DHCP request: x=7" "$LAB_DIR/engine.log" && lab3_fail "the release was queued as a request"
echo "ok: udhcpc gets a pool address past one in use with options 1 3 6 15 51 58 59, renews and releases"

ip -n "$NS_C" addr del 10.77.1.100/24 dev c0
C0_MAC=$(lab_mac "$NS_C" c0)
ip -n "$NS_C" link set c0 address 02:e3:00:00:00:99
: >"$UDHCPC_OUT"
ip netns exec "$NS_C" busybox udhcpc -i c0 -f -q -n -t 4 -T 2 -s "$SCRIPT" >>"$LAB_DIR/udhcpc.log" 2>&1 ||
    lab3_fail "no lease for the reserved MAC"
grep -q '^bound ip=10.77.1.150 ' "$UDHCPC_OUT" || lab3_fail "not the reserved address: $(cat "$UDHCPC_OUT")"
ip -n "$NS_C" link set c0 address "$C0_MAC"
nak=$(ip netns exec "$NS_C" python3 - c0 <<'PY'
import os, socket, struct, sys, time
dev = sys.argv[1]
mac = bytes.fromhex("02e3000000aa")
def csum(b):
    if len(b) % 2: b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16: s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF
dhcp = struct.pack("!BBBBIHHIIII", 1, 1, 6, 0, 0x5A5A0001, 0, 0x8000, 0, 0, 0, 0) + mac + b"\0" * 202
dhcp += bytes([0x63, 0x82, 0x53, 0x63, 53, 1, 3, 50, 4, 10, 77, 1, 50, 255])
udp = struct.pack("!HHHH", 68, 67, 8 + len(dhcp), 0) + dhcp
ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0, bytes(4), bytes([255] * 4))
ip = ip[:10] + struct.pack("!H", csum(ip)) + ip[12:]
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0800))
s.bind((dev, 0))
s.send(b"\xff" * 6 + mac + b"\x08\x00" + ip + udp)
s.settimeout(0.5)
end = time.time() + 4
while time.time() < end:
    try:
        f = s.recv(2048)
    except socket.timeout:
        continue
    if f[23] != 17 or struct.unpack("!H", f[36:38])[0] != 68 or f[42 + 4:42 + 8] != bytes.fromhex("5a5a0001"):
        continue
    o, i, codes = f[42 + 240:], 0, []
    while i < len(o) and o[i] != 255:
        codes.append((o[i], o[i + 2] if o[i] == 53 else None))
        i += 2 + o[i + 1]
    print(" ".join(str(c) if v is None else "%d=%d" % (c, v) for c, v in codes))
    break
PY
)
[ "$nak" = "53=6 54 1" ] || lab3_fail "a request outside the pool got '$nak', not a DHCPNAK with 53, 54 and 1"
echo "ok: a reserved MAC gets its address; a request outside the pool gets DHCPNAK"

# A flood of discovers from made-up MACs leaves the engine's memory flat.
# The flood goes on until the server reports its queue full (each request
# waits out an ARP probe, so a sender on a loaded machine may need longer
# than a quiet one to get ahead of it), bounded in count and time.
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$ENGINE_PID/status"; }
before=$(rss)
ip netns exec "$NS_C" python3 - c0 "$LAB_DIR/engine.log" <<'PY'
import os, socket, struct, sys, time
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0800))
s.bind((sys.argv[1], 0))
log = open(sys.argv[2], "rb")
log.seek(0, os.SEEK_END)
seen = b""
def queue_full():
    global seen
    seen = seen[-100:] + log.read()
    return b"too many waiting requests, dropping the oldest" in seen
end = time.time() + 20
n = 0
while n < 20000 and time.time() < end and (n % 256 or not queue_full()):
    mac = b"\x02" + os.urandom(5)
    dhcp = struct.pack("!BBBBIHHIIII", 1, 1, 6, 0, n, 0, 0x8000, 0, 0, 0, 0) + mac + b"\0" * 202
    dhcp += bytes([0x63, 0x82, 0x53, 0x63, 53, 1, 1, 255]) + b"\0" * 1000
    udp = struct.pack("!HHHH", 68, 67, 8 + len(dhcp), 0) + dhcp
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0, bytes(4), bytes([255] * 4))
    c = sum(struct.unpack("!10H", ip))
    c = (c & 0xFFFF) + (c >> 16)
    ip = ip[:10] + struct.pack("!H", ~((c & 0xFFFF) + (c >> 16)) & 0xFFFF) + ip[12:]
    try:
        s.send(b"\xff" * 6 + mac + b"\x08\x00" + ip + udp)
        n += 1
    except OSError:
        time.sleep(0.001)
print(n, file=sys.stderr)
PY
sleep 1
after=$(rss)
[ $((after - before)) -lt 4096 ] || lab3_fail "the engine grew from $before kB to $after kB under the flood"
grep -q "too many waiting requests, dropping the oldest" "$LAB_DIR/engine.log" || lab3_fail "the flood never filled the queue"
echo "ok: a flood of discovers from made-up MACs leaves the engine's memory flat ($before kB, then $after kB)"

# 3. GRE (raw protocol 47 datagrams: the kernel may lack GRE tunnels).
gre() { # prints how many of 3 datagrams the server received
    ip netns exec "$NS_S" python3 -c "
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, 47)
s.settimeout(4)
n = 0
try:
    while n < 3:
        d = s.recv(2048)
        if d[20:24] == b'\0\0\x08\0': n += 1
except socket.timeout:
    pass
print(n)" &
    local rx=$!
    sleep 0.5
    ip netns exec "$NS_C" python3 -c "
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, 47)
for _ in range(6):
    s.sendto(b'\0\0\x08\0' + b'x' * 40, ('10.77.2.2', 0)); time.sleep(0.2)"
    wait "$rx"
}
[ "$(gre | tail -1)" -ge 2 ] || lab3_fail "GRE did not pass while allowed"
grep -q "Allow recv IP protocol 47 10.77.1.2 --> 10.77.2.2 by rule: gre" "$LAB_DIR/engine.log" ||
    lab3_fail "no Allow line for GRE"
engine_stop
config Deny
engine_start
[ "$(gre | tail -1)" -eq 0 ] || lab3_fail "GRE passed while denied"
grep -q "Deny recv IP protocol 47 10.77.1.2 --> 10.77.2.2 by rule: gre" "$LAB_DIR/engine.log" ||
    lab3_fail "no Deny line for GRE"
engine_stop
echo "ok: GRE passes or drops as the rules say"
exit 0
