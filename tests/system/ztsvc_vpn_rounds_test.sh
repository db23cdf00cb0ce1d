#!/usr/bin/env bash
# The primary server's timers on a lab's schedule, with a primary P and two
# members A and B (both direct, their data over UDP) on one WAN, as in
# ztsvc_vpn_members_test.sh:
#   VpnKeyRotationSeconds="1,1,1,1,1"  a key round checked every second,
#                                  due a second after the last, each step of
#                                  the round a second (1800, 10790, 60, 120
#                                  and 300 s)
#   VpnKeepAliveSeconds="1,4"      a keep-alive every second, a link silent
#                                  for 4 s ends (120 and 300 s)
#   1. Key rounds complete (P switches every link to the new keys, A and B
#      take them) while iperf3 runs from host a to host b, and iperf3 moves
#      data in every second of its run.
#   2. Meanwhile the VPN's datagrams on P's WAN port, read with tcpdump, are
#      each at most 1872 bytes (the largest record a datagram carries).
#   3. A broadcast from host a (UDP to 255.255.255.255, port 9999) reaches
#      host b once: A repeats it on its VPN adapter, P passes it on to each
#      other member once, and B repeats it on its LAN (rules with
#      BroadcastRetranslateTo; VpnBroadcastDupOption="VPN" hands a broadcast
#      from the VPN up to the gateway rather than down its VPN adapter).
#   4. A is killed with kill -9: its TAP outlives it, so no FIN reaches P,
#      and P's idle timer ends the silent link; B hears of the logout
#      without A ever logging in again.
#   ztsvc_vpn_rounds_test.sh <ZTSvc> <zt_vpn_password>
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zr$$
. "$HERE/ztsvc_vpn_lab.sh" "$@"
vpn_lab_members_layout
for tool in iperf3 tcpdump; do
    command -v $tool >/dev/null || { echo "SKIP: $tool is needed"; exit 77; }
done
trap down EXIT

vpn_lab_net
vpn_lab_keys
TIMES='VpnKeyRotationSeconds="1,1,1,1,1" VpnKeepAliveSeconds="1,4"'
config p "Primary VPN Server" "ServerIp=\"127.0.0.1\" Login=\"gwp\" Password=\"$(stored pp)\">$RSA_KEYS$RSA_PUBLIC" \
    "$USERS" "$TIMES" >"$(home p)/ZT.xml"
for x in a b; do
    config $x "VPN Client" "ServerIp=\"10.77.2.1\" Login=\"gw$x\" Password=\"$(stored p$x)\" LanIpRangeToVpnBridge=\"${LANNET[$x]} - ${LANNET[$x]%.0}.255\">$RSA_PUBLIC" \
        "" "$TIMES" >"$(home $x)/ZT.xml"
done
# broadcasts to port 9999: from a LAN into the VPN, and from the VPN to the LAN
for x in $GWS; do
    sed -i -e 's|^ </NetworkProtocols>$|  <Protocol Name="lab broadcast" Type="UDP" SourcePorts="0-65535" DestinationPorts="9999" Broadcast="true"/>\n&|' \
        -e 's|^ </Rules>$|  <Rule Name="VPN broadcasts" SourceAdapter="VPN" SourceIp="any" DestinationAdapter="VPN" DestinationIp="any" Users="None" Action="Allow" VpnBroadcastDupOption="VPN" BroadcastRetranslateTo="LAN"><Protocol Name="lab broadcast"/></Rule>\n  <Rule Name="LAN broadcasts" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="LAN" DestinationIp="any" Users="None" Action="Allow" BroadcastRetranslateTo="VPN"><Protocol Name="lab broadcast"/></Rule>\n&|' \
        "$(home $x)/ZT.xml"
