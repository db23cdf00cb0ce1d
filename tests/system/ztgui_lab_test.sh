#!/usr/bin/env bash
# The administration GUI against the running service: "ZTSvc /noservice" in
# the lab of ztsvc_lab.sh, and ZTGui under a virtual X display (xvfb-run) in
# the gateway's namespace, on 127.0.0.1:10010 with the lab's link secret.
# ZTGui's test switches (gui/shell/ZTGuiTestDriver.h) make it write what its
# main sheet shows to a report, keep screenshots, press Apply, then Exit.
#   1. ZTGui connects and shows the configuration (its "Settings" section),
#      the adapters zt0 and zt1, the lab's routes and the live connection of
#      a LAN client to the server, all from the service's state document.
#   2. The service restarts while ZTGui runs, and ZTGui connects again.
#      The screenshots of the main sheet (the adapters and About pages, the
#      rules page at its first size) and of a message box are kept under the
#      build folder.
#   3. Apply sends block 101: the service applies and saves it, so its ZT.xml
#      now holds the GUI's document, the user's plain password replaced by a
#      salted digest and the rest (the marker in "Settings") kept.
#   ztgui_lab_test.sh <ZTSvc> <ZTGui> <screenshot.png>
set -u
ZTSVC=$1
ZTGUI=$2
SHOT=$(realpath -m "$3")
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zu$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
for tool in xvfb-run python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/deps installs it)"; exit 77; }
done
trap ztsvc_lab_down EXIT
fail() { ztsvc_fail "$@"; }

# The lab's standard configuration with one user whose password is plain,
# and a marker the GUI must hand back unchanged.
ztsvc_lab_config | sed -e 's|<Settings KernelModeTcpOptimization="true"/>|<Settings KernelModeTcpOptimization="true" GuiLabMarker="kept by the GUI"/>|' \
    -e 's|</IpAddressesLists>|</IpAddressesLists>\
 <UsersLists>\
  <User Login="guiuser" Id="5" Password="plain-word" Balance="10"/>\
 </UsersLists>|' >"$LAB_DIR/ZT.xml"
grep -q GuiLabMarker "$LAB_DIR/ZT.xml" && grep -q plain-word "$LAB_DIR/ZT.xml" || fail "the lab's configuration was not made"
ztsvc_lab_up "$LAB_DIR/ZT.xml"
SECRET=$ZELTRANE_HOME/GuiLinkSecret.txt
wait_for 100 test -s "$SECRET" || fail "no link secret in the program folder"
wait_for 50 grep -q "GUI link server: listening on 127.0.0.1:10010" "$SVC_LOG" || fail "the GUI link server does not listen"

# A live connection: the LAN client holds a TCP connection to the server.
ip netns exec "$NS_S" python3 - >"$LAB_DIR/tcpd.log" 2>&1 <<'EOF' &
import socket, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("10.77.2.2", 8080))
s.listen(4)
c, _ = s.accept()
c.sendall(b"hello\n")
time.sleep(90)
EOF
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -ltnH | grep -q ':8080 '" || fail "no TCP server"
HELD=$LAB_DIR/held.ready
ip netns exec "$NS_C" python3 - "$HELD" >"$LAB_DIR/tcpc.log" 2>&1 <<'EOF' &
import socket, sys, time
c = socket.create_connection(("10.77.2.2", 8080), timeout=10)
c.recv(16)
open(sys.argv[1], "w").write("%d\n" % c.getsockname()[1])
time.sleep(90)
EOF
LAB_PIDS+=($!)
wait_for 100 test -s "$HELD" || fail "the LAN client's connection did not open: $(tail -3 "$LAB_DIR/tcpc.log")"

# 1. ZTGui under Xvfb. The sanitizer builds: the X platform leaves a buffer at exit.
REPORT=$LAB_DIR/ztgui.report
mkdir -p "$(dirname "$SHOT")"
rm -f "$SHOT" "${SHOT%.png}"-*.png
ip netns exec "$NS_G" env ZELTRANE_HOME="$ZELTRANE_HOME" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    ZTGUI_TEST_REPORT="$REPORT" ZTGUI_TEST_SCREENSHOT="$SHOT" ZTGUI_TEST_CONNECTIONS=1 \
    ZTGUI_TEST_RECONNECT=1 ZTGUI_TEST_APPLY=1 ZTGUI_TEST_EXIT=1 ZTGUI_TEST_TIMEOUT=40 \
    timeout 170 xvfb-run -a -s "-screen 0 1024x768x24" "$ZTGUI" /tries=3 >"$LAB_DIR/ztgui.log" 2>&1 &
