#!/usr/bin/env bash
# The congestion-control relay server FlowPacing against the kernel, in a
# three-namespace lab (client, relay host, server; the relay host forwards):
#   1. over the relay host's shaped link to the client (netem 40 ms and 1%
#      loss; nftables 1% loss where the kernel has no netem): one download
#      from the server straight through the kernel's forwarding, the server
#      sending with cubic (Linux's standard default), beside the same download
#      through the relay's accept side with the best algorithm the kernel
#      offers (bbr where present), and their ratio;
#   2. on an unshaped link, the relay's own cost against a socat relay:
#      connections per second (1 KiB each) and MB/s of one large download
#      through the relay's connect side and through socat.
#   relay_netem.sh [build folder]     (needs root)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
RELAY=$(cd "$build" && pwd)/relay/FlowPacing
PEER=$here/relay_peer.py
MB=${ZT_BENCH_RELAY_MB:-64}
CONNS=${ZT_BENCH_RELAY_CONNS:-2000}
LAB_TAG=zrb$$
. "$here/../tests/system/driver_lab.sh"
. "$here/../tests/system/relay_lab.sh"
if [ "$(id -u)" -ne 0 ]; then
    echo "relay_netem: skipped, needs root for network namespaces"
    exit 0
fi
[ -x "$RELAY" ] || { echo "relay_netem: $RELAY not built"; exit 1; }
for tool in python3 socat; do
    command -v $tool >/dev/null || { echo "relay_netem: $tool is missing (scripts/deps)"; exit 1; }
done
trap lab_down EXIT

ns_up() {
    ip netns add "$NS_C" && ip netns add "$NS_G" && ip netns add "$NS_S" || fail "namespaces"
    ip link add c0 netns "$NS_C" type veth peer name g0 netns "$NS_G"
    ip link add s0 netns "$NS_S" type veth peer name g1 netns "$NS_G"
    for ns in "$NS_C" "$NS_G" "$NS_S"; do ip -n "$ns" link set lo up; done
    for pair in "$NS_C c0" "$NS_G g0" "$NS_G g1" "$NS_S s0"; do
        set -- $pair
        ip -n "$1" link set "$2" up
    done
    ip -n "$NS_C" addr add 10.77.1.2/24 dev c0
    ip -n "$NS_C" route add default via 10.77.1.1
    ip -n "$NS_G" addr add 10.77.1.1/24 dev g0
    ip -n "$NS_G" addr add 10.77.2.1/24 dev g1
    ip -n "$NS_S" addr add 10.77.2.2/24 dev s0
    ip -n "$NS_S" route add default via 10.77.2.1
    ip netns exec "$NS_G" sysctl -qw net.ipv4.ip_forward=1
}

best_algorithm() {
    local list
    list=$(cat /proc/sys/net/ipv4/tcp_available_congestion_control)
    for a in bbr htcp cubic reno; do
        case " $list " in *" $a "*) echo $a; return ;; esac
    done
}

# Starts the relay on the relay host and a control link asking for a pair of
# the algorithm relaying to $2; sets ACCEPT and CONNECT.
relay_up() {
    local algorithm=$1 target=$2
    mkdir -p "$LAB_DIR/relay"
    printf '<List System="bench"><FlowPacing ccName="%s"/></List>\n' "$algorithm" >"$LAB_DIR/relay/cclist.xml"
    (cd "$LAB_DIR/relay" && exec ip netns exec "$NS_G" "$RELAY" 10017 -listen 10.77.2.1 >"$LAB_DIR/relay.log" 2>&1) &
    LAB_PIDS+=($!)
    wait_for 50 grep -q "CControlServer: Ready" "$LAB_DIR/relay.log" || fail "the relay did not start"
    ip netns exec "$NS_G" python3 "$PEER" control 10.77.2.1 10017 "$algorithm" "$target" 3000-3099 \
        >"$LAB_DIR/ports.txt" 2>&1 &
    LAB_PIDS+=($!)
    wait_for 50 grep -q . "$LAB_DIR/ports.txt" || fail "no control answer"
    read -r ACCEPT CONNECT <"$LAB_DIR/ports.txt"
    [ "$ACCEPT" != - ] || fail "the relay opened no servers: $(cat "$LAB_DIR/relay.log")"
}

