#!/usr/bin/env bash
# The journals page and the traffic reports against the lab's running
# service: the LAN client, logged on at the portal, fetches the WAN server's
# page through the gateway's HTTP filter under the journal "lab"; ZTGui
# (under Xvfb in the gateway's namespace) lists the journal, runs the report
# wizard on today through its steps (the user with non-zero totals in step
# 2, the day and hour rows), exports the hour table as comma-separated text
# and as a workbook, and opens the first hour's top-30 and top-50 reports,
# whose workbooks it writes too. Every export is read back by Python's csv
# and zipfile modules. The top-30 dialog's screenshot is kept under the
# build folder.
#   ztgui_reports_lab_test.sh <ZTSvc> <ZTGui> <artefacts folder> <read-back script>
set -u
ZTSVC=$1
ZTGUI=$2
SHOTS=$(realpath -m "$3")
READBACK=$4
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zr$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
for tool in xvfb-run python3 curl; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/deps installs it)"; exit 77; }
done
trap ztsvc_lab_down EXIT
fail() { ztsvc_fail "$@"; }

{
    lab_config_head
    cat <<'XML'
 <NetworkProtocols>
  <Protocol Name="http" Type="TCP" SourcePorts="0-65535" DestinationPorts="80" Filter="HTTP"/>
  <Protocol Name="ping" Type="ICMP" SourcePorts="8" DestinationPorts="0" Bidirectional="true"/>
  <Protocol Name="portal" Type="TCP" SourcePorts="0-65535" DestinationPorts="10000"/>
 </NetworkProtocols>
 <UsersLists><User Login="demo" Id="1" Password="zeltrane" Balance="100" MinimumBalance="-1000"/></UsersLists>
 <Journals><Journal Name="lab" Period="60"/></Journals>
 <Rules>
  <Rule Name="LAN to the gateway" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="LAN" DestinationIp="gateway"
        Users="None,All" Action="Allow"><Protocol Name="ping"/><Protocol Name="portal"/></Rule>
  <Rule Name="Logged-on users to the web" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN"
        DestinationIp="any" Users="All" NAT="true" Action="Allow" Journal="lab"><Protocol Name="http"/></Rule>
 </Rules>
 <Settings KernelModeTcpOptimization="true"/>
</Config>
XML
} >"$LAB_DIR/ZT.xml"
mkdir -p "$ZELTRANE_HOME/html"
echo '<html><body><form method="post" action="/login"></form></body></html>' >"$ZELTRANE_HOME/html/index.html"
echo '<html><body>Welcome, {USER}</body></html>' >"$ZELTRANE_HOME/html/LoginSuccess.html"
echo '<html><body>failed</body></html>' >"$ZELTRANE_HOME/html/LoginFailed.html"
ztsvc_lab_up "$LAB_DIR/ZT.xml"
SECRET=$ZELTRANE_HOME/GuiLinkSecret.txt
wait_for 100 test -s "$SECRET" || fail "no link secret in the program folder"
wait_for 50 grep -q "GUI link server: listening on 127.0.0.1:10010" "$SVC_LOG" || fail "the GUI link server does not listen"

# The WAN server's page, large enough to stand out in the counts.
mkdir -p "$LAB_DIR/www"
python3 -c 'print("<html><body>" + "the lab page " * 4000 + "</body></html>")' >"$LAB_DIR/www/index.html"
(cd "$LAB_DIR/www" && exec ip netns exec "$NS_S" python3 -m http.server 80 --bind 10.77.2.2) >"$LAB_DIR/www.log" 2>&1 &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -ltnH | grep -q '10.77.2.2:80 '" || fail "no web server"

ip netns exec "$NS_C" curl -s -m 5 -d 'Login=demo&Password=zeltrane' http://10.77.1.1:10000/login >"$LAB_DIR/logon.html" ||
    fail "the portal did not answer"
grep -q "Welcome" "$LAB_DIR/logon.html" || fail "the logon failed: $(cat "$LAB_DIR/logon.html")"
for i in 1 2 3; do
    ip netns exec "$NS_C" curl -s -m 5 -o /dev/null http://10.77.2.2/index.html || fail "the page did not come through"
done
ACCESS=$ZELTRANE_HOME/Logs/ApacheFormatted/lab/$(date +%Y/%m/%d).txt
wait_for 100 test -s "$ACCESS" || fail "no access log line at $ACCESS"

OUT=$LAB_DIR/exports
mkdir -p "$OUT" "$SHOTS"
rm -f "$SHOTS/reports_top30_lab.png"
ACTIONS=$LAB_DIR/actions.txt
printf 'journals\nreport lab %s\n' "$OUT" >"$ACTIONS"
REPORT=$LAB_DIR/ztgui.report
ip netns exec "$NS_G" env ZELTRANE_HOME="$ZELTRANE_HOME" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    ZTGUI_TEST_REPORT="$REPORT" ZTGUI_TEST_TIMEOUT=90 ZTGUI_TEST_PAGE_ACTIONS="$ACTIONS" ZTGUI_TEST_APPLY=1 ZTGUI_TEST_EXIT=1 \
    ZTGUI_REPORTS_SHOT="$SHOTS/reports_top30_lab.png" \
    timeout 200 xvfb-run -a -s "-screen 0 1280x900x24" "$ZTGUI" /tries=3 >"$LAB_DIR/ztgui.log" 2>&1
