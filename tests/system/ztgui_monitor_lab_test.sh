#!/usr/bin/env bash
# The GUI's log and monitor pages against the lab's running service: while
# the LAN client, logged on at the portal, resolves www.zeltrane.lab through
# the gateway and fetches its page, ZTGui (under Xvfb in the gateway's
# namespace) shows those requests in its common, DNS and HTTP logs; its
# connections page lists the client's held TCP connection with its user and
# kills it (the client sees its connection end); the adapters page shows the
# lab's adapters with a graph whose second moves on; the ARP page lists the
# client. Screenshots of the HTTP log, adapters and connections pages are
# kept under the build folder.
#   ztgui_monitor_lab_test.sh <ZTSvc> <ZTGui> <artefacts folder>
set -u
ZTSVC=$1
ZTGUI=$2
SHOTS=$(realpath -m "$3")
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zm$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
for tool in xvfb-run python3 dig dnsmasq curl; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/deps installs it)"; exit 77; }
done
trap ztsvc_lab_down EXIT
fail() { ztsvc_fail "$@"; }

{
    lab_config_head
    cat <<'EOF'
 <NetworkProtocols>
  <Protocol Name="http" Type="TCP" SourcePorts="0-65535" DestinationPorts="80" Filter="HTTP"/>
  <Protocol Name="anytcp" Type="TCP" SourcePorts="0-65535" DestinationPorts="0-65535"/>
  <Protocol Name="dns" Type="UDP" SourcePorts="0-65535" DestinationPorts="53" Bidirectional="true" Filter="DNS"/>
  <Protocol Name="ping" Type="ICMP" SourcePorts="8" DestinationPorts="0" Bidirectional="true"/>
  <Protocol Name="portal" Type="TCP" SourcePorts="0-65535" DestinationPorts="10000"/>
 </NetworkProtocols>
 <UsersLists><User Login="demo" Id="1" Password="zeltrane" Balance="100" MinimumBalance="-1000"/></UsersLists>
 <Rules>
  <Rule Name="DNS of the gateway" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="LAN" DestinationIp="gateway"
        Users="None,All" NAT="true" RedirectToIp="10.77.2.2" Action="Allow"><Protocol Name="dns"/></Rule>
  <Rule Name="LAN to the gateway" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="LAN" DestinationIp="gateway"
        Users="None,All" Action="Allow"><Protocol Name="ping"/><Protocol Name="portal"/></Rule>
  <Rule Name="Logged-on users to the web" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN"
        DestinationIp="any" Users="All" NAT="true" Action="Allow"><Protocol Name="http"/><Protocol Name="anytcp"/></Rule>
 </Rules>
 <Settings KernelModeTcpOptimization="true"/>
</Config>
EOF
} >"$LAB_DIR/ZT.xml"
mkdir -p "$ZELTRANE_HOME/html"
echo '<html><body><form method="post" action="/login"></form></body></html>' >"$ZELTRANE_HOME/html/index.html"
echo '<html><body>Welcome, {USER}</body></html>' >"$ZELTRANE_HOME/html/LoginSuccess.html"
echo '<html><body>failed</body></html>' >"$ZELTRANE_HOME/html/LoginFailed.html"
ztsvc_lab_up "$LAB_DIR/ZT.xml"
SECRET=$ZELTRANE_HOME/GuiLinkSecret.txt
wait_for 100 test -s "$SECRET" || fail "no link secret in the program folder"
wait_for 50 grep -q "GUI link server: listening on 127.0.0.1:10010" "$SVC_LOG" || fail "the GUI link server does not listen"
lab_wan_dnsmasq www.zeltrane.lab --address=/www.zeltrane.lab/10.77.2.2 || fail "dnsmasq does not answer"

# The WAN server's web page and a TCP server that holds one connection.
mkdir -p "$LAB_DIR/www"
echo '<html><body>the lab page</body></html>' >"$LAB_DIR/www/index.html"
(cd "$LAB_DIR/www" && exec ip netns exec "$NS_S" python3 -m http.server 80 --bind 10.77.2.2) >"$LAB_DIR/www.log" 2>&1 &
LAB_PIDS+=($!)
ip netns exec "$NS_S" python3 - >"$LAB_DIR/tcpd.log" 2>&1 <<'EOF' &
import socket, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("10.77.2.2", 8080))
s.listen(4)
c, _ = s.accept()
c.sendall(b"hello\n")
time.sleep(150)
EOF
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -ltnH | grep -q '10.77.2.2:80 '" || fail "no web server"
wait_for 50 sh -c "ip netns exec $NS_S ss -ltnH | grep -q ':8080 '" || fail "no TCP server"

# The client logs on, then holds a connection and watches for its end.
ip netns exec "$NS_C" curl -s -m 5 -d 'Login=demo&Password=zeltrane' http://10.77.1.1:10000/login >"$LAB_DIR/logon.html" ||
    fail "the portal did not answer"
