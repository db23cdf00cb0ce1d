#!/usr/bin/env bash
# Forwarded frames per second through the gateway of the three-namespace lab
# (client, gateway, server; every offload off): the Linux kernel forwarding,
# beside the packet engine with the driver hosted in its process and
# "/PassThrough" deciding every frame through the queue path (the frames then
# pass the engine twice, since the gateway's stack forwards them between its
# TAPs). Both are counted alike: the frames the server and the client
# receive. A 64-byte UDP flood and an iperf3 TCP transfer, each for the
# configured time; prints both and their ratio (target 0.3, aim 0.5).
#   engine_passthrough.sh [build folder]     (needs root)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
ENGINE=$build/service/engine/zt_engine_host
SECONDS_PER_RUN=${ZT_BENCH_SECONDS:-5}
LAB_TAG=zeb$$
. "$here/../tests/system/driver_lab.sh"
if [ "$(id -u)" -ne 0 ]; then
    echo "engine_passthrough: skipped, needs root for network namespaces"
    exit 0
fi
[ -x "$ENGINE" ] || { echo "engine_passthrough: $ENGINE not built"; exit 1; }
trap engine_lab_down EXIT

. "$here/lab_rates.bash"

# 1. The kernel forwards between g0 and g1.
measure_kernel

# 2. The engine with the hosted driver, /PassThrough deciding every frame.
lab_net off
nsenter --net="/run/netns/$NS_G" "$ENGINE" /PassThrough --status "$LAB_DIR/engine.status" \
    --host-driver "$LAB_DIR/Bindings.txt" --netns "$LOWER_NS" 2>"$LAB_DIR/engine.log" &
ENGINE_PID=$!
wait_for 100 test -f "$LAB_DIR/engine.status" || fail "the engine did not start: $(tail "$LAB_DIR/engine.log")"
lab_gateway_up
wait_for 50 ip netns exec "$NS_C" ping -c 1 -W 1 10.77.2.2 || fail "no path through the engine"
read -r tcp udp < <(measure "engine /PassThrough, hosted driver")
kill -TERM "$ENGINE_PID"
wait "$ENGINE_PID"
ENGINE_PID=

printf 'kernel forwarding:                   TCP %8d frames/s   UDP %8d frames/s\n' "$kernel_tcp" "$kernel_udp"
python3 -c "
k_tcp, k_udp, tcp, udp = $kernel_tcp, $kernel_udp, $tcp, $udp
print('engine /PassThrough (hosted driver): TCP %8d frames/s   UDP %8d frames/s' % (tcp, udp))
print('engine / kernel:                     TCP %8.2f            UDP %8.2f   (target 0.30, aim 0.50)' % (
    tcp / k_tcp if k_tcp else 0, udp / k_udp if k_udp else 0))
"