rc=$?
echo "ZTGui ended with $rc; its page actions:"
section() { awk -v s="[$1]" '$0 == s { on = 1; next } /^\[/ { on = 0 } on' "$REPORT"; }
section "page actions" 2>/dev/null | sed 's/^/  /' | head -60
[ -s "$REPORT" ] || fail "ZTGui wrote no report: $(tail -5 "$LAB_DIR/ztgui.log")"
ACTS=$(section "page actions")
echo "$ACTS" | grep -q '^journals: lab (1 min)$' || fail "the journals page does not list the lab's journal"
USERLINE=$(echo "$ACTS" | grep '^user demo in ' | head -1)
[ -n "$USERLINE" ] || fail "step 2 does not list the user"
IN=$(echo "$USERLINE" | sed -n 's/^user demo in \([0-9]*\) out \([0-9]*\)$/\1/p')
OUTB=$(echo "$USERLINE" | sed -n 's/^user demo in \([0-9]*\) out \([0-9]*\)$/\2/p')
[ -n "$IN" ] && [ -n "$OUTB" ] && [ $((IN + OUTB)) -gt 0 ] || fail "the user's totals are zero: $USERLINE"
echo "$ACTS" | grep -q "^d $(date +%e.%m.%Y) | " || fail "no row for today in the day table"
echo "$ACTS" | grep -Eq '^h [0-9]{2}:00:00 \| ' || fail "no hour row"
echo "$ACTS" | grep -q '^exports csv xlsx$' || fail "the hour table's exports failed"

# The hour table read back: its total row carries the user's totals.
python3 - "$READBACK" "$OUT" "$IN" "$OUTB" <<'PY' || fail "the hour table's exports do not read back with the totals"
import json, subprocess, sys
readback, out, want_in, want_out = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
rows = [json.loads(l) for l in subprocess.check_output(["python3", readback, "csv", out + "/hours.txt"], text=True).splitlines()]
head = rows[0]
i, o = head.index("demo: In"), head.index("demo: Out")
total = rows[-1]
assert total[0] == "Total:", total
assert (total[i], total[o]) == (want_in, want_out), (total, want_in, want_out)
assert any(r[i] not in ("", "0") for r in rows[1:-1]), rows
book = subprocess.check_output(["python3", readback, "xlsx", out + "/hours.xlsx"], text=True).splitlines()
cells = {l.split(" ")[1]: l for l in book if l.startswith("cell ")}
col = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
title_in = [r for r, l in cells.items() if l.endswith('"demo: In"')]
assert title_in, book
c = title_in[0][0]
last = max(int(r[1:]) for r in cells)
cell = cells.get("%s%d" % (c, last), "")
assert cell.split(" ")[2] == "n" and json.loads(cell.split(" ", 5)[5]) == want_in, (cell, want_in)
print("ok: the hour table reads back with in", want_in, "out", want_out)
PY

echo "$ACTS" | grep -q '^top30 with rows, workbook written$' || fail "the top-30 report has no rows"
echo "$ACTS" | grep -A40 '^top30 ' | grep -q '10.77.2.2' || fail "the top-30 report lacks the client's connection"
echo "$ACTS" | grep -A40 '^top30 ' | grep -q 'demo \[1\]' || fail "the top-30 report lacks the user"
echo "$ACTS" | grep -q '^top50 with rows, workbook written$' || fail "the top-50 report has no rows"
echo "$ACTS" | grep -A60 '^top50 ' | grep -q 'http://10.77.2.2/index.html\|/index.html' || fail "the top-50 report lacks the page"
for name in top30 top50; do
    python3 "$READBACK" xlsx "$OUT/$name.xlsx" >"$LAB_DIR/$name.readback" || fail "$name.xlsx does not read back"
done
grep -q '"Top 30 connections"' "$LAB_DIR/top30.readback" || fail "the top-30 workbook lacks its title"
grep -q '"demo \[1\]"' "$LAB_DIR/top30.readback" || fail "the top-30 workbook lacks the user"
grep -q '"Top 50 HTTP connections"' "$LAB_DIR/top50.readback" || fail "the top-50 workbook lacks its title"
grep -q 'index.html' "$LAB_DIR/top50.readback" || fail "the top-50 workbook lacks the page"
png=$SHOTS/reports_top30_lab.png
[ "$(head -c 8 "$png" 2>/dev/null | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "no PNG at $png"
echo "kept $png ($(stat -c %s "$png") bytes)"
# the journals page's fill marked it changed: Apply sent the document, and Exit closed
section apply | grep -qx sent || fail "Apply did not send the configuration: $(section apply)"
[ "$rc" -eq 0 ] || fail "ZTGui did not close after Exit (it ended with $rc)"
echo "PASS"
