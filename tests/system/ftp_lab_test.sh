#!/usr/bin/env bash
# FTP through the whole gateway in the three-namespace lab: the engine with
# the TCP path hands port 21 to the "FTP" filter, with NAT, and the server
# has no route back to the LAN, so every data connection has to come through
# an expected connection of the engine's TCP path.
#   1. Passive (PASV/227): the filter rewrites the 227 reply to name the
#      gateway, the client's data connection to it is taken as expected and
#      carried to the server with the "FTP-Data" rule.
#   2. Active (PORT): the filter rewrites PORT to name the gateway's outer
#      address; the server's connection back to it is carried to the client.
#   Both download files of a few MB, a few bytes and none byte-exact
#   (sha256). The extended forms (EPSV/229, EPRT) go the same ways: EPRT is
#   rewritten to name the gateway's outer address, as PORT is.
#   3. A PORT or EPRT naming another host than the client is refused with the
#      filter's 500 reply and never reaches the server; PASS is logged
#      without its argument.
#   4. IRC (when ngircd is installed): a DCC SEND offer of a LAN client to a
#      client beside the server is rewritten to name the gateway's outer
#      address and a data port; the file comes through byte-exact.
#   ftp_lab_test.sh <zt_engine_host> [file MB]
set -u
ENGINE=$1 MB=${2:-4}
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=fl$$
. "$HERE/driver_lab.sh"
lab_skip_unless_root
command -v curl >/dev/null || { echo "SKIP: curl is not installed"; exit 77; }
/usr/bin/python3 -c "import pyftpdlib" 2>/dev/null || { echo "SKIP: pyftpdlib is not installed for /usr/bin/python3 (python3-pyftpdlib)"; exit 77; }
trap engine_lab_down EXIT
ftp_fail() {
    echo "FAIL: $*"
    [ -f "$LAB_DIR/engine.log" ] && grep -v "arp re" "$LAB_DIR/engine.log" | tail -n 40 | sed 's/^/  engine: /'
    [ -f "$LAB_DIR/ftpd.log" ] && tail -n 20 "$LAB_DIR/ftpd.log" | sed 's/^/  ftpd: /'
    exit 1
}
STATUS=$LAB_DIR/engine.status

lab_net "${LAB_OFFLOADS:-off}"
ip -n "$NS_S" route del default # the server knows no way back to the LAN
mkdir -p "$ZELTRANE_HOME" "$LAB_DIR/ftp"
cat >"$ZELTRANE_HOME/ZT.xml" <<EOF
$(lab_config_head)
 <NetworkProtocols>
  <Protocol Name="FTP" Type="TCP" SourcePorts="0-65535" DestinationPorts="21" Filter="FTP"/>
  <Protocol Name="IRC" Type="TCP" SourcePorts="0-65535" DestinationPorts="6667" Filter="IRC"/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="Ftp" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any" Users="None"
        NAT="true" Action="Allow" Journal="ftp"><Protocol Name="FTP"/></Rule>
  <Rule Name="Irc" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any" Users="None"
        NAT="true" Action="Allow"><Protocol Name="IRC"/></Rule>
 </Rules>
 <Settings/>
 <FiltersData>
  <Filter Name="FTP"/>
 </FiltersData>
</Config>
EOF

rm -f "$STATUS"
nsenter --net="/run/netns/$NS_G" "$ENGINE" --tcp --status "$STATUS" --host-driver "$LAB_DIR/Bindings.txt" \
    --netns "$LOWER_NS" 2>>"$LAB_DIR/engine.log" &
ENGINE_PID=$!
wait_for 100 test -f "$STATUS" || ftp_fail "the engine did not start"
lab_gateway_up
wait_for 50 grep -q '"bound": "zt1"' "$STATUS" || ftp_fail "adapters not bound"
wait_for 50 sh -c "ip netns exec $NS_G ss -ltnH | grep -q ':10001 '" || ftp_fail "no filter server on 10001"
for t in zt0 zt1 all default; do ip netns exec "$NS_G" sysctl -qw net.ipv4.conf.$t.rp_filter=0; done

# The server: pyftpdlib with a private configuration, one user, read-only.
head -c $((MB * 1024 * 1024)) /dev/urandom >"$LAB_DIR/ftp/big.bin"
head -c 1000 /dev/urandom >"$LAB_DIR/ftp/small.bin"
: >"$LAB_DIR/ftp/empty.bin"
ip netns exec "$NS_S" /usr/bin/python3 - "$LAB_DIR/ftp" >"$LAB_DIR/ftpd.log" 2>&1 <<'EOF' &
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.basicConfig(level=logging.DEBUG, stream=sys.stderr)
auth = DummyAuthorizer()
auth.add_user("lab", "secret-word", sys.argv[1], perm="elr")
FTPHandler.authorizer = auth
FTPHandler.passive_ports = range(30000, 30010)
server = FTPServer(("10.77.2.2", 21), FTPHandler)
server.serve_forever()
EOF
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -ltnH | grep -q ':21 '" || ftp_fail "no FTP server"

