# The shaped link of the relay's lab and benchmark, sourced after
# driver_lab.sh:
#   relay_shape_link <namespace> <device>   what leaves the device is delayed
#       by 40 ms and 1% of it lost (tc netem); a kernel without netem loses
#       1% of the TCP segments that leave it (nftables) and delays nothing.
#       RELAY_SHAPE names what was done.
#   relay_lab_skip_unless_ready   exits 77 unless the lab's tools are there
#       and the kernel offers reno beside a default of another algorithm, so
#       that the relay's choice shows on its sockets.
#   relay_lab_start [proxy]   writes the relay's list (default and reno; a
#       proxying one with "proxy"), starts the relay $RELAY in the server's
#       namespace with its control port $CONTROL_PORT on 10.77.2.2 only, sets
#       RELAY_PID and waits until it is ready.
relay_lab_start() {
    local proxy=
    [ "${1:-}" = proxy ] && proxy=' proxy="true"'
    mkdir -p "$LAB_DIR/relay"
    cat >"$LAB_DIR/relay/cclist.xml" <<XML
<?xml version="1.0" encoding="windows-1251"?>
<!DOCTYPE FlowPacingAndAvoidanceList>
<List System="lab"$proxy>
 <FlowPacing ccName="default" ccDescription="the system's own"/>
 <FlowPacing ccName="reno" ccDescription="Reno"/>
</List>
XML
    (cd "$LAB_DIR/relay" && exec ip netns exec "$NS_S" "$RELAY" $CONTROL_PORT -listen 10.77.2.2 >"$LAB_DIR/relay.log" 2>&1) &
    RELAY_PID=$!
    LAB_PIDS+=($RELAY_PID)
    wait_for 50 grep -q "CControlServer: Ready" "$LAB_DIR/relay.log" ||
        ztsvc_fail "the relay did not start: $(cat "$LAB_DIR/relay.log")"
}
relay_lab_skip_unless_ready() {
    local tool
    for tool in python3 curl tc ss; do
        command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
    grep -qw reno /proc/sys/net/ipv4/tcp_available_congestion_control ||
        { echo "SKIP: the kernel offers no reno"; exit 77; }
    grep -qw reno /proc/sys/net/ipv4/tcp_congestion_control &&
        { echo "SKIP: reno is the kernel's default, so the relay's choice cannot be told apart"; exit 77; }
    return 0
}
relay_shape_link() {
    local ns=$1 dev=$2
    if ip netns exec "$ns" tc qdisc add dev "$dev" root netem delay 40ms loss 1% 2>/dev/null; then
        RELAY_SHAPE="netem 40 ms, 1% loss"
        return 0
    fi
    command -v nft >/dev/null || return 1
    ip netns exec "$ns" nft -f - <<NFT || return 1
table inet relaylab {
    chain out {
        type filter hook postrouting priority 0; policy accept;
        oifname "$dev" meta l4proto tcp numgen random mod 100 < 1 drop
    }
}
NFT
    RELAY_SHAPE="1% loss by nftables (this kernel has no netem: no delay)"
    echo "note: $RELAY_SHAPE"
}
