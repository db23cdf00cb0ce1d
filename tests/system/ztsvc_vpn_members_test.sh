#!/usr/bin/env bash
# The service's own VPN end to end, with three gateways as users run them
# ("ZTSvc /noservice", each hosting its driver with a VPN TAP without a
# wire), on one WAN:
#
#   host a 10.1.11.2 -- [gateway A  zt0 10.1.11.1 | zt1 10.77.2.11] --+
#   host b 10.1.12.2 -- [gateway B  zt0 10.1.12.1 | zt1 10.77.2.12] --+-- WAN bridge
#                       [gateway P  zt0 10.1.10.1 | zt1 10.77.2.1 ] --+   (primary server)
#
# A and B are members ("VPN Client") of P ("Primary VPN Server"), A
# directly, B through Squid on the WAN (10.77.2.100:3128, CONNECT with Basic
# authentication, so B's link is TCP only); each
# bridges its LAN range into the VPN network 10.1.0.0/16. A holds P's key
# set too (read at its start), for its turn as a primary server.
#   1. Both members log in (A 10.1.0.11, B 10.1.0.12) and their VPN TAPs
#      take those addresses; Squid logs B's authenticated tunnel.
#   2. Host a pings host b across the VPN, and iperf3 runs from a to b for
#      a few seconds (TCP).
#   3. Host a asks gateway A's DNS for gwb.vpn (B's VPN address) and the
#      reverse name of that address (gwb.vpn); B is killed, and once A has
#      heard of its logout the name does not exist and the address is
#      unknown.vpn; B starts again and its name answers again.
#   4. Member A is killed with kill -9 and started again: its new login
#      ends its old session at P, B hears of the logout and the new login,
#      and the ping passes again.
#   5. Restarts by configuration, applied through the GUI link: the same
#      settings keep A's link and login; A switches to "Primary VPN Server"
#      (its port 10005 opens, its own client logs in to it, B hears A
#      leave) and back to "VPN Client" (the port closes, A logs in to P
#      again), with no thread, descriptor or TAP left over.
#   6. P stops: Squid refuses B's new tunnels (503), and B's reconnect
#      attempts follow the waits of its setting
#      (VpnReconnectSeconds="1,2,3" for the 15, 60 and 90 s of a real
#      gateway), read from the log's time stamps: 1 s after the first
#      failure, 2 s after the second, 3 s after the third and after every
#      later one; then A, at waits of 20, 40 and 60 ms, makes a hundred
#      attempts more (five minutes of the 3 s waits) with its threads and
#      descriptors as they were; once P is back, A and B log in again by
#      themselves.
#   ztsvc_vpn_members_test.sh <ZTSvc> <zt_vpn_password>
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zm$$
. "$HERE/ztsvc_vpn_lab.sh" "$@"
vpn_lab_members_layout
for tool in iperf3 dig; do command -v $tool >/dev/null || { echo "SKIP: $tool is needed"; exit 77; }; done
command -v squid >/dev/null && [ -x /usr/lib/squid/basic_ncsa_auth ] && command -v htpasswd >/dev/null ||
    { echo "SKIP: squid (with basic_ncsa_auth) and htpasswd are needed"; exit 77; }
trap down EXIT

# --- the network
vpn_lab_net

# --- the configurations
vpn_lab_keys
config p "Primary VPN Server" "ServerIp=\"127.0.0.1\" Login=\"gwp\" Password=\"$(stored pp)\">$RSA_KEYS$RSA_PUBLIC" \
    "$USERS" >"$(home p)/ZT.xml"
config a "VPN Client" "ServerIp=\"10.77.2.1\" Login=\"gwa\" Password=\"$(stored pa)\" LanIpRangeToVpnBridge=\"10.1.11.0 - 10.1.11.255\">$RSA_KEYS$RSA_PUBLIC" \
    >"$(home a)/ZT.xml"
config b "VPN Client" "ServerIp=\"10.77.2.1\" Login=\"gwb\" Password=\"$(stored pb)\" LanIpRangeToVpnBridge=\"10.1.12.0 - 10.1.12.255\">$RSA_PUBLIC" \
    "" "HttpProxyVpnConnect=\"10.77.2.100:3128\" HttpProxyVpnLogin=\"vpnb\" HttpProxyVpnPassword=\"$(stored 'proxy pw')\"" \
    >"$(home b)/ZT.xml"