fetch() { # $1: the mode's name, then curl's options; every file in turn
    local mode=$1 file got want
    shift
    for file in big small empty; do
        rm -f "$LAB_DIR/got.bin"
        ip netns exec "$NS_C" curl -sS -v -m 15 "$@" -o "$LAB_DIR/got.bin" \
            ftp://lab:secret-word@10.77.2.2/$file.bin 2>"$LAB_DIR/curl-$mode-$file.txt" ||
            ftp_fail "the $mode download of $file.bin failed: $(grep -a '^curl:' "$LAB_DIR/curl-$mode-$file.txt" | tail -2)"
        want=$(sha256sum <"$LAB_DIR/ftp/$file.bin" | cut -d' ' -f1)
        got=$(sha256sum <"$LAB_DIR/got.bin" | cut -d' ' -f1)
        [ "$got" = "$want" ] ||
            ftp_fail "the $mode download of $file.bin arrived damaged ($(stat -c %s "$LAB_DIR/got.bin") bytes)"
    done
}

# 1. Passive: the server's own address in the 227 reply, the data connection
# to it taken as expected (no rule covers the server's passive ports).
fetch passive --disable-epsv
grep -q "227 Entering passive mode (10,77,2,2," "$LAB_DIR/ftpd.log" || ftp_fail "the server sent no 227"
grep -q "Allow tcp route connection 10.77.1.2:[0-9]* --> 10.77.2.2:3000[0-9],.* by rule: Ftp, protocol: FTP-Data" \
    "$LAB_DIR/engine.log" || ftp_fail "no FTP-Data line for the passive data connection"
echo "ok: passive downloads of $MB MB, 1000 bytes and 0 bytes byte-exact through the gateway"

# 2. Active: the client's PORT names itself, the server hears the gateway's
# outer address and connects back to it, the engine carries that to the client.
fetch active -P - --disable-eprt
sent=$(sed -n 's/^> PORT \([0-9,]*\).*/\1/p' "$LAB_DIR/curl-active-big.txt" | tr -d '\r')
case $sent in 10,77,1,2,*) ;; *) ftp_fail "curl sent PORT '$sent', not its own address" ;; esac
heard=$(sed -n 's/.*<- PORT \(10,77,2,1,[0-9]*,[0-9]*\).*/\1/p' "$LAB_DIR/ftpd.log" | head -1)
[ -n "$heard" ] || ftp_fail "the server did not hear a PORT naming the gateway's outer address"
gw_port=$(echo "$heard" | awk -F, '{print $5 * 256 + $6}')
[ "$gw_port" -ge 15000 ] && [ "$gw_port" -le 19999 ] || ftp_fail "PORT $heard names $gw_port, not a data port"
grep -q "Allow tcp recv connection 10.77.2.2:[0-9]* --> 10.77.2.1:$gw_port,.* by rule: Ftp, protocol: FTP-Data" \
    "$LAB_DIR/engine.log" || ftp_fail "no FTP-Data line for the server's connection to 10.77.2.1:$gw_port"
echo "ok: active downloads byte-exact: PORT $sent went out as PORT $heard, the server's connection carried back"

# 2b. The extended forms: EPSV and its 229 reply, then EPRT through the translation.
fetch epsv
grep -aq "^> EPSV" "$LAB_DIR/curl-epsv-big.txt" || ftp_fail "curl did not use EPSV"
grep -aq "^< 229 " "$LAB_DIR/curl-epsv-big.txt" || ftp_fail "no 229 reply reached curl"
fetch eprt -P -
sent=$(sed -n 's/^> EPRT \(.*\)/\1/p' "$LAB_DIR/curl-eprt-big.txt" | tr -d '\r')
case $sent in "|1|10.77.1.2|"*) ;; *) ftp_fail "curl sent EPRT '$sent', not its own address" ;; esac
heard=$(sed -n 's/.*<- EPRT \(|1|10\.77\.2\.1|[0-9]*|\).*/\1/p' "$LAB_DIR/ftpd.log" | head -1)
[ -n "$heard" ] || ftp_fail "the server did not hear an EPRT naming the gateway's outer address"
echo "ok: EPSV and EPRT downloads byte-exact: EPRT $sent went out as EPRT $heard"

