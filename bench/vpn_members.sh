#!/usr/bin/env bash
# VPN throughput and round trip between the LANs of two members, beside the
# references, in one run:
#   1. the service's own VPN as users run it: three gateways ("ZTSvc
#      /noservice" each, the lab of tests/system/ztsvc_vpn_lab.sh), members
#      A and B of the primary P over UDP; host a's packets to host b go A ->
#      P -> B, sealed for the pair of members, P relaying them unchanged;
#   2. OpenVPN (TAP mode over UDP, a static key) and 3. wireguard-go (with
#      wireguard-tools), each as a tunnel between the two gateways over the
#      same WAN, in the same namespaces with the kernel forwarding before
#      the service takes their interfaces (a direct tunnel: one hop less
#      than the service's path through P).
# iperf3 TCP from host a to host b (one stream, then 8) and the mean ping
# round trip; prints the three with the service's ratios to each reference
# (target: at least OpenVPN's throughput), then the per-thread CPU of the
# three ZTSvc during the service's runs. After the service's runs, per
# gateway: the UDP receive-buffer drops, the records refused as repeated, the
# TCP segments its own stack (which carries the streams between the
# gateways) resent and took out of order, what the cipher pools lost and
# what the driver dropped (by adapter and reason).
# Each figure is the median of ZT_BENCH_RUNS runs (3 unless set) of
# ZT_BENCH_SECONDS seconds (5 unless set).
# ZT_BENCH_REFS=0 leaves the references out (their rows print 0); with
# ZT_BENCH_PERF set to a folder, perf records the three ZTSvc (call graphs)
# during the service's runs into A.data, P.data and B.data there.
#   vpn_members.sh [build folder]     (needs root; skips without)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/vpn_bench.bash"
vpn_bench_check vpn_members iperf3 openvpn wireguard-go wg
HERE=$here/../tests/system
LAB_TAG=vb$$
. "$HERE/ztsvc_vpn_lab.sh" "$ZTSVC" "$VPNPW"
vpn_lab_members_layout
. "$here/ztsvc_bench.bash"
BENCH_TOP_THREADS=${BENCH_TOP_THREADS:-5}
REFS=${ZT_BENCH_REFS:-1}
PERF_DIR=${ZT_BENCH_PERF:-}
REF_PIDS=()
stop_refs() {
    local p
    for p in "${REF_PIDS[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${REF_PIDS[@]}"; do wait "$p" 2>/dev/null; done
    REF_PIDS=()
}
bench_down() {
    stop_refs
    down
    rm -f "$BENCH_CPU_REPORT" "$BENCH_LOCK_REPORT"
}
trap bench_down EXIT

# --- the measures (host a to host b, in namespace pairs given as arguments)
iperf_mbit() { # client namespace, server address, streams
    ip netns exec "$1" timeout $((SECS + 20)) iperf3 -c "$2" -t "$SECS" -P "$3" -J 2>/dev/null |
        python3 -c "import json,sys; print(round(json.load(sys.stdin)['end']['sum_received']['bits_per_second']/1e6, 1))" 2>/dev/null ||
        echo 0
}
rtt_ms() { # client namespace, address
    ip netns exec "$1" ping -q -c 50 -i 0.02 -W 1 "$2" 2>/dev/null |
        sed -n 's|.*= [0-9.]*/\([0-9.]*\)/.*|\1|p' | grep . || echo 0
}
measure() { # label, client ns, server ns, server address -> "t1 t8 rtt"
    local c=$2 s=$3 ip=$4 t1 t8 rtt
    ip netns exec "$s" iperf3 -s -B "$ip" -D --pidfile "$LAB_DIR/iperf-$1.pid" >/dev/null 2>&1
    sleep 0.5
    t1=$(median_of iperf_mbit "$c" "$ip" 1)
    t8=$(median_of iperf_mbit "$c" "$ip" 8)
    rtt=$(median_of rtt_ms "$c" "$ip")
    kill "$(cat "$LAB_DIR/iperf-$1.pid")" 2>/dev/null
    echo "$t1 $t8 $rtt"
}

# --- the lab's namespaces (tests/system/ztsvc_vpn_lab.sh); the references
# run first, on the gateways' own interfaces with the kernel forwarding
vpn_lab_net
for x in a b; do
    ip -n "$(ns $x g)" addr add "${LANGW[$x]}/24" dev g0
    ip -n "$(ns $x g)" addr add "${WANIP[$x]}/24" dev g1
    ip netns exec "$(ns $x g)" sysctl -qw net.ipv4.ip_forward=1
