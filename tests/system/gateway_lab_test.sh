#!/usr/bin/env bash
# The whole gateway in the three-namespace lab: the engine with the TCP path
# and its filter servers, the driver hosted in its process, the server with
# no route back to the LAN (every answer proves the address translation).
#   1. Rules: a port without a rule is refused at once (the default rule's
#      reset), a Deny rule times out, an Allow rule gives the server's page
#      byte for byte with the gateway's address as the client.
#   2. ConnLimit 2: the third connection is refused, one closing frees a place.
#   3. Fast path: an established iperf3 connection is registered with the
#      driver (Srv_GetTcpOptStr shows its record), and the engine's frame
#      count stands still while iperf3 runs, its bytes reach the rule's
#      journal through the housekeeping; iperf3 both directions with 8
#      streams; tshark finds no bad IP or TCP checksum on either side (with
#      LAB_OFFLOADS=on, the interfaces' offloads as the kernel sets them,
#      pcap_checksums.py, which takes a checksum left partial as the
#      kernel's own forwarding passes it).
#   4. 1 GB byte-exact (sha256 on both ends, streamed); a bounded SYN
#      flood from the client during a download: the download goes on, the
#      anti-SYN-flood table holds the flood, the engine's memory stays flat.
#   5. nmap -sX/-sN/-sF/-sA: resets with the scan switches off, silence with
#      them on.
#   gateway_lab_test.sh <zeltrane> <zt_engine_host> <zt_fastpath> [transfer MB]
set -u
ZELTRANE=$1 ENGINE=$2 FASTPATH=$3 MB=${4:-1024}
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=${LAB_TAG:-e4gw$$}
. "$HERE/driver_lab.sh"
lab_skip_unless_root
for tool in curl iperf3 tshark editcap nmap hping3 socat openssl; do
    command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
trap engine_lab_down EXIT
gw_fail() {
    echo "FAIL: $*"
    [ -f "$LAB_DIR/engine.log" ] && grep -v "arp re" "$LAB_DIR/engine.log" | tail -n 40 | sed 's/^/  engine: /'
    exit 1
}
STATUS=$LAB_DIR/engine.status
status() { python3 -c "import json; d=json.load(open('$STATUS')); print(d['$1'])"; }

# The configuration: one rule per port of the server.
write_config() { # $1: the scan switches ("true" or "false")
    cat >"$ZELTRANE_HOME/ZT.xml" <<EOF
$(lab_config_head)
 <NetworkProtocols>
  <Protocol Name="web" Type="TCP" SourcePorts="0-65535" DestinationPorts="80"/>
  <Protocol Name="denied" Type="TCP" SourcePorts="0-65535" DestinationPorts="81"/>
  <Protocol Name="limited" Type="TCP" SourcePorts="0-65535" DestinationPorts="83"/>
  <Protocol Name="bulk" Type="TCP" SourcePorts="0-65535" DestinationPorts="8000-8001"/>
  <Protocol Name="iperf" Type="TCP" SourcePorts="0-65535" DestinationPorts="5201"/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="Web" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any" Users="None"
        NAT="true" Action="Allow" Journal="web"><Protocol Name="web"/><Protocol Name="iperf"/></Rule>
  <Rule Name="Denied" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any" Users="None"
        NAT="true" Action="Deny"><Protocol Name="denied"/></Rule>
  <Rule Name="Limited" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any" Users="None"
        NAT="true" Action="Allow" ConnLimit="2"><Protocol Name="limited"/></Rule>
  <Rule Name="Bulk" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any" Users="None"
        NAT="true" Action="Allow" AntiSynFlood="true"><Protocol Name="bulk"/></Rule>
 </Rules>
 <Settings KernelModeTcpOptimization="true" TcpNullScanBlock="$1" TcpAckScanBlock="$1" TcpFinScanBlock="$1"
           TcpXmasScanBlock="$1" MaxSynPerIp="20"/>
</Config>
EOF
}