grep -q "Welcome" "$LAB_DIR/logon.html" || fail "the logon failed: $(cat "$LAB_DIR/logon.html")"
HELD=$LAB_DIR/held.ready ENDED=$LAB_DIR/held.ended
ip netns exec "$NS_C" python3 - "$HELD" "$ENDED" >"$LAB_DIR/tcpc.log" 2>&1 <<'EOF' &
import socket, sys
c = socket.create_connection(("10.77.2.2", 8080), timeout=10)
c.recv(16)
open(sys.argv[1], "w").write("%d\n" % c.getsockname()[1])
c.settimeout(150)
try:
    while c.recv(16):
        pass
    how = "closed"
except ConnectionResetError:
    how = "reset"
except socket.timeout:
    how = "timeout"
open(sys.argv[2], "w").write(how + "\n")
EOF
LAB_PIDS+=($!)
wait_for 100 test -s "$HELD" || fail "the held connection did not open: $(tail -3 "$LAB_DIR/tcpc.log")"
PORT=$(cat "$HELD")

# Names and pages through the gateway while the GUI runs (bounded: 150 rounds).
ip netns exec "$NS_C" bash -c 'for i in $(seq 150); do
    dig +short +time=1 +tries=1 @10.77.1.1 www.zeltrane.lab >/dev/null
    curl -s -m 3 --resolve www.zeltrane.lab:80:10.77.2.2 http://www.zeltrane.lab/index.html >/dev/null
    sleep 0.5; done' >/dev/null 2>&1 &
LAB_PIDS+=($!)

REPORT=$LAB_DIR/monitor.report
mkdir -p "$SHOTS"
rm -f "$SHOTS"/monitor_http.png "$SHOTS"/monitor_adapters.png "$SHOTS"/monitor_connections.png
ip netns exec "$NS_G" env ZELTRANE_HOME="$ZELTRANE_HOME" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    ZTGUI_TEST_REPORT="$LAB_DIR/ztgui.report" ZTGUI_TEST_TIMEOUT=90 \
    ZTGUI_MONITOR_REPORT="$REPORT" ZTGUI_MONITOR_SHOTS="$SHOTS" ZTGUI_MONITOR_WAIT="www.zeltrane.lab,/index.html" \
    ZTGUI_MONITOR_KILL_PORT="$PORT" ZTGUI_MONITOR_ARP=10.77.1.2 ZTGUI_MONITOR_TIMEOUT=90 \
    timeout 150 xvfb-run -a -s "-screen 0 1280x900x24" "$ZTGUI" /tries=3 >"$LAB_DIR/ztgui.log" 2>&1
rc=$?
echo "ZTGui ended with $rc; its monitor report:"
grep -v '^ *$' "$REPORT" 2>/dev/null | awk '/^\[/ { n = 0 } { if (n++ < 8) print "  " $0 }'
[ -s "$REPORT" ] || fail "ZTGui wrote no report: $(tail -5 "$LAB_DIR/ztgui.log")"
section() { awk -v s="[$1]" '$0 == s { on = 1; next } /^\[/ { on = 0 } on' "$REPORT"; }
! grep -q '^\[timeout\]' "$REPORT" || fail "ZTGui did not get everything: $(section timeout)"
[ "$(section common | wc -l)" -gt 0 ] || fail "the common log is empty"
section dns | grep -q 'www.zeltrane.lab' || fail "the DNS log lacks the client's question"
section dns | grep -q '10.77.1.2' || fail "the DNS log lacks the client"
section http | grep -q 'www.zeltrane.lab' || fail "the HTTP log lacks the client's requests"
section http | grep -q '/index.html' || fail "the HTTP log lacks the page's path"
section http | grep -q '200 OK' || fail "the HTTP log lacks the answer's status"
section connections | grep -Eq "^anytcp \| 10.77.1.2:$PORT \| [^|]*:8080 \| demo \|" ||
    fail "the connection is not listed with its user"
section kill | grep -q "sent $PORT" || fail "the kill was not sent"
wait_for 100 test -s "$ENDED" || fail "the killed connection did not end"
echo "ok: the held connection ended ($(cat "$ENDED"))"
section adapters | grep -q 'zt0' && section adapters | grep -q 'zt1' || fail "the adapters are not shown"
section adapters | grep -q '10.77.1.1' || fail "the LAN adapter's address is not shown"
section graph | grep -q '^slot ' || fail "no graph"
section arp | grep -q '^10.77.1.2 |' || fail "the ARP page lacks the client"
for png in monitor_http.png monitor_adapters.png monitor_connections.png; do
    [ "$(head -c 8 "$SHOTS/$png" 2>/dev/null | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "no PNG at $SHOTS/$png"
    echo "kept $SHOTS/$png ($(stat -c %s "$SHOTS/$png") bytes)"
done
echo "PASS"