server_up() { # port, bytes, [header]
    ip netns exec "$NS_S" python3 "$PEER" serve 10.77.2.2 "$@" >"$LAB_DIR/serve-$1.txt" 2>&1 &
    LAB_PIDS+=($!)
    wait_for 50 grep -q listening "$LAB_DIR/serve-$1.txt" || fail "the server on $1 did not start"
}

mbps() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }
fetch() { ip netns exec "$NS_C" python3 "$PEER" fetch "$@"; }

ns_up
bytes=$((MB * 1024 * 1024))
best=$(best_algorithm)
echo "kernel path: the server sends with cubic; relay path: the relay sends with $best;" \
    "the host's default $(cat /proc/sys/net/ipv4/tcp_congestion_control), load $(cut -d' ' -f1 /proc/loadavg)"

# 1. The shaped link.
relay_shape_link "$NS_G" g0 || fail "the link cannot be shaped"
server_up 8080 $bytes cc=cubic
server_up 8081 $bytes header
relay_up "$best" 10.77.2.2:8081
read -r got secs < <(fetch 10.77.2.2 8080)
[ "$got" = "$bytes" ] || fail "the kernel's download got $got of $bytes bytes"
kernel=$(mbps "$got" "$secs")
read -r got secs < <(fetch 10.77.2.1 "$ACCEPT")
[ "$got" = "$bytes" ] || fail "the relay's download got $got of $bytes bytes"
relayed=$(mbps "$got" "$secs")
echo "over $RELAY_SHAPE, $MB MiB: kernel forwarding (cubic) $kernel MB/s," \
    "relay ($best) $relayed MB/s, ratio relay/kernel $(awk -v a="$relayed" -v b="$kernel" 'BEGIN { printf "%.2f", a / b }')"

# 2. The unshaped link: the relay's own cost beside socat's.
ip netns exec "$NS_G" tc qdisc del dev g0 root 2>/dev/null
ip netns exec "$NS_G" nft delete table inet relaylab 2>/dev/null
server_up 8082 1024
server_up 8083 $bytes
ip netns exec "$NS_G" socat TCP-LISTEN:9001,bind=10.77.1.1,fork,reuseaddr TCP:10.77.2.2:8082 &
LAB_PIDS+=($!)
ip netns exec "$NS_G" socat TCP-LISTEN:9002,bind=10.77.1.1,fork,reuseaddr TCP:10.77.2.2:8083 &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_G ss -Hltn 'sport = :9002' | grep -q ."
relay_cps=$(ip netns exec "$NS_C" python3 "$PEER" rate 10.77.2.1 "$CONNECT" "$CONNS" 10.77.2.2:8082)
socat_cps=$(ip netns exec "$NS_C" python3 "$PEER" rate 10.77.1.1 9001 "$CONNS")
read -r got secs < <(fetch 10.77.2.1 "$CONNECT" 10.77.2.2:8083)
relay_mbs=$(mbps "$got" "$secs")
read -r got secs < <(fetch 10.77.1.1 9002)
socat_mbs=$(mbps "$got" "$secs")
echo "unshaped: relay $relay_cps connections/s, socat $socat_cps connections/s," \
    "ratio $(awk -v a="$relay_cps" -v b="$socat_cps" 'BEGIN { printf "%.2f", a / b }')"
echo "unshaped: relay $relay_mbs MB/s, socat $socat_mbs MB/s," \
    "ratio $(awk -v a="$relay_mbs" -v b="$socat_mbs" 'BEGIN { printf "%.2f", a / b }')"
