#!/usr/bin/env bash
# Accounts and journals through the firewall service as users run it
# ("ZTSvc /noservice" in the lab of ztsvc_lab.sh, TZ=Europe/Berlin): the
# client's address is the fixed address of user 7, so its traffic is the
# user's; the rule names the journal "lab", whose billing scheme prices
# every byte.
#   1. 400 UDP datagrams of 1,000 bytes echoed by the server, and a 2 MB
#      download with curl, reach the journal: after the stop (which writes
#      the open period) the day file's 32-byte records, read here with
#      Python's struct from the record layout, carry user 7 and the client's
#      address, and their counters hold what moved (the IP bytes the
#      gateway counts: payload plus headers), also what the kernel fast
#      path counted in the last seconds before the stop.
#   2. The balance the service saved into ZT.xml at the stop is the start
#      balance less the charge of exactly those records at the scheme's
#      prices (per 2^20 bytes).
#   ztsvc_accounts_test.sh <ZTSvc>
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=za$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
command -v curl >/dev/null || { echo "SKIP: curl is not installed"; exit 77; }
trap ztsvc_lab_down EXIT
export TZ=Europe/Berlin
IN_PRICE=3 OUT_PRICE=5 BALANCE=1000

CONFIG=$LAB_DIR/accounts.xml
mkdir -p "$LAB_DIR/www"
{
    lab_config_head | sed 's|</IpAddressesLists>|  <List name="client"><Ip value="10.77.1.2"/></List>\n </IpAddressesLists>|'
    cat <<XML
 <NetworkProtocols>
  <Protocol Name="anytcp" Type="TCP" SourcePorts="0-65535" DestinationPorts="0-65535"/>
  <Protocol Name="anyudp" Type="UDP" SourcePorts="0-65535" DestinationPorts="0-65535" Bidirectional="true"/>
 </NetworkProtocols>
 <UsersLists><User Login="anna" Id="7" Password="pw" FixedIp="client" Balance="$BALANCE" MinimumBalance="-1000000"/></UsersLists>
 <Journals><Journal Name="lab" Period="60" BillingScheme="lab"/></Journals>
 <TrafficCost><Entry Name="lab"><Item Dates="Sun Mon Tue Wed Thu Fri Sat" In="$IN_PRICE" Out="$OUT_PRICE"/></Entry></TrafficCost>
 <Rules>
  <Rule Name="LAN to the Internet" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any"
        Users="All" NAT="true" Action="Allow" Journal="lab"><Protocol Name="anytcp"/><Protocol Name="anyudp"/></Rule>
 </Rules>
 <Settings KernelModeTcpOptimization="true"/>
</Config>
XML
} >"$CONFIG"
grep -q '<List name="client">' "$CONFIG" || ztsvc_fail "the test's configuration lacks the client's list"
ztsvc_lab_up "$CONFIG"

# 1. The traffic.
head -c 2000000 /dev/urandom >"$LAB_DIR/www/blob.bin"
ip netns exec "$NS_S" python3 -m http.server 80 --bind 10.77.2.2 --directory "$LAB_DIR/www" >/dev/null 2>&1 &
LAB_PIDS+=($!)
ip netns exec "$NS_S" python3 "$HERE/udp_peer.py" server 10.77.2.2 7007 /dev/null 2>/dev/null &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -Hltn 'sport = :80' | grep -q ." || ztsvc_fail "no web server"
ip netns exec "$NS_C" python3 - <<'PY' || ztsvc_fail "the UDP datagrams were not echoed"
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(1)
got = lost = 0
for i in range(400):
    s.sendto(bytes(1000), ("10.77.2.2", 7007))
    try:
        got += len(s.recvfrom(2048)[0]) == 1000
    except socket.timeout:
        lost += 1
        if lost > 10:
            break
print("udp: %d of 400 echoed" % got)
sys.exit(0 if got >= 390 else 1)
PY
bytes=$(ip netns exec "$NS_C" curl -s -o /dev/null -w '%{size_download}' --max-time 30 http://10.77.2.2/blob.bin)
[ "$bytes" = 2000000 ] || ztsvc_fail "the download through the gateway: $bytes bytes"
ztsvc_stop # at once: what the fast path counted since its last round is not lost

# 2. The journal's day files and the saved balance.
ip netns exec "$NS_C" true
python3 - "$ZELTRANE_HOME" "$BALANCE" "$IN_PRICE" "$OUT_PRICE" <<'PY' || ztsvc_fail "the journal does not hold the traffic"
import glob, re, struct, sys
home, balance, price_in, price_out = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
c1 = c2 = 0
records = 0
for path in sorted(glob.glob(home + "/Journals/lab/*/*/*.zt")):
    data = open(path, "rb").read()
    assert len(data) % 32 == 0, "%s: %d bytes" % (path, len(data))
    for at in range(0, len(data), 32):
        user, ip, start, end, n1, n2 = struct.unpack_from("<iIiiqq", data, at)
        assert end == start, "end time %d after start %d" % (end, start)
        if user != 7:
            raise SystemExit("a record of user %d at %08x" % (user, ip))
        assert ip in (0x0A4D0102, 0), "address %08x" % ip
        c1 += n1
        c2 += n2
        records += 1
print("journal: %d records, counter 1 %d, counter 2 %d" % (records, c1, c2))
moved = 2 * 400 * 1000 + 2000000
# every byte moved is counted once, with its IP and transport headers
if not moved <= c1 + c2 <= moved * 1.15:
    raise SystemExit("counted %d bytes for %d moved" % (c1 + c2, moved))
text = open(home + "/ZT.xml", encoding="utf-8").read()
m = re.search(r'<User [^>]*Id="7"[^>]*>', text)
saved = float(re.search(r'Balance="([^"]+)"', m.group(0)).group(1))
expected = balance - (c1 * price_in + c2 * price_out) / 2**20
print("balance: saved %.6f, journal says %.6f" % (saved, expected))
if abs(saved - expected) > 1e-5:
    raise SystemExit("the saved balance differs from the journal's charge")
PY
echo "PASS"
