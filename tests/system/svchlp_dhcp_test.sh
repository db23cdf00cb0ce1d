#!/usr/bin/env bash
# The helper service ZTSvcHlp against a real DHCP server: a namespace pair,
# dnsmasq in one serving a reserved address to the other's interface, and
# ZTSvcHlp (run in the foreground) in the other, asked the way the firewall
# service asks it:
#   1. "/renew" for the interface: the reserved address arrives as a leased
#      (dynamic) address with the server's router as default route, and an
#      address set by hand stays.
#   2. the server reserves another address: "/renew2" brings it and drops
#      the old one.
#   3. "/release": the leased address goes and the server's lease with it;
#      the hand-set address stays.
#   4. an adapter the host lacks, and names with shell metacharacters, are
#      refused, and nothing runs for them.
#   5. the lease script refuses a lease whose address, mask or interface
#      does not check, and changes nothing for it.
#   6. SIGTERM ends the foreground copy; "/install" writes the unit and
#      starts the helper (no systemd in the scratch root), which serves a
#      renewal; "/stop" ends it and "/uninstall" removes the unit.
#   svchlp_dhcp_test.sh <ZTSvcHlp> <zt_svchlp_request>
set -u
HLP=$(readlink -f "$1")
REQ=$2
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zh$$
. "$HERE/driver_lab.sh"
lab_skip_unless_root
for tool in dnsmasq busybox; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
# The copy that "/install" starts is no child of this script: a failed run
# ends it by its pid file.
helper_down() {
    local pid
    pid=$(cat "$ZELTRANE_RUN/ZTSvcHlp.pid" 2>/dev/null)
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null
    lab_down
}
trap helper_down EXIT
MAC=02:5a:48:00:00:02

ip netns add "$NS_C" && ip netns add "$NS_S" || fail "cannot create namespaces"
ip link add hv0 netns "$NS_C" address "$MAC" type veth peer name dv0 netns "$NS_S" || fail "veth"
ip -n "$NS_C" link set lo up && ip -n "$NS_C" link set hv0 up
ip -n "$NS_S" link set lo up && ip -n "$NS_S" link set dv0 up
ip -n "$NS_S" addr add 10.88.0.1/24 dev dv0
ip -n "$NS_C" addr add 10.99.0.1/24 dev hv0 # set by hand: never the helper's

mkdir -p "$ZELTRANE_HOME" "$ZELTRANE_RUN"
echo "$MAC,10.88.0.51" >"$LAB_DIR/hosts"
ip netns exec "$NS_S" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --port=0 \
    --user=root --interface=dv0 --bind-interfaces --dhcp-authoritative \
    --dhcp-range=10.88.0.50,10.88.0.60,255.255.255.0,600 --dhcp-hostsfile="$LAB_DIR/hosts" \
    --dhcp-option=option:router,10.88.0.1 --dhcp-leasefile="$LAB_DIR/leases" \
    --pid-file="$LAB_DIR/dnsmasq.pid" --log-dhcp --log-facility="$LAB_DIR/dnsmasq.log" &
DNSMASQ=$!
LAB_PIDS+=("$DNSMASQ")

ip netns exec "$NS_C" "$HLP" /noservice 2>"$LAB_DIR/helper.log" &
HELPER=$!
LAB_PIDS+=("$HELPER")
wait_for 50 test -S "$ZELTRANE_RUN/ZTSvcHlp.sock" || fail "the helper does not listen"
grep -q "default arguments: /renew2 VPN" "$LAB_DIR/helper.log" || fail "no default work at the start"

ask() { # command name [wait]: prints the status
    ip netns exec "$NS_C" "$REQ" "$@" 2>>"$LAB_DIR/request.log"
}
addrs() { ip -n "$NS_C" -4 -o addr show dev hv0; }

# 1. renew
st=$(ask /renew hv0 wait) || fail "renew answered $st"
addrs | grep -q "inet 10.88.0.51/24 .*dynamic" || fail "no leased 10.88.0.51: $(addrs)"
addrs | grep -q "inet 10.99.0.1/24" || fail "the hand-set address went: $(addrs)"
ip -n "$NS_C" route show default | grep -q "via 10.88.0.1 dev hv0" ||
    fail "no default route: $(ip -n "$NS_C" route)"
grep -q "renewing IP address for adapter hv0" "$LAB_DIR/helper.log" || fail "no renew record"
echo "renew: $(addrs | grep 10.88 | awk '{print $4}')"

# 2. the server says another address
echo "$MAC,10.88.0.57" >"$LAB_DIR/hosts"
kill -HUP "$DNSMASQ"
sleep 0.3
st=$(ask /renew2 HV0 wait) || fail "renew2 answered $st"
addrs | grep -q "inet 10.88.0.57/24 .*dynamic" || fail "no leased 10.88.0.57: $(addrs)"
addrs | grep -q "10.88.0.51" && fail "the old lease stayed: $(addrs)"
echo "renew2: $(addrs | grep 10.88 | awk '{print $4}')"

