#!/usr/bin/env bash
# The user client ZTClient against the firewall service ("ZTSvc /noservice"
# in the lab of ztsvc_lab.sh): the client runs in the LAN client's
# namespace under a virtual X display, driven by its test switches
# (client/ZTClientTestDriver.h), with two connections in its ZTClient.xml,
# "lab" to the gateway's portal (10.77.1.1, port 10000) and "spare".
#   1. "&Update keys" loads the gateway's public key into "lab".
#   2. "lab" logs on as the lab's user: the status line says so and the WAN
#      server's page passes through the gateway (curl in the same namespace).
#   3. A message sent with the GUI link's SendMessageToUser is shown with the
#      caption "Message from server", as the text it is.
#   4. The screenshot of the dialog with "lab" logged on is kept.
#   5. Disconnect logs out: "Connection closed", and the WAN page is refused
#      again.
#   ztclient_lab_test.sh <ZTSvc> <ZTClient> <screenshot.png>
set -u
ZTSVC=$1
ZTCLIENT=$2
SHOT=$(realpath -m "$3")
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zc$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
for tool in xvfb-run python3 curl; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/deps installs it)"; exit 77; }
done
trap ztsvc_lab_down EXIT
fail() {
    [ -f "${REPORT:-}" ] && sed 's/^/  client: /' "$REPORT" | tail -40
    ztsvc_fail "$@"
}

