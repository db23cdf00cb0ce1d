# What the system benchmarks share that run the program users run, "ZTSvc
# /noservice", in the three-namespace lab; sourced after
# tests/system/driver_lab.sh and tests/system/ztsvc_lab.sh.
#
#   bench_skip_unless_lab NAME      exits 0 with a message when the lab cannot
#                                   be made here (not root, no namespaces), so
#                                   that bench/run goes on with the others
#   bench_next_lab                  after a reference run: the lab removed and a
#                                   fresh lab folder (and service log) named
#   bench_ztsvc_up CONFIG [ARGS]    the lab with ZTSvc on that configuration
#                                   (ARGS: more switches, e.g. /PassThrough)
#   bench_ztsvc_down                ZTSvc stopped with SIGTERM; a failure when it
#                                   does not end cleanly; prints the segments
#                                   its driver cut into packets, per adapter
#   ztsvc_cpu_during LABEL CMD...   runs the command; the per-thread CPU of
#                                   ZTSvc meanwhile, and its context switches
#                                   a second, go to $BENCH_CPU_REPORT
#   cpu_during PID NAME LABEL CMD...  the same for another process (a peer)
#   bench_cpu_report                prints what the runs collected, and the
#                                   global lock's holds per holder that each
#                                   stopped ZTSvc logged
#   bench_lab_down                  for the EXIT trap: ztsvc_lab_down and this
#                                   file's own leftovers
#   bench_load                      the machine's one-minute load average
#   median_of CMD...                the median of $RUNS runs of the command
#                                   (each prints a number)
#
# ZTSVC is the program ($build/service/host/ZTSvc); BENCH_CPU_REPORT a file
# of this run's (made here).

BENCH_CPU_REPORT=$(mktemp /tmp/zt-bench-cpu-XXXXXX)
BENCH_LOCK_REPORT=$(mktemp /tmp/zt-bench-locks-XXXXXX)
BENCH_LOCK_HOLDERS=${ZT_BENCH_LOCK_HOLDERS:-12}
BENCH_TOP_THREADS=${ZT_BENCH_TOP_THREADS:-6}

bench_skip_unless_lab() {
    local why=
    if [ "$(id -u)" -ne 0 ]; then
        why="skipped, needs root for network namespaces"
    elif ! ip netns add "${LAB_TAG}probe" 2>/dev/null; then
        why="skipped, cannot create network namespaces here"
    else
        ip netns del "${LAB_TAG}probe"
        [ -x "$ZTSVC" ] || why="$ZTSVC not built"
    fi
    [ -z "$why" ] && return 0
    rm -rf "$LAB_DIR" "$BENCH_CPU_REPORT" "$BENCH_LOCK_REPORT" # made when the lab files were sourced
    echo "$1: $why"
    case "$why" in skipped*) exit 0 ;; *) exit 1 ;; esac
}

bench_next_lab() {
    lab_down
    LAB_DIR=$(mktemp -d /tmp/zt-lab-XXXXXX)
    export ZELTRANE_RUN=$LAB_DIR/run ZELTRANE_HOME=$LAB_DIR/home
    SVC_LOG=$LAB_DIR/service.log
    LAB_PIDS=()
}

# The lab with ZTSvc on the gateway, its interfaces' offloads as
# BENCH_OFFLOADS says (on: as the kernel sets them, as users have them;
# off, when unset: every offload off, frames of at most 1514 bytes, as in
# the reference runs). The extra switches reach the service through
# ZTSVC_ARGS, which ztsvc_start passes on.
bench_ztsvc_up() { # config file, switches...
    local config=$1
    shift
    LAB_OFFLOADS=${BENCH_OFFLOADS:-off}
    ZTSVC_ARGS=("$@")
    ztsvc_lab_up "$config"
}

