#!/usr/bin/env bash
# Forwarded frames per second through the gateway of the three-namespace lab
# (client, gateway, server; every offload off): the Linux kernel forwarding,
# beside the driver hosted in a program's own process with a pass-through
# loop deciding every frame (the frames then pass the driver twice, since the
# gateway's stack forwards them between its TAPs). Both are counted alike:
# the frames the server and the client receive. A 64-byte UDP flood and an
# iperf3 TCP transfer, each for the configured time.
#   driver_hosted.sh [build folder]     (needs root)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
HOST_DEMO=$build/tests/support/zt_driver_host_demo
SECONDS_PER_RUN=${ZT_BENCH_SECONDS:-5}
. "$here/../tests/system/driver_lab.sh"
if [ "$(id -u)" -ne 0 ]; then
    echo "driver_hosted: skipped, needs root for network namespaces"
    exit 0
fi
[ -x "$HOST_DEMO" ] || { echo "driver_hosted: $HOST_DEMO not built"; exit 1; }
trap 'lab_down; ip netns del "$LOWER_NS" 2>/dev/null' EXIT

. "$here/lab_rates.bash"

# 1. The kernel forwards between g0 and g1.
measure_kernel

# 2. The hosted driver, each mode of the pass-through loop in turn.
lab_net off
results=()
first=1
for mode in ${ZT_BENCH_MODES:-ioctl batch}; do
    rm -f "$LAB_DIR/host.status"
    nsenter --net="/run/netns/$NS_G" "$HOST_DEMO" --netns "$LOWER_NS" --status "$LAB_DIR/host.status" \
        --mode "$mode" "$LAB_DIR/Bindings.txt" 2>>"$LAB_DIR/host.log" &
    host=$!
    wait_for 100 test -f "$LAB_DIR/host.status" || fail "the host did not start"
    [ $first = 1 ] && lab_gateway_up
    first=0
    wait_for 50 ip netns exec "$NS_C" ping -c 1 -W 1 10.77.2.2 || fail "no path through the hosted driver"
    read -r tcp udp < <(measure "hosted driver, pass-through ($mode)")
    results+=("$mode $tcp $udp")
    kill -TERM "$host"
    wait "$host"
done
nsenter --net="/run/netns/$NS_G" "$HOST_DEMO" --netns "$LOWER_NS" --release "$LAB_DIR/Bindings.txt" 2>/dev/null

printf 'kernel forwarding:                 TCP %8d frames/s   UDP %8d frames/s\n' "$kernel_tcp" "$kernel_udp"
for r in "${results[@]}"; do
    set -- $r
    python3 -c "
k_tcp, k_udp, tcp, udp = $kernel_tcp, $kernel_udp, $2, $3
print('hosted driver (%-6s):            TCP %8d frames/s   UDP %8d frames/s' % ('$1', tcp, udp))
print('hosted (%-6s) / kernel:          TCP %8.2f            UDP %8.2f' % ('$1', tcp / k_tcp if k_tcp else 0, udp / k_udp if k_udp else 0))
"
done
