#!/usr/bin/env bash
# PPTP through the firewall service as users run it ("ZTSvc /noservice" in
# the lab of ztsvc_lab.sh): port 1723 goes to the "PPTP" filter with address
# translation, and the server has no route back to the LAN.
#   1. A scripted call (pptp_peer.py: the control exchange and enhanced GRE
#      on raw sockets, no PPP): the client's call id reaches the server as
#      the gateway's own id, the client's GRE reaches the server with the
#      server's id, and every GRE packet the server sends back to the
#      gateway's outer address reaches the client with the client's own id.
#   2. When the kernel has PPP (/dev/ppp) and Debian's pptpd and pptp-linux
#      are installed: a real tunnel, pptp on the client to pptpd on the
#      server, carries a ping between the tunnel's two ends.
#   ztsvc_pptp_test.sh <ZTSvc>
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zp$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
trap ztsvc_lab_down EXIT
PEER=$HERE/pptp_peer.py
COUNT=20

CONFIG=$LAB_DIR/pptp.xml
mkdir -p "$LAB_DIR"
{
    lab_config_head
    cat <<'XML'
 <NetworkProtocols>
  <Protocol Name="PPTP" Type="TCP" SourcePorts="0-65535" DestinationPorts="1723" Filter="PPTP"/>
  <Protocol Name="ping" Type="ICMP" SourcePorts="8" DestinationPorts="0" Bidirectional="true"/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="LAN to the Internet" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any"
        Users="None" NAT="true" Action="Allow"><Protocol Name="PPTP"/><Protocol Name="ping"/></Rule>
 </Rules>
 <Settings KernelModeTcpOptimization="true"/>
 <FiltersData>
  <Filter Name="PPTP"/>
 </FiltersData>
</Config>
XML
} >"$CONFIG"
ztsvc_lab_up "$CONFIG"

# 1. The scripted call.
ip netns exec "$NS_S" python3 "$PEER" server 10.77.2.2 $COUNT >"$LAB_DIR/pptp-server.log" 2>&1 &
LAB_PIDS+=($!)
wait_for 50 grep -q "server: listening" "$LAB_DIR/pptp-server.log" || ztsvc_fail "the PPTP server did not start"
out=$(ip netns exec "$NS_C" timeout 60 python3 "$PEER" client 10.77.2.2 $COUNT 2>&1)
rc=$?
echo "$out"
sed 's/^/  /' "$LAB_DIR/pptp-server.log"
grep -q "server: call from 10.77.2.1" "$LAB_DIR/pptp-server.log" ||
    ztsvc_fail "the call did not come to the server from the gateway's outer address"
grep -q "its call id 0x1234" "$LAB_DIR/pptp-server.log" &&
    ztsvc_fail "the client's call id reached the server untranslated"
grep -q "server: answered $COUNT" "$LAB_DIR/pptp-server.log" ||
    ztsvc_fail "not every GRE packet of the client reached the server with the server's call id"
[ "$rc" = 0 ] || ztsvc_fail "the server's GRE did not come back to the client: $out"
echo "scripted call: $COUNT GRE packets each way"

# 2. A real tunnel, where the kernel and the packages allow it.
if [ ! -c /dev/ppp ] && ! grep -qw ppp /proc/devices; then
    echo "the real tunnel skipped: this kernel has no PPP (no /dev/ppp)"
elif ! command -v pptpd >/dev/null || ! command -v pptp >/dev/null; then
    echo "the real tunnel skipped: pptpd and pptp-linux are not installed"
else
    [ -c /dev/ppp ] || mknod /dev/ppp c 108 0
    PD=$LAB_DIR/pptpd
    mkdir -p "$PD"
    printf 'localip 192.168.99.1\nremoteip 192.168.99.2\noption %s/options\n' "$PD" >"$PD/pptpd.conf"
    printf 'name pptpd\nrefuse-pap\nrefuse-chap\nrefuse-mschap\nnoauth\nnodefaultroute\nnoipx\nnobsdcomp\nnodeflate\n' \
        >"$PD/options"
    ip netns exec "$NS_S" pptpd -f -c "$PD/pptpd.conf" -o "$PD/options" >"$PD/pptpd.log" 2>&1 &
    LAB_PIDS+=($!)
    wait_for 50 sh -c "ip netns exec $NS_S ss -Hltn 'sport = :1723' | grep -q ." ||
        ztsvc_fail "pptpd did not start"
    ip netns exec "$NS_C" pptp 10.77.2.2 nodetach noauth nodefaultroute noccp novj nobsdcomp nodeflate \
        refuse-pap refuse-chap refuse-mschap refuse-mschap-v2 name lab >"$PD/pptp.log" 2>&1 &
    LAB_PIDS+=($!)
    wait_for 100 sh -c "ip -n $NS_C addr show | grep -q 192.168.99.2" ||
        ztsvc_fail "the tunnel did not come up: $(tail -n 5 "$PD/pptp.log")"
    ip netns exec "$NS_C" ping -c 3 -W 2 192.168.99.1 >/dev/null || ztsvc_fail "no ping through the tunnel"
    echo "real tunnel: ping through pptp to pptpd"
fi
echo "PASS"
