#!/usr/bin/env bash
# The users and time-table pages against the running service: "ZTSvc
# /noservice" in the lab of ztsvc_lab.sh with its logon portal, and ZTGui
# under a virtual X display in the gateway's namespace, driven by scripted
# page actions (ZTGUI_TEST_PAGE_ACTIONS) before Apply:
#   1. a user added on the users page with a password is applied; the
#      service digests the password, and the LAN client logs on through the
#      portal with it; the users page then shows the client's address;
#   2. "Add" in the user editor raises the balance the next state reports,
#      "Batch set balances" sets the batch value, and "Logout" on the
#      logged-on address closes the portal session;
#   3. the web rule names a time table: its only record made inactive now
#      makes the client's fetch fail, all "*" and Apply make it pass.
#   userpages_lab_test.sh <ZTSvc> <ZTGui>
set -u
ZTSVC=$1
ZTGUI=$2
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zp$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
for tool in xvfb-run python3 curl; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/deps installs it)"; exit 77; }
done
trap ztsvc_lab_down EXIT
fail() { ztsvc_fail "$@"; }

PORTAL=http://10.77.1.1:10000
{
    lab_config_head
    cat <<'XML'
 <NetworkProtocols>
  <Protocol Name="anytcp" Type="TCP" SourcePorts="0-65535" DestinationPorts="0-65535"/>
  <Protocol Name="anyudp" Type="UDP" SourcePorts="0-65535" DestinationPorts="0-65535" Bidirectional="true"/>
  <Protocol Name="dns" Type="UDP" SourcePorts="0-65535" DestinationPorts="53" Bidirectional="true"/>
  <Protocol Name="ping" Type="ICMP" SourcePorts="8" DestinationPorts="0" Bidirectional="true"/>
  <Protocol Name="portal" Type="TCP" SourcePorts="0-65535" DestinationPorts="10000"/>
 </NetworkProtocols>
 <UsersLists><User Login="demo" Id="1" Password="zeltrane"/><Settings LastId="1"/></UsersLists>
 <TimeTable><Item Name="labhours"><Rec Second="*" Minute="*" Mour="*" Day="*" Month="*" DayOfWeek="*"/></Item></TimeTable>
 <Rules>
  <Rule Name="LAN to the gateway" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="LAN" DestinationIp="gateway"
        Users="None,All" Action="Allow"><Protocol Name="ping"/><Protocol Name="dns"/><Protocol Name="portal"/></Rule>
  <Rule Name="Logged-on users to the web" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN"
        DestinationIp="any" Users="All" NAT="true" Action="Allow" TimeTable="labhours"><Protocol Name="anytcp"/></Rule>
 </Rules>
 <Settings KernelModeTcpOptimization="true"/>
</Config>
XML
} >"$LAB_DIR/ZT.xml"
SITE=$ZELTRANE_HOME/html
mkdir -p "$SITE"
echo '<html><body><form method="post" action="/login"></form></body></html>' >"$SITE/index.html"
echo '<html><body><p>Welcome, {USER}: you are logged on.</p></body></html>' >"$SITE/LoginSuccess.html"
echo '<html><body><p>The logon of {DefaultLogin} failed.</p></body></html>' >"$SITE/LoginFailed.html"
echo '<html><body><p>You are logged off.</p></body></html>' >"$SITE/LogoutSuccess.html"
ztsvc_lab_up "$LAB_DIR/ZT.xml"
wait_for 100 test -s "$ZELTRANE_HOME/GuiLinkSecret.txt" || fail "no link secret in the program folder"
wait_for 50 grep -q "GUI link server: listening on 127.0.0.1:10010" "$SVC_LOG" || fail "the GUI link server does not listen"

mkdir -p "$LAB_DIR/www"
echo "<html><body>the WAN server</body></html>" >"$LAB_DIR/www/index.html"
ip netns exec "$NS_S" python3 -m http.server 80 --bind 10.77.2.2 --directory "$LAB_DIR/www" >/dev/null 2>&1 &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_S ss -Hltn 'sport = :80' | grep -q ." || fail "the WAN web server did not start"