engine_start() {
    rm -f "$STATUS"
    nsenter --net="/run/netns/$NS_G" "$ENGINE" --tcp --status "$STATUS" --host-driver "$LAB_DIR/Bindings.txt" \
        --netns "$LOWER_NS" 2>>"$LAB_DIR/engine.log" &
    ENGINE_PID=$!
    wait_for 100 test -f "$STATUS" || gw_fail "the engine did not start"
    [ -z "${GATEWAY_UP:-}" ] && { lab_gateway_up; GATEWAY_UP=1; }
    wait_for 50 grep -q '"bound": "zt1"' "$STATUS" || gw_fail "adapters not bound"
    wait_for 50 sh -c "ip netns exec $NS_G ss -ltnH | grep -q ':10001 '" || gw_fail "no filter server on 10001"
}
engine_stop() {
    kill -TERM "$ENGINE_PID"
    wait "$ENGINE_PID" || gw_fail "the engine did not stop cleanly"
    ENGINE_PID=
}

lab_net "${LAB_OFFLOADS:-off}"
ip -n "$NS_S" route del default # the server knows no way back to the LAN
mkdir -p "$ZELTRANE_HOME" "$LAB_DIR/www"
write_config false
engine_start
for t in zt0 zt1 all default; do ip netns exec "$NS_G" sysctl -qw net.ipv4.conf.$t.rp_filter=0; done

# The server's peers.
head -c 200000 /dev/urandom | base64 >"$LAB_DIR/www/page.txt"
ip netns exec "$NS_S" python3 -m http.server 80 --bind 10.77.2.2 --directory "$LAB_DIR/www" \
    2>"$LAB_DIR/http.log" >/dev/null &
LAB_PIDS+=($!)
for port in 81 82; do
    ip netns exec "$NS_S" socat TCP-LISTEN:$port,bind=10.77.2.2,reuseaddr,fork SYSTEM:'echo hello' 2>/dev/null &
    LAB_PIDS+=($!)
done
ip netns exec "$NS_S" socat TCP-LISTEN:83,bind=10.77.2.2,reuseaddr,fork EXEC:cat 2>/dev/null &
LAB_PIDS+=($!)
ip netns exec "$NS_S" iperf3 -s -B 10.77.2.2 >/dev/null 2>&1 &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -ltnH | grep -q ':5201 '" || gw_fail "no iperf3 server"

# 1. Rules.
wait_for 50 ip netns exec "$NS_C" curl -sf -m 5 -o "$LAB_DIR/got.txt" http://10.77.2.2/page.txt ||
    gw_fail "the allowed page did not come: $(ip netns exec "$NS_C" curl -sS -m 5 http://10.77.2.2/page.txt 2>&1 | tail -1)"
cmp -s "$LAB_DIR/got.txt" "$LAB_DIR/www/page.txt" || gw_fail "the page arrived damaged"
grep -q '^10.77.2.1 ' "$LAB_DIR/http.log" || gw_fail "the server did not see the gateway's address: $(tail -2 "$LAB_DIR/http.log")"
grep -q "Allow tcp route connection 10.77.1.2:[0-9]* --> 10.77.2.2:80" "$LAB_DIR/engine.log" || gw_fail "no allow line"
start=$(date +%s%N)
ip netns exec "$NS_C" curl -s -m 5 http://10.77.2.2:82/ >/dev/null 2>&1
rc=$?
took=$((($(date +%s%N) - start) / 1000000))
[ "$rc" = 7 ] || gw_fail "the port of no rule: curl ended with $rc, not 7 (refused)"
[ "$took" -lt 1500 ] || gw_fail "the refusal took $took ms"
grep -q "Reject tcp route connection 10.77.1.2:[0-9]* --> 10.77.2.2:82" "$LAB_DIR/engine.log" || gw_fail "no reject line"
ip netns exec "$NS_C" curl -s --connect-timeout 2 http://10.77.2.2:81/ >/dev/null 2>&1
rc=$?
[ "$rc" = 28 ] || gw_fail "the denied port: curl ended with $rc, not 28 (timed out)"
grep -q "Deny tcp route connection 10.77.1.2:[0-9]* --> 10.77.2.2:81,.*by rule: Denied" "$LAB_DIR/engine.log" ||
    gw_fail "no deny line"
echo "ok: refused by the default rule, timed out by Deny, the page byte-exact through NAT by Allow"

# 2. ConnLimit.
ip netns exec "$NS_C" python3 - <<'EOF' || gw_fail "ConnLimit"
import socket, sys, time
def open_one(timeout=2.0):
    s = socket.socket()
    s.settimeout(timeout)
    try:
        s.connect(("10.77.2.2", 83))
        s.sendall(b"ping")
        if s.recv(4) != b"ping":
            raise OSError("no echo")
        return s
    except OSError:
        s.close()
        return None