chmod 600 "$LAB_DIR"/*/home/ZT.xml

# --- B's way out: Squid on the WAN, Basic authentication, CONNECT to port 10005 only
vpn_lab_squid vpnb 'proxy pw'

tasks() { ls "/proc/${PID[$1]}/task" | wc -l; }
fds() { ls "/proc/${PID[$1]}/fd" | wc -l; }
taps() { ip -n "$(ns $1 g)" -o link show | grep -c ': ztv0'; }
logins() { grep -c "VPN Login success. Id=$2 " "$(log $1)"; }


# 1. Logins and the members' addresses.
vpn_lab_members_start
wait_for 100 sh -c "ip -n $(ns a g) -4 -o addr show dev ztv0 | grep -q ' 10.1.0.11/16 '" ||
    die "A's VPN TAP has $(vpn_addr a)"
wait_for 100 sh -c "ip -n $(ns b g) -4 -o addr show dev ztv0 | grep -q ' 10.1.0.12/16 '" ||
    die "B's VPN TAP has $(vpn_addr b)"
wait_for 100 grep -q "notificaion: Id=12, Ip=10.1.0.12, Name=gwb" "$(log a)" || die "A did not hear of B"
grep -q "VPN Client: connected to 10.77.2.1 (10.77.2.100:3128)" "$(log b)" || die "B did not go through Squid"

# 2. Across the VPN: ping, then a few seconds of iperf3.
wait_for 100 hosts_ping || die "host a does not reach host b across the VPN"
ip netns exec "$(ns b c)" iperf3 -s -1 -B 10.1.12.2 >"$LAB_DIR/iperf-server.log" 2>&1 &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $(ns b c) ss -ltn | grep -q ':5201 '" || die "no iperf3 server"
ip netns exec "$(ns a c)" timeout 20 iperf3 -c 10.1.12.2 -t 3 -J >"$LAB_DIR/iperf.json" 2>&1 ||
    die "iperf3 across the VPN failed: $(tail -n 5 "$LAB_DIR/iperf.json")"
RATE=$(python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print(int(d['end']['sum_received']['bits_per_second']/1e3))" \
    "$LAB_DIR/iperf.json")
[ "$RATE" -gt 0 ] || die "iperf3 moved nothing"
echo "iperf3 across the VPN: $RATE kbit/s"

# 3. The members' names at gateway A's DNS: B's name answers its VPN
#    address and the reverse name of that address answers the name, until
#    B is gone; then the name does not exist and its address is unknown.vpn.
digc() { ip netns exec "$(ns a c)" dig +noadflag +noedns +time=2 +tries=2 @10.1.11.1 "$@"; }
out=$(digc gwb.vpn)
echo "$out" | grep -Eq '^gwb\.vpn\.[[:space:]]+60[[:space:]]+IN[[:space:]]+A[[:space:]]+10\.1\.0\.12$' ||
    die "gwb.vpn does not answer B's VPN address: $out"
[ "$(digc +short -x 10.1.0.12)" = gwb.vpn. ] || die "the reverse name of 10.1.0.12: $(digc -x 10.1.0.12)"
[ "$(digc +short GWA.vpn)" = 10.1.0.11 ] || die "A's own name: $(digc GWA.vpn)"
n=$(logins b 12) c12=$(grep -c "notificaion: Id=12, Ip=10.1.0.12" "$(log a)")
kill -9 "${PID[b]}"
wait "${PID[b]}" 2>/dev/null
PID[b]=
# B's TAP outlives it, so no FIN leaves B: Squid drops the dead member's
# tunnel (as its timeouts would, later), and P hears the end of the link.
killed=$(ip netns exec "$WAN" ss -K -tnH dst 10.77.2.12) ||
    die "ss -K could not close Squid's tunnel of the killed B"
[ -n "$killed" ] || die "ss -K found no tunnel of the killed B at Squid"
[ -z "$(ip netns exec "$WAN" ss -tnH state established dst 10.77.2.12)" ] ||
    die "Squid's tunnel of the killed B is still open after ss -K"
wait_for 200 grep -q "notificaion: Id=12, Ip=0.0.0.0" "$(log a)" ||
    die "A heard no logout of B once B's link was closed"
out=$(digc gwb.vpn)
echo "$out" | grep -q "status: NXDOMAIN" || die "gwb.vpn answers after B's logout: $out"
echo "$out" | grep -Eq '^l\.[[:space:]]+60[[:space:]]+IN[[:space:]]+SOA[[:space:]]+ns1\.l\. hostmaster\.l\.' ||
    die "no SOA with the missing name: $out"
[ "$(digc +short -x 10.1.0.12)" = unknown.vpn. ] || die "the reverse name of B's old address: $(digc -x 10.1.0.12)"
echo "DNS: gwb.vpn answered 10.1.0.12 and back, and no longer once B logged out"
start b
wait_for 150 sh -c "[ \$(grep -c 'VPN Login success. Id=12 Ip=10.1.0.12' '$(log b)') -gt $n ]" ||
    die "member B did not log in again after its restart"
wait_for 100 sh -c "[ \$(grep -c 'notificaion: Id=12, Ip=10.1.0.12' '$(log a)') -gt $c12 ]" ||
    die "A did not hear of B's new login"
[ "$(digc +short gwb.vpn)" = 10.1.0.12 ] || die "gwb.vpn after B's new login: $(digc gwb.vpn)"
wait_for 100 hosts_ping || die "host a does not reach host b after B's restart"

c0=$(grep -c "notificaion: Id=11, Ip=0.0.0.0" "$(log b)") c11=$(grep -c "notificaion: Id=11, Ip=10.1.0.11" "$(log b)")
# 4. A member that vanishes, and comes back. Its TAP outlives it, so no FIN
#    reaches the primary: the member's new login from the same address ends
#    the old link, and B hears of the logout before the new login.
kill -9 "${PID[a]}"
wait "${PID[a]}" 2>/dev/null
PID[a]=
hosts_ping && die "host b is still reached with member A gone"
[ "$(grep -c "notificaion: Id=11, Ip=0.0.0.0" "$(log b)")" = "$c0" ] || die "B heard of a logout before A came back"
n=$(logins a 11)
start a
wait_for 150 sh -c "[ \$(grep -c 'VPN Login success. Id=11 Ip=10.1.0.11' '$(log a)') -gt $n ]" ||
    die "member A did not log in again after its restart"
wait_for 100 sh -c "[ \$(grep -c 'notificaion: Id=11, Ip=0.0.0.0' '$(log b)') -gt $c0 ]" ||
    die "B did not hear of A's old session's end"
wait_for 100 sh -c "[ \$(grep -c 'notificaion: Id=11, Ip=10.1.0.11' '$(log b)') -gt $c11 ]" ||
    die "B did not hear of A's new login"
wait_for 100 hosts_ping || die "host a does not reach host b after A's restart"

# 5. Restarts by configuration (through the GUI link, as the GUI applies).
apply() { # gateway, configuration file
    ip netns exec "$(ns $1 g)" timeout 30 python3 - "$HERE/../support" "$(home $1)/GuiLinkSecret.txt" "$2" <<'PY'
import sys, time
sys.path.insert(0, sys.argv[1])
from gui_link_client import GuiLinkClient, read_secret
c = GuiLinkClient(read_secret(sys.argv[2]))
c.handshake()
c.send(101, open(sys.argv[3], "rb").read())
time.sleep(1)
c.close()
PY
}
# the same settings (the password stored anew) keep the link and its login
config a "VPN Client" "ServerIp=\"10.77.2.1\" Login=\"gwa\" Password=\"$(stored pa)\" LanIpRangeToVpnBridge=\"10.1.11.0 - 10.1.11.255\">$RSA_KEYS$RSA_PUBLIC" \
    >"$LAB_DIR/a-client.xml"
before_tasks=$(tasks a) before_fds=$(fds a) n=$(logins a 11)
apply a "$LAB_DIR/a-client.xml" || die "the GUI link did not take A's configuration"
sleep 1
[ "$(logins a 11)" = "$n" ] || die "unchanged settings made member A log in again"
# client to primary: A's client goes (B hears it), A's own primary takes A's own client
config a "Primary VPN Server" "ServerIp=\"127.0.0.1\" Login=\"gwa\" Password=\"$(stored pa)\">$RSA_KEYS$RSA_PUBLIC" \
    "$USERS" >"$LAB_DIR/a-primary.xml"
apply a "$LAB_DIR/a-primary.xml" || die "the GUI link did not take A's primary role"
wait_for 100 sh -c "ip netns exec $(ns a g) ss -ltn | grep -q ':10005 '" || die "A does not listen as a primary"
wait_for 100 sh -c "[ \$(grep -c 'VPN Login success. Id=11 ' '$(log a)') -gt $n ]" || die "A's own client did not log in to A"
wait_for 100 sh -c "[ \$(grep -c 'notificaion: Id=11, Ip=0.0.0.0' '$(log b)') -ge 1 ]" || die "B did not hear A leave"
# and back: the server's port closes, A is a member of P again, nothing is left over
n=$(logins a 11)
apply a "$LAB_DIR/a-client.xml" || die "the GUI link did not take A's client role"
wait_for 150 sh -c "[ \$(grep -c 'VPN Login success. Id=11 ' '$(log a)') -gt $n ]" || die "A did not log in to P again"
ip netns exec "$(ns a g)" ss -ltn | grep -q ':10005 ' && die "A's primary server still listens"
wait_for 100 hosts_ping || die "host a does not reach host b after the role switches"
wait_for 50 sh -c "[ \$(ls /proc/${PID[a]}/task | wc -l) -le $before_tasks ]" ||
    die "threads after the role switches: $(tasks a), before: $before_tasks"
wait_for 50 sh -c "[ \$(ls /proc/${PID[a]}/fd | wc -l) -le $before_fds ]" ||
    die "descriptors after the role switches: $(fds a), before: $before_fds"
[ "$(taps a)" = 1 ] || die "A has $(taps a) VPN TAPs"
echo "role switches: client to primary and back, threads $before_tasks, descriptors $before_fds before and after"

# 6. The primary stops (its links close), and its address answers every
#    new connection with a refusal: B, which reaches P through Squid, gets
#    503 for each new tunnel, and its reconnect waits follow the schedule.
stop p
ip -n "$WAN" link set wp down
ip -n "$WAN" addr add 10.77.2.1/24 dev br0
# A reaches P directly: its host forgets P's MAC, so that its attempts find
# the refusing address at once rather than after the entry has gone stale
ip -n "$(ns a g)" neigh flush to 10.77.2.1
# the outage outlasts the three waits: B keeps trying at the longest
wait_for 400 sh -c "[ \$(grep -c 'Reconnect to vpn server will be at' '$(log b)') -ge 6 ]" ||
    die "B did not go on retrying: $(grep 'Reconnect to vpn' "$(log b)")"
python3 - "$(log b)" <<'PY' || die "the reconnect waits do not follow the schedule"
import re, sys
# each wait is announced when an attempt failed; the next attempt (its
# connection to the proxy) starts when the wait is over
stamp = re.compile(r"^(\d\d):(\d\d):(\d\d)")
def seconds(line):
    t = stamp.match(line)
    if not t:
        sys.exit("no time stamp in: " + line)
    return int(t.group(1)) * 3600 + int(t.group(2)) * 60 + int(t.group(3))
lines = open(sys.argv[1], errors="replace").read().splitlines()
waits, gaps = [], []
for i, line in enumerate(lines):
    m = re.search(r"Reconnect to vpn server will be at (\d+) seconds", line)
    if not m:
        continue
    waits.append(int(m.group(1)))
    for later in lines[i + 1:]:
        if re.search(r"--> 10\.77\.2\.100:3128", later):
            gaps.append(seconds(later) - seconds(line))
            break
print("waits:", waits, "next attempt after:", gaps)
if len(waits) < 6 or waits[:3] != [1, 2, 3] or set(waits[3:]) != {3}:
    sys.exit("waits %s instead of 1, 2, then 3 each time" % waits)
if len(gaps) < 5:
    sys.exit("no attempt followed the waits")
# whole-second stamps: each gap is the wait, give or take one second
for w, g in zip(waits, gaps):
    if not (w - 1 <= g <= w + 1):
        sys.exit("%d s announced, the next attempt came after %d s" % (w, g))
PY
# An outage of five minutes at the lab's longest wait (3 s) is a hundred
# attempts. A, which reaches P directly (each attempt refused at once, where
# Squid takes seconds to refuse B's), waits 20, 40 and 60 ms for them
# (VpnReconnectMilliseconds, applied through the GUI link), so that they
# take seconds; A keeps trying through all of them, with its threads and
# descriptors as they were after the first few.
config a "VPN Client" "ServerIp=\"10.77.2.1\" Login=\"gwa\" Password=\"$(stored pa)\" LanIpRangeToVpnBridge=\"10.1.11.0 - 10.1.11.255\">$RSA_KEYS$RSA_PUBLIC" \
    "" "VpnReconnectMilliseconds=\"20,40,60\"" >"$LAB_DIR/a-short-waits.xml"
apply a "$LAB_DIR/a-short-waits.xml" || die "the GUI link did not take A's short waits"
announced() { grep -c 'Reconnect to vpn server will be at' "$(log a)"; }
wait_for 100 grep -q "Reconnect to vpn server will be at [0-9]* milliseconds" "$(log a)" ||
    die "A does not wait the short waits: $(grep 'Reconnect to vpn' "$(log a)" | tail -3)"
first=$(($(announced) + 5))
wait_for 100 sh -c "[ \$(grep -c 'Reconnect to vpn server will be at' '$(log a)') -ge $first ]" ||
    die "A stopped retrying at the short waits: $(grep 'Reconnect to vpn' "$(log a)" | tail -3)"
tasks_a=$(tasks a) fds_a=$(fds a) from=$(announced)
wait_for 600 sh -c "[ \$(grep -c 'Reconnect to vpn server will be at' '$(log a)') -ge $((from + 100)) ]" ||
    die "A did not go on retrying through the long outage: $(($(announced) - from)) attempts"
wait_for 50 sh -c "[ \$(ls /proc/${PID[a]}/task | wc -l) -le $tasks_a ]" ||
    die "A's threads after a hundred attempts: $(tasks a), before them: $tasks_a"
wait_for 50 sh -c "[ \$(ls /proc/${PID[a]}/fd | wc -l) -le $fds_a ]" ||
    die "A's descriptors after a hundred attempts: $(fds a), before them: $fds_a"
echo "outage: $(($(announced) - from)) attempts of A at the short waits, threads $tasks_a, descriptors $fds_a before and after"
before_a=$(logins a 11)
# P back after the outage: B's next attempt logs it in again
before=$(logins b 12)
ip -n "$WAN" addr del 10.77.2.1/24 dev br0
ip -n "$(ns a g)" neigh flush to 10.77.2.1 # the address is P's again, at P's MAC
ip -n "$WAN" link set wp up
start p
# until P speaks the bridge floods the frames meant for P to every port:
# the other gateways leave those alone, as a network card would
wait_for 200 sh -c "[ \$(grep -c 'VPN Login success. Id=12 ' '$(log b)') -gt $before ]" ||
    die "B did not log in again once P was back: $(grep 'Reconnect to vpn' "$(log b)" | tail -3)"
wait_for 100 sh -c "[ \$(grep -c 'VPN Login success. Id=11 ' '$(log a)') -gt $before_a ]" ||
    die "A did not log in again once P was back: $(grep 'Reconnect to vpn' "$(log a)" | tail -3)"
# B's tunnel was Squid's, authenticated (logged when it closed); with the
# primary gone, Squid answers B's CONNECT with 503, which counts as a failure
grep -q "TCP_TUNNEL/200 .* CONNECT 10.77.2.1:10005 vpnb" "$SQ/access.log" ||
    die "Squid shows no authenticated tunnel of B: $(cat "$SQ/access.log")"
grep -q "Wrong status code (503) in vpn proxy connection" "$(log b)" || die "B's refused tunnels are not logged"
kill -0 "${PID[b]}" || die "member B ended"

for x in $GWS; do
    if [ -n "${PID[$x]:-}" ]; then stop "$x"; fi
done
echo "PASS: two members log in to the primary, their LANs reach each other across the VPN, their names answer at the gateway's DNS, a killed member is noticed and comes back, and the reconnect waits follow the schedule"
