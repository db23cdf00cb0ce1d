#!/usr/bin/env bash
# Charging across a kill of the firewall service ("ZTSvc /noservice" in the
# lab of ztsvc_lab.sh, TZ=Europe/Berlin): the client's address is the fixed
# address of user 7, the rule names the journal "lab" (60-second periods),
# whose billing scheme prices every byte.
#   1. A rate-limited download runs through the gateway until a period has
#      been written to the day file and the next one has traffic in memory;
#      then the service is killed with SIGKILL, with the download still
#      running.
#   2. The day files' 32-byte records (read here with Python's struct) hold
#      no record twice, and the balances file (Journals/Balances.ztb, read
#      with struct too) holds the start balance less the charge of exactly
#      those records, while ZT.xml still holds the start balance.
#      Just before the kill the GUI adds to the balance (AddBalance) and sets
#      the minimum balance (SetMinimumBalance) over the link: the balances
#      file holds the added amount too, and the minimum balances file
#      (Journals/MinimumBalances.ztb, the same layout under its own marks)
#      the new minimum.
#   3. The next start takes the balance and the minimum from those files;
#      after its clean stop ZT.xml holds the same balance (the start balance
#      and the added amount less the charge of every record of the day
#      files) and the minimum set over the link.
#   ztsvc_crash_test.sh <ZTSvc>
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zk$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
command -v curl >/dev/null || { echo "SKIP: curl is not installed"; exit 77; }
trap ztsvc_lab_down EXIT
export TZ=Europe/Berlin
IN_PRICE=3 OUT_PRICE=5 BALANCE=1000 ADDED=250.5 MINIMUM=-999999

CONFIG=$LAB_DIR/crash.xml
mkdir -p "$LAB_DIR/www"
{
    lab_config_head | sed 's|</IpAddressesLists>|  <List name="client"><Ip value="10.77.1.2"/></List>\n </IpAddressesLists>|'
    cat <<XML
 <NetworkProtocols>
  <Protocol Name="anytcp" Type="TCP" SourcePorts="0-65535" DestinationPorts="0-65535"/>
 </NetworkProtocols>
 <UsersLists><User Login="anna" Id="7" Password="pw" FixedIp="client" Balance="$BALANCE" MinimumBalance="-1000000"/></UsersLists>
 <Journals><Journal Name="lab" Period="60" BillingScheme="lab"/></Journals>
 <TrafficCost><Entry Name="lab"><Item Dates="Sun Mon Tue Wed Thu Fri Sat" In="$IN_PRICE" Out="$OUT_PRICE"/></Entry></TrafficCost>
 <Rules>
  <Rule Name="LAN to the Internet" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any"
        Users="All" NAT="true" Action="Allow" Journal="lab"><Protocol Name="anytcp"/></Rule>
 </Rules>
 <Settings KernelModeTcpOptimization="true"/>
</Config>
XML
} >"$CONFIG"
grep -q '<List name="client">' "$CONFIG" || ztsvc_fail "the test's configuration lacks the client's list"
ztsvc_lab_up "$CONFIG"

# 1. Traffic across a period's end, then the kill.
truncate -s 400M "$LAB_DIR/www/big.bin"
ip netns exec "$NS_S" python3 -m http.server 80 --bind 10.77.2.2 --directory "$LAB_DIR/www" >/dev/null 2>&1 &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -Hltn 'sport = :80' | grep -q ." || ztsvc_fail "no web server"
ztsvc_start_download 2M
# a period ends at the next whole minute: its records reach the day file
wait_for 750 grep -q 'Journal "lab": flush data' "$SVC_LOG" || ztsvc_fail "no period was written"
before=$(got)
sleep 5 # the fast path's counts of a round or more in the new period
[ "$(got)" -gt "$before" ] || ztsvc_fail "the download stopped"
kill -0 "$CURL_PID" 2>/dev/null || ztsvc_fail "the download ended: $(cat "$LAB_DIR/curl.log")"
# the balance commands of the GUI, then one with a reply: the link takes a
# block's commands in order, so the reply comes after both were done
out=$(ip netns exec "$NS_G" timeout 60 python3 -u "$HERE/../support/gui_link_client.py" --port 10010 \
    --secret "$ZELTRANE_HOME/GuiLinkSecret.txt" --min-states 0 --seconds 20 --want "52:JournalsSelectUsersReply" \
    --command "<GuiCommands><AddBalance UserId=\"7\" Value=\"$ADDED\"/><SetMinimumBalance UserId=\"7\" Value=\"$MINIMUM\"/><JournalsSelectUsers Journal=\"lab\" ReqId=\"1\"/></GuiCommands>") ||
    ztsvc_fail "the GUI's balance commands: $out"
kill -KILL "$SVC_PID"
wait "$SVC_PID" 2>/dev/null
SVC_PID=
kill "$CURL_PID" 2>/dev/null
# what crossed the server's link both ways: the gateway's relay may read
# ahead of the rate-limited client, so the client's count is no bound
moved=0
for dir in tx rx; do
    moved=$((moved + $(ip netns exec "$NS_S" cat /sys/class/net/s0/statistics/${dir}_bytes)))
