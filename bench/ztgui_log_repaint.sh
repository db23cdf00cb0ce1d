#!/usr/bin/env bash
# ZTGui's DNS and HTTP log pages' repaint as users run it, with rows made by
# real traffic: "ZTSvc /noservice" in the three-namespace lab, whose LAN
# client first asks the gateway's DNS (the DNS filter, redirected to dnsmasq
# on the server) ZT_GUI_DNS_QUERIES distinct names (20,000 unless set) and
# fetches ZT_GUI_HTTP_REQUESTS pages (10,000 unless set) from nginx on the
# server through a rule with the HTTP filter, each bounded in count and in
# time. Then ZTGui under a virtual X display connects over the GUI link and
# takes the service's kept rows (10,000 a view at most); the test driver
# waits until both views hold them ("waitrows"), so that no rows stream in
# while it times, then times each list with the "repaints" action (the same
# rows as the refresh does, then scrolled a page each time), the pages named by their titles as the page tree shows them
# ("Dns", "Http"), with the longest holds of the list's data lock and of
# GuiDataLock while the views took the kept rows (the link's log-rows holds,
# "CGuiClient::OnLogGot()", before the first repaints), and of
# GuiDataLock and who held it longest ("lockholds"), beside the yardstick in
# the same run: a plain QTableView of the same size, columns, row height and
# painted texts. Targets: a repaint under 16 ms, a lock hold under 2 ms.
#   ztgui_log_repaint.sh [build folder]   (needs root, xvfb-run, dnsmasq,
#                                          nginx and python3; skips without)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
ZTSVC=$(realpath -m "$build/service/host/ZTSvc")
ZTGUI=$(realpath -m "$build/gui/app/ZTGui")
QUERIES=${ZT_GUI_DNS_QUERIES:-20000}
REQUESTS=${ZT_GUI_HTTP_REQUESTS:-10000}
REPAINTS=${ZT_GUI_REPAINTS:-200}
LAB_TAG=gl$$
. "$here/../tests/system/driver_lab.sh"
. "$here/../tests/system/ztsvc_lab.sh"
. "$here/ztsvc_bench.bash"
bench_skip_unless_lab ztgui_log_repaint
trap bench_lab_down EXIT
for tool in xvfb-run dnsmasq nginx python3 dig; do
    command -v "$tool" >/dev/null || { echo "ztgui_log_repaint: skipped, $tool is not installed"; exit 0; }
done
[ -x "$ZTGUI" ] || { echo "ztgui_log_repaint: $ZTGUI not built"; exit 1; }

{
    lab_config_head
    cat <<'EOF'
 <NetworkProtocols>
  <Protocol Name="http" Type="TCP" SourcePorts="0-65535" DestinationPorts="80" Filter="HTTP"/>
  <Protocol Name="dns" Type="UDP" SourcePorts="0-65535" DestinationPorts="53" Bidirectional="true" Filter="DNS"/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="DNS of the gateway" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="LAN" DestinationIp="gateway"
        Users="None,All" NAT="true" RedirectToIp="10.77.2.2" Action="Allow"><Protocol Name="dns"/></Rule>
  <Rule Name="LAN to the web" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any"
        Users="None,All" NAT="true" Action="Allow"><Protocol Name="http"/></Rule>
 </Rules>
 <Settings KernelModeTcpOptimization="true"/>
</Config>
EOF
} >"$LAB_DIR/ztgui_log_repaint.xml"
ztsvc_lab_up "$LAB_DIR/ztgui_log_repaint.xml"
wait_for 100 test -s "$ZELTRANE_HOME/GuiLinkSecret.txt" || ztsvc_fail "no link secret in the program folder"
wait_for 50 grep -q "GUI link server: listening on 127.0.0.1:10010" "$SVC_LOG" ||
    ztsvc_fail "the GUI link server does not listen"
# dnsmasq answers every name under zeltrane.lab; no query log (it would be
# the slowest part of the loop).
ip netns exec "$NS_S" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts \
    --listen-address=10.77.2.2 --bind-interfaces --user=root --group=root --pid-file="$LAB_DIR/dnsmasq.pid" \
    --cache-size=0 --address=/zeltrane.lab/10.77.2.2 &
LAB_PIDS+=($!)
wait_for 50 ip netns exec "$NS_S" dig +short +time=1 +tries=1 @10.77.2.2 www.zeltrane.lab ||
    ztsvc_fail "dnsmasq does not answer"
ztsvc_lab_nginx_up

# The traffic: distinct names through the gateway's DNS, 32 questions in
# flight, each given 1 s; then pages through the HTTP filter, 4 clients each
# with one connection per request (nginx closes it). Each loop stops at its
# count or after 120 s, whichever comes first.
TRAFFIC=$LAB_DIR/traffic.txt
ip netns exec "$NS_C" python3 - "$QUERIES" "$REQUESTS" >"$TRAFFIC" 2>&1 <<'EOF'
import select, socket, struct, sys, threading, time

queries, requests = int(sys.argv[1]), int(sys.argv[2])

