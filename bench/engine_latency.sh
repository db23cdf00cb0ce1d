#!/usr/bin/env bash
# Round trips through the gateway of the three-namespace lab, one at a time
# (the latency of a frame's pass, not a rate): ping from the client to the
# gateway's own LAN address, ping through the gateway to the server with
# address translation, and the round trip of one byte over an established
# TCP connection through it (tested with bench/latency_peer.py, Nagle off).
# The service as users run it, "ZTSvc /noservice" on the lab's standard
# configuration, the driver hosted in its process, beside the yardstick: the
# plain kernel gateway of the same lab (its own addresses on its veths,
# forwarding with an nftables masquerade). The kernel's round and the
# service's take turns, ZT_BENCH_RUNS rounds (3 unless set), each on a lab of
# its own, with the interfaces' offloads as ZT_BENCH_OFFLOADS says (on, as
# users have them, unless set). Prints the medians of each figure over the
# rounds (each round's figure is the median of its ZT_BENCH_PINGS pings, 300
# unless set, and of ZT_BENCH_TRIPS TCP round trips, 2000 unless set), the
# kernel's rate over the service's (target: at least 0.5), the machine's load
# and steal time in each round, and ZTSvc's per-thread CPU and context
# switches.
#   engine_latency.sh [build folder]     (needs root; skips without)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
ZTSVC=$(realpath -m "$build/service/host/ZTSvc")
RUNS=${ZT_BENCH_RUNS:-3}
PINGS=${ZT_BENCH_PINGS:-300}
TRIPS=${ZT_BENCH_TRIPS:-2000}
OFFLOADS=${ZT_BENCH_OFFLOADS:-on}
LAB_TAG=e5b$$
. "$here/../tests/system/driver_lab.sh"
. "$here/../tests/system/ztsvc_lab.sh"
. "$here/ztsvc_bench.bash"
bench_skip_unless_lab engine_latency
command -v nft >/dev/null || { echo "engine_latency: skipped, nft is not installed"; exit 0; }
trap bench_lab_down EXIT
PORT=7007

fresh_lab() {
    ztsvc_lab_down
    ip netns del "$LOWER_NS" 2>/dev/null
    LAB_DIR=$(mktemp -d /tmp/zt-lab-XXXXXX)
    export ZELTRANE_RUN=$LAB_DIR/run ZELTRANE_HOME=$LAB_DIR/home
    SVC_LOG=$LAB_DIR/service.log
    LAB_PIDS=()
    unset ZTSVC_GATEWAY_UP
}

ping_median() { # address -> median round trip in microseconds
    ip netns exec "$NS_C" ping -n -c "$PINGS" -i 0.002 -W 1 "$1" 2>/dev/null |
        awk -F'time=' '/time=/ { split($2, t, " "); print t[1] * 1000 }' | sort -g |
        awk '{ v[NR] = $1 } END { if (!NR) print 0; else printf "%d\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

server_up() {
    ip netns exec "$NS_S" python3 "$here/latency_peer.py" server "$PORT" &
    LAB_PIDS+=($!)
    wait_for 50 ip netns exec "$NS_S" sh -c "ss -ltn | grep -q :$PORT"
}

# One round's figures: "gateway-ping through-ping tcp-median tcp-p90".
figures() {
    local g t tcp
    g=$(ping_median 10.77.1.1)
    t=$(ping_median 10.77.2.2)
    tcp=$(ip netns exec "$NS_C" python3 "$here/latency_peer.py" client "$PORT" "$TRIPS") || tcp="0 0"
    echo "$g $t $tcp"
}

steal_of() { # cpu line before, after -> steal percent of the machine
    python3 -c "
import sys
a, b = [int(v) for v in sys.argv[1].split()[1:9]], [int(v) for v in sys.argv[2].split()[1:9]]
t = sum(b) - sum(a)
print('%.1f' % (100.0 * (b[7] - a[7]) / t if t > 0 else 0))" "$1" "$2"
}

kernel_round() {
    fresh_lab
    lab_net "$OFFLOADS"
    bench_kernel_nat_gateway || ztsvc_fail "the kernel gateway"
    server_up
    wait_for 50 ip netns exec "$NS_C" ping -c 1 -W 1 10.77.2.2 || ztsvc_fail "no path through the kernel"
    local c0 c1
    K_LOAD=$(bench_load)
    read -r c0 </proc/stat
    read -r K_G K_T K_TCP K_TCP90 < <(figures)
    read -r c1 </proc/stat
    K_STEAL=$(steal_of "$c0" "$c1")
}

ztsvc_round() { # round number
    fresh_lab
    BENCH_OFFLOADS=$OFFLOADS bench_ztsvc_up ""
    server_up
    wait_for 50 ip netns exec "$NS_C" ping -c 1 -W 1 10.77.2.2 || ztsvc_fail "no path through the service"
    local c0 c1 out
    E_LOAD=$(bench_load)
    read -r c0 </proc/stat
    out=$(mktemp)
    ztsvc_cpu_during "round $1 (pings and TCP round trips)" figures >"$out"
    read -r E_G E_T E_TCP E_TCP90 <"$out"
    rm -f "$out"
    read -r c1 </proc/stat
    E_STEAL=$(steal_of "$c0" "$c1")
    bench_ztsvc_down
}

rows=()
for ((i = 1; i <= RUNS; i++)); do
    kernel_round
    ztsvc_round "$i"
    rows+=("$K_G $K_T $K_TCP $K_TCP90 $K_LOAD $K_STEAL $E_G $E_T $E_TCP $E_TCP90 $E_LOAD $E_STEAL")
    printf 'round %d  kernel: ping gw %s us, ping through %s us, TCP 1 B %s us (p90 %s), load %s, steal %s%%\n' \
        "$i" "$K_G" "$K_T" "$K_TCP" "$K_TCP90" "$K_LOAD" "$K_STEAL"
    printf 'round %d  ZTSvc:  ping gw %s us, ping through %s us, TCP 1 B %s us (p90 %s), load %s, steal %s%%\n' \
        "$i" "$E_G" "$E_T" "$E_TCP" "$E_TCP90" "$E_LOAD" "$E_STEAL"
done
printf '%s\n' "${rows[@]}" | python3 -c "
import statistics, sys
rows = [[float(v) for v in l.split()] for l in sys.stdin if l.strip()]
m = lambda k: statistics.median(r[k] for r in rows)
names = ['ping to the gateway', 'ping through (NAT)', 'TCP 1-byte round trip', 'TCP 1-byte round trip, p90']
print('offloads $OFFLOADS, %d rounds (medians; microseconds):' % len(rows))
for k, name in enumerate(names):
    kern, svc = m(k), m(6 + k)
    print('  %-28s kernel %6.0f   ZTSvc %6.0f   kernel/ZTSvc %.2f (target 0.50)' % (name, kern, svc, kern / svc if svc else 0))
print('  load %s / %s, steal %s%% / %s%% (kernel / ZTSvc rounds)' % (
    ' '.join('%.1f' % r[4] for r in rows), ' '.join('%.1f' % r[10] for r in rows),
    ' '.join('%.1f' % r[5] for r in rows), ' '.join('%.1f' % r[11] for r in rows)))
"
bench_cpu_report
