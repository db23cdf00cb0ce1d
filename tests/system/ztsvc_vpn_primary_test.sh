#!/usr/bin/env bash
# The primary VPN server of the firewall service as users run it ("ZTSvc
# /noservice" in the lab of ztsvc_lab.sh), in the role "Primary VPN Server":
#   1. A LAN host that connects to the gateway's TCP port 10005 is greeted
#      by the primary server.
#   2. Connections from one address that never log in are capped: of 40
#      held open at once, those past the cap are closed at once and logged,
#      and the server still greets a new connection after them.
#   ztsvc_vpn_primary_test.sh <ZTSvc>
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zp$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
command -v python3 >/dev/null || { echo "SKIP: python3 is needed"; exit 77; }
trap ztsvc_lab_down EXIT
VPN_TAP=ztp0

eval "lab_net_without_vpn() $(declare -f lab_net | tail -n +2)"
lab_net() {
    lab_net_without_vpn "$@"
    printf -- '- %s\n' "$VPN_TAP" >>"$LAB_DIR/Bindings.txt"
}

CONFIG=$LAB_DIR/vpn-config.xml
ztsvc_lab_config |
    sed "s|<Settings |<VpnRole Type=\"Primary VPN Server\" VpnAdapter=\"$VPN_TAP\"/>\n <Settings |" |
    sed 's|<Protocol Name="ping"/><Protocol Name="dns"/></Rule>|<Protocol Name="ping"/><Protocol Name="dns"/><Protocol Name="anytcp"/></Rule>|' \
        >"$CONFIG"
grep -q "Primary VPN Server" "$CONFIG" || { echo "FAIL: the lab configuration has no VPN role"; exit 1; }
ztsvc_lab_up "$CONFIG"

greeting() {
    ip netns exec "$NS_C" python3 - <<'PY'
import socket
s = socket.create_connection(("10.77.1.1", 10005), timeout=3)
s.settimeout(3)
line = b""
while not line.endswith(b"\n"):
    b = s.recv(1)
    if not b:
        break
    line += b
print(line.decode(errors="replace").strip())
PY
}

# 1. The greeting.
wait_for 100 sh -c "grep -q 'CPrimaryVpnServer on port 10005' '$SVC_LOG' || ip netns exec $NS_G ss -ltn | grep -q ':10005 '" ||
    ztsvc_fail "nothing listens on TCP port 10005"
got=$(greeting 2>&1)
[ "$got" = "Zeltrane 1.9.6 Primary VPN Server" ] || ztsvc_fail "the greeting on port 10005 is: $got"
grep -q "catch(...) while PrimaryVpnServer creation" "$SVC_LOG" && ztsvc_fail "the primary server was not made"

# 2. The cap on connections that wait for a login.
closed=$(ip netns exec "$NS_C" python3 - <<'PY'
import socket, select, time
socks = [socket.create_connection(("10.77.1.1", 10005), timeout=3) for _ in range(40)]
time.sleep(1.0)
closed = 0
for s in socks:
    s.setblocking(False)
    try:
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                closed += 1
                break
            data += chunk
    except BlockingIOError:
        pass
    except ConnectionResetError:
        closed += 1
print(closed)
for s in socks:
    s.close()
PY
)
[ "$closed" -ge 20 ] || ztsvc_fail "of 40 connections that wait for a login only $closed were closed"
grep -q "refused, too many connections wait for a login" "$SVC_LOG" || ztsvc_fail "no log line for the refused connections"
got=$(greeting 2>&1)
[ "$got" = "Zeltrane 1.9.6 Primary VPN Server" ] || ztsvc_fail "after the cap the greeting is: $got"
ztsvc_stop
echo "PASS: the primary VPN server greets on port 10005 and caps connections that wait for a login"