# 3. A PORT naming a third host is refused before the server hears it.
ip netns exec "$NS_C" python3 - >"$LAB_DIR/third.txt" 2>&1 <<'EOF' || ftp_fail "the third-host PORT: $(cat "$LAB_DIR/third.txt")"
import socket, sys
s = socket.create_connection(("10.77.2.2", 21), timeout=5)
f = s.makefile("rb")
def ask(line=None):
    if line:
        s.sendall(line.encode() + b"\r\n")
    reply = f.readline().decode().rstrip("\r\n")
    while reply[3:4] == "-":
        reply = f.readline().decode().rstrip("\r\n")
    return reply
ask()
ask("USER lab")
if not ask("PASS secret-word").startswith("230"):
    sys.exit("login failed")
for command in ("PORT 10,77,1,9,100,1", "EPRT |1|10.77.1.9|445|"):
    reply = ask(command)
    if reply != "500 Zeltrane: Illegal IP or PORT range rejected.":
        sys.exit(command + " got: " + reply)
    if not ask("NOOP").startswith("200"):
        sys.exit("the session did not go on after the refusal")
ask("QUIT")
EOF
grep -q "PORT 10,77,1,9" "$LAB_DIR/ftpd.log" && ftp_fail "the server heard the third host's PORT"
grep -q "EPRT |1|10.77.1.9" "$LAB_DIR/ftpd.log" && ftp_fail "the server heard the third host's EPRT"
echo "ok: a PORT or EPRT naming a third host is refused with the filter's 500 reply, the session goes on"

grep -q "ftp: 10.77.2.2 PASS$" "$LAB_DIR/engine.log" || ftp_fail "no PASS line in the command log"
grep -q "secret-word" "$LAB_DIR/engine.log" && ftp_fail "the password reached the engine's log"
echo "ok: PASS is logged without its argument"
# 4. A DCC SEND offer from the LAN to a client beside the server.
if command -v ngircd >/dev/null; then
    cat >"$LAB_DIR/ngircd.conf" <<EOF
[Global]
Name = irc.zt.test
Info = lab
Listen = 10.77.2.2
Ports = 6667
PidFile = $LAB_DIR/ngircd.pid
MotdPhrase = hello
[Limits]
MaxConnections = 20
[Options]
DNS = no
Ident = no
PAM = no
EOF
    ip netns exec "$NS_S" ngircd -n -f "$LAB_DIR/ngircd.conf" >"$LAB_DIR/ngircd.log" 2>&1 &
    LAB_PIDS+=($!)
    wait_for 50 sh -c "ip netns exec $NS_S ss -ltnH | grep -q '10.77.2.2:6667 '" || ftp_fail "no IRC server"
    ip netns exec "$NS_S" timeout 20 python3 "$HERE/dcc_peer.py" get 10.77.2.2 6667 bravo "$LAB_DIR/dcc-got.bin" \
        >"$LAB_DIR/dcc-get.txt" 2>&1 &
    GET=$!
    ip netns exec "$NS_C" timeout 20 python3 "$HERE/dcc_peer.py" send 10.77.2.2 6667 alpha bravo \
        "$LAB_DIR/ftp/big.bin" 10.77.1.2 >"$LAB_DIR/dcc-send.txt" 2>&1 ||
        ftp_fail "the DCC sender: $(cat "$LAB_DIR/dcc-send.txt") / $(cat "$LAB_DIR/dcc-get.txt")"
    wait $GET || ftp_fail "the DCC receiver: $(cat "$LAB_DIR/dcc-get.txt")"
    read -r _ ip port size <"$LAB_DIR/dcc-get.txt"
    [ "$ip" = 10.77.2.1 ] && [ "$port" -ge 15000 ] && [ "$port" -le 19999 ] ||
        ftp_fail "the offer reached the other client as $ip:$port, not the gateway's outer address and a data port"
    want=$(sha256sum <"$LAB_DIR/ftp/big.bin" | cut -d' ' -f1)
    grep -q "^got $size bytes sha256 $want$" "$LAB_DIR/dcc-get.txt" ||
        ftp_fail "the DCC file arrived damaged: $(tail -1 "$LAB_DIR/dcc-get.txt")"
    grep -q "Allow tcp recv connection 10.77.2.2:[0-9]* --> 10.77.2.1:$port,.* by rule: Irc, protocol: IRC-Data" \
        "$LAB_DIR/engine.log" || ftp_fail "no IRC-Data line for the connection to 10.77.2.1:$port"
    echo "ok: DCC SEND offered as 10.77.2.1:$port, $size bytes byte-exact to the client beside the server"
else
    echo "note: ngircd is not installed, the DCC offer is not tried"
fi

kill -TERM "$ENGINE_PID"
wait "$ENGINE_PID" || ftp_fail "the engine did not stop cleanly"
ENGINE_PID=
exit 0
