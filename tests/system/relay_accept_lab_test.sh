#!/usr/bin/env bash
# A download through the accept side of the congestion-control relay server,
# end to end: the firewall service as users run it (the lab of ztsvc_lab.sh)
# keeps a control link to the relay FlowPacing on the server's host, beyond
# a link shaped by netem (40 ms delay, 1% loss, the server's way out; a
# kernel without netem loses 1% by nftables, relay_lab.sh). The rule's
# accept side names the relay's "reno": the engine steers the client's
# connection to the relay's accept-side server, with a key of the service's
# address and port pool as its source (the relay's host reaches those keys
# through the gateway); the relay connects back to the service's port 10007,
# names the key in its header, and the service hands that socket to the
# connection's filter pair, whose server side fetches the page.
#   1. Two downloads at once: for each the relay connects back to the
#      gateway's port 10007 ("ar: connecting to"), and the service takes the
#      socket over.
#   2. ss shows reno on the relay's accepted sockets, which carry the page
#      to the client, and on its connections back (the test needs a kernel
#      whose default is not reno).
#   3. Both downloads arrive byte-exact (sha256), and the relay's pairs
#      close with them.
#   4. The service stops at once, closing its relay link.
#   relay_accept_lab_test.sh <ZTSvc> <FlowPacing>
set -u
ZTSVC=$1
RELAY=$2
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=za$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
. "$HERE/relay_lab.sh"
relay_lab_skip_unless_ready
trap 'kill $RELAY_PID 2>/dev/null; ztsvc_lab_down' EXIT
RELAY_PID=
CONTROL_PORT=10017
MB=8

CONFIG=$LAB_DIR/relay.xml
mkdir -p "$LAB_DIR"
{
    lab_config_head
    cat <<'XML'
 <NetworkProtocols>
  <Protocol Name="anytcp" Type="TCP" SourcePorts="0-65535" DestinationPorts="0-65535"/>
  <Protocol Name="ccback" Type="TCP" SourcePorts="0-65535" DestinationPorts="10007"/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="The gateway to the relay" SourceAdapter="WAN" SourceIp="gateway" DestinationAdapter="WAN"
        DestinationIp="any" Users="None" Action="Allow"><Protocol Name="anytcp"/></Rule>
  <Rule Name="The relay back to the gateway" SourceAdapter="WAN" SourceIp="any" DestinationAdapter="WAN"
        DestinationIp="gateway" Users="None" Action="Allow"><Protocol Name="ccback"/></Rule>
  <Rule Name="LAN to the Internet" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any"
        Users="None" NAT="true" Action="Allow" PrimaryCCAlgoritm="reno&#0;labrelay"
        SecondaryCCAlgoritm=""><Protocol Name="anytcp"/></Rule>
 </Rules>
 <CCTcpServers>
  <CCTcpServer Name="labrelay" Enabled="true" ServerBridgedIpPort="10.77.2.2:10017" ServerHostOnlyIp="10.77.2.2"
               HostOnlyServersPortRange="3000-3099"/>
 </CCTcpServers>
 <Settings/>
</Config>
XML
} >"$CONFIG"

# The relay's host: the server's namespace, its way out shaped; the pool's
# keys (1.0.0.0/16) are reached through the gateway, nothing else is.
lab_net "${LAB_OFFLOADS:-partial}"
ip -n "$NS_S" route del default
ip -n "$NS_S" route add 1.0.0.0/16 via 10.77.2.1
relay_shape_link "$NS_S" s0 || ztsvc_fail "the server's link cannot be shaped"
mkdir -p "$LAB_DIR/www"
relay_lab_start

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

# The link: the relay's servers of both algorithms listen, and the service
# listens for the relay's connections back.
wait_for 300 sh -c "[ \$(ip netns exec $NS_S ss -Hltn | awk '{ n = split(\$4, a, \":\"); p = a[n] } p >= 3000 && p <= 3099' | wc -l) -ge 4 ]" ||
    ztsvc_fail "the relay opened no servers for the service: $(tail -n 20 "$LAB_DIR/relay.log")"
ip netns exec "$NS_G" ss -Hltn "sport = :10007" | grep -q . ||
    ztsvc_fail "the service does not listen on port 10007: $(ip netns exec "$NS_G" ss -Hltn)"
grep -q "CControlFirstReadAcceptServer: not built\|Error creating CControlFirstReadAcceptServer" "$SVC_LOG" &&
    ztsvc_fail "the service's log says its relay accept server is missing, but it listens"
sleep 1 # the link is ready once the service has read the answer

