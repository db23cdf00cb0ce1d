# Frame rates through the three-namespace lab for the benchmark scripts,
# sourced after tests/system/driver_lab.sh: the frames the server and the
# client receive per second during an iperf3 TCP transfer and a 64-byte UDP
# flood of SECONDS_PER_RUN seconds each, and the same figures for the Linux
# kernel forwarding between g0 and g1 (measure_kernel sets kernel_tcp and
# kernel_udp, then makes LAB_DIR and points the program folders and the
# service's log into it). When the benchmark sourced bench/ztsvc_bench.bash,
# each run records the per-thread CPU of the running ZTSvc.

rx() { ip netns exec "$1" cat "/sys/class/net/$2/statistics/rx_packets"; }
# Frames per second the server and the client received while the command ran.
frames_per_second() {
    local s0 c0 t0 t1
    s0=$(rx "$NS_S" s0) c0=$(rx "$NS_C" c0) t0=$(date +%s.%N)
    "$@"
    t1=$(date +%s.%N)
    awk -v n=$(($(rx "$NS_S" s0) - s0 + $(rx "$NS_C" c0) - c0)) -v t0="$t0" -v t1="$t1" \
        'BEGIN { printf "%d\n", n / (t1 - t0) }'
}
tcp_run() {
    ip netns exec "$NS_S" iperf3 -s -1 -B 10.77.2.2 >/dev/null 2>&1 &
    local srv=$!
    sleep 0.3
    ip netns exec "$NS_C" iperf3 -c 10.77.2.2 -t "$SECONDS_PER_RUN" >/dev/null 2>&1
    wait "$srv" 2>/dev/null
}
udp_run() {
    ip netns exec "$NS_S" iperf3 -s -1 -B 10.77.2.2 >/dev/null 2>&1 &
    local srv=$!
    sleep 0.3
    ip netns exec "$NS_C" iperf3 -c 10.77.2.2 -u -b 0 -l 64 -t "$SECONDS_PER_RUN" >/dev/null 2>&1
    wait "$srv" 2>/dev/null
}
# Runs the command (after a label), with the CPU of ZTSvc recorded if it runs.
with_cpu() { # label, command...
    if declare -F ztsvc_cpu_during >/dev/null; then
        ztsvc_cpu_during "$@"
    else
        shift
        "$@"
    fi
}
measure() { # label
    local tcp udp
    tcp=$(with_cpu "the TCP transfer" frames_per_second tcp_run)
    udp=$(with_cpu "the 64-byte UDP flood" frames_per_second udp_run)
    printf '%-44s TCP %8d frames/s   UDP %8d frames/s\n' "$1" "$tcp" "$udp" >&2
    echo "$tcp $udp"
}

measure_kernel() {
    lab_net off
    ip -n "$NS_G" addr add 10.77.1.1/24 dev g0
    ip -n "$NS_G" addr add 10.77.2.1/24 dev g1
    ip netns exec "$NS_G" sysctl -qw net.ipv4.ip_forward=1
    read -r kernel_tcp kernel_udp < <(measure "kernel forwarding")
    lab_down
    LAB_DIR=$(mktemp -d /tmp/zt-lab-XXXXXX)
    export ZELTRANE_RUN=$LAB_DIR/run ZELTRANE_HOME=$LAB_DIR/home
    SVC_LOG=$LAB_DIR/service.log
}