a, b = open_one(), open_one()
if not a or not b:
    sys.exit("the first two connections failed")
if open_one(1.5):
    sys.exit("a third connection passed the limit of 2")
a.close()
for _ in range(30):
    time.sleep(0.1)
    c = open_one(1.0)
    if c:
        break
else:
    sys.exit("a closed connection did not free its place")
EOF
grep -q "Deny tcp connection 10.77.1.2:[0-9]* --> 10.77.2.2:83.*: rule limit" "$LAB_DIR/engine.log" ||
    gw_fail "no rule limit line"
echo "ok: ConnLimit refuses the third connection, a closed one frees its place"

# 3. Fast path.
# iperf3 runs until the step is done (a busy machine takes seconds to
# register it), then is interrupted: its sender summary shows what it sent.
ip netns exec "$NS_C" iperf3 -c 10.77.2.2 -t 60 -P 1 >"$LAB_DIR/iperf-one.txt" 2>&1 &
IPERF=$!
LAB_PIDS+=($IPERF)
registered() { [ "$(status fast_path_registered)" -ge 1 ]; } # read again at every try
wait_for 100 registered ||
    gw_fail "no connection was registered with the fast path ($(status tcp_connections) connections): $(cat "$LAB_DIR/iperf-one.txt")"
sleep 1
# iperf3's control and data connections both end at the filter server: one
# of them (the data connection at least) is in the driver's table.
# The relay's connections are looked up again until one shows (a busy
# machine registers them later).
find_show() {
    local P out
    for P in $(ip netns exec "$NS_G" ss -tnH state established '( sport = :10001 )' | awk '{print $4}' | sed 's/.*://'); do
        out=$(nsenter --net="/run/netns/$NS_G" env ZELTRANE_RUN="$ZELTRANE_RUN" "$FASTPATH" show \
            k1=10.77.1.1:10001,10.77.1.2:$P)
        if echo "$out" | grep -q "^registered k0=10.77.1.2:[0-9]*,10.77.2.2:5201 k1=10.77.1.1:10001,10.77.1.2:$P"; then
            echo "$out"
            return 0
        fi
    done
    return 1
}
SHOW=
for i in $(seq 1 30); do
    SHOW=$(find_show) && break
    sleep 0.1
done
[ -n "$SHOW" ] || gw_fail "Srv_GetTcpOptStr shows no record of the iperf3 connections: $(tail -3 "$LAB_DIR/iperf-one.txt")"
f1=$(status frames)
sleep 2
f2=$(status frames)
kill -INT $IPERF 2>/dev/null
wait $IPERF
grep -E ' sender$' "$LAB_DIR/iperf-one.txt" | grep -vq ' 0.00 Bytes' && ! grep -q 'iperf3: error' "$LAB_DIR/iperf-one.txt" ||
    gw_fail "iperf3 through the fast path failed: $(tail -3 "$LAB_DIR/iperf-one.txt")"
[ $((f2 - f1)) -lt 200 ] || gw_fail "the engine took $((f2 - f1)) frames in 2 s while iperf3 ran"
echo "ok: registered with the fast path ($SHOW); the engine took $((f2 - f1)) frames in 2 s of iperf3"
# The fast path's counts reach the journal within a housekeeping round.
journal() { python3 -c "import json; d=json.load(open('$STATUS')); print(sum(d['journals'].get('web', [0, 0])))"; }
journal_counted() { [ "$(journal)" -gt 100000000 ]; }
wait_for 60 journal_counted || gw_fail "the journal counted $(journal) bytes of the iperf3 run"
echo "ok: the journal of the rule counted $(journal) bytes, most of them by the fast path"

# Checksums on both ends, a rate-limited run in each direction. A capture
# counts as started only once a probe datagram sent out of its interface is
# in its file (tshark takes seconds to start on a busy machine), and as
# complete once a second probe, sent after iperf3 ended, is there too: the
# capture then holds every frame of the run in between. The probes go from
# each end to the gateway's near address, outside the filter's TCP traffic.
BAD="(tcp.checksum.status == 0 && !tcp.checksum.ffff) || ip.checksum.status == 0"
PROBE_PORT=5209
probe_seen() { # $1 namespace, $2 address, $3 pcap, $4 the probe's text: sent until it is in the file
    local end=$((SECONDS + 30)) # tshark has been seen to take 15 s to start on a machine loaded 20-fold
    while [ $SECONDS -lt $end ]; do
        ip netns exec "$1" bash -c "echo $4 >/dev/udp/$2/$PROBE_PORT" 2>/dev/null
        grep -aqF "$4" "$3" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}