bench_ztsvc_down() {
    ztsvc_stop
    grep -q "Service is stopped" "$SVC_LOG" || ztsvc_fail "the service did not log its stop"
    # The holds of the whole run, as the service logged them at its stop:
    # the summary line and the holders with the longest total time.
    grep -a -o "lock hold.*" "$SVC_LOG" | head -n "$((BENCH_LOCK_HOLDERS + 1))" >>"$BENCH_LOCK_REPORT"
    # The segments (of up to 64 KB) that the driver cut into packets for the engine
    # during the run (the rest passed whole), as it logged them at the stop.
    local cut
    cut=$(grep -a -o "[^ ]*: segments cut into packets: [0-9]*" "$SVC_LOG" |
        sed 's/: segments cut into packets: /: /' | tr '\n' ' ')
    echo "ZTSvc's driver, segments cut into packets during the run: ${cut:-none}" >&2
}

bench_load() { cut -d' ' -f1 /proc/loadavg; }

# After a lab with ZTSvc, before the next: the lab and the service's lower
# namespace gone, fresh folders, and the next start brings its gateway up.
bench_next_ztsvc_lab() {
    bench_next_lab
    ip netns del "$LOWER_NS" 2>/dev/null
    ZTSVC_GATEWAY_UP= # the next lab's gateway gets its addresses again
    return 0
}