GUI_PID=$!
# The service restarts while ZTGui runs: once the report is written, the
# service stops and starts again, and ZTGui connects again on its own.
wait_for 600 grep -qx '\[restart\]' "$REPORT" || fail "ZTGui did not get ready for the restart: $(tail -5 "$LAB_DIR/ztgui.log")"
LISTENS=$(grep -c "GUI link server: listening on 127.0.0.1:10010" "$SVC_LOG")
ztsvc_stop
ztsvc_start
wait_for 100 sh -c "[ \$(grep -c 'GUI link server: listening on 127.0.0.1:10010' '$SVC_LOG') -gt $LISTENS ]" ||
    fail "the restarted service's link server does not listen"
wait "$GUI_PID"
rc=$?
echo "ZTGui ended with $rc; its report:"
sed 's/^/  /' "$REPORT" 2>/dev/null | head -60
[ "$rc" = 0 ] || fail "ZTGui ended with $rc: $(tail -5 "$LAB_DIR/ztgui.log")"
[ -s "$REPORT" ] || fail "ZTGui wrote no report: $(tail -5 "$LAB_DIR/ztgui.log")"
section() { awk -v s="[$1]" '$0 == s { on = 1; next } /^\[/ { on = 0 } on' "$REPORT"; }
! grep -q '^\[timeout\]' "$REPORT" || fail "ZTGui did not get everything: $(section timeout)"
! grep -q '^\[message\]' "$REPORT" || fail "ZTGui showed a message: $(section message)"
section settings | grep -q 'GuiLabMarker="kept by the GUI"' || fail "the configuration is not shown"
section adapters | grep -q 'zt0' && section adapters | grep -q 'zt1' || fail "the adapters are not shown"
section adapters | grep -q '10.77.1.1/255.255.255.0' || fail "the LAN adapter's address is not shown"
section routes | grep -q '^10.77.2.0/255.255.255.0' || fail "the lab's routes are not shown"
PORT=$(cat "$HELD")
section connections | grep -q "^10.77.1.2:$PORT -> 10.77.2.2:8080" || fail "the live connection is not shown"
echo "ok: ZTGui shows the configuration, adapters, routes and the connection from port $PORT"

section reconnect | grep -q '^back' || fail "ZTGui did not connect again after the restart: $(section reconnect)"
echo "ok: after the service's restart ZTGui connected again ($(section reconnect))"

# 2. The screenshots: the adapters page, the About page, the rules page at
#    the sheet's first size and a message box.
for png in "$SHOT" "${SHOT%.png}-about.png" "${SHOT%.png}-rules.png" "${SHOT%.png}-message.png"; do
    [ "$(head -c 8 "$png" 2>/dev/null | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "no PNG at $png"
    echo "kept $png ($(stat -c %s "$png") bytes)"
done

# 3. Apply: the service's ZT.xml is the GUI's document now.
section apply | grep -qx sent || fail "Apply did not send the configuration: $(section apply)"
ZT=$ZELTRANE_HOME/ZT.xml
wait_for 100 grep -q 'PassHashType="GBM1"' "$ZT" || fail "ZT.xml was not replaced by the GUI's document"
! grep -q 'plain-word' "$ZT" || fail "ZT.xml still holds the plain password"
grep -q 'GuiLabMarker="kept by the GUI"' "$ZT" || fail "ZT.xml lost what the GUI did not change"
grep -q 'Login="guiuser"' "$ZT" || fail "ZT.xml lost the user"
[ "$(stat -c %a "$ZT")" = 600 ] || fail "ZT.xml has mode $(stat -c %a "$ZT")"
kill -0 "$SVC_PID" 2>/dev/null || fail "the service ended"
echo "ok: Apply reached the service and its ZT.xml holds the GUI's document"
echo "PASS"