done
other() { [ "$1" = a ] && echo b || echo a; }

OV="0 0 0" WG="0 0 0"
if [ "$REFS" != 0 ]; then
# --- 2. OpenVPN, TAP over UDP, a static key
openvpn --genkey secret "$LAB_DIR/ovpn.key" >/dev/null 2>&1 || openvpn --genkey --secret "$LAB_DIR/ovpn.key"
declare -A TAPIP=([a]=10.200.0.1 [b]=10.200.0.2)
for x in a b; do
    y=$(other $x)
    ip netns exec "$(ns $x g)" openvpn --dev tap0 --dev-type tap --proto udp --lport 1194 --rport 1194 \
        --remote "${WANIP[$y]}" --secret "$LAB_DIR/ovpn.key" --cipher AES-256-CBC --auth SHA256 \
        --ifconfig "${TAPIP[$x]}" 255.255.255.0 \
        --route "${LANNET[$y]}" 255.255.255.0 "${TAPIP[$y]}" --verb 1 --log "$LAB_DIR/ovpn-$x.log" &
    REF_PIDS+=($!)
done
wait_for 150 ip netns exec "$(ns a c)" ping -c 1 -W 1 10.1.12.2 || {
    echo "OpenVPN did not come up:"
    tail -n 5 "$LAB_DIR"/ovpn-*.log
    exit 1
}
OV=$(cpu_during "${REF_PIDS[0]}" openvpn-A "OpenVPN's runs" measure ov "$(ns a c)" "$(ns b c)" 10.1.12.2)
stop_refs
echo "OpenVPN:        $OV"

# --- 3. wireguard-go (an interface name of its own in each namespace: their
#     control sockets share /var/run/wireguard)
declare -A WGIP=([a]=10.201.0.1 [b]=10.201.0.2) WGKEY WGPUB
for x in a b; do
    WGKEY[$x]=$(wg genkey)
    WGPUB[$x]=$(echo "${WGKEY[$x]}" | wg pubkey)
done
for x in a b; do
    ip netns exec "$(ns $x g)" env WG_PROCESS_FOREGROUND=1 WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1 wireguard-go "wg$x" >"$LAB_DIR/wg-$x.log" 2>&1 &
    REF_PIDS+=($!)
done
for x in a b; do
    y=$(other $x)
    wait_for 50 ip -n "$(ns $x g)" link show "wg$x" || { echo "wireguard-go did not make its interface"; exit 1; }
    echo "${WGKEY[$x]}" >"$LAB_DIR/wg-$x.key"
    ip netns exec "$(ns $x g)" wg set "wg$x" listen-port 51820 private-key "$LAB_DIR/wg-$x.key" \
        peer "${WGPUB[$y]}" endpoint "${WANIP[$y]}:51820" allowed-ips "${WGIP[$y]}/32,${LANNET[$y]}/24"
    ip -n "$(ns $x g)" addr add "${WGIP[$x]}/24" dev "wg$x"
    ip -n "$(ns $x g)" link set "wg$x" up
    ip -n "$(ns $x g)" route add "${LANNET[$y]}/24" dev "wg$x"
done
wait_for 100 ip netns exec "$(ns a c)" ping -c 1 -W 1 10.1.12.2 || { echo "wireguard-go did not come up"; exit 1; }
WG=$(cpu_during "${REF_PIDS[0]}" wireguard-go-A "wireguard-go's runs" measure wg "$(ns a c)" "$(ns b c)" 10.1.12.2)
stop_refs
echo "wireguard-go:   $WG"
# the interfaces back as the service's driver takes them: no address, no route
for x in a b; do
    ip -n "$(ns $x g)" addr flush dev g0
    ip -n "$(ns $x g)" addr flush dev g1
done
fi


# --- 1. the service's VPN through the primary
vpn_lab_keys
USERS="<UsersLists>
  <User Login=\"gwa\" Id=\"11\" Password=\"pa\" VpnUserIp=\"10.1.0.11\"/>
  <User Login=\"gwb\" Id=\"12\" Password=\"pb\" VpnUserIp=\"10.1.0.12\"/>
 </UsersLists>"