median_of() {
    local i values=()
    for ((i = 0; i < ${RUNS:-1}; i++)); do values+=("$("$@")"); done
    printf '%s\n' "${values[@]}" | sort -g |
        awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# One line per thread of the process: id, user+system ticks, name, its
# voluntary and involuntary context switches so far, the nanoseconds it
# spent ready to run while it waited for a processor and the number of times
# it got one (schedstat; 0 where the kernel keeps none). Shell built-ins only,
# so that the samples sit close around the run they frame.
thread_ticks() { # pid
    local f tid line name rest key value switches run waited slices
    for f in /proc/"$1"/task/*/stat; do
        read -r line 2>/dev/null <"$f" || continue
        tid=${f%/stat} name=${line#*\(} rest=${line##*\) }
        name=${name%\)*}
        set -- $rest
        switches=
        while read -r key value; do
            case $key in *ctxt_switches:) switches+=" $value" ;; esac
        done 2>/dev/null <"${f%/stat}/status"
        waited=0 slices=0
        read -r run waited slices 2>/dev/null <"${f%/stat}/schedstat"
        echo "${tid##*/}" "$((${12} + ${13}))" "${name// /_}"${switches:- 0 0} "${waited:-0}" "${slices:-0}"
    done
}

# Runs the command; appends to the report the process's whole CPU share in
# that time and its busiest threads with theirs (percent of one processor,
# from /proc/PID/task/*/stat before and after), and how long those threads
# were ready to run but waited for a processor (percent of the time): a
# thread that waits long for one is bound by the machine's processors, not
# by its own work. Then the mean of those waits per time a thread got a
# processor (what each hand-over between two threads costs beyond the work),
# and the machine's steal time: processor time its host took back, which
# makes the run's figures say little of the code.
cpu_during() { # pid, name, label, command...
    local pid=$1 name=$2 label=$3 before after t0 t1 rc cpu0 cpu1
    shift 3
    read -r cpu0 </proc/stat
    before=$(thread_ticks "$pid") t0=$(date +%s.%N)
    "$@"
    rc=$?
    after=$(thread_ticks "$pid") t1=$(date +%s.%N)
    read -r cpu1 </proc/stat
    python3 - "$name" "$label" "$t0" "$t1" "$(getconf CLK_TCK)" "$BENCH_TOP_THREADS" "$before" "$after" \
        "$cpu0" "$cpu1" >>"$BENCH_CPU_REPORT" <<'PY'
import sys
name, label, t0, t1, hz, top, before, after, cpu0, cpu1 = sys.argv[1:11]
seconds, hz, top = float(t1) - float(t0), int(hz), int(top)
old = {l.split()[0]: [int(v) for v in l.split()[1:2] + l.split()[3:7]] for l in before.splitlines() if l.strip()}
rows, voluntary, involuntary, slices, waits = [], 0, 0, 0, 0
for l in after.splitlines():
    if l.strip():
        tid, ticks, thread, vol, invol, waited, got = l.split()
        was = old.get(tid, [0, 0, 0, 0, 0])
        rows.append((int(ticks) - was[0], tid, thread, int(waited) - was[3]))
        voluntary += int(vol) - was[1]
        involuntary += int(invol) - was[2]
        waits += int(waited) - was[3]
        slices += int(got) - was[4]
# /proc/stat's first line: "cpu" and its ticks by kind; steal is the eighth.
ticks0, ticks1 = [int(v) for v in cpu0.split()[1:9]], [int(v) for v in cpu1.split()[1:9]]
total = sum(ticks1) - sum(ticks0)
steal = 100.0 * (ticks1[7] - ticks0[7]) / total if total > 0 else 0
rows.sort(key=lambda r: -r[0])
share = lambda t: 100.0 * t / hz / seconds if seconds > 0 else 0
wait = lambda ns: 100.0 * ns / 1e9 / seconds if seconds > 0 else 0
print('%s during %s (%.1f s): %.0f%% of a processor in %d threads; busiest:' % (
    name, label, seconds, share(sum(r[0] for r in rows)), len(rows)))
shown = [r for r in rows[:top] if share(r[0]) >= 0.5]
print('   ' + ('  '.join('%s/%s %.0f%%' % (thread, tid, share(t)) for t, tid, thread, _ in shown) or 'none busy'))
if shown and seconds > 0:
    print('   ready but waiting for a processor: ' + '  '.join('%s/%s %.0f%%' % (thread, tid, wait(w))
                                                            for _, tid, thread, w in shown))
if seconds > 0:
    print('   context switches: %.0f a second, %.0f voluntary (a wait or a sleep), %.0f involuntary '
          '(preempted, or yielding the processor)' % ((voluntary + involuntary) / seconds,
                                                       voluntary / seconds, involuntary / seconds))
if slices > 0:
    print('   waits for a processor: %.0f us a time on average, over %d times its threads got one' % (
        waits / 1e3 / slices, slices))
print("   steal time (processor time the machine's host took back): %.1f%% of the machine's%s" % (
    steal, '; figures of this run say little of the code' if steal >= 5 else ''))
PY
    return $rc
}
# The same for the running ZTSvc; without one it only runs the command.
ztsvc_cpu_during() { # label, command...
    if [ -z "${SVC_PID:-}" ]; then
        shift
        "$@"
        return
    fi
    cpu_during "$SVC_PID" ZTSvc "$@"
}

bench_cpu_report() {
    echo "Per-thread CPU (thread name/id, share of one processor):"
    sed 's/^/  /' "$BENCH_CPU_REPORT"
    [ -s "$BENCH_LOCK_REPORT" ] || return 0
    echo "Global lock holds of ZTSvc's run, per holder (time held from the first take to the last"
    echo "release; p50/p99 as bucket bounds; waited: the holder's takes' time until they had the lock;"
    echo "<T:n = n holds shorter than T, buckets in powers of two):"
    sed 's/^/  /' "$BENCH_LOCK_REPORT"
}

# The yardstick gateway: the lab's gateway namespace forwarding with the
# kernel, its LAN's addresses masqueraded toward the server (g1).
bench_kernel_nat_gateway() {
    ip -n "$NS_G" addr add 10.77.1.1/24 dev g0 &&
        ip -n "$NS_G" addr add 10.77.2.1/24 dev g1 &&
        ip netns exec "$NS_G" sysctl -qw net.ipv4.ip_forward=1 &&
        ip netns exec "$NS_G" nft -f - <<'NFT'
table ip bench_nat {
    chain post {
        type nat hook postrouting priority srcnat;
        oifname "g1" ip saddr 10.77.1.0/24 masquerade
    }
}
NFT
}

bench_lab_down() {
    ztsvc_lab_down
    rm -f "$BENCH_CPU_REPORT" "$BENCH_LOCK_REPORT"
}
