#!/usr/bin/env bash
# Forwarded frames per second through the gateway of the three-namespace lab
# (client, gateway, server; every offload off): the Linux kernel forwarding,
# beside the service as users run it, "ZTSvc /noservice /PassThrough" on the
# lab's standard configuration, with the driver hosted in its process and
# the pass-through mode deciding every frame through the queue path (the
# rules decide nothing; the frames pass the engine twice, since the
# gateway's stack forwards them between its TAPs). Both are counted alike:
# the frames the server and the client receive. A 64-byte UDP flood and an
# iperf3 TCP transfer, each for ZT_BENCH_SECONDS seconds (5 unless set);
# prints both and their ratio (target 0.3, aim 0.5), the machine's load
# average at the start of each part, and the per-thread CPU of ZTSvc during
# each run.
#   engine_passthrough.sh [build folder]     (needs root; skips without)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
ZTSVC=$(realpath -m "$build/service/host/ZTSvc")
SECONDS_PER_RUN=${ZT_BENCH_SECONDS:-5}
LAB_TAG=zeb$$
. "$here/../tests/system/driver_lab.sh"
. "$here/../tests/system/ztsvc_lab.sh"
. "$here/ztsvc_bench.bash"
bench_skip_unless_lab engine_passthrough
trap bench_lab_down EXIT
command -v iperf3 >/dev/null || { echo "engine_passthrough: needs iperf3"; exit 1; }

. "$here/lab_rates.bash"

# 1. The kernel forwards between g0 and g1.
k_load=$(bench_load)
measure_kernel

# 2. ZTSvc in the pass-through mode. Nothing is translated, so the server
# gets its route back through the gateway's stack.
ztsvc_lab_config >"$LAB_DIR/engine_passthrough.xml"
bench_ztsvc_up "$LAB_DIR/engine_passthrough.xml" /PassThrough
ip -n "$NS_S" route add default via 10.77.2.1
wait_for 50 ip netns exec "$NS_C" ping -c 1 -W 1 10.77.2.2 || ztsvc_fail "no path through the service"
e_load=$(bench_load)
read -r tcp udp < <(measure "ZTSvc /PassThrough")
# In the pass-through mode no rule sees a connection (the lab's rules would
# allow and translate these).
grep -q "connection 10.77.1.2:[0-9]* --> 10.77.2.2:5201" "$SVC_LOG" &&
    ztsvc_fail "the rules decided the transfer: the service is not in the pass-through mode"
bench_ztsvc_down

printf 'kernel forwarding:     TCP %8d frames/s   UDP %8d frames/s   (load %s)\n' "$kernel_tcp" "$kernel_udp" "$k_load"
python3 -c "
k_tcp, k_udp, tcp, udp = ${kernel_tcp:-0}, ${kernel_udp:-0}, ${tcp:-0}, ${udp:-0}
print('ZTSvc /PassThrough:    TCP %8d frames/s   UDP %8d frames/s   (load $e_load)' % (tcp, udp))
print('ZTSvc / kernel:        TCP %8.2f            UDP %8.2f   (target 0.30, aim 0.50)' % (
    tcp / k_tcp if k_tcp else 0, udp / k_udp if k_udp else 0))
"
bench_cpu_report
