#!/usr/bin/env bash
# The rules wizard run in the administration GUI and applied to the running
# service ("ZTSvc /noservice" in the lab of ztsvc_lab.sh): ZTGui, under a
# virtual X display in the gateway's namespace, connects to the service, is
# given the wizard's answers in a file (ZTGUI_TEST_WIZARD, see
# gui/shell/ZTGuiTestDriver.h), opens the wizard from the firewall rules
# page, presses Next up to Finish and Apply; the service takes the generated
# configuration (block 101) while it runs. The answers: LAN adapter zt0,
# Internet adapter zt1, and the services the LANs may use towards the
# Internet; the generated rules there are for logged-on users, so the client
# is a fixed-address user.
#   0. Before: a rule of the old configuration lets the client fetch a page.
#   1. The GUI applies "DNS only": the same fetch is refused.
#   2. The GUI applies "HTTP and DNS": the fetch passes again.
#   ztgui_wizard_test.sh <ZTSvc> <ZTGui>
set -u
ZTSVC=$1
ZTGUI=$2
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zg$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
. "$HERE/wizard_lab.sh"
lab_skip_unless_root
for tool in xvfb-run python3 curl; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/deps installs it)"; exit 77; }
done
trap ztsvc_lab_down EXIT

# $1: the case's name, $2: the Item elements. ZTGui runs the wizard on the
# answers and applies; the service's ZT.xml then holds the generated rules.
gui_wizard() {
    local answers=$LAB_DIR/answers-$1.xml report=$LAB_DIR/ztgui-$1.report zt=$ZELTRANE_HOME/ZT.xml before
    wizard_answers_config "$2" >"$answers"
    before=$(md5sum <"$zt")
    ip netns exec "$NS_G" env ZELTRANE_HOME="$ZELTRANE_HOME" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        ZTGUI_TEST_REPORT="$report" ZTGUI_TEST_WIZARD="$answers" ZTGUI_TEST_APPLY=1 ZTGUI_TEST_EXIT=1 \
        ZTGUI_TEST_TIMEOUT=20 timeout 60 xvfb-run -a -s "-screen 0 1024x768x24" "$ZTGUI" /tries=3 \
        >"$LAB_DIR/ztgui-$1.log" 2>&1
    local rc=$?
    section() { awk -v s="[$1]" '$0 == s { on = 1; next } /^\[/ { on = 0 } on' "$report"; }
    [ "$rc" = 0 ] || ztsvc_fail "ZTGui ended with $rc: $(tail -5 "$LAB_DIR/ztgui-$1.log")"
    ! grep -q '^\[timeout\]' "$report" || ztsvc_fail "ZTGui did not get the state: $(section timeout)"
    ! grep -q '^\[message\]' "$report" || ztsvc_fail "ZTGui showed a message: $(section message)"
    [ "$(section wizard)" = finished ] || ztsvc_fail "the wizard did not finish: $(section wizard)"
    section apply | grep -qx sent || ztsvc_fail "Apply did not send the configuration: $(section apply)"
    wait_for 100 sh -c "[ \"\$(md5sum <'$zt')\" != '$before' ] && grep -q 'Name=\"6.1\"' '$zt'" ||
        ztsvc_fail "the service's ZT.xml did not take the generated configuration"
    grep -q 'left from before' "$zt" && ztsvc_fail "the old rule survived the wizard"
    kill -0 "$SVC_PID" 2>/dev/null || ztsvc_fail "the service ended"
    echo "applied: the GUI's wizard generated the '$1' configuration and the service saved it"
}

wizard_answers_config >"$LAB_DIR/old.xml"
ztsvc_lab_up "$LAB_DIR/old.xml"
wait_for 100 test -s "$ZELTRANE_HOME/GuiLinkSecret.txt" || ztsvc_fail "no link secret in the program folder"
wait_for 50 grep -q "GUI link server: listening on 127.0.0.1:10010" "$SVC_LOG" || ztsvc_fail "the GUI link server does not listen"
wizard_web_server

# 0. The old rule lets the fetch through, so the refusal below is the wizard's.
got=$(wizard_fetch 10)
[ "$got" = 100000 ] || ztsvc_fail "the old configuration's fetch got ${got:-0} of 100000 bytes"
echo "before: the client fetched $got bytes through the old rule"

# 1. DNS only.
gui_wizard dns '<Item Value="DNS"/>'
got=$(wizard_fetch 5)
[ "${got:-0}" = 0 ] || ztsvc_fail "the refused fetch got $got bytes"
# the refusal answers the SYN at once; its log line comes through the log's
# writer thread, which may not have written it yet
wait_for 50 grep -q "Reject tcp route connection 10.77.1.2:[0-9]* --> 10.77.2.2:80" "$SVC_LOG" ||
    ztsvc_fail "the service logged no refusal of the fetch"
echo "refused: the client's fetch got nothing"

# 2. HTTP among the LANs' services.
gui_wizard http '<Item Value="HTTP"/><Item Value="DNS"/>'
got=$(wizard_fetch 10)
[ "$got" = 100000 ] || ztsvc_fail "the allowed fetch got ${got:-0} of 100000 bytes"
grep -q "Autologon user(Id=7), Ip=10.77.1.2" "$SVC_LOG" || ztsvc_fail "the client was not logged on as its user"
rule=$(grep "Allow tcp route connection 10.77.1.2:[0-9]* --> 10.77.2.2:80" "$SVC_LOG" | tail -1 | sed -n 's/.* by rule: \(.*\), protocol.*/\1/p')
[ -n "$rule" ] && [ "$rule" != "left from before" ] || ztsvc_fail "the fetch was not allowed by a generated rule (${rule:-none})"
echo "allowed: the client fetched $got bytes through the generated rule \"$rule\""
echo "PASS"
