#!/usr/bin/env bash
# The congestion-control page of the administration GUI against the lab's
# running service and the relay FlowPacing on the server's host: ZTGui
# under Xvfb in the gateway's namespace runs scripted page actions
# (ZTGUI_TEST_PAGE_ACTIONS):
#   0. a shaper made on the shapers page with a receive limit and named as
#      the default shaper of the LAN's rule caps the client's download from
#      the server (well below the unlimited run);
#   1. an HTTP cache made on the cache page and named by the HTTP entry of
#      the filters data page fills on repeated requests through the HTTP
#      filter (the page's "Completed" row counts files), and "Cleanup
#      cache" brings the count back to 0;
#   2. a relay server added on the congestion-control page with the relay's
#      control address reaches the service's saved ZT.xml through Apply;
#   3. the service's link to the relay answers, and a second ZTGui shows
#      the relay's algorithms arrived on the page, each "Enabled".
#   ztgui_protocol_lab_test.sh <ZTSvc> <ZTGui> <FlowPacing>
set -u
ZTSVC=$1
ZTGUI=$2
RELAY=$3
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zp$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
. "$HERE/relay_lab.sh"
command -v xvfb-run >/dev/null || { echo "SKIP: xvfb-run is not installed (scripts/deps installs it)"; exit 77; }
RELAY_PID=
CONTROL_PORT=10017
trap 'kill $RELAY_PID 2>/dev/null; ztsvc_lab_down' EXIT
fail() { ztsvc_fail "$@"; }

# The lab's configuration; the gateway may reach the relay's host, and the
# LAN's web requests to port 8080 pass the HTTP filter with the settings of
# the filters data entry "labweb", which names no cache yet.
ztsvc_lab_config | sed -e 's|^ <Rules>| <Rules>\
  <Rule Name="The gateway to the relay" SourceAdapter="WAN" SourceIp="gateway" DestinationAdapter="WAN"\
        DestinationIp="any" Users="None" Action="Allow"><Protocol Name="anytcp"/></Rule>|' \
    -e 's|^ <NetworkProtocols>| <NetworkProtocols>\
  <Protocol Name="web8080" Type="TCP" SourcePorts="0-65535" DestinationPorts="8080" Filter="HTTP" FilterData="labweb"/>|' \
    -e 's|^   <Protocol Name="anytcp"/><Protocol Name="anyudp"/>|   <Protocol Name="web8080"/><Protocol Name="anytcp"/><Protocol Name="anyudp"/>|' \
    -e 's|^</Config>| <FiltersData><Filter Name="HTTP"><Data Name="labweb"/></Filter></FiltersData>\
</Config>|' >"$LAB_DIR/ZT.xml"
grep -q '<Protocol Name="web8080"/>' "$LAB_DIR/ZT.xml" || fail "the lab's rule does not name the filtered protocol"
ztsvc_lab_up "$LAB_DIR/ZT.xml"
relay_lab_start
SECRET=$ZELTRANE_HOME/GuiLinkSecret.txt
wait_for 100 test -s "$SECRET" || fail "no link secret in the program folder"
wait_for 50 grep -q "GUI link server: listening on 127.0.0.1:10010" "$SVC_LOG" || fail "the GUI link server does not listen"

section() { awk -v s="[$1]" '$0 == s { on = 1; next } /^\[/ { on = 0 } on' "$2"; }
# ztgui <name> <apply 0|1> <actions...>: one ZTGui run; its report is $LAB_DIR/<name>.report
ztgui() {
    local name=$1 apply=$2
    shift 2
    printf '%s\n' "$@" >"$LAB_DIR/$name.actions"
    ip netns exec "$NS_G" env ZELTRANE_HOME="$ZELTRANE_HOME" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        ZTGUI_TEST_REPORT="$LAB_DIR/$name.report" ZTGUI_TEST_PAGE_ACTIONS="$LAB_DIR/$name.actions" \
        ZTGUI_TEST_APPLY=$apply ZTGUI_TEST_EXIT=1 ZTGUI_TEST_TIMEOUT=40 \
        timeout 200 xvfb-run -a -s "-screen 0 1024x768x24" "$ZTGUI" /tries=3 >"$LAB_DIR/$name.log" 2>&1
    local rc=$?
    echo "ZTGui ($name) ended with $rc; its page actions:"
    section "page actions" "$LAB_DIR/$name.report" 2>/dev/null | sed 's/^/  /'
    [ "$rc" = 0 ] || fail "ZTGui ($name) ended with $rc: $(tail -5 "$LAB_DIR/$name.log")"
    ! grep -q '^\[timeout\]' "$LAB_DIR/$name.report" ||
        fail "ZTGui ($name) did not get everything: $(section timeout "$LAB_DIR/$name.report")"
}
ZT=$ZELTRANE_HOME/ZT.xml

# 0. A shaper made on the shapers page with a receive limit, named as the
#    default shaper of the LAN's rule, caps the client's download.
head -c $((2 * 1024 * 1024)) /dev/urandom >"$LAB_DIR/big.bin"
ip netns exec "$NS_S" python3 -m http.server 80 --bind 10.77.2.2 --directory "$LAB_DIR" >/dev/null 2>&1 &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -ltnH | grep -q '10.77.2.2:80 '" || fail "no web server"
# speed <name>: the client's download of big.bin, in bytes per second
speed() {
    ip netns exec "$NS_C" curl -sS --max-time 90 -o "$LAB_DIR/$1.bin" -w '%{speed_download}' \
        http://10.77.2.2/big.bin 2>"$LAB_DIR/$1.curl.log" | cut -d. -f1
}
FREE=$(speed free)
cmp -s "$LAB_DIR/free.bin" "$LAB_DIR/big.bin" || fail "the unlimited download failed: $(cat "$LAB_DIR/free.curl.log")"
LIMIT=250000
ztgui shaper 1 "shaper capped $LIMIT LAN to the Internet"
section "page actions" "$LAB_DIR/shaper.report" | grep -qx "shaper capped RMaxSpeed=$LIMIT on LAN to the Internet" ||
    fail "the shapers page made no shaper with the limit"