done
chmod 600 "$LAB_DIR"/*/home/ZT.xml

# the rounds ended: P's switch of A's link to a generation alone, a member's take of it
rounds_p() { grep -cE "CPrimaryVpn::SendSetCurKeyNo\(([0-9]+), \1\) for id=11$" "$(log p)"; }
rounds() { grep -cE "eVpnChangeKeys: setting CurrentKeyNo = ([0-9]+) and SupportedKeyNo = \1$" "$(log $1)"; }
# tcpdump x on interface i in namespace n, to file f: started once it listens
capture() {
    local n=$1 i=$2 f=$3
    shift 3
    ip netns exec "$n" tcpdump -n -U -i "$i" -w "$f" "$@" 2>"$f.err" &
    CAP=$!
    LAB_PIDS+=($CAP)
    wait_for 50 grep -q "listening on" "$f.err" || die "tcpdump on $i: $(cat "$f.err")"
}
uncapture() { kill -INT "$CAP" && wait "$CAP" 2>/dev/null; }

vpn_lab_members_start
wait_for 100 grep -q "notificaion: Id=12, Ip=10.1.0.12, Name=gwb" "$(log a)" || die "A did not hear of B"
wait_for 100 hosts_ping || die "host a does not reach host b across the VPN"

# 1 and 2. Key rounds during iperf3, the datagrams on P's WAN port captured.
capture "$WAN" wp "$LAB_DIR/wan.pcap" udp port 10005
ip netns exec "$(ns b c)" iperf3 -s -1 -B 10.1.12.2 >"$LAB_DIR/iperf-server.log" 2>&1 &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $(ns b c) ss -ltn | grep -q ':5201 '" || die "no iperf3 server"
p0=$(rounds_p) a0=$(rounds a) b0=$(rounds b)
ip netns exec "$(ns a c)" timeout 30 iperf3 -c 10.1.12.2 -t 6 -J >"$LAB_DIR/iperf.json" 2>&1 ||
    die "iperf3 across the VPN failed during the key rounds: $(tail -n 5 "$LAB_DIR/iperf.json")"
p1=$(rounds_p) a1=$(rounds a) b1=$(rounds b)
uncapture
echo "key rounds ended during iperf3: P $((p1 - p0)), A $((a1 - a0)), B $((b1 - b0))"
[ "$p1" -gt "$p0" ] || die "no key round ended on P during iperf3"
[ "$a1" -gt "$a0" ] && [ "$b1" -gt "$b0" ] || die "the members did not take the new keys during iperf3"
python3 - "$LAB_DIR/iperf.json" <<'PY' || die "iperf3 stalled across the key rounds"
import json, sys
d = json.load(open(sys.argv[1]))
moved = [int(i["sum"]["bytes"]) for i in d["intervals"]]
print("iperf3 bytes per second:", moved)
if not moved or min(moved) <= 0 or d["end"]["sum_received"]["bytes"] <= 0:
    sys.exit("a second without data")
PY
tcpdump -n -r "$LAB_DIR/wan.pcap" 2>/dev/null | sed -n 's/.*UDP, length \([0-9]*\).*/\1/p' >"$LAB_DIR/sizes"
count=$(wc -l <"$LAB_DIR/sizes")
largest=$(sort -n "$LAB_DIR/sizes" | tail -n 1)
echo "VPN datagrams on P's WAN port: $count, the largest $largest bytes"
[ "$count" -gt 100 ] || die "only $count VPN datagrams during iperf3: the data did not go over UDP"
[ "$largest" -le 1872 ] || die "a VPN datagram of $largest bytes"

# 3. One broadcast from host a, counted by a listener on host b.
ip netns exec "$(ns b c)" timeout 10 python3 - "$LAB_DIR/bcast.count" <<'PY' &
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.bind(("", 9999))
open(sys.argv[1] + ".ready", "w").close()
s.settimeout(0.2)
n, end = 0, time.time() + 3
while time.time() < end:
    try:
        if s.recv(2048) == b"zeltrane lab broadcast":
            n += 1
    except socket.timeout:
        pass
open(sys.argv[1], "w").write(str(n))
PY
LISTENER=$!
wait_for 50 test -e "$LAB_DIR/bcast.count.ready" || die "no broadcast listener on host b"
ip netns exec "$(ns a c)" python3 - <<'PY' || die "host a could not send its broadcast"
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, b"c0")
s.sendto(b"zeltrane lab broadcast", ("255.255.255.255", 9999))
PY
wait "$LISTENER"
seen=$(cat "$LAB_DIR/bcast.count" 2>/dev/null)
echo "host a's broadcast arrived at host b $seen times"
[ "$seen" = 1 ] || die "host a's broadcast arrived at host b $seen times"

# 4. A vanishes. Its TAP outlives it, so no FIN reaches P: P's idle timer
#    (4 s here) ends the silent link, P logs A out, and B hears of it.
c0=$(grep -c "notificaion: Id=11, Ip=0.0.0.0" "$(log b)")
kill -9 "${PID[a]}"
wait "${PID[a]}" 2>/dev/null
PID[a]=
gone=$(date +%s)
wait_for 150 grep -q "10.77.2.11.*: nothing received for 4 s, the link ends" "$(log p)" ||
    die "P did not end A's silent link within 15 s"
wait_for 50 sh -c "[ \$(grep -c 'notificaion: Id=11, Ip=0.0.0.0' '$(log b)') -gt $c0 ]" ||
    die "B did not hear of A's logout"
grep -q "notificaion: Id=11, Ip=0.0.0.0" "$(log p)" || die "P's own member did not hear of A's logout"
echo "A's logout reached B $(($(date +%s) - gone)) s after A vanished"
for x in p b; do stop "$x"; done
echo "PASS: key rounds complete under iperf3, VPN datagrams stay within 1872 bytes, a LAN broadcast reaches the other member's LAN once, and a vanished member is logged out by the idle timer"
