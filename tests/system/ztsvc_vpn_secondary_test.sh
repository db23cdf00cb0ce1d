#!/usr/bin/env bash
# A secondary VPN server in the service, end to end, with three gateways as
# users run them on one WAN (the lab of ztsvc_vpn_lab.sh):
#
#   host s 10.1.20.2 -- [gateway S  zt0 10.1.20.1 | zt1 10.77.2.20] --+
#   host m 10.1.30.2 -- [gateway M  zt0 10.1.30.1 | zt1 10.77.2.30] --+-- WAN bridge
#                       [gateway P  zt0 10.1.10.1 | zt1 10.77.2.1 ] --+   (primary server)
#
# S ("Secondary VPN Server") logs in to P and then serves direct links on
# port 10005; M ("VPN Client") connects to S, not to P.
#   1. S logs in (10.1.0.20) and listens; M's login goes through S to P,
#      which registers it (10.1.0.30) and tells S of it.
#   2. Host m pings host s across the VPN over the direct link: tcpdump on
#      P's WAN port sees none of M's packets, on S's it sees them.
#   3. M stops: its direct link ends, S tells P, and P announces M's logout.
#   ztsvc_vpn_secondary_test.sh <ZTSvc> <zt_vpn_password>
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zs$$
GWS="p s m"
declare -A LANGW LANNET WANIP
LANGW=([p]=10.1.10.1 [s]=10.1.20.1 [m]=10.1.30.1)
LANNET=([p]=10.1.10.0 [s]=10.1.20.0 [m]=10.1.30.0)
WANIP=([p]=10.77.2.1 [s]=10.77.2.20 [m]=10.77.2.30)
. "$HERE/ztsvc_vpn_lab.sh" "$@"
command -v tcpdump >/dev/null || { echo "SKIP: tcpdump is needed"; exit 77; }
trap down EXIT

vpn_lab_net
vpn_lab_keys
USERS="<UsersLists>
  <User Login=\"gwp\" Id=\"10\" Password=\"pp\" VpnUserIp=\"10.1.0.10\"/>
  <User Login=\"gws\" Id=\"20\" Password=\"ps\" VpnUserIp=\"10.1.0.20\" SecondaryVpnServer=\"true\"/>
  <User Login=\"gwm\" Id=\"30\" Password=\"pm\" VpnUserIp=\"10.1.0.30\"/>
 </UsersLists>"
config p "Primary VPN Server" "ServerIp=\"127.0.0.1\" Login=\"gwp\" Password=\"$(stored pp)\">$RSA_KEYS$RSA_PUBLIC" \
    "$USERS" >"$(home p)/ZT.xml"
config s "Secondary VPN Server" "ServerIp=\"10.77.2.1\" Login=\"gws\" Password=\"$(stored ps)\" LanIpRangeToVpnBridge=\"10.1.20.0 - 10.1.20.255\">$RSA_PUBLIC" \
    >"$(home s)/ZT.xml"
config m "VPN Client" "ServerIp=\"10.77.2.20\" Login=\"gwm\" Password=\"$(stored pm)\" LanIpRangeToVpnBridge=\"10.1.30.0 - 10.1.30.255\">$RSA_PUBLIC" \
    >"$(home m)/ZT.xml"
chmod 600 "$LAB_DIR"/*/home/ZT.xml
listens() { ip netns exec "$(ns $1 g)" ss -ltn | grep -q ':10005 '; }
hosts_ping() { ip netns exec "$(ns m c)" ping -c 1 -W 1 10.1.20.2 >/dev/null 2>&1; }

# 1. The secondary server's login, its listener, the member's login through it.
start p
wait_for 100 listens p || die "the primary does not listen"
start s
wait_for 150 logged_in s 20 10.1.0.20 || die "the secondary server did not log in"
wait_for 100 listens s || die "the secondary server does not listen after its login"
start m
wait_for 150 logged_in m 30 10.1.0.30 || die "the member did not log in through the secondary server"
grep -q "CPrimaryVpn: user gwm is logged in" "$(log p)" || die "the primary did not check the member's login"
grep -q "Secondary VPN Server: Accept from: 10.77.2.30" "$(log s)" || die "no direct link from the member"
wait_for 100 grep -q "notificaion: Id=30, Ip=10.1.0.30" "$(log s)" || die "S did not hear of the member"
wait_for 100 grep -q "notificaion: Id=20, Ip=10.1.0.20" "$(log m)" || die "the member did not hear of S"

# 2. Across the VPN over the direct link, past the primary server.
wait_for 100 hosts_ping || die "host m does not reach host s across the VPN"
ip netns exec "$WAN" tcpdump -i wp -n -w "$LAB_DIR/p.pcap" host 10.77.2.30 >/dev/null 2>&1 &
DUMP_P=$!
ip netns exec "$WAN" tcpdump -i ws -n -w "$LAB_DIR/s.pcap" host 10.77.2.30 >/dev/null 2>&1 &
DUMP_S=$!
LAB_PIDS+=($DUMP_P $DUMP_S)
sleep 1
ip netns exec "$(ns m c)" ping -c 10 -i 0.2 -W 1 10.1.20.2 >"$LAB_DIR/ping.txt" 2>&1 || die "pings lost: $(tail -n 3 "$LAB_DIR/ping.txt")"
sleep 0.5
kill -INT $DUMP_P $DUMP_S
wait $DUMP_P $DUMP_S 2>/dev/null
AT_P=$(tcpdump -r "$LAB_DIR/p.pcap" -n 2>/dev/null | wc -l)
AT_S=$(tcpdump -r "$LAB_DIR/s.pcap" -n 2>/dev/null | grep -c '10.77.2.20.10005')
echo "packets of the member: $AT_P on the primary's port, $AT_S to or from the secondary server's 10005"
[ "$AT_S" -ge 20 ] || die "the pings did not travel to the secondary server ($AT_S packets)"
[ "$AT_P" = 0 ] || die "the member's packets reached the primary's port ($AT_P)"

# 3. The member goes: S reports the end of its direct link, and P logs it out.
stop m
wait_for 100 grep -q "notificaion: Id=30, Ip=0.0.0.0" "$(log s)" || die "P did not log the member out"

stop s
stop p
echo "PASS: a member logs in through a secondary server, reaches its LAN over the direct link past the primary server, and its departure reaches the primary"
