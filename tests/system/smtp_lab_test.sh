#!/usr/bin/env bash
# SMTP through the whole gateway in the three-namespace lab: the engine with
# the TCP path hands port 25 to the "SMTP" filter, with NAT, toward an
# aiosmtpd server beside the gateway that offers STARTTLS.
#   1. A plain message arrives with the filter's Received line first, naming
#      the client and the gateway's outer address toward the server (the
#      server side's own address, known only once it has connected).
#   2. A message of 2 MB after STARTTLS arrives whole: the TLS records pass
#      the filter unread.
#   3. A message ending with a bare "\n.\n" and a second envelope behind it
#      reaches the server as two messages, each with its Received line.
#   smtp_lab_test.sh <zt_engine_host>
set -u
ENGINE=$1
HERE=$(cd "$(dirname "$0")" && pwd)
PEER=$HERE/../../service/tcpfilter/smtp/tests/smtp_peer.py
LAB_TAG=sl$$
. "$HERE/driver_lab.sh"
lab_skip_unless_root
/usr/bin/python3 -c "import aiosmtpd" 2>/dev/null ||
    { echo "SKIP: aiosmtpd is not installed for /usr/bin/python3 (python3-aiosmtpd)"; exit 77; }
command -v openssl >/dev/null || { echo "SKIP: openssl is not installed"; exit 77; }
trap engine_lab_down EXIT
smtp_fail() {
    echo "FAIL: $*"
    [ -f "$LAB_DIR/engine.log" ] && grep -v "arp re" "$LAB_DIR/engine.log" | tail -n 40 | sed 's/^/  engine: /'
    [ -f "$LAB_DIR/smtpd.log" ] && tail -n 20 "$LAB_DIR/smtpd.log" | sed 's/^/  smtpd: /'
    exit 1
}
STATUS=$LAB_DIR/engine.status

lab_net off
ip -n "$NS_S" route del default # the server knows no way back to the LAN
mkdir -p "$ZELTRANE_HOME" "$LAB_DIR/mail"
cat >"$ZELTRANE_HOME/ZT.xml" <<XML
$(lab_config_head)
 <NetworkProtocols>
  <Protocol Name="SMTP" Type="TCP" SourcePorts="0-65535" DestinationPorts="25" Filter="SMTP"/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="Mail" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any" Users="None"
        NAT="true" Action="Allow"><Protocol Name="SMTP"/></Rule>
 </Rules>
 <Settings/>
 <FiltersData>
  <Filter Name="SMTP"/>
 </FiltersData>
</Config>
XML

rm -f "$STATUS"
nsenter --net="/run/netns/$NS_G" "$ENGINE" --tcp --status "$STATUS" --host-driver "$LAB_DIR/Bindings.txt" \
    --netns "$LOWER_NS" 2>>"$LAB_DIR/engine.log" &
ENGINE_PID=$!
wait_for 100 test -f "$STATUS" || smtp_fail "the engine did not start"
lab_gateway_up
wait_for 50 grep -q '"bound": "zt1"' "$STATUS" || smtp_fail "adapters not bound"
wait_for 50 sh -c "ip netns exec $NS_G ss -ltnH | grep -q ':10001 '" || smtp_fail "no filter server on 10001"
for t in zt0 zt1 all default; do ip netns exec "$NS_G" sysctl -qw net.ipv4.conf.$t.rp_filter=0; done

openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=lab -days 1 -keyout "$LAB_DIR/key.pem" \
    -out "$LAB_DIR/cert.pem" >/dev/null 2>&1 || smtp_fail "no certificate"
ip netns exec "$NS_S" env ZT_SMTP_LISTEN=10.77.2.2:25 /usr/bin/python3 "$PEER" server "$LAB_DIR/mail" \
    "$LAB_DIR/cert.pem" "$LAB_DIR/key.pem" >"$LAB_DIR/smtpd.log" 2>&1 &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -ltnH | grep -q '10.77.2.2:25 '" || smtp_fail "no SMTP server"

client() { # the client's mode; its output goes to $LAB_DIR/client-MODE.txt
    ip netns exec "$NS_C" timeout 60 /usr/bin/python3 "$PEER" "$1" 25 10.77.2.2 >"$LAB_DIR/client-$1.txt" 2>&1 ||
        smtp_fail "the $1 client: $(tail -3 "$LAB_DIR/client-$1.txt")"
}
message() { # the stored message number $1, waiting for it
    wait_for 50 test -f "$LAB_DIR/mail/msg-$1.eml" || smtp_fail "no message $1 stored"
    cat "$LAB_DIR/mail/msg-$1.eml"
}

# 1. The Received line names the client and the gateway's outer address.
client plain
m=$(message 1)
head -1 <<<"$m" | grep -q "^Received: from \[10.77.1.2\] (port=[0-9]*, userid=-1) with Zeltrane firewall (.*with smtp nat module 10.77.2.1 " ||
    smtp_fail "message 1 begins: $(head -2 <<<"$m")"
echo "ok: a message through the gateway begins with the Received line naming 10.77.1.2 and 10.77.2.1"

# 2. STARTTLS: 2 MB encrypted all the way through the filter.
client tls
m=$(message 2)
grep -q "line 049999 of a long message through TLS" <<<"$m" || smtp_fail "the message after STARTTLS is not whole"
grep -q "^Received: from \[10.77" <<<"$m" && smtp_fail "the filter wrote into a TLS session"
echo "ok: a message of 2 MB after STARTTLS arrived whole"

# 3. A bare LF end of data ends the message for the server too.
client smuggle
first=$(message 3) second=$(message 4)
grep -q "forged" <<<"$first" && smtp_fail "the second message stayed inside the first one"
head -1 <<<"$second" | grep -q "^Received: from \[10.77.1.2\]" || smtp_fail "the second message has no Received line"
echo "ok: a message ended by a bare LF and the one behind it reach the server as two, each with its Received line"