done
echo "killed with $(got) bytes downloaded, $moved bytes on the server's link"

# The day files, the balances file and ZT.xml as a reader of their layouts sees them.
cat >"$LAB_DIR/check.py" <<'PY'
import glob, re, struct, sys
home, stage = sys.argv[1], sys.argv[2]
balance, price_in, price_out, moved, added, minimum = map(float, sys.argv[3:9])
c1 = c2 = 0
seen = set()
for path in sorted(glob.glob(home + "/Journals/lab/*/*/*.zt")):
    data = open(path, "rb").read()
    assert len(data) % 32 == 0, "%s: %d bytes" % (path, len(data))
    for at in range(0, len(data), 32):
        user, ip, start, end, n1, n2 = struct.unpack_from("<iIiiqq", data, at)
        if (user, start) in seen:
            raise SystemExit("a record of user %d from %d is in the journal twice" % (user, start))
        seen.add((user, start))
        if user != 7:
            raise SystemExit("a record of user %d at %08x" % (user, ip))
        c1 += n1
        c2 += n2
if not seen:
    raise SystemExit("the journal has no records")
if c1 + c2 > moved:
    raise SystemExit("the journal counts %d bytes for %d on the server's link" % (c1 + c2, moved))
expected = balance + added - (c1 * price_in + c2 * price_out) / 2**20
print("%s: journal %d records, %d bytes; balance by the journal %.6f" % (stage, len(seen), c1 + c2, expected))

data = open(home + "/Journals/Balances.ztb", "rb").read()
assert data[:8] == b"ZTBALCK1" and data[-8:] == b"ZTBALEND", "the balances file is not whole"
flags, users, writes = struct.unpack_from("<III", data, 8)
at = 20
kept = {}
for _ in range(users):
    uid, _pad, b = struct.unpack_from("<iid", data, at)
    kept[uid] = b
    at += 16
for _ in range(writes):
    plen, n, offset = struct.unpack_from("<IIq", data, at)
    at += 16
    path = data[at:at + plen].decode()
    at += plen + 32 * n
    size = len(open(path, "rb").read())
    assert size >= offset + 32 * n, "a write the balances file names is not in %s" % path
print("%s: balances file flags %d, user 7 %.6f" % (stage, flags, kept[7]))
if abs(kept[7] - expected) > 1e-6:
    raise SystemExit("the balances file differs from the journal's charge")
if (flags & 1) != (stage == "stopped"):
    raise SystemExit("the balances file's clean-stop mark is %d" % (flags & 1))

data = open(home + "/Journals/MinimumBalances.ztb", "rb").read()
assert data[:8] == b"ZTMINBL1" and data[-8:] == b"ZTMINEND", "the minimum balances file is not whole"
mflags, users, writes = struct.unpack_from("<III", data, 8)
assert writes == 0 and len(data) == 28 + 16 * users, "the minimum balances file's layout"
minimums = {uid: m for uid, _pad, m in struct.iter_unpack("<iid", data[20:20 + 16 * users])}
print("%s: minimum balances file flags %d, user 7 %.6f" % (stage, mflags, minimums[7]))
if minimums[7] != minimum or (mflags & 1) != (stage == "stopped"):
    raise SystemExit("the minimum balances file holds %.6f with flags %d" % (minimums[7], mflags))

text = open(home + "/ZT.xml", encoding="utf-8").read()
m = re.search(r'<User [^>]*Id="7"[^>]*>', text)
saved = float(re.search(r' Balance="([^"]+)"', m.group(0)).group(1))
saved_minimum = float(re.search(r'MinimumBalance="([^"]+)"', m.group(0)).group(1))
print("%s: ZT.xml balance %.6f, minimum %.6f" % (stage, saved, saved_minimum))
want = balance if stage == "killed" else expected
if abs(saved - want) > 1e-5:
    raise SystemExit("ZT.xml holds %.6f, not %.6f" % (saved, want))
if stage == "stopped" and saved_minimum != minimum:
    raise SystemExit("ZT.xml holds the minimum %.6f, not %.6f" % (saved_minimum, minimum))
PY
# 2. After the kill.
python3 "$LAB_DIR/check.py" "$ZELTRANE_HOME" killed "$BALANCE" "$IN_PRICE" "$OUT_PRICE" "$moved" "$ADDED" "$MINIMUM" ||
    ztsvc_fail "the journal and the balances are not in step after the kill"

# 3. A start after the kill, and its clean stop.
ztsvc_start
grep -q "[0-9] balances taken from" "$SVC_LOG" || ztsvc_fail "the start did not take the balances file's balances"
grep -q "minimum balances taken from" "$SVC_LOG" || ztsvc_fail "the start did not take the minimum balances file's minimums"
ztsvc_stop
python3 "$LAB_DIR/check.py" "$ZELTRANE_HOME" stopped "$BALANCE" "$IN_PRICE" "$OUT_PRICE" "$moved" "$ADDED" "$MINIMUM" ||
    ztsvc_fail "the journal and the balances are not in step after the restart"
echo "PASS"