for dir in "" "-R"; do
    C=$LAB_DIR/c$dir.pcap S=$LAB_DIR/s$dir.pcap
    seen=
    rm -f "$C" "$S"
    ip netns exec "$NS_C" timeout 60 tshark -q -i c0 -w "$C" -f "tcp port 5201 or udp port $PROBE_PORT" 2>/dev/null &
    TC=$!
    ip netns exec "$NS_S" timeout 60 tshark -q -i s0 -w "$S" -f "tcp port 5201 or udp port $PROBE_PORT" 2>/dev/null &
    TS=$!
    probe_seen "$NS_C" 10.77.1.1 "$C" zt-capture-start || gw_fail "the capture on c0 did not start within 30 s"
    probe_seen "$NS_S" 10.77.2.1 "$S" zt-capture-start || gw_fail "the capture on s0 did not start within 30 s"
    ip netns exec "$NS_C" iperf3 -J -c 10.77.2.2 -t 2 -P 8 -b 5M $dir >"$LAB_DIR/iperf-b$dir.json" \
        2>"$LAB_DIR/iperf-b$dir.err" ||
        gw_fail "iperf3 $dir -P 8 -b 5M: $(tail -c 300 "$LAB_DIR/iperf-b$dir.json" "$LAB_DIR/iperf-b$dir.err")"
    probe_seen "$NS_C" 10.77.1.1 "$C" zt-capture-end || gw_fail "the capture on c0 stopped taking frames"
    probe_seen "$NS_S" 10.77.2.1 "$S" zt-capture-end || gw_fail "the capture on s0 stopped taking frames"
    kill -INT $TC $TS 2>/dev/null
    wait $TC $TS 2>/dev/null
    # Every byte the receiver got crossed both wires: each capture holds at
    # least that much TCP payload (retransmissions only add to it).
    delivered=$(python3 -c "import json; print(json.load(open('$LAB_DIR/iperf-b$dir.json'))['end']['sum_received']['bytes'])")
    [ "$delivered" -gt 1000000 ] || gw_fail "iperf3 $dir -b 5M delivered only $delivered bytes"
    for f in "$C" "$S"; do
        total=$(tshark -r "$f" -Y "tcp.port == 5201" 2>/dev/null | wc -l)
        payload=$(tshark -r "$f" -Y "tcp.port == 5201" -T fields -e tcp.len 2>/dev/null | awk '{n += $1} END {print n + 0}')
        [ "$payload" -ge $((delivered * 98 / 100)) ] ||
            gw_fail "only $payload of the $delivered bytes delivered are in $f ($total frames)"
        # 0xffff stands for a computed 0 (Linux sends it so, RFC 1624): equal, not bad
        if [ "$LAB_OFFLOADS" = off ]; then
            bad=$(tshark -r "$f" -o tcp.check_checksum:TRUE -o ip.check_checksum:TRUE \
                -Y "$BAD" 2>/dev/null | wc -l)
        else
            # Checksums left partial between the kernel's own interfaces, as
            # senders and the gateway pass them on, are checked as such.
            editcap -F pcap "$f" "$f.pcap" || gw_fail "editcap $f"
            read -r _ bad < <(python3 "$HERE/pcap_checksums.py" "$f.pcap" any port 5201)
        fi
        [ "$bad" = 0 ] || gw_fail "$bad of $total frames with bad checksums in $f: $(tshark -r "$f" \
            -o tcp.check_checksum:TRUE -o ip.check_checksum:TRUE -Y "$BAD" 2>/dev/null | head -3)"
        seen="$seen $(basename "$f"): $payload bytes in $total frames;"
    done
    echo "ok: iperf3 $dir -b 5M delivered $delivered bytes, the captures hold them:$seen no bad checksum"
done
for dir in "" "-R"; do
    ip netns exec "$NS_C" iperf3 -c 10.77.2.2 -t 3 -P 8 $dir >"$LAB_DIR/iperf$dir.txt" 2>&1 ||
        gw_fail "iperf3 -P 8 $dir: $(tail -3 "$LAB_DIR/iperf$dir.txt")"
    echo "ok: iperf3 -P 8 $dir: $(grep 'SUM.*receiver' "$LAB_DIR/iperf$dir.txt" | awk '{print $6, $7}')"