wait_for 100 grep -q 'DefaultShaper="capped"' "$ZT" || fail "ZT.xml has not the rule's default shaper"
grep -q "RMaxSpeed=\"$LIMIT\"" "$ZT" || fail "ZT.xml has not the page's shaper"
SHAPED=$(speed shaped)
cmp -s "$LAB_DIR/shaped.bin" "$LAB_DIR/big.bin" || fail "the shaped download failed: $(cat "$LAB_DIR/shaped.curl.log")"
# generous bounds: twice the limit, and a quarter of the unlimited run
[ "$SHAPED" -le $((LIMIT * 2)) ] && [ $((SHAPED * 4)) -le "$FREE" ] ||
    fail "the shaped download ran at $SHAPED bytes/s (unlimited $FREE, limit $LIMIT)"
echo "ok: the shaper of the page holds the download to $SHAPED bytes/s (limit $LIMIT, unlimited $FREE)"

# 1. An HTTP cache made on the cache page and named by the filters data
#    page's HTTP entry fills on repeated requests through the HTTP filter;
#    "Cleanup cache" empties it.
head -c 200000 /dev/urandom >"$LAB_DIR/page.bin"
# a cache keeps only objects modified more than a minute before their answer
touch -d '1 hour ago' "$LAB_DIR/page.bin"
# an HTTP/1.1 server, whose answers a cache may keep
ip netns exec "$NS_S" python3 -c 'import functools, http.server as h, sys
h.SimpleHTTPRequestHandler.protocol_version = "HTTP/1.1"
handler = functools.partial(h.SimpleHTTPRequestHandler, directory=sys.argv[1])
h.ThreadingHTTPServer(("10.77.2.2", 8080), handler).serve_forever()' "$LAB_DIR" >/dev/null 2>&1 &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -ltnH | grep -q '10.77.2.2:8080 '" || fail "no web server on 8080"
ztgui cache 1 "cache" "cachelink labweb cache1"
section "page actions" "$LAB_DIR/cache.report" | grep -qx "cache cache1 mask \*" || fail "the cache page made no cache"
section "page actions" "$LAB_DIR/cache.report" | grep -qx "cachelink labweb cache1" || fail "the entry names no cache"
wait_for 100 grep -q '<Cache Name="cache1"' "$ZT" || fail "ZT.xml has not the entry's cache"
for i in 1 2 3; do
    ip netns exec "$NS_C" curl -sS --max-time 30 -o "$LAB_DIR/page$i.bin" http://10.77.2.2:8080/page.bin \
        2>"$LAB_DIR/page.curl.log" || fail "request $i through the HTTP filter failed: $(cat "$LAB_DIR/page.curl.log")"
    cmp -s "$LAB_DIR/page$i.bin" "$LAB_DIR/page.bin" || fail "request $i brought another body"
done
# the cleanup is a menu command of the page, which marks it changed: applied before Exit
ztgui stat 1 "cachestat cache1" "cleanup cache1"
STAT=$(section "page actions" "$LAB_DIR/stat.report")
echo "$STAT" | grep -q "^cachestat cache1 [1-9][0-9]* / .*[^)]$" || fail "the cache did not fill: $STAT"
echo "$STAT" | grep -q "^cleanup cache1 0 / .*[^)]$" || fail "Cleanup did not empty the cache: $STAT"
echo "ok: the page's cache filled ($(echo "$STAT" | sed -n 's/^cachestat cache1 //p')) and its cleanup emptied it"

# 2. The relay server made on the page, applied.
ztgui add 1 "ccserver 10.77.2.2:$CONTROL_PORT 10.77.2.2 3000-3099"
REPORT=$LAB_DIR/add.report
section apply "$REPORT" | grep -qx sent || fail "Apply did not send the configuration: $(section apply "$REPORT")"
section "page actions" "$REPORT" | grep -q "^ccserver Server 1 .*(5 rows set)" || fail "the page made no server"
wait_for 100 grep -q "ServerBridgedIpPort=\"10.77.2.2:$CONTROL_PORT\"" "$ZT" ||
    fail "ZT.xml has not the page's relay server"
echo "ok: the congestion-control page's relay server is in ZT.xml"

# 3. The relay's algorithms on the page, enabled.
ztgui show 0 "ccwait Server 1"
LINE=$(section "page actions" "$LAB_DIR/show.report" | grep '^ccwait ')
case "$LINE" in
*"(none enabled)"* | *"no such server"*) fail "the relay's algorithms did not arrive enabled: $LINE" ;;
esac
for algorithm in default reno; do
    echo "$LINE" | grep -qE "[ ,]$algorithm=Enabled(,|$)" || fail "$algorithm is not shown enabled: $LINE"
done
echo "ok: the relay's algorithms show on the page: ${LINE#ccwait Server 1 }"
kill -0 "$SVC_PID" 2>/dev/null || fail "the service ended"
echo "PASS"
