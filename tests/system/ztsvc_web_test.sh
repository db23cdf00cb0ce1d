#!/usr/bin/env bash
# The web server and the plain logon portal through the firewall service as
# users run it ("ZTSvc /noservice" in the lab of ztsvc_lab.sh), the site in
# the program folder's html folder:
#   1. The LAN client fetches the start page from the gateway's LAN address
#      on port 10000, a 1000-byte file's last 100 bytes (206), a folder
#      without its slash (301) and its listing.
#   2. The client's way to the WAN server needs a logged-on user: refused
#      before, open after a POST to /login with the user's password, closed
#      again after /logout; a wrong password leaves it closed.
#   3. The WAN server gets no answer from the gateway's WAN address.
#   4. The secure logon (service/web/tests/portal_client.py: /Login2.html,
#      an RSA logon block to /login2, a sealed keep-alive) opens the way
#      while its connection stays open, and its close logs the user out.
#   5. A message sent from the GUI link reaches the client of a secure
#      session as a datagram to its port 10007.
#   6. 64 unfinished 16 MB POSTs from 8 LAN addresses leave ZTSvc bounded
#      and the portal answering.
#   7. A stale If-Range gets the whole file.
#   8. Guesses at one login stop at its limit, with logons as another user
#      between them.
#   ztsvc_web_test.sh <ZTSvc>
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zw$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
command -v curl >/dev/null || { echo "SKIP: curl is not installed"; exit 77; }
trap ztsvc_lab_down EXIT

