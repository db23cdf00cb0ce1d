#!/usr/bin/env bash
# The VPN adapter of the firewall service as users run it ("ZTSvc
# /noservice" in the lab of ztsvc_lab.sh): a TAP without a lower edge (the
# binding list's "-" entry) named as the VPN adapter of a configured VPN
# role.
#   1. The service brings the TAP up and it carries the gateway's own VPN
#      member address (10.1.255.253/16 of the default VPN network).
#   2. The role's client finds no server at its address: the failure
#      schedules the next attempt after 15 s, and the LAN still reaches
#      the WAN.
#   3. An address put on the TAP by hand is replaced by the VPN address
#      again after the configuration is applied anew (a restart of the
#      service keeps the persistent TAP and renews its address).
#   ztsvc_vpn_test.sh <ZTSvc>
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zv$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
trap ztsvc_lab_down EXIT
VPN_TAP=ztv0

# The lab's bindings and a VPN TAP without a wire.
eval "lab_net_without_vpn() $(declare -f lab_net | tail -n +2)"
lab_net() {
    lab_net_without_vpn "$@"
    printf -- '- %s\n' "$VPN_TAP" >>"$LAB_DIR/Bindings.txt"
}

CONFIG=$LAB_DIR/vpn-config.xml
ztsvc_lab_config | sed "s|<Settings |<VpnRole Type=\"VPN Client\" VpnAdapter=\"$VPN_TAP\" ServerIp=\"10.77.2.2\" Login=\"gw\"/>\n <Settings |" >"$CONFIG"
grep -q "VpnAdapter=\"$VPN_TAP\"" "$CONFIG" || { echo "FAIL: the lab configuration has no VPN role"; exit 1; }
ztsvc_lab_up "$CONFIG"

vpn_addr() { ip -n "$NS_G" -4 -o addr show dev "$VPN_TAP" 2>/dev/null | awk '{ print $4 }' | tr '\n' ' '; }

# 1. The TAP is up with the VPN address.
wait_for 100 sh -c "ip -n $NS_G -4 -o addr show dev $VPN_TAP | grep -q ' 10.1.255.253/16 '" ||
    ztsvc_fail "the VPN TAP $VPN_TAP does not carry 10.1.255.253/16 (it has: $(vpn_addr))"
ip -n "$NS_G" link show "$VPN_TAP" | grep -q "state UNKNOWN\|state UP\|,UP" ||
    ztsvc_fail "the VPN TAP is not up: $(ip -n "$NS_G" link show "$VPN_TAP")"
[ "$(vpn_addr)" = "10.1.255.253/16 " ] || ztsvc_fail "the VPN TAP has other addresses too: $(vpn_addr)"
grep -q "Updating IP address for vpn adaper $VPN_TAP - service is started normally" "$SVC_LOG" ||
    ztsvc_fail "no renewal of the VPN adapter's address in the log"

# 2. The client without a server retries later; traffic still passes.
wait_for 100 grep -q "Reconnect to vpn server will be at 15 seconds" "$SVC_LOG" ||
    ztsvc_fail "the client without a server schedules no retry"
ip netns exec "$NS_C" ping -c 1 -W 2 10.77.2.2 >/dev/null || ztsvc_fail "the LAN does not reach the WAN"

# 3. A stray address is replaced at the next start.
ztsvc_stop
ip -n "$NS_G" addr flush dev "$VPN_TAP"
ip -n "$NS_G" addr add 192.0.2.7/24 dev "$VPN_TAP"
ztsvc_start
wait_for 100 sh -c "[ \"\$(ip -n $NS_G -4 -o addr show dev $VPN_TAP | awk '{ print \$4 }')\" = 10.1.255.253/16 ]" ||
    ztsvc_fail "after a restart the VPN TAP has $(vpn_addr)"
ztsvc_stop
echo "PASS: the VPN TAP without a lower edge carries the VPN address"
