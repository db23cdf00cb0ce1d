#!/usr/bin/env bash
# The service's threads wait for work instead of polling for it: "ZTSvc
# /noservice" in the three-namespace lab (ztsvc_lab.sh), its processor time
# read per thread from /proc (schedstat: nanoseconds on a processor).
#  1. During a TCP transfer through the gateway the main thread (the one
#     that kept the process's name and id) stays asleep: the frame and
#     transmit threads do the work.
#  2. A trickle of small UDP datagrams (some 1500 a second, each waking the
#     threads that carry it) costs each thread a small share of a processor:
#     a thread that kept looking for a while after each frame would spend
#     most of every gap between two datagrams looking.
#  3. Once traffic has stopped, no thread of the service uses a processor.
# The limits sit an order of magnitude from what waiting threads use, so a
# loaded machine cannot fail them; the test measures no speed.
#   ztsvc_idle_cpu_test.sh ZTSVC
set -u
ZTSVC=$1
LAB_TAG=zi$$
here=$(cd "$(dirname "$0")" && pwd)
. "$here/driver_lab.sh"
. "$here/ztsvc_lab.sh"
lab_skip_unless_root
for tool in iperf3 socat python3; do
    command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
trap ztsvc_lab_down EXIT

# One line per thread of the service: id, name, nanoseconds on a processor.
thread_times() {
    local t tid
    for t in /proc/"$SVC_PID"/task/*; do
        tid=${t##*/}
        read -r ns _ <"$t/schedstat" 2>/dev/null || continue
        printf '%s %s %s\n' "$tid" "$(tr ' ' _ <"$t/comm" 2>/dev/null)" "$ns"
    done | sort
}
# Each thread's share of a processor, in per cent, between two thread_times
# ($1, $2) taken $3 seconds apart; only threads alive at both.
shares() {
    join <(echo "$1") <(echo "$2") | awk -v s="$3" '{ printf "%s %s %.1f\n", $1, $2, ($5 - $3) / s / 1e7 }'
}
# Fails when a thread of the shares ($1) used more than $2 per cent.
check_each_below() {
    local over
    over=$(echo "$1" | awk -v m="$2" '$3 > m')
    [ -z "$over" ] || ztsvc_fail "$3: threads above $2% of a processor:
$over"
}
iperf_server() {
    ip netns exec "$NS_S" iperf3 -s -1 -B 10.77.2.2 >/dev/null 2>&1 &
    LAB_PIDS+=($!)
    wait_for 50 sh -c "ip netns exec $NS_S ss -ltnH | grep -q ':5201 '" || ztsvc_fail "no iperf3 server"
}

ztsvc_lab_up
wait_for 50 ip netns exec "$NS_C" ping -c 1 -W 1 10.77.2.2 || ztsvc_fail "no path through the gateway"
# A first start makes the service's RSA keys on a thread of its own, which
# takes seconds of a processor (more on a slow or busy machine): that work
# is no polling, so the threads are measured once it has ended.
rsa_done() { grep -qE "RSA test - OK|RSA keys generation is cancelled|RSA Test failed|RSA (En|De)crypt" "$SVC_LOG"; }
if grep -q "Generating prime p" "$SVC_LOG"; then
    wait_for 1200 rsa_done || ztsvc_fail "the start-up key generation did not end within 120 s"
fi

# 1. A bounded TCP transfer; the main thread over its middle two seconds.
iperf_server
ip netns exec "$NS_C" iperf3 -c 10.77.2.2 -t 4 >"$LAB_DIR/tcp.txt" 2>&1 &
tcp=$!
sleep 1
a=$(thread_times)
sleep 2
b=$(thread_times)
wait "$tcp" || ztsvc_fail "the TCP transfer failed: $(tail -n 3 "$LAB_DIR/tcp.txt")"
during=$(shares "$a" "$b" 2)
echo "during the TCP transfer ($(awk '/receiver/ { print $7, $8 }' "$LAB_DIR/tcp.txt")):"
echo "$during" | awk '$3 > 0.5 { print "  " $0 "%" }'
main=$(echo "$during" | awk -v p="$SVC_PID" '$1 == p { print $3 }')
[ -n "$main" ] || ztsvc_fail "no main thread $SVC_PID"
awk -v m="$main" 'BEGIN { exit !(m < 10) }' || ztsvc_fail "the main thread used $main% of a processor during traffic"
busy=$(echo "$during" | awk '{ s += $3 } END { print s + 0 }')
awk -v b="$busy" 'BEGIN { exit !(b > 20) }' || ztsvc_fail "the threads used $busy% in all: no traffic passed?"

# 2. A trickle of 64-byte UDP datagrams, one every half a millisecond
# or so (a sleep between two), for 3 seconds, to a sink on the server.
ip netns exec "$NS_S" socat -u UDP4-RECV:9999,bind=10.77.2.2 /dev/null &
LAB_PIDS+=($!)
ip netns exec "$NS_C" python3 -c '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
end = time.monotonic() + 3
while time.monotonic() < end:
    s.sendto(bytes(64), ("10.77.2.2", 9999))
    time.sleep(0.0005)
' &
udp=$!
sleep 0.5
a=$(thread_times)
sleep 2
b=$(thread_times)
wait "$udp" || ztsvc_fail "the UDP trickle failed"
trickle=$(shares "$a" "$b" 2)
echo "during the UDP trickle:"
echo "$trickle" | awk '$3 > 0.5 { print "  " $0 "%" }'
check_each_below "$trickle" 20 "a trickle of datagrams"

# 3. No traffic: a second to settle, then three quiet seconds.
sleep 1
a=$(thread_times)
sleep 3
b=$(thread_times)
quiet=$(shares "$a" "$b" 3)
echo "without traffic:"
echo "$quiet" | awk '$3 > 0.1 { print "  " $0 "%" }'
check_each_below "$quiet" 5 "without traffic"
ztsvc_stop
echo "PASS: the service's threads wait for work"
