#!/usr/bin/env bash
# The GUI link of the running service: "ZTSvc /noservice" in the lab of
# ztsvc_lab.sh, and the Python client of tests/support (its own framing,
# cipher and handshake) in the gateway's namespace on 127.0.0.1:10010.
#   1. The service made the link secret in the program folder, mode 0640.
#   2. With the secret the client completes the handshake, gets block 1 (the
#      running configuration) and then block 2, and a state document every
#      second; the common log's rows arrive without gaps.
#   3. As the client asks the gateway for names, the DNS log rows of those
#      questions reach the GUI (block 5); a name with the byte 0xEA, which is
#      not UTF-8, reaches it whole in a block that is the UTF-8 XML it declares.
#   4. With another secret the handshake fails, and the service goes on.
#   5. State sections (adapters, routes, ARP table).
#   6. A stop with a GUI connected ends its connection ("OnTimer(0)") and the
#      service cleanly.
#   ztsvc_guilink_test.sh <ZTSvc>
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
CLIENT="$HERE/../support/gui_link_client.py"
LAB_TAG=zg$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
for tool in dig dnsmasq python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
trap ztsvc_lab_down EXIT
fail() { ztsvc_fail "$@"; }

config() {
    lab_config_head | sed -e '/<\/AdaptersLists>/i\
  <List Name="all"><Adapter Name="zt0"/><Adapter Name="zt1"/></List>'
    cat <<'XML'
 <NetworkProtocols>
  <Protocol Name="dns" Type="UDP" SourcePorts="0-65535" DestinationPorts="53" Bidirectional="true" Filter="DNS"/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="DNS of the gateway" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="all" DestinationIp="gateway"
        Users="None,All" NAT="true" RedirectToIp="10.77.2.2" Action="Allow"><Protocol Name="dns"/></Rule>
 </Rules>
</Config>
XML
}
config >"$LAB_DIR/ZT.xml"
ztsvc_lab_up "$LAB_DIR/ZT.xml"
lab_wan_dnsmasq www.example.test --address=/.example.test/10.9.9.9 || fail "dnsmasq does not answer"

# 1. The secret.
SECRET=$ZELTRANE_HOME/GuiLinkSecret.txt
wait_for 100 test -s "$SECRET" || fail "no link secret in the program folder"
[ "$(stat -c %a "$SECRET")" = 640 ] || fail "the link secret has mode $(stat -c %a "$SECRET")"
grep -q "GUI link server: listening on 127.0.0.1:10010" "$SVC_LOG" || wait_for 50 grep -q \
    "GUI link server: listening on 127.0.0.1:10010" "$SVC_LOG" || fail "the GUI link server does not listen"

client() { ip netns exec "$NS_G" timeout 60 python3 -u "$CLIENT" --port 10010 "$@"; }

# 2. Handshake, blocks 1 and 2, states every second, common log rows.
out=$(client --secret "$SECRET" --min-states 2 --want "1:<Config" --want "4:<CommonLog" --seconds 20) ||
    fail "the client: $out"
echo "$out"

# 3. DNS questions through the gateway, seen as DNS log rows.
ip netns exec "$NS_C" dig +short +time=2 +tries=3 @10.77.1.1 first.example.test >/dev/null
(
    for i in 1 2 3 4 5 6; do
        sleep 1
        ip netns exec "$NS_C" dig +short +time=1 +tries=1 @10.77.1.1 "guilink$i.example.test" >/dev/null
    done
) &
LAB_PIDS+=($!)
out=$(client --secret "$SECRET" --min-states 1 --want "5:guilink" --seconds 20) ||
    fail "no DNS log rows at the GUI: $out"
echo "$out"
(
    for i in 1 2 3 4 5 6; do
        sleep 1
        ip netns exec "$NS_C" dig +short +time=1 +tries=1 @10.77.1.1 "\\234utf$i.example.test" >/dev/null
    done
) &
LAB_PIDS+=($!)
out=$(client --secret "$SECRET" --min-states 1 --parse-logs --want "5:?utf" --seconds 20) ||
    fail "the DNS log rows of a name that is not UTF-8: $out"
echo "$out"

# 4. Another installation's secret.
OTHER=$LAB_DIR/other-secret.txt
head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$OTHER"
out=$(client --secret "$OTHER" --expect-refusal) || fail "another secret was taken: $out"
echo "$out"
kill -0 "$SVC_PID" 2>/dev/null || fail "the service ended"
client --secret "$SECRET" --min-states 1 --seconds 10 >/dev/null || fail "the service took no GUI afterwards"

# 5. The state document's sections: adapters zt0 and zt1, the lab's routes,
# the ARP row of 10.77.1.2.
if true; then
    ip netns exec "$NS_C" ping -c 1 -W 2 10.77.1.1 >/dev/null
    out=$(client --secret "$SECRET" --min-states 1 --parse-state --want "2:zt0" --want "2:zt1" \
        --want "2:10.77.2.0" --want "2:10.77.1.2" --seconds 20) || fail "the state document: $out"
    echo "$out"
fi

# 6. A stop with a GUI connected.
client --secret "$SECRET" --min-states 1000 --seconds 40 >"$LAB_DIR/held.log" 2>&1 &
HELD=$!
LAB_PIDS+=($HELD)
wait_for 100 grep -q "block 1:" "$LAB_DIR/held.log" || fail "the held GUI did not start: $(cat "$LAB_DIR/held.log")"
ztsvc_stop
grep -q "Zeltrane GUI server connection from 127.0.0.1:[0-9]*: OnTimer(0)" "$SVC_LOG" ||
    fail "the GUI's connection did not end at the stop"
wait "$HELD" 2>/dev/null
echo "PASS"