# Two downloads at once, and the relay's sockets while they run: a sampler
# reads the algorithm of the relay's accepted sockets (towards the pool's
# keys) and of its connections back to the service's port 10007.
SAMPLES=$LAB_DIR/ss.txt
: >"$SAMPLES"
# Each sample is a line of addresses followed by a line of TCP details.
algorithms() { awk -v want="$1" 'NR % 2 == 1 { hit = $0 ~ want; next } hit { for (i = 1; i <= NF; i++) if ($i ~ /^(reno|cubic|bbr)$/) print $i }' "$SAMPLES" | sort -u | tr '\n' ' '; }
(
    for _ in $(seq 300); do
        ip netns exec "$NS_S" ss -Htin state established "( dst 1.0.0.0/16 or dport = :10007 )" >>"$SAMPLES"
        [ -n "$(algorithms ' 1[.]0[.]')" ] && [ -n "$(algorithms ':10007( |$)')" ] && exit 0
        sleep 0.02
    done
) &
SAMPLER=$!
LAB_PIDS+=($SAMPLER)
ip netns exec "$NS_C" curl -sS --limit-rate 2M -o "$LAB_DIR/got2.bin" http://10.77.2.2/big.bin \
    2>"$LAB_DIR/curl2.log" &
CURL2_PID=$!
LAB_PIDS+=($CURL2_PID)
ztsvc_start_download 2M
wait "$SAMPLER"
# The sampler ends at the first connection back; the second may come a
# while later, when the loss took a segment of its way (a SYN resent after 1 s).
wait_for 100 sh -c "[ \$(grep -c 'ar: connecting to 10.77.2.1:10007' '$LAB_DIR/relay.log') -ge 2 ]" ||
    ztsvc_fail "the relay made no accept-side connections back to the service: $(tail -n 20 "$LAB_DIR/relay.log")
$(grep -i "cc \|relay\|flowpac\|10.77.1.2:" "$SVC_LOG" | tail -n 30)"
echo "ok: the relay accepted both of the client's connections and connected back to the service's port 10007"
accepted=$(algorithms ' 1[.]0[.]')
back=$(algorithms ':10007( |$)')
[ "$accepted" = "reno " ] || ztsvc_fail "the relay's accepted sockets use \"$accepted\", not reno: $(cat "$SAMPLES")"
[ "$back" = "reno " ] || ztsvc_fail "the relay's connections to the service use \"$back\", not reno: $(cat "$SAMPLES")"
echo "ok: ss shows reno on the relay's accepted sockets and on its connections back (the host's default: $(cat /proc/sys/net/ipv4/tcp_congestion_control))"
want=$(sha256sum <"$LAB_DIR/www/big.bin" | cut -d' ' -f1)
for n in "" 2; do
    if [ -z "$n" ]; then pid=$CURL_PID; else pid=$CURL2_PID; fi
    wait "$pid" || ztsvc_fail "download $n failed: $(cat "$LAB_DIR/curl$n.log")
$(tail -n 30 "$LAB_DIR/relay.log")"
    have=$(sha256sum <"$LAB_DIR/got$n.bin" | cut -d' ' -f1)
    [ "$want" = "$have" ] ||
        ztsvc_fail "download $n differs: $(stat -c %s "$LAB_DIR/got$n.bin") bytes, sha256 $have, not $want"
done
echo "ok: twice $MB MiB through the relay's accept side over $RELAY_SHAPE, sha256 $want"
grep -q "Error - cc accept is not in the table\|CC accept from .* refused" "$SVC_LOG" &&
    ztsvc_fail "the service refused a relayed connection: $(grep -i "cc accept" "$SVC_LOG" | tail -n 5)"
# Both pairs end with their downloads: the relay holds no socket towards
# the keys, nor any connection back to the service.
wait_for 100 sh -c "[ -z \"\$(ip netns exec $NS_S ss -Htn state established '( dst 1.0.0.0/16 or dport = :10007 )')\" ]" ||
    ztsvc_fail "relayed connections outlive their downloads: $(ip netns exec "$NS_S" ss -Htn)"
echo "ok: the relayed pairs closed with their downloads"

# 4. The service's stop closes its relay link at once: it does not wait
# for the link's keep-alive limit (up to 30 s) to end it.
kill -TERM "$SVC_PID"
wait_for 100 sh -c "[ ! -e /proc/$SVC_PID ] || grep -q '^State:.*Z' /proc/$SVC_PID/status" ||
    ztsvc_fail "the service did not stop within 10 s of SIGTERM (its relay link: $(ip netns exec "$NS_G" ss -Htn "dport = :$CONTROL_PORT"))"
wait "$SVC_PID"
rc=$?
SVC_PID=
[ "$rc" = 0 ] || ztsvc_fail "the service ended with status $rc"
echo "ok: the service stopped at once, its relay link closed"
echo "PASS"
