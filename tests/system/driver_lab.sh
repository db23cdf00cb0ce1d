#!/usr/bin/env bash
# A three-namespace lab for the packet-filter daemon: a client, the gateway
# that runs zeltrane on its two veth interfaces, and a server.
#
#   client c0 10.77.1.2 ---- g0 [zeltrane] zt0 10.77.1.1   (gateway)
#                            g1 [zeltrane] zt1 10.77.2.1 ---- s0 10.77.2.2 server
#
# Sourced by the system tests and the benchmark. lab_up builds it and starts
# the daemon (lab_net and lab_gateway_up are its two halves, for a test that
# runs another driver); lab_down removes everything, also after a failure.

LAB_TAG=${LAB_TAG:-zd$$}
NS_C=${LAB_TAG}c
NS_G=${LAB_TAG}g
NS_S=${LAB_TAG}s
LOWER_NS=${LAB_TAG}low # where a hosted driver keeps the real interfaces
LAB_DIR=$(mktemp -d /tmp/zt-lab-XXXXXX)
export ZELTRANE_RUN=$LAB_DIR/run ZELTRANE_HOME=$LAB_DIR/home
LAB_PIDS=()

lab_skip_unless_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIP: network namespaces need root"
        exit 77
    fi
    if ! ip netns add "${LAB_TAG}probe" 2>/dev/null; then
        echo "SKIP: cannot create network namespaces here"
        exit 77
    fi
    ip netns del "${LAB_TAG}probe"
}

lab_down() {
    local p
    for p in "${LAB_PIDS[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${LAB_PIDS[@]}"; do wait "$p" 2>/dev/null; done
    LAB_PIDS=()
    ip netns del "$NS_C" 2>/dev/null
    ip netns del "$NS_G" 2>/dev/null
    ip netns del "$NS_S" 2>/dev/null
    rm -rf "$LAB_DIR"
}

# Takes down a lab whose driver the engine ($ENGINE) hosted: stops the engine
# (ENGINE_PID), gives the bindings' interfaces back from the lower namespace,
# then removes the lab and the lower namespace.
engine_lab_down() {
    [ -n "${ENGINE_PID:-}" ] && kill -9 "$ENGINE_PID" 2>/dev/null && wait "$ENGINE_PID" 2>/dev/null
    [ -f "$LAB_DIR/Bindings.txt" ] && [ -e "/run/netns/$NS_G" ] &&
        nsenter --net="/run/netns/$NS_G" "$ENGINE" --host-driver "$LAB_DIR/Bindings.txt" --netns "$LOWER_NS" \
            --release >/dev/null 2>&1
    lab_down
    ip netns del "$LOWER_NS" 2>/dev/null
}

