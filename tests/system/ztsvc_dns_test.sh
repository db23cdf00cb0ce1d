#!/usr/bin/env bash
# The gateway's DNS as users run it: "ZTSvc /noservice" in the lab of
# ztsvc_lab.sh, with a rule that gives DNS to the gateway the DNS filter
# (the responder and the IDNA rewrite on) and sends every name the gateway
# does not answer itself on to a dnsmasq on the server, through the
# address translation. dnsmasq knows an international name only in its ASCII
# form (xn--e1afmkfd.xn--p1ai, "пример.рф").
#   1. dig +noedns asks the gateway for the name in ASCII form and in UTF-8:
#      both get the server's address, each with the question it asked (no
#      "mismatch"); the UTF-8 one reached the server in ASCII form.
#   2. The C library's resolver (getent hosts, Python's gethostbyname) with
#      a resolv.conf naming the gateway (this test's own, for its client
#      namespace only) resolves the name in ASCII form, and Python's own
#      IDNA form of the UTF-8 name.
#   3. The ".l" zone answers from the users' fixed addresses: pc.l (dig and
#      getent), the reverse name of its address, a Cyrillic login asked in
#      ASCII form with its question as asked.
#   ztsvc_dns_test.sh <ZTSvc>
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zn$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
for tool in dig dnsmasq getent python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

# ip netns exec puts /etc/netns/<namespace>/resolv.conf over the client's
# /etc/resolv.conf; the folder is this run's, and goes with the lab.
NETNS_ETC=/etc/netns/$NS_C
MADE_NETNS_ROOT=
[ -d /etc/netns ] || MADE_NETNS_ROOT=1
dns_down() {
    ztsvc_lab_down
    rm -rf "$NETNS_ETC"
    [ -n "$MADE_NETNS_ROOT" ] && rmdir /etc/netns 2>/dev/null
    return 0
}
trap dns_down EXIT
fail() { ztsvc_fail "$@"; }

config() {
    lab_config_head | sed -e '/<\/AdaptersLists>/i\
  <List Name="all"><Adapter Name="zt0"/><Adapter Name="zt1"/></List>' -e '/<\/IpAddressesLists>/i\
  <List name="pc"><Ip value="10.77.1.2"/></List>\
  <List name="ivan"><Ip value="10.77.1.3"/></List>'
    cat <<'EOF'
 <NetworkProtocols>
  <Protocol Name="dns" Type="UDP" SourcePorts="0-65535" DestinationPorts="53" Bidirectional="true" Filter="DNS"
            FilterData="idna"/>
 </NetworkProtocols>
 <FiltersData><Filter Name="DNS"><Data Name="idna" DNSUseIDNAUtf8AutoConvertion="true"/></Filter></FiltersData>
 <UsersLists>
  <User Login="PC" Id="5" FixedIp="pc"/>
  <User Login="Иван" Id="6" FixedIp="ivan"/>
 </UsersLists>
 <Rules>
  <Rule Name="DNS of the gateway" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="all" DestinationIp="gateway"
        Users="None,All" NAT="true" RedirectToIp="10.77.2.2" Action="Allow"><Protocol Name="dns"/></Rule>
 </Rules>
</Config>
EOF
}
config >"$LAB_DIR/ZT.xml"
ztsvc_lab_up "$LAB_DIR/ZT.xml"

lab_wan_dnsmasq www.example.test --address=/www.example.test/10.9.9.9 --address=/xn--e1afmkfd.xn--p1ai/10.9.9.8 ||
    fail "dnsmasq does not answer"
digc() { ip netns exec "$NS_C" dig +noadflag +noedns +time=2 +tries=2 "$@"; }
# The first datagram toward the server may wait for the gateway's ARP.
wait_for 20 ip netns exec "$NS_C" dig +noadflag +noedns +time=1 +tries=1 +short @10.77.1.1 www.example.test ||
    fail "no answer through the gateway"