# 3. release
grep -qi "$MAC" "$LAB_DIR/leases" || fail "dnsmasq has no lease: $(cat "$LAB_DIR/leases")"
st=$(ask /release hv0 wait) || fail "release answered $st"
addrs | grep -q "10.88.0." && fail "the leased address stayed: $(addrs)"
addrs | grep -q "inet 10.99.0.1/24" || fail "the hand-set address went: $(addrs)"
wait_for 30 sh -c "! grep -qi '$MAC' '$LAB_DIR/leases'" || fail "the server kept the lease: $(cat "$LAB_DIR/leases")"
echo "release: $(addrs | awk '{print $4}' | tr '\n' ' ')"

# 4. refusals
passes=$(grep -c "IP address for adapter" "$LAB_DIR/helper.log")
st=$(ask /renew eth9 wait) && fail "an unknown adapter was accepted"
[ "$st" = 1168 ] || fail "unknown adapter: status $st"
for name in 'hv0;reboot' '$(id)' 'hv0 -s/bin/sh' '-shv0' 'abcdefghijklmnopq'; do
    st=$(ask /renew "$name" wait) && fail "'$name' was accepted"
    [ "$st" = 87 ] || fail "'$name': status $st"
done
st=$(ask /format hv0 wait) && fail "an unknown command was accepted"
[ "$(grep -c "IP address for adapter" "$LAB_DIR/helper.log")" = "$passes" ] || fail "a refused request ran"

# 5. the lease script takes nothing it cannot check from a server
LEASE=$(dirname "$HLP")/ZTSvcHlpLease
before=$(addrs)
lease() { # env assignments...: the script's exit code for "bound"
    ip netns exec "$NS_C" env -i ZT_HELPER_ACTION=renew "$@" "$LEASE" bound 2>>"$LAB_DIR/lease.log"
}
lease interface=hv0 ZT_HELPER_ADAPTER=hv0 ip='10.88.0.9;id' subnet=255.255.255.0 && fail "a bad address was taken"
lease interface=hv0 ZT_HELPER_ADAPTER=hv0 ip=10.88.0.9 subnet=255.0.255.0 && fail "a broken mask was taken"
lease interface=hv0 ZT_HELPER_ADAPTER=lo ip=10.88.0.9 subnet=255.255.255.0 && fail "another interface was taken"
lease interface='hv0;x' ZT_HELPER_ADAPTER='hv0;x' ip=10.88.0.9 && fail "a bad interface name was taken"
# hostile leases: addresses no host may hold, a short mask, a router outside
# the subnet
for bad in "ip=127.0.0.5 subnet=255.255.255.0" "ip=0.1.2.3 subnet=255.255.255.0" \
    "ip=224.0.0.9 subnet=255.255.255.0" "ip=240.0.0.1 subnet=255.255.255.0" \
    "ip=255.255.255.255 subnet=255.255.255.0" "ip=10.88.0.255 subnet=255.255.255.0" \
    "ip=10.88.0.9 subnet=128.0.0.0 router=10.88.0.1" "ip=10.88.0.9 subnet=254.0.0.0" \
    "ip=10.88.0.9 subnet=255.255.255.0 router=10.77.0.1"; do
    # shellcheck disable=SC2086 # the assignments are split on purpose
    lease interface=hv0 ZT_HELPER_ADAPTER=hv0 $bad && fail "a hostile lease was taken: $bad"
done
[ "$(addrs)" = "$before" ] || fail "a refused lease changed the addresses: $(addrs)"
routes=$(ip -n "$NS_C" -4 route show)
echo "$routes" | grep -q "^0.0.0.0/1\|^128.0.0.0/1" && fail "a /1 route was installed: $routes"

# 6. SIGTERM ends the foreground copy; then the program's own switches
# install and start it (no systemd in the scratch root: the pid file and
# signals), it serves, and they stop and remove it.
kill -TERM "$HELPER"
wait "$HELPER" || fail "the helper did not end cleanly"
[ -e "$ZELTRANE_RUN/ZTSvcHlp.sock" ] && fail "the socket outlived the helper"
export ZELTRANE_SYSTEM_ROOT=$LAB_DIR/root
ip netns exec "$NS_C" "$HLP" /install 2>>"$LAB_DIR/switches.log" || fail "/install failed"
grep -q "ExecStart=\"$HLP\" /noservice" "$ZELTRANE_SYSTEM_ROOT/etc/systemd/system/ZTSvcHlp.service" ||
    fail "no unit written"
wait_for 50 test -S "$ZELTRANE_RUN/ZTSvcHlp.sock" || fail "the installed helper does not listen"
st=$(ask /renew hv0 wait) || fail "renew through the installed helper answered $st"
addrs | grep -q "inet 10.88.0.57/24 .*dynamic" || fail "no lease from the installed helper: $(addrs)"
ip netns exec "$NS_C" "$HLP" /stop 2>>"$LAB_DIR/switches.log" || fail "/stop failed"
[ -e "$ZELTRANE_RUN/ZTSvcHlp.sock" ] && fail "the helper still listens after /stop"
ip netns exec "$NS_C" "$HLP" /uninstall 2>>"$LAB_DIR/switches.log" || fail "/uninstall failed"
[ -e "$ZELTRANE_SYSTEM_ROOT/etc/systemd/system/ZTSvcHlp.service" ] && fail "the unit stayed"
echo "PASS"