fail() {
    echo "FAIL: $*"
    local log
    for log in "$LAB_DIR"/*.log; do
        [ -f "$log" ] && sed "s/^/  $(basename "$log" .log): /" "$log"
    done
    exit 1
}

# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_for() {
    local n=$1
    shift
    while ! "$@" >/dev/null 2>&1; do
        n=$((n - 1))
        [ "$n" -gt 0 ] || return 1
        sleep 0.1
    done
}

# The three namespaces, their veths and the binding list; no driver yet.
# offloads=off turns every offload off (frames of at most 1514 bytes only);
# on leaves them as the kernel sets them (as users have them: segments of up
# to 64 KB, checksums partial); otherwise (partial) only segmentation and
# merging are off and checksums stay partial. Without an argument the
# environment's LAB_OFFLOADS chooses, partial when unset.
lab_net() {
    LAB_OFFLOADS=${1:-${LAB_OFFLOADS:-partial}}
    mkdir -p "$ZELTRANE_HOME" # the driver makes its run folder itself
    ip netns add "$NS_C" && ip netns add "$NS_G" && ip netns add "$NS_S" || fail "cannot create namespaces"
    ip link add c0 netns "$NS_C" type veth peer name g0 netns "$NS_G" || fail "veth c0"
    ip link add s0 netns "$NS_S" type veth peer name g1 netns "$NS_G" || fail "veth s0"
    local ns dev
    for ns in "$NS_C" "$NS_G" "$NS_S"; do ip -n "$ns" link set lo up; done
    for pair in "$NS_C c0" "$NS_G g0" "$NS_G g1" "$NS_S s0"; do
        set -- $pair
        if [ "$LAB_OFFLOADS" = off ]; then
            ip netns exec "$1" ethtool -K "$2" rx off tx off tso off gso off gro off sg off >/dev/null 2>&1
        elif [ "$LAB_OFFLOADS" = on ]; then
            :
        else
            ip netns exec "$1" ethtool -K "$2" tso off gso off gro off >/dev/null 2>&1
        fi
        ip -n "$1" link set "$2" up
    done
    ip -n "$NS_C" addr add 10.77.1.2/24 dev c0
    ip -n "$NS_C" route add default via 10.77.1.1
    ip -n "$NS_S" addr add 10.77.2.2/24 dev s0
    ip -n "$NS_S" route add default via 10.77.2.1
    printf '# lab bindings\ng0 zt0\ng1 zt1\n' >"$LAB_DIR/Bindings.txt"
}

# Once a driver has made the TAPs: the lower edges are out of the gateway's
# sight, the TAPs get the gateway's addresses and the gateway forwards.
lab_gateway_up() {
    wait_for 50 ip -n "$NS_G" link show zt1 || fail "no TAP zt1"
    ip -n "$NS_G" link show g0 >/dev/null 2>&1 && fail "g0 is still visible to the gateway's stack"
    ip -n "$NS_G" addr add 10.77.1.1/24 dev zt0
    ip -n "$NS_G" addr add 10.77.2.1/24 dev zt1
    ip netns exec "$NS_G" sysctl -qw net.ipv4.ip_forward=1
    if [ "$LAB_OFFLOADS" = off ]; then
        ip netns exec "$NS_G" ethtool -K zt0 tx off sg off >/dev/null 2>&1
        ip netns exec "$NS_G" ethtool -K zt1 tx off sg off >/dev/null 2>&1
    fi
}

# The lab with the standalone daemon on the gateway.
lab_up() {
    lab_net "${1:-}"
    ip netns exec "$NS_G" "$ZELTRANE" "$LAB_DIR/Bindings.txt" 2>"$LAB_DIR/zeltrane.log" &
    ZELTRANE_PID=$!
    LAB_PIDS+=("$ZELTRANE_PID")
    wait_for 100 test -S "$ZELTRANE_RUN/Zeltrane.sock" || fail "the daemon did not start"
    lab_gateway_up
}

lab_start_passthrough() {
    ip netns exec "$NS_G" "$PASSTHROUGH" --status "$LAB_DIR/passthrough.status" "$@" \
        2>"$LAB_DIR/passthrough.log" &
    PASSTHROUGH_PID=$!
    LAB_PIDS+=("$PASSTHROUGH_PID")
    wait_for 50 test -f "$LAB_DIR/passthrough.status" || fail "the pass-through program did not start"
}

# The start of the service's configuration for the lab: the two adapters
# (LAN zt0, WAN zt1), their lists, and the address lists "lan", "any" and
# "gateway" (the gateway's own addresses).
lab_config_head() {
    cat <<'EOF'
<?xml version="1.0" encoding="utf-8"?>
<Config>
 <Adapters>
  <Adapter name="LAN" RealName="zt0" Ip="10.77.1.1" Mask="255.255.255.0" Type="lan"/>
  <Adapter name="WAN" RealName="zt1" Ip="10.77.2.1" Mask="255.255.255.0" Type="wan"/>
 </Adapters>
 <AdaptersLists>
  <List Name="LAN"><Adapter Name="zt0"/></List>
  <List Name="WAN"><Adapter Name="zt1"/></List>
 </AdaptersLists>
 <IpAddressesLists>
  <List name="lan"><Mask value="10.77.1.0" mask="255.255.255.0"/></List>
  <List name="any"><Range from="0.0.0.0" to="255.255.255.255"/></List>
  <List name="gateway"><FirewallIP/></List>
 </IpAddressesLists>
EOF
}

# A resolver on the server (10.77.2.2), dnsmasq answering the names given as
# dnsmasq options ("--address=/name/ip" ...) and logging every query to
# $LAB_DIR/dnsmasq.log; waits until it answers the first name asked by $1.
lab_wan_dnsmasq() {
    local probe=$1
    shift
    ip netns exec "$NS_S" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts \
        --listen-address=10.77.2.2 --bind-interfaces --user=root --group=root --pid-file="$LAB_DIR/dnsmasq.pid" \
        --log-queries --log-facility="$LAB_DIR/dnsmasq.log" "$@" &
    LAB_PIDS+=($!)
    wait_for 50 ip netns exec "$NS_S" dig +short +time=1 +tries=1 @10.77.2.2 "$probe"
}

lab_mac() { ip -n "$1" -o link show "$2" | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p'; }
lab_index() { "$FASTPATH" list | awk -v n="$1" '$2 == n { print $1 }'; }
lab_status() { sed -n "s/.*$1=\([0-9]*\).*/\1/p" "$LAB_DIR/passthrough.status"; }
