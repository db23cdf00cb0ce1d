#!/usr/bin/env bash
# ZTGui's list repaint as users run it: "ZTSvc /noservice" in the
# three-namespace lab with a configuration of ZT_GUI_USERS users (10,000
# unless set), and ZTGui under a virtual X display connected to it over the
# GUI link. The test driver's "repaints" action (ZTGUI_TEST_PAGE_ACTIONS)
# shows the users page and times its list repainting the same rows (what the
# 100 ms refresh does) and scrolled a page each time, with the longest hold
# of the list's data lock by a paint and of GuiDataLock by anyone (and the
# holders with the longest holds, "lockholds"), beside the
# yardstick in the same run: a plain QTableView of the same size, columns,
# row height and painted texts. Targets: a repaint under 16 ms, a lock hold
# under 2 ms.
#   ztgui_repaint.sh [build folder]   (needs root and xvfb-run; skips without)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
ZTSVC=$(realpath -m "$build/service/host/ZTSvc")
ZTGUI=$(realpath -m "$build/gui/app/ZTGui")
USERS=${ZT_GUI_USERS:-10000}
REPAINTS=${ZT_GUI_REPAINTS:-200}
LAB_TAG=gr$$
. "$here/../tests/system/driver_lab.sh"
. "$here/../tests/system/ztsvc_lab.sh"
. "$here/ztsvc_bench.bash"
bench_skip_unless_lab ztgui_repaint
trap bench_lab_down EXIT
command -v xvfb-run >/dev/null || { echo "ztgui_repaint: skipped, xvfb-run is not installed"; exit 0; }
[ -x "$ZTGUI" ] || { echo "ztgui_repaint: $ZTGUI not built"; exit 1; }

{
    lab_config_head
    echo ' <UsersLists>'
    awk -v n="$USERS" 'BEGIN { for (i = 1; i <= n; ++i)
        printf "  <User Login=\"user%05d\" Id=\"%d\" FullName=\"Lab user %d\" Comment=\"room %d\"%s/>\n",
            i, i, i, i % 300, (i % 7 == 0 ? " Disabled=\"true\"" : "") }'
    echo "  <Settings LastId=\"$USERS\"/>"
    echo ' </UsersLists>'
    echo '</Config>'
} >"$LAB_DIR/ztgui_repaint.xml"
ztsvc_lab_up "$LAB_DIR/ztgui_repaint.xml"
wait_for 100 test -s "$ZELTRANE_HOME/GuiLinkSecret.txt" || ztsvc_fail "no link secret in the program folder"
wait_for 50 grep -q "GUI link server: listening on 127.0.0.1:10010" "$SVC_LOG" ||
    ztsvc_fail "the GUI link server does not listen"

REPORT=$LAB_DIR/ztgui_repaint.report
printf 'repaints %s Users\nlockholds 4\n' "$REPAINTS" >"$LAB_DIR/actions.txt"
# Apply before Exit: the filled list pages mark the sheet modified, and Exit
# on a modified sheet asks first (the driver's answer keeps it open); the
# unchanged configuration goes back to the service after the measurement.
ip netns exec "$NS_G" env ZELTRANE_HOME="$ZELTRANE_HOME" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 \
    ZTGUI_TEST_REPORT="$REPORT" ZTGUI_TEST_PAGE_ACTIONS="$LAB_DIR/actions.txt" ZTGUI_TEST_APPLY=1 ZTGUI_TEST_EXIT=1 \
    ZTGUI_TEST_TIMEOUT=60 timeout 300 xvfb-run -a -s "-screen 0 1280x1024x24" "$ZTGUI" /tries=3 \
    >"$LAB_DIR/ztgui.log" 2>&1
rc=$?
lines=$(awk '$0 == "[page actions]" { on = 1; next } /^\[/ { on = 0 } on' "$REPORT" 2>/dev/null)
line=$(echo "$lines" | grep '^repaints')
[ "$rc" = 0 ] && [ -n "$line" ] || ztsvc_fail "ZTGui ended with $rc: $(tail -5 "$LAB_DIR/ztgui.log"); its report: $(tail -5 "$REPORT" 2>/dev/null)"
echo "ztgui_repaint: $USERS users, $REPAINTS repaints each (load $(bench_load))"
echo "$line" | sed 's/; /\n  /g; s/^/  /'
echo "$lines" | grep '^lockhold' | sed 's/^/  /'
echo "  targets: a repaint under 16 ms, a lock hold under 2000 us"
