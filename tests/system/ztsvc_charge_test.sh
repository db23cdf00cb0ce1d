#!/usr/bin/env bash
# What a user is charged for a download they break off, through the
# firewall service ("ZTSvc /noservice" in the lab of ztsvc_lab.sh): the
# client's address is the fixed address of user 7, the rule names the
# journal "lab". A slow client (curl at 100 KB/s) stops after a few
# seconds of a large download; once its connection is gone the service
# stops, which writes the open period. The journal's counts must be what
# passed on the client's own link (its interface's counters, both ways,
# less the Ethernet headers), not what the gateway read from the server
# ahead of the client:
#   ztsvc_charge_test.sh <ZTSvc> filter    the HTTP protocol filter
#   ztsvc_charge_test.sh <ZTSvc> relay     the plain relay, no protocol filter
#   ztsvc_charge_test.sh <ZTSvc> fastpath  the plain relay with the kernel-mode fast path
set -u
ZTSVC=$1
MODE=$2
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zc$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
command -v curl >/dev/null || { echo "SKIP: curl is not installed"; exit 77; }
trap ztsvc_lab_down EXIT
export TZ=Europe/Berlin

case $MODE in
filter) FILTER=' Filter="HTTP"' FAST=false ;;
relay) FILTER= FAST=false ;;
fastpath) FILTER= FAST=true ;;
*) echo "usage: $0 <ZTSvc> filter|relay|fastpath" >&2; exit 2 ;;
esac
CONFIG=$LAB_DIR/charge.xml
mkdir -p "$LAB_DIR/www"
{
    lab_config_head | sed 's|</IpAddressesLists>|  <List name="client"><Ip value="10.77.1.2"/></List>\n </IpAddressesLists>|'
    cat <<XML
 <NetworkProtocols>
  <Protocol Name="web" Type="TCP" SourcePorts="0-65535" DestinationPorts="80"$FILTER/>
 </NetworkProtocols>
 <UsersLists><User Login="anna" Id="7" Password="pw" FixedIp="client" Balance="1000" MinimumBalance="-1000000"/></UsersLists>
 <Journals><Journal Name="lab" Period="60" BillingScheme="lab"/></Journals>
 <TrafficCost><Entry Name="lab"><Item Dates="Sun Mon Tue Wed Thu Fri Sat" In="1" Out="1"/></Entry></TrafficCost>
 <Rules>
  <Rule Name="LAN to the Internet" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any"
        Users="All" NAT="true" Action="Allow" Journal="lab"><Protocol Name="web"/></Rule>
 </Rules>
 <Settings KernelModeTcpOptimization="$FAST"/>
</Config>
XML
} >"$CONFIG"
grep -q '<List name="client">' "$CONFIG" || ztsvc_fail "the test's configuration lacks the client's list"
ztsvc_lab_up "$CONFIG"

truncate -s 200M "$LAB_DIR/www/big.bin"
ip netns exec "$NS_S" python3 -m http.server 80 --bind 10.77.2.2 --directory "$LAB_DIR/www" >/dev/null 2>&1 &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -Hltn 'sport = :80' | grep -q ." || ztsvc_fail "no web server"

counters() { # a link's IP bytes both ways (frames less their Ethernet headers): namespace, interface
    local d total=0 b p
    for d in rx tx; do
        b=$(ip netns exec "$1" cat /sys/class/net/$2/statistics/${d}_bytes)
        p=$(ip netns exec "$1" cat /sys/class/net/$2/statistics/${d}_packets)
        total=$((total + b - 14 * p))
    done
    echo "$total"
}
before=$(counters "$NS_C" c0) server_before=$(counters "$NS_S" s0)
ztsvc_start_download 100K
sleep 6 # the broken-off download: a user who gives up after a few seconds
kill -KILL "$CURL_PID"
wait "$CURL_PID" 2>/dev/null
# the connection ends: the client's kernel resets what still comes
wait_for 300 sh -c "! ip netns exec $NS_C ss -Htn 'dport = :80' | grep -q ." ||
    ztsvc_fail "the client's connection does not end"
wait_for 300 sh -c "! ip netns exec $NS_S ss -Htn 'sport = :80' | grep -q ESTAB" ||
    ztsvc_fail "the server's connection does not end"
# the stop ends the forwarding: what was charged has passed on the client's link
ztsvc_stop
link=$(( $(counters "$NS_C" c0) - before ))
echo "$MODE: the client got $(got) bytes, its link carried $link IP bytes, the server's $(( $(counters "$NS_S" s0) - server_before ))"
grep "Dropped: " "$SVC_LOG" | sed 's/^/  /' # the stop's summary of lost frames

python3 - "$ZELTRANE_HOME" "$link" <<'PY' || ztsvc_fail "the journal does not charge what passed on the client's link"
import glob, struct, sys
home, link = sys.argv[1], int(sys.argv[2])
c1 = c2 = 0
for path in sorted(glob.glob(home + "/Journals/lab/*/*/*.zt")):
    data = open(path, "rb").read()
    for at in range(0, len(data), 32):
        user, ip, start, end, n1, n2 = struct.unpack_from("<iIiiqq", data, at)
        if user != 7:
            raise SystemExit("a record of user %d" % user)
        c1 += n1
        c2 += n2
print("journal: counter 1 %d, counter 2 %d, both %d; the client's link %d" % (c1, c2, c1 + c2, link))
# the link also carried the client's ARP and neighbour traffic: a little more than the journal
if not link * 0.95 - 4096 <= c1 + c2 <= link + 4096:
    raise SystemExit("charged %d bytes for %d on the client's link" % (c1 + c2, link))
PY
echo "PASS"