done
echo "ok: no bad checksum on either side in both directions"

# 4. A transfer byte-exact, then a SYN flood during a download. The bytes
# are a seeded AES-CTR stream, hashed as they leave and as they arrive:
# nothing is stored on disk.
stream() {
    openssl enc -aes-128-ctr -nosalt -K 5a656c7472616e652067617465776179 -iv 0 -in /dev/zero 2>/dev/null |
        head -c $((MB * 1024 * 1024))
}
digest() { openssl dgst -sha256 -r | cut -d' ' -f1; }
stream | tee >(digest >"$LAB_DIR/sent.sha") |
    ip netns exec "$NS_S" socat -u - TCP-LISTEN:8000,bind=10.77.2.2,reuseaddr &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -ltnH | grep -q ':8000 '" || gw_fail "no stream server"
start=$(date +%s%N)
got=$(ip netns exec "$NS_C" timeout 60 socat -u TCP:10.77.2.2:8000 - | digest)
took=$((($(date +%s%N) - start) / 1000000))
wait_for 50 test -s "$LAB_DIR/sent.sha" || gw_fail "the sender's digest is missing"
want=$(cat "$LAB_DIR/sent.sha")
[ "$got" = "$want" ] || gw_fail "the $MB MB transfer arrived damaged (sent $want, got $got)"
echo "ok: $MB MB byte-exact in $took ms (sha256 $want)"

ip netns exec "$NS_S" python3 -c "
import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('10.77.2.2', 8001)); s.listen(1000)
c, _ = s.accept()
c.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
end = time.time() + 12
while time.time() < end:
    c.sendall(b'x' * 65536); time.sleep(0.01)
c.close()
" 2>/dev/null &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -ltnH | grep -q ':8001 '" || gw_fail "no download server"
ip netns exec "$NS_C" timeout 30 socat -u TCP:10.77.2.2:8001 - >"$LAB_DIR/download.bin" &
DL=$!
sleep 2
rss1=$(status rss_kib)
size1=$(stat -c %s "$LAB_DIR/download.bin")
ip netns exec "$NS_C" timeout 6 hping3 -q -S -p 8001 -i u200 -c 20000 10.77.2.2 >/dev/null 2>&1
sleep 1
size2=$(stat -c %s "$LAB_DIR/download.bin")
rss2=$(status rss_kib)
wait $DL
[ "$size2" -gt "$size1" ] || gw_fail "the download stopped during the flood ($size1 -> $size2 bytes)"
[ "$(stat -c %s "$LAB_DIR/download.bin")" -gt $((50 * 1024 * 1024)) ] || gw_fail "the download was cut short"
grep -q "SYN attack from IP = 10.77.1.2, blocking syn packet for free resources" "$LAB_DIR/engine.log" ||
    gw_fail "the anti-SYN-flood table did not hold the flood"
[ $((rss2 - rss1)) -lt 20480 ] || gw_fail "the engine grew from $rss1 to $rss2 KiB during the flood"
echo "ok: the download went on through a SYN flood held by the anti-SYN-flood table (RSS $rss1 -> $rss2 KiB)"

# 5. Scans: resets with the switches off, silence with them on.
scan() { ip netns exec "$NS_C" nmap -n -Pn "$1" -p 82 --max-retries 1 --host-timeout 10s 10.77.2.2 2>/dev/null | grep '^82/tcp'; }
for kind in -sX -sN -sF; do
    scan $kind | grep -q closed || gw_fail "nmap $kind with the switches off: $(scan $kind)"
done
scan -sA | grep -q unfiltered || gw_fail "nmap -sA with the switches off: $(scan -sA)"
engine_stop
write_config true
engine_start
for kind in -sX -sN -sF; do
    scan $kind | grep -q "open|filtered" || gw_fail "nmap $kind with the switches on: $(scan $kind)"
done
scan -sA | grep -q " filtered" || gw_fail "nmap -sA with the switches on: $(scan -sA)"
grep -q "Deny tcp Xmas scan packet" "$LAB_DIR/engine.log" || gw_fail "no Xmas scan line"
engine_stop
echo "ok: nmap -sX/-sN/-sF/-sA reset with the scan switches off, silent with them on"
exit 0
