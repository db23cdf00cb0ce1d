#!/usr/bin/env bash
# TCP throughput through the gateway of a three-namespace lab (client,
# gateway, server; every offload off, so frames are at most 1514 bytes):
#   1. the Linux kernel forwarding with nftables masquerade (the reference);
#   2. zeltrane's fast path with the iperf3 data connection registered;
#   3. zeltrane's queue path: every frame through the pass-through program
#      and the kernel's forwarding (frames per second).
# Each figure shows the machine's load average when its run started (other
# work on the machine moves the figures).
#   driver_fastpath.sh [build folder]     (needs root)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
ZELTRANE=$build/driver/zeltrane
PASSTHROUGH=$build/tests/support/zt_passthrough
FASTPATH=$build/tests/support/zt_fastpath
SECONDS_PER_RUN=${ZT_BENCH_SECONDS:-8}
. "$here/../tests/system/driver_lab.sh"
if [ "$(id -u)" -ne 0 ]; then
    echo "driver_fastpath: skipped, needs root for network namespaces"
    exit 0
fi
for p in "$ZELTRANE" "$PASSTHROUGH" "$FASTPATH"; do
    [ -x "$p" ] || { echo "driver_fastpath: $p not built"; exit 1; }
done
trap lab_down EXIT

masquerade() { # namespace, outgoing interface
    ip netns exec "$1" nft -f - <<NFT || fail "nftables masquerade"
table ip zt_bench {
    chain post {
        type nat hook postrouting priority 100;
        oifname "$2" masquerade
    }
}
NFT
}

# Runs iperf3 from the client for the configured time; prints bit/s received.
iperf() {
    ip netns exec "$NS_S" iperf3 -s -1 -B 10.77.2.2 >/dev/null 2>&1 &
    local srv=$!
    sleep 0.5
    ip netns exec "$NS_C" iperf3 -c 10.77.2.2 --cport 40200 -t "$SECONDS_PER_RUN" -J 2>/dev/null |
        python3 -c 'import json,sys; print(int(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"]))'
    wait "$srv" 2>/dev/null
}

# A UDP flood of small datagrams from the client for the configured time.
udp_flood() {
    ip netns exec "$NS_S" iperf3 -s -1 -B 10.77.2.2 >/dev/null 2>&1 &
    local srv=$!
    sleep 0.5
    ip netns exec "$NS_C" iperf3 -c 10.77.2.2 -u -b 0 -l 64 -t "$SECONDS_PER_RUN" >/dev/null 2>&1
    wait "$srv" 2>/dev/null
}

kernel_lab() {
    ip netns add "$NS_C" && ip netns add "$NS_G" && ip netns add "$NS_S"
    ip link add c0 netns "$NS_C" type veth peer name g0 netns "$NS_G"
    ip link add s0 netns "$NS_S" type veth peer name g1 netns "$NS_G"
    for pair in "$NS_C c0" "$NS_G g0" "$NS_G g1" "$NS_S s0"; do
        set -- $pair
        ip netns exec "$1" ethtool -K "$2" rx off tx off tso off gso off gro off sg off >/dev/null 2>&1
        ip -n "$1" link set "$2" up
        ip -n "$1" link set lo up
    done
    ip -n "$NS_C" addr add 10.77.1.2/24 dev c0
    ip -n "$NS_C" route add default via 10.77.1.1
    ip -n "$NS_S" addr add 10.77.2.2/24 dev s0
    ip -n "$NS_S" route add default via 10.77.2.1
    ip -n "$NS_G" addr add 10.77.1.1/24 dev g0
    ip -n "$NS_G" addr add 10.77.2.1/24 dev g1
    ip netns exec "$NS_G" sysctl -qw net.ipv4.ip_forward=1
    masquerade "$NS_G" g1
}

load() { cut -d' ' -f1 /proc/loadavg; }
kernel_lab
kernel_load=$(load)
kernel_bps=$(iperf)
lab_down
LAB_DIR=$(mktemp -d /tmp/zt-lab-XXXXXX)
export ZELTRANE_RUN=$LAB_DIR/run ZELTRANE_HOME=$LAB_DIR/home

lab_up off
masquerade "$NS_G" zt1
lab_start_passthrough
ip netns exec "$NS_C" ping -c 2 -i 0.2 -W 2 10.77.2.2 >/dev/null || fail "no path through the daemon"
ZT0=$(lab_index zt0) ZT1=$(lab_index zt1)
"$FASTPATH" register k0=10.77.1.2:40200,10.77.2.2:5201 k1=10.77.2.2:5201,10.77.2.1:40200 t0="$ZT1" t1="$ZT0" \
    m0="$(lab_mac "$NS_S" s0),$(lab_mac "$NS_G" zt1)" m1="$(lab_mac "$NS_C" c0),$(lab_mac "$NS_G" zt0)" >/dev/null ||
    fail "cannot register the fast path"
fast_load=$(load)
fast_bps=$(iperf)
"$FASTPATH" clear >/dev/null
sleep 1
frames0=$(lab_status frames)
t0=$(date +%s.%N)
queue_load=$(load)
queue_bps=$(iperf)
t1=$(date +%s.%N)
frames1=$(lab_status frames)
sleep 1
frames2=$(lab_status frames)
t2=$(date +%s.%N)
udp_flood
t3=$(date +%s.%N)
sleep 0.5
frames3=$(lab_status frames)

python3 - "$kernel_bps" "$fast_bps" "$queue_bps" "$frames0" "$frames1" "$t0" "$t1" \
    "$frames2" "$frames3" "$t2" "$t3" "$kernel_load" "$fast_load" "$queue_load" <<'PY'
import sys
kl, fl, ql = sys.argv[12:15]
k, f, q = (int(x or 0) for x in sys.argv[1:4])
fr = int(sys.argv[5] or 0) - int(sys.argv[4] or 0)
dt = float(sys.argv[7]) - float(sys.argv[6])
ur = int(sys.argv[9] or 0) - int(sys.argv[8] or 0)
ut = float(sys.argv[11]) - float(sys.argv[10])
print("kernel forwarding + nftables masquerade: %8.1f Mbit/s (load %s)" % (k / 1e6, kl))
print("zeltrane fast path (flow registered):    %8.1f Mbit/s (load %s)" % (f / 1e6, fl))
print("fast path / kernel:                      %8.2f" % (f / k if k else 0))
print("zeltrane queue path, TCP (pass-through): %8.1f Mbit/s, %.0f frames/s (load %s)" % (q / 1e6, fr / dt if dt else 0, ql))
print("zeltrane queue path, 64-byte UDP flood:  %8.0f frames/s" % (ur / ut if ut else 0))
PY
