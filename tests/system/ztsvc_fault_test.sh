#!/usr/bin/env bash
# A fault in a worker of the frame path ends the service, with its report,
# instead of leaving a process that moves no frame: a SIGSEGV sent to a
# packet thread and to the cleaner of ZTSvc in the lab, each time the process
# is gone with its crash report, nothing passes while it is down, and a new
# start passes traffic again.
#   ztsvc_fault_test.sh <ZTSvc>
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=${LAB_TAG:-zx$$}
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
trap ztsvc_lab_down EXIT

mkdir -p "$LAB_DIR/www"
echo "the page" >"$LAB_DIR/www/index.html"
passes() { wait_for 100 ip netns exec "$NS_C" curl -sf -m 2 -o /dev/null http://10.77.2.2:8080/; }
thread_of() { # the thread id of the service's thread of that name
    local t
    for t in /proc/$SVC_PID/task/*; do
        [ "$(cat "$t/comm" 2>/dev/null)" = "$1" ] && basename "$t" && return 0
    done
    return 1
}
REPORT=$ZELTRANE_HOME/Logs/exceptions.txt

ztsvc_lab_up
ip netns exec "$NS_S" python3 -m http.server 8080 --bind 10.77.2.2 --directory "$LAB_DIR/www" \
    >/dev/null 2>&1 &
LAB_PIDS+=($!)
passes || ztsvc_fail "no traffic after the first start"
reports=0
for name in ZtPkt1 ZtCleaner; do
    tid=$(thread_of "$name") || ztsvc_fail "the service has no thread $name"
    python3 -c "import ctypes, sys; sys.exit(ctypes.CDLL(None, use_errno=True).syscall(234, $SVC_PID, $tid, 11))" ||
        ztsvc_fail "cannot signal thread $tid"
    for _ in $(seq 50); do kill -0 "$SVC_PID" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$SVC_PID" 2>/dev/null && ztsvc_fail "the service runs on after a fault in $name"
    wait "$SVC_PID" 2>/dev/null
    SVC_PID=
    reports=$((reports + 1))
    [ "$(grep -c "Exception code = c0000005" "$REPORT" 2>/dev/null)" = "$reports" ] ||
        ztsvc_fail "no crash report of the fault in $name"
    ip netns exec "$NS_C" curl -sf -m 2 -o /dev/null http://10.77.2.2:8080/ &&
        ztsvc_fail "traffic passed while the service was down"
    ztsvc_start
    passes || ztsvc_fail "no traffic after the start that followed the fault in $name"
done
ztsvc_stop
echo "ok: a fault in a packet thread and in the cleaner ended the service with its report, and a new start passed traffic"