config p "Primary VPN Server" ">$RSA_KEYS$RSA_PUBLIC" "$USERS" >"$(home p)/ZT.xml"
config a "VPN Client" "ServerIp=\"10.77.2.1\" Login=\"gwa\" Password=\"$(stored pa)\" LanIpRangeToVpnBridge=\"10.1.11.0 - 10.1.11.255\">$RSA_PUBLIC" \
    >"$(home a)/ZT.xml"
config b "VPN Client" "ServerIp=\"10.77.2.1\" Login=\"gwb\" Password=\"$(stored pb)\" LanIpRangeToVpnBridge=\"10.1.12.0 - 10.1.12.255\">$RSA_PUBLIC" \
    >"$(home b)/ZT.xml"
chmod 600 "$LAB_DIR"/*/home/ZT.xml
for x in p a b; do start $x; done
wait_for 150 logged_in a 11 10.1.0.11 || die "member A did not log in"
wait_for 150 logged_in b 12 10.1.0.12 || die "member B did not log in"
wait_for 150 ip netns exec "$(ns a c)" ping -c 1 -W 1 10.1.12.2 || die "host a does not reach host b"
echo "load at the start: $(bench_load)"
# the namespaces' counters from here on (the references ran in them before)
counter() { # gateway, nstat name
    ip netns exec "$(ns $1 g)" nstat -az "$2" | awk -v n="$2" '$1 == n {print $2}'
}
declare -A COUNTED
for x in p a b; do
    for c in UdpRcvbufErrors TcpRetransSegs TcpExtTCPOFOQueue; do COUNTED[$x$c]=$(counter $x $c); done
done
since() { echo $(($(counter $1 $2) - ${COUNTED[$1$2]:-0})); }
PERF_PIDS=()
if [ -n "$PERF_DIR" ]; then
    mkdir -p "$PERF_DIR"
    for x in p a b; do
        perf record -g -q -o "$PERF_DIR/${x^^}.data" -p "${PID[$x]}" >/dev/null 2>&1 &
        PERF_PIDS+=($!)
    done
fi
ZT=$(cpu_during "${PID[p]}" ZTSvc-P "the service's runs" \
    cpu_during "${PID[a]}" ZTSvc-A "the service's runs" \
    cpu_during "${PID[b]}" ZTSvc-B "the service's runs" \
    measure zt "$(ns a c)" "$(ns b c)" 10.1.12.2)
for p in "${PERF_PIDS[@]}"; do kill -INT "$p"; done
for p in "${PERF_PIDS[@]}"; do wait "$p"; done
# what was lost on the way: datagrams the sockets had no room for, records
# refused as repeated; and what the gateways' own TCP (which carries the
# streams between them) resent and received out of order
for x in p a b; do
    echo "ZTSvc-${x^^}: UDP receive-buffer drops $(since $x UdpRcvbufErrors), \"Duplicated vpn packet\" lines $(grep -c "Duplicated vpn packet" "$(log $x)"), TCP segments resent $(since $x TcpRetransSegs), out of order $(since $x TcpExtTCPOFOQueue)"
    grep -a -m 3 "Duplicated vpn packet" "$(log $x)" | sed "s/^/    /"
done
for x in p a b; do
    kill -TERM "${PID[$x]}"
    wait "${PID[$x]}"
    PID[$x]=
    grep -a -e "VPN cipher pool:" -e "frames dropped:" "$(log $x)" | sed "s/^/ZTSvc-${x^^}: /"
done
echo "Zeltrane VPN:   $ZT"

python3 - "$ZT" "$OV" "$WG" <<'PY'
import sys
zt, ov, wg = ([float(v) for v in a.split()] for a in sys.argv[1:4])
ratio = lambda a, b: "%.2f" % (a / b) if b else "-"
print("%-28s %12s %12s %12s" % ("", "1 stream", "8 streams", "RTT ms"))
for name, row in (("Zeltrane (A -> P -> B)", zt), ("OpenVPN (A -> B)", ov), ("wireguard-go (A -> B)", wg)):
    print("%-28s %9.1f Mb %9.1f Mb %12.3f" % (name, row[0], row[1], row[2]))
print("%-28s %12s %12s %12s" % ("Zeltrane / OpenVPN", ratio(zt[0], ov[0]), ratio(zt[1], ov[1]), ratio(zt[2], ov[2])))
print("%-28s %12s %12s %12s" % ("Zeltrane / wireguard-go", ratio(zt[0], wg[0]), ratio(zt[1], wg[1]), ratio(zt[2], wg[2])))
print("target: throughput at least OpenVPN's (ratio >= 1.0)")
PY
bench_cpu_report