CONFIG=$LAB_DIR/client-lab.xml
{
    lab_config_head
    cat <<'XML'
 <NetworkProtocols>
  <Protocol Name="anytcp" Type="TCP" SourcePorts="0-65535" DestinationPorts="0-65535"/>
  <Protocol Name="portal" Type="TCP" SourcePorts="0-65535" DestinationPorts="10000"/>
  <Protocol Name="message" Type="UDP" SourcePorts="0-65535" DestinationPorts="10007"/>
 </NetworkProtocols>
 <UsersLists><User Login="demo" Id="7" Password="zeltrane" Balance="100" MinimumBalance="-1000"/></UsersLists>
 <Rules>
  <Rule Name="LAN to the portal" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="LAN" DestinationIp="gateway"
        Users="None,All" Action="Allow"><Protocol Name="portal"/></Rule>
  <Rule Name="Messages to users' clients" SourceAdapter="LAN" SourceIp="gateway" DestinationAdapter="LAN"
        DestinationIp="lan" Users="None,All" Action="Allow"><Protocol Name="message"/></Rule>
  <Rule Name="Users to the Internet" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any"
        Users="All" NAT="true" Action="Allow"><Protocol Name="anytcp"/></Rule>
 </Rules>
 <Settings KernelModeTcpOptimization="true"/>
</Config>
XML
} >"$CONFIG"
SITE=$ZELTRANE_HOME/html
mkdir -p "$SITE"
echo '<html><body>Zeltrane portal</body></html>' >"$SITE/index.html"
echo 'welcome {USER}' >"$SITE/LoginSuccess.html"
echo 'no logon for {DefaultLogin}' >"$SITE/LoginFailed.html"
printf 'RSA.n={RSA.n}<br>RSA.e={RSA.e}<br>Salt={Salt}<br>' >"$SITE/Login2.html"
ztsvc_lab_up "$CONFIG"
mkdir -p "$LAB_DIR/www"
echo 'beyond the gateway' >"$LAB_DIR/www/far.txt"
ip netns exec "$NS_S" python3 -m http.server 80 --bind 10.77.2.2 --directory "$LAB_DIR/www" >/dev/null 2>&1 &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -Hltn 'sport = :80' | grep -q ." || fail "no WAN web server"
far() { ip netns exec "$NS_C" curl -s --max-time 3 http://10.77.2.2/far.txt; }
[ -z "$(far)" ] || fail "the WAN server answered before a logon"
wait_for 300 grep -q "an RSA key set was generated for the secure logon" "$SVC_LOG" || fail "no RSA key set"

# The client's working folder: two connections, the lab's user in plain
# form (a value that is not hexadecimal is used as it is).
HOMEDIR=$LAB_DIR/client-home
mkdir -p "$HOMEDIR"
cat >"$HOMEDIR/ZTClient.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<Config>
 <Connections>
  <Connection Name="lab" Address="10.77.1.1" Port="10000" Login="demo" Password="zeltrane" StartupPage=""/>
  <Connection Name="spare" Address="10.77.1.1" Port="10000" Login="guest" StartupPage=""/>
 </Connections>
</Config>
XML
REPORT=$LAB_DIR/ztclient.report
COMMANDS=$LAB_DIR/ztclient.commands
: >"$REPORT"
: >"$COMMANDS"
mkdir -p "$(dirname "$SHOT")"
rm -f "$SHOT"
ip netns exec "$NS_C" env ZELTRANE_CLIENT_HOME="$HOMEDIR" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    ZTCLIENT_TEST_REPORT="$REPORT" ZTCLIENT_TEST_COMMANDS="$COMMANDS" \
    timeout 150 xvfb-run -a -s "-screen 0 1024x768x24" "$ZTCLIENT" >"$LAB_DIR/ztclient.log" 2>&1 &
CLIENT_PID=$!
LAB_PIDS+=($CLIENT_PID)
send_command() { echo "$1" >>"$COMMANDS"; }
said() { grep -qF -- "$1" "$REPORT"; }

# 1. The key.
send_command "update lab"
wait_for 300 said "New public key is loaded" || fail "the key was not loaded"
wait_for 50 said "status: Rsa Key are updated" || fail "no status line for the key"
echo "ok: &Update keys loaded the gateway's key"

# 2. The logon.
send_command "connect lab"
wait_for 300 said ", login is successful" || fail "the connection did not log on"
grep -q "^status: Connected to 10.77.1.1 (10.77.1.1:10000), login is successful" "$REPORT" ||
    fail "the status line: $(grep '^status:' "$REPORT" | tail -1)"
grep -q "Successfully secure login for demo, Id = 7, from Ip = 10.77.1.2" "$SVC_LOG" || fail "no secure logon line"
wait_for 100 sh -c "ip netns exec $NS_C curl -s --max-time 3 http://10.77.2.2/far.txt | grep -q beyond" ||
    fail "the WAN server is not reachable after the logon"
send_command "state"
wait_for 50 said "state: lab 1 1" || fail "the dialog does not hold the logged-on session"
echo "ok: the connection logged on and the WAN page passes"

# 3. A message from the GUI link, with markup that must show as text.
ip netns exec "$NS_G" timeout 30 python3 - "$HERE/../support" "$ZELTRANE_HOME/GuiLinkSecret.txt" <<'PY' ||
import sys, time
sys.path.insert(0, sys.argv[1])
from gui_link_client import GuiLinkClient, read_secret
c = GuiLinkClient(read_secret(sys.argv[2]))
c.handshake()
c.send(102, b'<GuiCommands><SendMessageToUser UserId="7" Message="Maintenance at 10 &lt;b&gt;tonight&lt;/b&gt;"/></GuiCommands>')
time.sleep(1)
c.close()
PY
    fail "the GUI link did not take the command"
wait_for 100 said "[message] Message from server" || fail "no message was shown"
grep -A3 -F "[message] Message from server" "$REPORT" | grep -q "received message from server:" ||
    fail "the message has no heading"
grep -A4 -F "[message] Message from server" "$REPORT" | grep -qF "Maintenance at 10 <b>tonight</b>" ||
    fail "the message text is not shown as it is"
echo "ok: the gateway's message was shown with its heading"

# 4. The screenshot with "lab" logged on.
send_command "screenshot $SHOT"
wait_for 100 said "done: screenshot" || fail "no screenshot"
[ "$(head -c 8 "$SHOT" 2>/dev/null | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "no PNG at $SHOT"
echo "kept $SHOT ($(stat -c %s "$SHOT") bytes)"

# 5. Disconnect logs out.
send_command "disconnect"
wait_for 200 said "Connection closed" || fail "the disconnect did not end the session"
wait_for 100 sh -c "[ -z \"\$(ip netns exec $NS_C curl -s --max-time 2 http://10.77.2.2/far.txt)\" ]" ||
    fail "the WAN server still answers after the disconnect"
grep -q "Successfully secure logout user demo, Id = 7 from Ip = 10.77.1.2" "$SVC_LOG" || fail "no secure logout line"
send_command "exit"
wait "$CLIENT_PID"
rc=$?
[ "$rc" = 0 ] || fail "ZTClient ended with $rc: $(tail -5 "$LAB_DIR/ztclient.log")"
! grep -q "zeltrane" "$REPORT" "$LAB_DIR/ztclient.log" || fail "the password was written out"
echo "ok: Disconnect logged out and the WAN page is refused again"
echo "PASS"