fetch() { ip netns exec "$NS_C" curl -sSf -m 3 -o /dev/null http://10.77.2.2/ 2>/dev/null; }
logon() { # the login and password
    ip netns exec "$NS_C" curl -sS -m 10 -d "Login=$1&Password=$2" "$PORTAL/login" 2>&1 | grep -q "you are logged on"
}
# Runs ZTGui once with the script's actions (then Apply when $2 is "apply"),
# and keeps its report in $REPORT.
RUN=0
gui() {
    RUN=$((RUN + 1))
    REPORT=$LAB_DIR/ztgui-$RUN.report
    printf '%s\n' "$1" >"$LAB_DIR/actions-$RUN.txt"
    local apply=0
    [ "${2:-}" = apply ] && apply=1
    ip netns exec "$NS_G" env ZELTRANE_HOME="$ZELTRANE_HOME" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        ZTGUI_TEST_REPORT="$REPORT" ZTGUI_TEST_PAGE_ACTIONS="$LAB_DIR/actions-$RUN.txt" \
        ZTGUI_TEST_APPLY=$apply ZTGUI_TEST_EXIT=1 ZTGUI_TEST_TIMEOUT=40 \
        timeout 150 xvfb-run -a -s "-screen 0 1024x768x24" "$ZTGUI" /tries=3 >"$LAB_DIR/ztgui-$RUN.log" 2>&1
    local rc=$?
    echo "ZTGui run $RUN ended with $rc; its page actions:"
    action | sed 's/^/  /'
    [ "$rc" = 0 ] || fail "ZTGui ended with $rc: $(tail -5 "$LAB_DIR/ztgui-$RUN.log")"
    ! grep -q '^\[timeout\]' "$REPORT" || fail "ZTGui did not get the state"
    ! grep -q '^\[message\]' "$REPORT" || fail "ZTGui showed a message: $(section message)"
    [ "$apply" = 0 ] || section apply | grep -qx sent || fail "Apply did not send the configuration"
}
section() { awk -v s="[$1]" '$0 == s { on = 1; next } /^\[/ { on = 0 } on' "$REPORT"; }
action() { section "page actions"; }

# 1. A user added with a password, applied: the service digests it and the portal takes it.
ZT=$ZELTRANE_HOME/ZT.xml
gui "adduser walt w4lt-pass 42" apply
action | grep -qx "added walt" || fail "the user was not added"
wait_for 100 grep -q 'Login="walt"' "$ZT" || fail "ZT.xml has no user walt"
! grep -q 'w4lt-pass' "$ZT" || fail "ZT.xml holds walt's plain password"
grep 'Login="walt"' "$ZT" | grep -q 'PassHashType="GBM1"' || fail "the service did not digest walt's password"
! grep -q 'w4lt-pass' "$SVC_LOG" "$LAB_DIR"/ztgui-*.log "$REPORT" || fail "the password reached a log"
! fetch || fail "the web is open before a logon"
wait_for 50 logon walt w4lt-pass || fail "walt cannot log on through the portal"
wait_for 50 fetch || fail "the web is closed to the logged-on walt"
echo "ok: walt added through the users page logs on through the portal"

# 2. The users page shows the address; Add, the batch and Logout reach the
#    service. The editor's OK and the batch mark the page changed, so the run
#    applies before its Exit, which would otherwise ask about the edits.
gui "waitcell walt 2 10.77.1.2
waitcell walt 6 0.00
addbalance walt 2,5
waitcell walt 6 2.50
batch
waitcell walt 6 42.00
logout walt 10.77.1.2
waitcell walt 2" apply
for line in "shown walt 2 \[10.77.1.2\]" "sent AddBalance 2,5 for walt" "shown walt 6 \[2.50\]" \
    "shown walt 6 \[42.00\]" "sent LogoutByIp 10.77.1.2" "shown walt 2 \[\]"; do
    action | grep -q "^$line$" || fail "the page actions did not report: $line"
done
grep -q "Batch set for 1 user balances" "$SVC_LOG" || fail "the service did not log the batch"
wait_for 50 sh -c "! ip netns exec $NS_C curl -sSf -m 3 -o /dev/null http://10.77.2.2/" || fail "the web stays open after Logout"
echo "ok: the balance, the batch and the logout went through the users page"

# 3. The web rule's time table: inactive now, then all "*".
gui "record labhours * * * * 13 *" apply
wait_for 100 grep -q 'Month="13"' "$ZT" || fail "ZT.xml has not the inactive record"
wait_for 50 logon walt w4lt-pass || fail "walt cannot log on again"
! fetch || fail "the web is open while the rule's time table is inactive"
gui "record labhours * * * * * *" apply
wait_for 100 sh -c "! grep -q 'Month=\"13\"' '$ZT'" || fail "ZT.xml still has the inactive record"
wait_for 50 fetch || fail "the web stays closed with the time table active"
echo "ok: the time table edited on its page closes and opens the web rule"
echo "PASS"
