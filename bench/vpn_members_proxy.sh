#!/usr/bin/env bash
# VPN throughput of a member whose link goes over TCP through an HTTP
# proxy's CONNECT tunnel, beside the same member over TCP without one, in
# the members' lab (tests/system/ztsvc_vpn_lab.sh: three gateways
# "ZTSvc /noservice", primary P, members A and B; Squid on the WAN):
#   1. B reaches P through Squid (CONNECT, Basic authentication; the link
#      is TCP only);
#   2. B reaches P directly, TCP only (TcpOnlyVpn="true"): the reference,
#      the same records on the same kind of link, one relay less.
# Host a's packets to host b go A -> P over UDP, then P -> B over B's TCP
# link; host b's back the same way. iperf3 TCP from host a to host b and
# from host b to host a (one stream each); the two settings alternate, B
# started again for each round; each figure is the median of ZT_BENCH_RUNS
# rounds (3 unless set) of ZT_BENCH_SECONDS seconds (5 unless set). Prints
# the figures, the ratio of proxy to direct, and the per-thread CPU of
# Squid and the three ZTSvc during the proxy's runs.
# ZT_BENCH_WAN_OFFLOADS=on puts segmentation offload back on the WAN bridge
# and its ports, which Squid sends through: its kernel then hands the
# gateways frames of up to 64 KB, which no adapter delivers with GRO and
# LRO off and which the driver drops as too long (the lab as it was).
#   vpn_members_proxy.sh [build folder]     (needs root; skips without)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/vpn_bench.bash"
vpn_bench_check vpn_members_proxy iperf3 squid htpasswd
HERE=$here/../tests/system
LAB_TAG=vq$$
. "$HERE/ztsvc_vpn_lab.sh" "$ZTSVC" "$VPNPW"
vpn_lab_members_layout
. "$here/ztsvc_bench.bash"
BENCH_TOP_THREADS=${BENCH_TOP_THREADS:-5}
bench_down() {
    down
    rm -f "$BENCH_CPU_REPORT" "$BENCH_LOCK_REPORT"
}
trap bench_down EXIT

iperf_mbit() { # client namespace, server address
    ip netns exec "$1" timeout $((SECS + 20)) iperf3 -c "$2" -t "$SECS" -J 2>/dev/null |
        python3 -c "import json,sys; print(round(json.load(sys.stdin)['end']['sum_received']['bits_per_second']/1e6, 2))" 2>/dev/null ||
        echo 0
}

vpn_lab_net
if [ "${ZT_BENCH_WAN_OFFLOADS:-}" = on ]; then
    for port in br0 wp wa wb; do ip netns exec "$WAN" ethtool -K $port tso on gso on >/dev/null 2>&1; done
fi
vpn_lab_keys
vpn_lab_squid vpnb 'proxy pw'
config p "Primary VPN Server" ">$RSA_KEYS$RSA_PUBLIC" "$USERS" >"$(home p)/ZT.xml"
config a "VPN Client" "ServerIp=\"10.77.2.1\" Login=\"gwa\" Password=\"$(stored pa)\" LanIpRangeToVpnBridge=\"10.1.11.0 - 10.1.11.255\">$RSA_PUBLIC" \
    >"$(home a)/ZT.xml"
B_ROLE="ServerIp=\"10.77.2.1\" Login=\"gwb\" Password=\"$(stored pb)\" LanIpRangeToVpnBridge=\"10.1.12.0 - 10.1.12.255\">$RSA_PUBLIC"
config b "VPN Client" "$B_ROLE" "" \
    "HttpProxyVpnConnect=\"10.77.2.100:3128\" HttpProxyVpnLogin=\"vpnb\" HttpProxyVpnPassword=\"$(stored 'proxy pw')\"" \
    >"$LAB_DIR/b-proxy.xml"
config b "VPN Client" "$B_ROLE" "" "TcpOnlyVpn=\"true\"" >"$LAB_DIR/b-direct.xml"
cp "$LAB_DIR/b-proxy.xml" "$(home b)/ZT.xml"
chmod 600 "$LAB_DIR"/*/home/ZT.xml "$LAB_DIR"/b-*.xml
vpn_lab_members_start
ip netns exec "$(ns a c)" iperf3 -s -D -B 10.1.11.2 --pidfile "$LAB_DIR/iperf-a.pid" >/dev/null 2>&1
ip netns exec "$(ns b c)" iperf3 -s -D -B 10.1.12.2 --pidfile "$LAB_DIR/iperf-b.pid" >/dev/null 2>&1
stop_iperf() { kill "$(cat "$LAB_DIR/iperf-a.pid")" "$(cat "$LAB_DIR/iperf-b.pid")" 2>/dev/null; }
trap 'stop_iperf; bench_down' EXIT

# B on the setting given (proxy or direct), logged in anew, host b reached.
b_on() {
    local n
    n=$(grep -c "VPN Login success. Id=12 " "$(log b)")
    [ -n "${PID[b]:-}" ] && kill -TERM "${PID[b]}" && wait "${PID[b]}"
    PID[b]=
    cp "$LAB_DIR/b-$1.xml" "$(home b)/ZT.xml"
    chmod 600 "$(home b)/ZT.xml"
    start b
    wait_for 150 sh -c "[ \$(grep -c 'VPN Login success. Id=12 ' '$(log b)') -gt $n ]" || die "B did not log in ($1)"
    wait_for 100 hosts_ping || die "host a does not reach host b ($1)"
}
both_ways() { echo "$(iperf_mbit "$(ns a c)" 10.1.12.2) $(iperf_mbit "$(ns b c)" 10.1.11.2)"; }
echo "load at the start: $(bench_load)"
PROXY=() DIRECT=()
for i in $(seq "$RUNS"); do
    b_on proxy
    PROXY+=("$(cpu_during "$SQUID_PID" Squid "the proxy's runs" cpu_during "${PID[p]}" ZTSvc-P "the proxy's runs" \
        cpu_during "${PID[a]}" ZTSvc-A "the proxy's runs" cpu_during "${PID[b]}" ZTSvc-B "the proxy's runs" \
        both_ways)")
    b_on direct
    DIRECT+=("$(both_ways)")
    echo "round $i: through Squid ${PROXY[-1]}, direct ${DIRECT[-1]} (Mbit/s, a -> b and b -> a)"
done
echo "load at the end: $(bench_load)"

python3 - "${PROXY[@]}" -- "${DIRECT[@]}" <<'PY'
import statistics, sys
args = sys.argv[1:]
cut = args.index("--")
rows = lambda part: [[float(v) for v in r.split()] for r in part]
proxy, direct = rows(args[:cut]), rows(args[cut + 1:])
med = lambda rs, k: statistics.median(r[k] for r in rs)
ratio = lambda a, b: "%.2f" % (a / b) if b else "-"
print("%-34s %14s %14s" % ("B's link, iperf3 TCP 1 stream", "a -> b", "b -> a"))
for name, rs in (("through Squid (CONNECT)", proxy), ("direct, TCP only", direct)):
    print("%-34s %11.2f Mb %11.2f Mb" % (name, med(rs, 0), med(rs, 1)))
print("%-34s %14s %14s" % ("through Squid / direct", ratio(med(proxy, 0), med(direct, 0)),
                           ratio(med(proxy, 1), med(direct, 1))))
PY
bench_cpu_report
