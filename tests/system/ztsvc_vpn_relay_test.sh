#!/usr/bin/env bash
# Relayed logins to the service's primary VPN server only from its secondary
# servers, in the members' lab of ztsvc_vpn_lab.sh (P primary, A and B
# members): a plain member (user gwx, the guesser of tests/support, from
# B's gateway) logs in to P and wraps logins for A's user itself, with
# inner challenges of its choice, one with A's right password and two
# wrong ones.
#   1. No guess is answered, the right one no more than the wrong ones, and
#      P ends the guesser's link; P logs the refusals.
#   2. A stays logged in: B hears of no logout of A, and host a still
#      reaches host b across the VPN.
#   ztsvc_vpn_relay_test.sh <ZTSvc> <zt_vpn_password> <zt_vpn_relay_guesser>
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
GUESSER=$3
LAB_TAG=zr$$
. "$HERE/ztsvc_vpn_lab.sh" "$1" "$2"
vpn_lab_members_layout
trap down EXIT
USERS=${USERS/<\/UsersLists>/ <User Login=\"gwx\" Id=\"13\" Password=\"px\" VpnUserIp=\"10.1.0.13\"\/>
 <\/UsersLists>}
grep -q 'Login="gwx"' <<<"$USERS" || die "the guesser's user is not in the users"

vpn_lab_net
vpn_lab_keys
config p "Primary VPN Server" "ServerIp=\"127.0.0.1\" Login=\"gwp\" Password=\"$(stored pp)\">$RSA_KEYS$RSA_PUBLIC" \
    "$USERS" >"$(home p)/ZT.xml"
config a "VPN Client" "ServerIp=\"10.77.2.1\" Login=\"gwa\" Password=\"$(stored pa)\" LanIpRangeToVpnBridge=\"10.1.11.0 - 10.1.11.255\">$RSA_PUBLIC" \
    >"$(home a)/ZT.xml"
config b "VPN Client" "ServerIp=\"10.77.2.1\" Login=\"gwb\" Password=\"$(stored pb)\" LanIpRangeToVpnBridge=\"10.1.12.0 - 10.1.12.255\">$RSA_PUBLIC" \
    >"$(home b)/ZT.xml"
chmod 600 "$LAB_DIR"/*/home/ZT.xml
vpn_lab_members_start
wait_for 100 grep -q "notificaion: Id=11, Ip=10.1.0.11" "$(log b)" || die "B did not hear of A"
wait_for 100 hosts_ping || die "host a does not reach host b across the VPN"
gone=$(grep -c "notificaion: Id=11, Ip=0.0.0.0" "$(log b)")

# 1. The guesses, from B's gateway.
out=$(ip netns exec "$(ns b g)" timeout 60 "$GUESSER" 10.77.2.1 10005 gwx px gwa pa wrong1 wrong2) ||
    die "the guesser: $out"
echo "$out"
grep -q "^logged in as 13$" <<<"$out" || die "the guesser did not log in: $out"
grep -q "^answers 0$" <<<"$out" || die "relayed guesses were answered: $out"
grep -q "^closed yes$" <<<"$out" || die "the guesser's link stayed: $out"
[ "$(grep -c "not a secondary server of the link, refused" "$(log p)")" = 3 ] ||
    die "P did not refuse the three relays: $(grep -c 'refused' "$(log p)")"

# 2. The user guessed at stays logged in.
hosts_ping || die "host a no longer reaches host b"
[ "$(grep -c "notificaion: Id=11, Ip=0.0.0.0" "$(log b)")" = "$gone" ] || die "B heard of A's logout"
for x in $GWS; do
    if [ -n "${PID[$x]:-}" ]; then stop "$x"; fi
done
echo "PASS: a plain member's relayed guesses are refused alike, its link ends, and the user it guessed stays"