CONFIG=$LAB_DIR/web.xml
{
    lab_config_head
    cat <<'XML'
 <NetworkProtocols>
  <Protocol Name="anytcp" Type="TCP" SourcePorts="0-65535" DestinationPorts="0-65535"/>
  <Protocol Name="portal" Type="TCP" SourcePorts="0-65535" DestinationPorts="10000"/>
  <Protocol Name="message" Type="UDP" SourcePorts="0-65535" DestinationPorts="10007"/>
 </NetworkProtocols>
 <UsersLists><User Login="anna" Id="7" Password="pw" Balance="100" MinimumBalance="-1000"/>
  <User Login="ben" Id="8" Password="pw2" Balance="100" MinimumBalance="-1000"/></UsersLists>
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
mkdir -p "$SITE/docs"
echo '<html><body>Zeltrane portal {SERVERNAME}</body></html>' >"$SITE/index.html"
echo 'the docs' >"$SITE/docs/readme.txt"
python3 -c "import sys; sys.stdout.write(''.join(str(i % 10) for i in range(1000)))" >"$SITE/k.bin"
echo 'welcome {USER}' >"$SITE/LoginSuccess.html"
echo 'no logon for {DefaultLogin}' >"$SITE/LoginFailed.html"
echo 'bye' >"$SITE/LogoutSuccess.html"
printf 'RSA.n={RSA.n}<br>RSA.e={RSA.e}<br>Salt={Salt}<br>' >"$SITE/Login2.html"
ztsvc_lab_up "$CONFIG"
grep -q "http server on port 10000: not built\|Error creating http server" "$SVC_LOG" && ztsvc_fail "no web server"

mkdir -p "$LAB_DIR/www"
echo 'beyond the gateway' >"$LAB_DIR/www/far.txt"
ip netns exec "$NS_S" python3 -m http.server 80 --bind 10.77.2.2 --directory "$LAB_DIR/www" >/dev/null 2>&1 &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -Hltn 'sport = :80' | grep -q ." || ztsvc_fail "no WAN web server"

lan() { ip netns exec "$NS_C" curl -s --max-time 10 "$@"; }
GW=http://10.77.1.1:10000

# 1. Pages from the gateway's LAN address.
page=$(lan "$GW/")
echo "$page" | grep -q "Zeltrane portal Zeltrane firewall WebServer" || ztsvc_fail "start page: $page"
part=$(lan -i -r -100 "$GW/k.bin")
echo "$part" | grep -q "^HTTP/1.1 206 Partial Content" || ztsvc_fail "range: $part"
echo "$part" | grep -q "^Content-Range: bytes 900-999/1000" || ztsvc_fail "range: $part"
moved=$(lan -i "$GW/docs")
echo "$moved" | grep -q "^Location: http://10.77.1.1:10000/docs/" || ztsvc_fail "redirect: $moved"
lan "$GW/docs/" | grep -q 'readme.txt</A>' || ztsvc_fail "listing"
echo "pages: start page, range, redirect and listing from 10.77.1.1:10000"

# 2. The logon opens the way, the logout closes it.
far() { ip netns exec "$NS_C" curl -s --max-time 3 http://10.77.2.2/far.txt; }
[ -z "$(far)" ] || ztsvc_fail "the WAN server answered before a logon"
lan -d "Login=anna&Password=wrong" "$GW/login" | grep -q "no logon for anna" || ztsvc_fail "a wrong password"
[ -z "$(far)" ] || ztsvc_fail "the WAN server answered after a refused logon"
welcome=$(lan -d "Login=anna&Password=pw" "$GW/login")
[ "$welcome" = "welcome anna" ] || ztsvc_fail "logon page: $welcome"
wait_for 30 sh -c "ip netns exec $NS_C curl -s --max-time 3 http://10.77.2.2/far.txt | grep -q beyond" ||
    ztsvc_fail "the WAN server is not reachable after the logon"
grep -q "Successfully login for anna, Id = 7, from Ip = 10.77.1.2" "$SVC_LOG" || ztsvc_fail "no logon line"
[ "$(lan "$GW/logout")" = bye ] || ztsvc_fail "logout page"
sleep 1
[ -z "$(far)" ] || ztsvc_fail "the WAN server still answers after the logout"
echo "portal: the logon opened the way to the WAN server and the logout closed it"

# 3. Nothing from the WAN side.
wan=$(ip netns exec "$NS_S" curl -s --max-time 3 http://10.77.2.1:10000/ || true)
[ -z "$wan" ] || ztsvc_fail "the WAN side got a page: $wan"
echo "wan: no page from 10.77.2.1:10000"

# 4. The secure logon, once the service's key set is generated.
wait_for 300 grep -q "an RSA key set was generated for the secure logon" "$SVC_LOG" || ztsvc_fail "no RSA key set"
CLIENT_OUT=$LAB_DIR/portal_client.out
ip netns exec "$NS_C" env PORTAL_HOST=10.77.1.1 python3 "$HERE/../../service/web/tests/portal_client.py" \
    10000 anna pw hold 6 >"$CLIENT_OUT" 2>&1 &
client=$!
wait_for 50 grep -q "keepalive 200" "$CLIENT_OUT" || ztsvc_fail "secure logon: $(cat "$CLIENT_OUT")"
wait_for 30 sh -c "ip netns exec $NS_C curl -s --max-time 3 http://10.77.2.2/far.txt | grep -q beyond" ||
    ztsvc_fail "the WAN server is not reachable after the secure logon"
grep -q "Successfully secure login for anna, Id = 7, from Ip = 10.77.1.2" "$SVC_LOG" || ztsvc_fail "no secure logon line"
wait "$client"
grep -q "after False" "$CLIENT_OUT" || ztsvc_fail "secure session end: $(cat "$CLIENT_OUT")"
grep -q "Successfully secure logout user anna, Id = 7 from Ip = 10.77.1.2" "$SVC_LOG" || ztsvc_fail "no secure logout line"
sleep 1
[ -z "$(far)" ] || ztsvc_fail "the WAN server still answers after the secure session ended"
echo "secure portal: the RSA logon opened the way while its connection lived"

# 5. A message sent from the GUI link (SendMessageToUser) reaches the user
#    client of the secure session: one datagram to port 10007 of its address,
#    which the client checks byte for byte with its session key.
MSG_DIR=$LAB_DIR/messages
mkdir -p "$MSG_DIR"
MSG_OUT=$LAB_DIR/message_client.out
ip netns exec "$NS_C" env PORTAL_HOST=10.77.1.1 PORTAL_SOURCE=10.77.1.2 \
    python3 "$HERE/../../service/web/tests/portal_client.py" 10000 anna pw messages 10007 "$MSG_DIR" \
    >"$MSG_OUT" 2>&1 &
client=$!
wait_for 100 test -e "$MSG_DIR/ready-10.77.1.2" || ztsvc_fail "message client: $(cat "$MSG_OUT")"
ip netns exec "$NS_G" timeout 30 python3 - "$HERE/../support" "$ZELTRANE_HOME/GuiLinkSecret.txt" <<'PY' ||
import sys, time
sys.path.insert(0, sys.argv[1])
from gui_link_client import GuiLinkClient, read_secret
c = GuiLinkClient(read_secret(sys.argv[2]))
c.handshake()
c.send(102, b'<GuiCommands><SendMessageToUser UserId="7" Message="Your balance is low"/></GuiCommands>')
time.sleep(1)
c.close()
PY
    ztsvc_fail "the GUI link did not take the command"
wait_for 50 grep -q "^message" "$MSG_OUT" || ztsvc_fail "no message reached the client: $(cat "$MSG_OUT")"
touch "$MSG_DIR/done"
wait "$client"
grep -qx "message 19 Your balance is low" "$MSG_OUT" || ztsvc_fail "message client: $(cat "$MSG_OUT")"
grep -q "Message sent to user id=7, len = 19" "$SVC_LOG" || ztsvc_fail "no line for the message sent"
echo "messages: the GUI's message reached the secure session's client on port 10007"
rss() { awk '/^VmRSS:/ { print int($2 / 1024) }' "/proc/$SVC_PID/status"; }

# 6. 64 unfinished 16 MB POSTs from 8 LAN addresses: the bodies are refused
# before they are read, the service stays bounded and the portal answers.
for i in $(seq 20 27); do ip -n "$NS_C" addr add "10.77.1.$i/24" dev c0; done
idle=$(rss)
ip netns exec "$NS_C" python3 - "$LAB_DIR/flood.ready" "$LAB_DIR/flood.done" <<'PY' &
import os, socket, sys, time
conns = []
for i in range(64):
    s = socket.socket()
    s.bind(("10.77.1.%d" % (20 + i % 8), 0))
    s.settimeout(5)
    s.connect(("10.77.1.1", 10000))
    s.sendall(b"POST /login HTTP/1.1\r\nHost: gw\r\nContent-Length: 16777216\r\n\r\n")
    s.setblocking(False)
    conns.append(s)
chunk = b"x" * 65536
end = time.time() + 3
while time.time() < end:
    for s in conns:
        try:
            s.send(chunk)
        except OSError:
            pass
open(sys.argv[1], "w").close()
while not os.path.exists(sys.argv[2]):
    time.sleep(0.05)
for s in conns:
    s.close()
PY
FLOOD=$!
LAB_PIDS+=($FLOOD)
wait_for 100 test -e "$LAB_DIR/flood.ready" || ztsvc_fail "the POST flood did not start"
during=$(rss)
page=$(lan "$GW/")
touch "$LAB_DIR/flood.done"
wait "$FLOOD"
echo "$page" | grep -q "Zeltrane portal" || ztsvc_fail "the portal did not answer during the POST flood"
[ $((during - idle)) -lt 200 ] || ztsvc_fail "ZTSvc grew from $idle to $during MiB under the POST flood"
wait_for 50 sh -c "[ \$(awk '/^VmRSS:/ { print int(\$2 / 1024) }' /proc/$SVC_PID/status) -lt $((idle + 50)) ]" ||
    ztsvc_fail "ZTSvc holds $(rss) MiB after the POST flood (idle: $idle)"
echo "bodies: ZTSvc $idle MiB idle, $during MiB under 64 unfinished 16 MB POSTs, $(rss) MiB after; the portal answered"

# 7. A stale If-Range gets the whole file, a current one the range.
stale=$(lan -i -r 10-19 -H "If-Range: Thu, 01 Jan 2015 00:00:00 GMT" "$GW/k.bin")
echo "$stale" | grep -q "^HTTP/1.1 200 OK" || ztsvc_fail "a stale If-Range: $stale"
echo "$stale" | grep -q "^Content-Length: 1000" || ztsvc_fail "a stale If-Range: $stale"
stamp=$(lan -I "$GW/k.bin" | sed -n 's/^Last-Modified: \(.*\)\r$/\1/p')
current=$(lan -i -r 10-19 -H "If-Range: $stamp" "$GW/k.bin")
echo "$current" | grep -q "^HTTP/1.1 206 Partial Content" || ztsvc_fail "a current If-Range: $current"
echo "ranges: a stale If-Range gave the whole file, a current one the range"

# 8. Guesses at one login stop at its limit, whatever other logons the
# address makes between them (the guessing address is one of its own).
ip -n "$NS_C" addr add 10.77.1.30/24 dev c0
guess() { ip netns exec "$NS_C" curl -s --max-time 10 --interface 10.77.1.30 -d "$1" "$GW/login"; }
for i in $(seq 1 27); do
    guess "Login=anna&Password=guess$i" >/dev/null
    [ $((i % 9)) -eq 0 ] && guess "Login=ben&Password=pw2" >/dev/null
done
tried=$(grep -c "Login failed for anna from Ip = 10.77.1.30: " "$SVC_LOG")
refused=$(grep -c "Login failed for anna from Ip = 10.77.1.30: too many failed logons" "$SVC_LOG")
checked=$((tried - refused))
guess "Login=anna&Password=pw" | grep -q "no logon for anna" || ztsvc_fail "the right password passed the guard"
[ "$checked" -le 10 ] || ztsvc_fail "$checked of anna's passwords were checked, where the limit is 10"
echo "guard: $checked of 27 guesses at anna were checked; the right password is refused after them"
ztsvc_stop
echo "PASS"
