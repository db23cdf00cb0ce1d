#!/usr/bin/env bash
# A download through the congestion-control relay server, end to end: the
# firewall service as users run it (the lab of ztsvc_lab.sh) keeps a control
# link to the relay FlowPacing, which runs on the server's host beyond a link
# shaped by netem (40 ms delay, 1% loss, the server's way out; a kernel
# without netem loses 1% by nftables, relay_lab.sh). The client's
# connection to the server's web page is intercepted, and its server side
# goes through the relay's connect-side server of "reno" (the relay is a
# proxying one, so it connects to the server itself; the rule's accept side
# names no ready link, so the client's side stays with the gateway).
#   1. The relay answers the service's link: its servers of the requested
#      algorithms listen, the control port only on the address it was given.
#   2. The download arrives byte-exact (sha256) through the relay.
#   3. ss shows the chosen algorithm on both legs of the relay: its
#      connection to the server and the one from the service that carries the
#      download back (the test needs a kernel whose default is not reno).
#   relay_lab_test.sh <ZTSvc> <FlowPacing>
set -u
ZTSVC=$1
RELAY=$2
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zr$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
. "$HERE/relay_lab.sh"
relay_lab_skip_unless_ready
trap 'kill $RELAY_PID 2>/dev/null; ztsvc_lab_down' EXIT
RELAY_PID=
CONTROL_PORT=10017
MB=16

CONFIG=$LAB_DIR/relay.xml
mkdir -p "$LAB_DIR"
{
    lab_config_head
    cat <<'XML'
 <NetworkProtocols>
  <Protocol Name="anytcp" Type="TCP" SourcePorts="0-65535" DestinationPorts="0-65535"/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="The gateway to the relay" SourceAdapter="WAN" SourceIp="gateway" DestinationAdapter="WAN"
        DestinationIp="any" Users="None" Action="Allow"><Protocol Name="anytcp"/></Rule>
  <Rule Name="LAN to the Internet" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any"
        Users="None" NAT="true" Action="Allow" PrimaryCCAlgoritm="none&#0;nolink"
        SecondaryCCAlgoritm="reno&#0;labrelay"><Protocol Name="anytcp"/></Rule>
 </Rules>
 <CCTcpServers>
  <CCTcpServer Name="labrelay" Enabled="true" ServerBridgedIpPort="10.77.2.2:10017" ServerHostOnlyIp="10.77.2.2"
               HostOnlyServersPortRange="3000-3099"/>
 </CCTcpServers>
 <Settings/>
</Config>
XML
} >"$CONFIG"

# The relay's host: the server's namespace, its way out shaped.
lab_net "${LAB_OFFLOADS:-partial}"
ip -n "$NS_S" route del default
relay_shape_link "$NS_S" s0 || ztsvc_fail "the server's link cannot be shaped"
mkdir -p "$LAB_DIR/www"
relay_lab_start proxy
ip netns exec "$NS_S" ss -Hltn "sport = :$CONTROL_PORT" | grep -q "10.77.2.2:$CONTROL_PORT" ||
    ztsvc_fail "the control port does not listen on 10.77.2.2 alone: $(ip netns exec "$NS_S" ss -Hltn)"

# The service on the lab, with the web server and its file.
mkdir -p "$ZELTRANE_HOME" "$ZELTRANE_RUN" "$LAB_DIR/root"
cp "$LAB_DIR/Bindings.txt" "$ZELTRANE_HOME/Bindings.txt"
cp "$CONFIG" "$ZELTRANE_HOME/ZT.xml"
chmod 600 "$ZELTRANE_HOME/ZT.xml"
for t in all default; do ip netns exec "$NS_G" sysctl -qw net.ipv4.conf.$t.rp_filter=0 2>/dev/null; done
ZTSVC_ARGS=(/loglevel:details)
ztsvc_start
head -c $((MB * 1024 * 1024)) /dev/urandom >"$LAB_DIR/www/big.bin"
ip netns exec "$NS_S" python3 -m http.server 80 --bind 10.77.2.2 --directory "$LAB_DIR/www" >/dev/null 2>&1 &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -Hltn 'sport = :80' | grep -q ." || ztsvc_fail "no web server"

# 1. The link: the relay's servers of both algorithms listen.
relay_ports() { ip netns exec "$NS_S" ss -Hltn | awk '{ n = split($4, a, ":"); p = a[n] } p >= 3000 && p <= 3099' | wc -l; }
wait_for 300 sh -c "[ \$(ip netns exec $NS_S ss -Hltn | awk '{ n = split(\$4, a, \":\"); p = a[n] } p >= 3000 && p <= 3099' | wc -l) -ge 4 ]" ||
    ztsvc_fail "the relay opened no servers for the service: $(tail -n 20 "$LAB_DIR/relay.log")"
echo "ok: the service's link is served: $(relay_ports) algorithm servers listen"
sleep 1 # the link is ready once the service has read the answer

# 2. and 3. The download, and the relay's sockets while it runs: a sampler
# reads the algorithm of the relay's connection to the server as soon as it
# exists (the gateway reads ahead of the client, so it may not live long).
# Both legs: the relay's connection to the server, and the connection the
# service made to the relay's connect-side server, which carries the
# download back.
SAMPLES=$LAB_DIR/ss.txt
BACK=$LAB_DIR/ss_back.txt
: >"$SAMPLES"
: >"$BACK"
(
    for _ in $(seq 300); do
        ip netns exec "$NS_S" ss -Htin state established "( dport = :80 )" >>"$SAMPLES"
        ip netns exec "$NS_S" ss -Htin state established "( sport >= :3000 and sport <= :3099 )" >>"$BACK"
        grep -q -w 'reno\|cubic\|bbr' "$SAMPLES" && grep -q -w 'reno\|cubic\|bbr' "$BACK" && exit 0
        sleep 0.02
    done
) &
SAMPLER=$!
LAB_PIDS+=($SAMPLER)
ztsvc_start_download 4M
wait "$SAMPLER"
cc=$(grep -o -w 'reno\|cubic\|bbr' "$SAMPLES" | head -n 1)
grep -q "cr: connecting to 10.77.2.2:80" "$LAB_DIR/relay.log" ||
    ztsvc_fail "the download did not go through the relay: $(tail -n 20 "$LAB_DIR/relay.log")
$(grep -i "cc \|relay\|flowpac\|10.77.1.2:" "$SVC_LOG" | tail -n 30)"
[ "$cc" = reno ] || ztsvc_fail "the relay's connection to the server uses \"$cc\", not reno: $(cat "$SAMPLES")
$(tail -n 30 "$LAB_DIR/relay.log")"
echo "ok: ss shows reno on the relay's connection to the server (the host's default: $(cat /proc/sys/net/ipv4/tcp_congestion_control))"
back=$(grep -o -w 'reno\|cubic\|bbr' "$BACK" | sort -u | tr '\n' ' ')
[ "$back" = "reno " ] || ztsvc_fail "the leg back to the service uses \"$back\", not reno alone: $(cat "$BACK")"
echo "ok: ss shows reno on the relay's connection that carries the download back to the service"
wait "$CURL_PID" || ztsvc_fail "the download failed: $(cat "$LAB_DIR/curl.log")"
want=$(sha256sum <"$LAB_DIR/www/big.bin" | cut -d' ' -f1)
have=$(sha256sum <"$LAB_DIR/got.bin" | cut -d' ' -f1)
[ "$want" = "$have" ] || ztsvc_fail "the download differs: $(got) bytes, sha256 $have, not $want"
echo "ok: $MB MiB through the relay over $RELAY_SHAPE, sha256 $have"

ztsvc_stop
echo "PASS"