def question(qid, n):
    name = b"".join(bytes([len(p)]) + p for p in (b"host%d" % n, b"zeltrane", b"lab")) + b"\0"
    return struct.pack(">HHHHHH", qid, 0x0100, 1, 0, 0, 0) + name + struct.pack(">HH", 1, 1)

def dns():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.connect(("10.77.1.1", 53))
    s.setblocking(False)
    sent = answered = lost = 0
    pending = {}  # id -> time sent
    end = time.monotonic() + 120
    while (sent < queries or pending) and time.monotonic() < end:
        while sent < queries and len(pending) < 32:
            qid = sent & 0xFFFF
            s.send(question(qid, sent))
            pending[qid] = time.monotonic()
            sent += 1
        if select.select([s], [], [], 0.2)[0]:
            while True:
                try:
                    answer = s.recv(2048)
                except BlockingIOError:
                    break
                if pending.pop(struct.unpack(">H", answer[:2])[0], None) is not None:
                    answered += 1
        now = time.monotonic()
        for qid in [q for q, t in pending.items() if now - t > 1.0]:
            del pending[qid]
            lost += 1
    print("dns: %d questions sent, %d answered, %d unanswered" % (sent, answered, lost))

counts = {"ok": 0, "failed": 0}
lock = threading.Lock()
next_request = [0]

def http(end):
    while time.monotonic() < end:
        with lock:
            if next_request[0] >= requests:
                return
            n = next_request[0]
            next_request[0] += 1
        ok = False
        try:
            c = socket.create_connection(("10.77.2.2", 80), timeout=3)
            c.sendall(b"GET /page%d.html?q=%d HTTP/1.1\r\nHost: www.zeltrane.lab\r\nConnection: close\r\n\r\n" % (n % 500, n))
            got = b""
            while True:
                part = c.recv(4096)
                if not part:
                    break
                got += part
            c.close()
            ok = got.startswith(b"HTTP/1.1 200")
        except OSError:
            pass
        with lock:
            counts["ok" if ok else "failed"] += 1

start = time.monotonic()
dns()
print("dns: %.1f s" % (time.monotonic() - start))
start = time.monotonic()
threads = [threading.Thread(target=http, args=(start + 120,)) for _ in range(4)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print("http: %d requests answered 200, %d failed, %.1f s" % (counts["ok"], counts["failed"], time.monotonic() - start))
EOF
sed 's/^/  traffic: /' "$TRAFFIC"

# What the views can hold: the service keeps 10,000 rows a log.
want() { local n=$1; [ "$n" -gt 10000 ] && n=10000; echo "$n"; }
DNS_ROWS=$(want "$(sed -n 's/^dns: [0-9]* questions sent, \([0-9]*\) answered.*/\1/p' "$TRAFFIC")")
HTTP_ROWS=$(want "$(sed -n 's/^http: \([0-9]*\) requests answered.*/\1/p' "$TRAFFIC")")
[ "${DNS_ROWS:-0}" -gt 0 ] && [ "${HTTP_ROWS:-0}" -gt 0 ] || ztsvc_fail "the lab's traffic did not pass: $(cat "$TRAFFIC")"

REPORT=$LAB_DIR/ztgui_log_repaint.report
cat >"$LAB_DIR/actions.txt" <<EOF
waitrows $DNS_ROWS Dns
waitrows $HTTP_ROWS Http
lockholds 6
repaints $REPAINTS Dns
lockholds 4
waitrows $HTTP_ROWS Http
repaints $REPAINTS Http
lockholds 4
EOF
# Apply before Exit: the filled list pages mark the sheet modified, and Exit
# on a modified sheet asks first (the driver's answer keeps it open); the
# unchanged configuration goes back to the service after the measurement.
ip netns exec "$NS_G" env ZELTRANE_HOME="$ZELTRANE_HOME" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 \
    ZTGUI_TEST_REPORT="$REPORT" ZTGUI_TEST_PAGE_ACTIONS="$LAB_DIR/actions.txt" ZTGUI_TEST_APPLY=1 ZTGUI_TEST_EXIT=1 \
    ZTGUI_TEST_TIMEOUT=60 timeout 400 xvfb-run -a -s "-screen 0 1280x1024x24" "$ZTGUI" /tries=3 \
    >"$LAB_DIR/ztgui.log" 2>&1
rc=$?
lines=$(awk '$0 == "[page actions]" { on = 1; next } /^\[/ { on = 0 } on' "$REPORT" 2>/dev/null)
[ "$rc" = 0 ] && [ "$(echo "$lines" | grep -c '^repaints ')" = 2 ] ||
    ztsvc_fail "ZTGui ended with $rc: $(tail -5 "$LAB_DIR/ztgui.log"); its report: $(tail -8 "$REPORT" 2>/dev/null)"
echo "$lines" | grep -q '(timeout)' && ztsvc_fail "a view did not fill: $(echo "$lines" | grep '^waitrows')"
echo "ztgui_log_repaint: $REPAINTS repaints each (load $(bench_load))"
echo "$lines" | sed 's/; /\n  /g; s/^/  /'
echo "  targets: a repaint under 16 ms, a lock hold under 2000 us"
