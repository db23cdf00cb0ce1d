#!/usr/bin/env bash
# Logons through the firewall service as users run it ("ZTSvc /noservice",
# hosting the driver, in the lab of ztsvc_lab.sh): the one rule to the WAN
# needs a logged-on user (Users="All"), and the driver's kernel fast path
# carries the TCP downloads.
#   1. A fixed-address user: the client's first datagram logs user 7 on at
#      10.77.1.2 and a download passes. Its balance pays for about 3 MiB:
#      a rate-limited download of 40 MB starts, and the charge takes the
#      balance below the minimum and the user is logged off (in the
#      driver's address table too, so the fast path lets go of the
#      connection: whether the connection then goes on is the engine's
#      matter); a new download is refused, as the user may not log on
#      again, and the balance saved at the stop is below the minimum and
#      equals the start balance less the charge of the user's journal
#      records (read with Python's struct).
#   2. A MAC user (the client's Ethernet address, no fixed address): the
#      client's first datagram logs user 8 on at its address, a download
#      passes; the client moves to 10.77.1.3, and the logon follows it (off
#      at the old address, on at the new one) and downloads pass again.
#   ztsvc_logons_test.sh <ZTSvc>
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zl$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
command -v curl >/dev/null || { echo "SKIP: curl is not installed"; exit 77; }
trap ztsvc_lab_down EXIT

# $1: the users' elements.
logons_config() {
    lab_config_head | sed 's|</IpAddressesLists>|  <List name="client"><Ip value="10.77.1.2"/></List>\n </IpAddressesLists>|'
    cat <<XML
 <NetworkProtocols>
  <Protocol Name="anytcp" Type="TCP" SourcePorts="0-65535" DestinationPorts="0-65535"/>
 </NetworkProtocols>
 <UsersLists>$1</UsersLists>
 <Journals><Journal Name="lab" Period="60" BillingScheme="lab"/></Journals>
 <TrafficCost><Entry Name="lab"><Item Dates="Sun Mon Tue Wed Thu Fri Sat" In="1" Out="1"/></Entry></TrafficCost>
 <Rules>
  <Rule Name="LAN to the Internet" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any"
        Users="All" NAT="true" Action="Allow" Journal="lab"><Protocol Name="anytcp"/></Rule>
 </Rules>
 <Settings KernelModeTcpOptimization="true"/>
</Config>
XML
}

# $1: the file, $2...: curl's options; prints the bytes downloaded.
fetch() {
    local file=$1
    shift
    ip netns exec "$NS_C" curl -s -o /dev/null -w '%{size_download}' "$@" "http://10.77.2.2/$file"
}

logons_config '<User Login="anna" Id="7" Password="pw" FixedIp="client" Balance="3" MinimumBalance="0"/>' \
    >"$LAB_DIR/fixed.xml"
ztsvc_lab_up "$LAB_DIR/fixed.xml"
mkdir -p "$LAB_DIR/www"
head -c 1000000 /dev/urandom >"$LAB_DIR/www/small.bin"
truncate -s 40M "$LAB_DIR/www/big.bin"
ip netns exec "$NS_S" python3 -m http.server 80 --bind 10.77.2.2 --directory "$LAB_DIR/www" >/dev/null 2>&1 &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -Hltn 'sport = :80' | grep -q ." || ztsvc_fail "no web server"

# 1. The fixed-address user, until the balance is spent.
[ "$(fetch small.bin --max-time 20)" = 1000000 ] || ztsvc_fail "the logged-on user's download did not pass"
grep -q "Autologon user(Id=7), Ip=10.77.1.2" "$SVC_LOG" || ztsvc_fail "user 7 was not logged on at its address"
got=$(fetch big.bin --limit-rate 1M --max-time 10 --speed-limit 1000 --speed-time 4)
echo "the download while the balance ran out: ${got:-0} of 41943040 bytes"
[ "${got:-0}" -gt 0 ] || ztsvc_fail "the download did not start"
got=$(fetch small.bin --max-time 5)
[ "${got:-0}" = 0 ] || ztsvc_fail "a user below the minimum balance downloaded $got bytes"
ztsvc_stop
python3 - "$ZELTRANE_HOME" <<'PY' || ztsvc_fail "the saved balance is not the journal's charge below the minimum"
import glob, re, struct, sys
home = sys.argv[1]
user = re.search(r'<User [^>]*Id="7"[^>]*>', open(home + "/ZT.xml", encoding="utf-8").read()).group(0)
balance = float(re.search(r'Balance="([^"]+)"', user).group(1))
counted = 0
for path in glob.glob(home + "/Journals/lab/*/*/*.zt"):
    data = open(path, "rb").read()
    for u, ip, start, end, n1, n2 in struct.iter_unpack("<iIiiqq", data[: len(data) // 32 * 32]):
        if u == 7:
            counted += n1 + n2
print("user 7: balance %.6f after the refused download, journal %d bytes" % (balance, counted))
sys.exit(0 if balance < 0 and abs(3 - counted / 2**20 - balance) < 1e-5 else 1)
PY

# 2. The MAC user, and the logon following the client to a new address.
MAC=$(lab_mac "$NS_C" c0)
logons_config "<User Login=\"ben\" Id=\"8\" Password=\"pw\" Mac=\"$MAC\" Balance=\"1000\" MinimumBalance=\"0\"/>" \
    >"$ZELTRANE_HOME/ZT.xml"
ztsvc_start
[ "$(fetch small.bin --max-time 20)" = 1000000 ] || ztsvc_fail "the MAC user's download did not pass"
grep -q "TryToAutoLoginByMAC(): login IP=10.77.1.2, Id=8" "$SVC_LOG" ||
    ztsvc_fail "user 8 was not logged on by its Ethernet address"
ip -n "$NS_C" addr del 10.77.1.2/24 dev c0
ip -n "$NS_C" addr add 10.77.1.3/24 dev c0
ip -n "$NS_C" route replace default via 10.77.1.1
[ "$(fetch small.bin --max-time 20)" = 1000000 ] || ztsvc_fail "the download from the new address did not pass"
grep -q "TryToAutoLoginByMAC(): logout IP=10.77.1.2, Id=8" "$SVC_LOG" ||
    ztsvc_fail "the old address's logon did not end"
grep -q "TryToAutoLoginByMAC(): login IP=10.77.1.3, Id=8" "$SVC_LOG" ||
    ztsvc_fail "the logon did not follow the client to its new address"
[ "$(grep -c "TryToAutoLoginByMAC(): login" "$SVC_LOG")" = 2 ] ||
    ztsvc_fail "the MAC logon was logged more than once per address"
ztsvc_stop
echo "PASS"
