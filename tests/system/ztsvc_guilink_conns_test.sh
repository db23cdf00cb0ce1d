#!/usr/bin/env bash
# What the GUI link shows of connections in the running service: "ZTSvc
# /noservice" in the lab of ztsvc_lab.sh, an FTP server (pyftpdlib) on the
# server, the FTP filter on port 21, and the Python client of tests/support
# on 127.0.0.1:10010 in the gateway's namespace.
#   1. A program on the gateway itself opens an FTP control connection to
#      the server and holds it. With the connections and the computer's own
#      TCP table asked for (RetriveConnectionsInfo TCP and LocalTCP on), the
#      state document's connections section shows that connection with its
#      owning process: the program's process number, its program name and
#      path, and the socket's state.
#   2. An FTP session of the client through the gateway: its commands reach
#      the GUI as FTP log rows (block 6), with the client's address.
#   ztsvc_guilink_conns_test.sh <ZTSvc>
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
CLIENT="$HERE/../support/gui_link_client.py"
LAB_TAG=zc$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
command -v curl >/dev/null || { echo "SKIP: curl is not installed"; exit 77; }
/usr/bin/python3 -c "import pyftpdlib" 2>/dev/null ||
    { echo "SKIP: pyftpdlib is not installed for /usr/bin/python3 (python3-pyftpdlib)"; exit 77; }
trap ztsvc_lab_down EXIT
fail() { ztsvc_fail "$@"; }

config() {
    lab_config_head | sed -e '/<\/AdaptersLists>/i\
  <List Name="all"><Adapter Name="zt0"/><Adapter Name="zt1"/></List>'
    cat <<'XML'
 <NetworkProtocols>
  <Protocol Name="FTP" Type="TCP" SourcePorts="0-65535" DestinationPorts="21" Filter="FTP"/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="Ftp" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any" Users="None"
        NAT="true" Action="Allow"><Protocol Name="FTP"/></Rule>
  <Rule Name="Own ftp" SourceAdapter="all" SourceIp="gateway" DestinationAdapter="WAN" DestinationIp="any"
        Users="None" Action="Allow"><Protocol Name="FTP"/></Rule>
 </Rules>
 <Settings/>
 <FiltersData>
  <Filter Name="FTP"/>
 </FiltersData>
</Config>
XML
}
config >"$LAB_DIR/ZT.xml"
ztsvc_lab_up "$LAB_DIR/ZT.xml"

SECRET=$ZELTRANE_HOME/GuiLinkSecret.txt
wait_for 100 test -s "$SECRET" || fail "no link secret in the program folder"
wait_for 50 grep -q "GUI link server: listening on 127.0.0.1:10010" "$SVC_LOG" || fail "the GUI link server does not listen"
client() { ip netns exec "$NS_G" timeout 60 python3 -u "$CLIENT" --port 10010 --secret "$SECRET" "$@"; }

# The server: one read-only user and a small file.
mkdir -p "$LAB_DIR/ftp"
head -c 1000 /dev/urandom >"$LAB_DIR/ftp/small.bin"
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
wait_for 50 sh -c "ip netns exec $NS_S ss -ltnH | grep -q ':21 '" || fail "no FTP server"

# 1. The gateway's own connection: a program that reads the greeting, logs
# on and holds the control connection for 40 s.
OWN_READY=$LAB_DIR/own.ready
ip netns exec "$NS_G" /usr/bin/python3 - "$OWN_READY" >"$LAB_DIR/own.log" 2>&1 <<'EOF' &
import ftplib, sys, time
f = ftplib.FTP()
f.connect("10.77.2.2", 21, timeout=10)
f.login("lab", "secret-word")
open(sys.argv[1], "w").write("%d\n" % f.sock.getsockname()[1])
time.sleep(40)
EOF
OWN_PID=$!
LAB_PIDS+=($OWN_PID)
wait_for 100 test -s "$OWN_READY" || fail "the gateway's own FTP logon failed: $(tail -3 "$LAB_DIR/own.log")"
OWN_PORT=$(cat "$OWN_READY")
EXE=$(readlink -f "/proc/$OWN_PID/exe")
[ -n "$EXE" ] || fail "the program on the gateway has no executable path"
echo "the gateway's own connection: process $OWN_PID ($EXE), port $OWN_PORT"

STATE=$LAB_DIR/state.xml
out=$(client --min-states 1 --command '<GuiCommands><RetriveConnectionsInfo TCP="on" LocalTCP="on"/></GuiCommands>' \
    --save-state "$STATE" --want "2:<conn id1=" --want "2:OwningPid=\"$OWN_PID\"" \
    --want "2:ModuleName=\"$(basename "$EXE")\" ModulePath=\"$EXE\"" --seconds 20)
rc=$?
echo "$out"
if [ "$rc" != 0 ]; then
    [ -f "$STATE" ] && sed -n '/<TcpConnections/,/<\/TcpConnections>/p' "$STATE" | head -c 4000
    fail "the gateway's own connection is not shown with its owning process"
fi
# The row of that connection: its first level is the gateway's own socket,
# established, on the program's port.
python3 - "$STATE" "$OWN_PID" "$OWN_PORT" "$EXE" <<'EOF' || fail "the connection's row does not hold its owner"
import sys, xml.etree.ElementTree as ET
path, pid, port, exe = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
root = ET.fromstring(open(path, "rb").read().split(b"\n", 1)[1])
rows = [c for c in root.iter("conn") if c.get("OwningPid") == pid]
assert rows, "no row with OwningPid=%s" % pid
c = rows[0]
assert c.get("k0_IPs") == "10.77.2.1" and c.get("k0_PortS") == port, c.attrib
assert c.get("k0_IPd") == "10.77.2.2" and c.get("k0_PortD") == "21", c.attrib
assert c.get("Rule") == "Own ftp" and c.get("Protocol") == "FTP", c.attrib
local = [l for l in c.iter("LocalInfo") if l.get("Level") == "0"]
assert local, "no LocalInfo of level 0"
l = local[0]
assert l.get("State") == "ESTABLISHED", l.attrib
assert l.get("ModuleName") == exe.rsplit("/", 1)[1] and l.get("ModulePath") == exe, l.attrib
# the UTF-16LE form of the path, two hexadecimal digits a byte
assert l.get("wModulePath") == exe.encode("utf-16-le").hex().upper(), l.attrib
print("ok: process %s (%s) owns the gateway's connection from port %s, %s" % (pid, exe, port, l.get("State")))
EOF

# 2. An FTP session of the client through the gateway, seen as FTP log rows.
ip netns exec "$NS_C" curl -sS -m 15 -o "$LAB_DIR/got.bin" ftp://lab:secret-word@10.77.2.2/small.bin \
    2>"$LAB_DIR/curl.log" || fail "the client's FTP download failed: $(cat "$LAB_DIR/curl.log")"
cmp -s "$LAB_DIR/got.bin" "$LAB_DIR/ftp/small.bin" || fail "the client's FTP download arrived damaged"
out=$(client --min-states 1 --want '6:<FtpLog' --want '6:Cmd="RETR" Param="small.bin"' \
    --want '6:SourceIp="10.77.1.2"' --seconds 20) || fail "no FTP log rows of the session at the GUI: $out"
echo "$out"
kill -0 "$SVC_PID" 2>/dev/null || fail "the service ended"
echo "PASS"