# 1. The name in ASCII form and in UTF-8.
ACE=xn--e1afmkfd.xn--p1ai
UTF8_ESCAPED='\\208\\191\\209\\128\\208\\184\\208\\188\\208\\181\\209\\128\.\\209\\128\\209\\132\.'
out=$(digc @10.77.1.1 "$ACE")
echo "$out" | grep -qi mismatch && fail "the answer to $ACE has another question: $out"
echo "$out" | grep -Eq "^;$ACE\.[[:space:]]+IN[[:space:]]+A$" || fail "no question $ACE: $out"
echo "$out" | grep -Eq "^$ACE\.[[:space:]].*IN[[:space:]]+A[[:space:]]+10\.9\.9\.8$" || fail "no address of $ACE: $out"
out=$(digc +noidnin +noidnout @10.77.1.1 пример.рф)
echo "$out" | grep -qi mismatch && fail "the answer to the UTF-8 name has another question: $out"
echo "$out" | grep -Eq "^;$UTF8_ESCAPED[[:space:]]+IN[[:space:]]+A$" || fail "no UTF-8 question: $out"
echo "$out" | grep -Eq "^$UTF8_ESCAPED[[:space:]].*IN[[:space:]]+A[[:space:]]+10\.9\.9\.8$" ||
    fail "no address of the UTF-8 name: $out"
grep -q "query\[A\] $ACE from 10.77.2.1" "$LAB_DIR/dnsmasq.log" ||
    fail "the UTF-8 name did not reach the server in ASCII form: $(cat "$LAB_DIR/dnsmasq.log")"
echo "ok: $ACE and пример.рф both answered with the question asked (dig +noedns)"

# 2. The C library's resolver through the gateway.
mkdir -p "$NETNS_ETC"
printf 'nameserver 10.77.1.1\noptions timeout:3 attempts:2\n' >"$NETNS_ETC/resolv.conf"
got=$(ip netns exec "$NS_C" getent hosts "$ACE") || fail "getent hosts $ACE failed"
[ "$(echo "$got" | awk '{ print $1 }')" = 10.9.9.8 ] || fail "getent hosts $ACE: $got"
got=$(ip netns exec "$NS_C" python3 -c "
import socket
print(socket.gethostbyname('$ACE'), socket.gethostbyname('пример.рф'))") || fail "gethostbyname failed: $got"
[ "$got" = "10.9.9.8 10.9.9.8" ] || fail "gethostbyname: $got"
echo "ok: getent hosts and gethostbyname resolve $ACE through the gateway"

# 3. The ".l" zone.
out=$(digc @10.77.1.1 pc.l)
echo "$out" | grep -Eq '^pc\.l\.[[:space:]]+60[[:space:]]+IN[[:space:]]+A[[:space:]]+10\.77\.1\.2$' ||
    fail "no address of pc.l: $out"
got=$(ip netns exec "$NS_C" getent hosts pc.l) || fail "getent hosts pc.l failed"
[ "$(echo "$got" | awk '{ print $1 }')" = 10.77.1.2 ] || fail "getent hosts pc.l: $got"
out=$(digc @10.77.1.1 -x 10.77.1.2)
echo "$out" | grep -Eq 'IN[[:space:]]+PTR[[:space:]]+pc\.l\.$' || fail "no reverse name of 10.77.1.2: $out"
out=$(digc @10.77.1.1 xn--80adrw.l)
echo "$out" | grep -qi mismatch && fail "the answer to xn--80adrw.l has another question: $out"
echo "$out" | grep -Eq '^xn--80adrw\.l\.[[:space:]]+60[[:space:]]+IN[[:space:]]+A[[:space:]]+10\.77\.1\.3$' ||
    fail "no address of xn--80adrw.l: $out"
echo "ok: pc.l, its reverse name and xn--80adrw.l answer the users' fixed addresses"
ztsvc_stop
exit 0
