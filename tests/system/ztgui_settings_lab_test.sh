#!/usr/bin/env bash
# The settings, DHCP and VPN role pages of the administration GUI against
# the lab's running service: ZTGui under Xvfb in the gateway's namespace runs
# scripted page actions (ZTGUI_TEST_PAGE_ACTIONS) before Apply:
#   1. a settings row (the web server's request wait time) set on the
#      settings page is in the service's saved ZT.xml after Apply, and the
#      page's usage lines show the service's numbers;
#   2. a DHCP server made on the DHCP page for the LAN adapter zt0 hands the
#      LAN client (busybox udhcpc in its namespace) an address from the
#      page's range with the page's router;
#   3. "Generate new server keys" changes the server fingerprint the page
#      shows; "Export public key" saves a file holding RsaPublicKey;
#   4. a custom VPN network set on the page writes the service's vpn.txt.
#   ztgui_settings_lab_test.sh <ZTSvc> <ZTGui>
set -u
ZTSVC=$1
ZTGUI=$2
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zs$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
for tool in xvfb-run busybox; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/deps installs it)"; exit 77; }
done
trap ztsvc_lab_down EXIT
fail() { ztsvc_fail "$@"; }

# The lab's configuration with a VPN role element for the role page to write.
ztsvc_lab_config | sed -e 's|</Config>| <VpnRole Type="StandAlone router"><RsaPublicKey n="" e=""/></VpnRole>\
</Config>|' >"$LAB_DIR/ZT.xml"
ztsvc_lab_up "$LAB_DIR/ZT.xml"
SECRET=$ZELTRANE_HOME/GuiLinkSecret.txt
wait_for 100 test -s "$SECRET" || fail "no link secret in the program folder"
wait_for 50 grep -q "GUI link server: listening on 127.0.0.1:10010" "$SVC_LOG" || fail "the GUI link server does not listen"

EXPORTED=$LAB_DIR/exported-key.txt
ACTIONS=$LAB_DIR/actions.txt
cat >"$ACTIONS" <<EOT
settings HttpWebServerRequestWaitTo 77
dhcp zt0 10.77.1.100-10.77.1.110 255.255.255.0 10.77.1.1
vpnkeys
export $EXPORTED
vpnnet 10.66.0.0/16
EOT

REPORT=$LAB_DIR/ztgui.report
ip netns exec "$NS_G" env ZELTRANE_HOME="$ZELTRANE_HOME" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    ZTGUI_TEST_REPORT="$REPORT" ZTGUI_TEST_PAGE_ACTIONS="$ACTIONS" \
    ZTGUI_TEST_APPLY=1 ZTGUI_TEST_EXIT=1 ZTGUI_TEST_TIMEOUT=40 \
    timeout 300 xvfb-run -a -s "-screen 0 1024x768x24" "$ZTGUI" /tries=3 >"$LAB_DIR/ztgui.log" 2>&1
rc=$?
echo "ZTGui ended with $rc; its page actions:"
section() { awk -v s="[$1]" '$0 == s { on = 1; next } /^\[/ { on = 0 } on' "$REPORT"; }
section "page actions" 2>/dev/null | sed 's/^/  /'
[ "$rc" = 0 ] || fail "ZTGui ended with $rc: $(tail -5 "$LAB_DIR/ztgui.log")"
! grep -q '^\[timeout\]' "$REPORT" || fail "ZTGui did not get everything: $(section timeout)"
section apply | grep -qx sent || fail "Apply did not send the configuration: $(section apply)"
ZT=$ZELTRANE_HOME/ZT.xml

# 1. The settings row in the saved configuration; the usage lines.
section "page actions" | grep -qx 'settings HttpWebServerRequestWaitTo=77' || fail "the settings row was not set"
wait_for 100 grep -q 'HttpWebServerRequestWaitTo="77"' "$ZT" || fail "ZT.xml has not the settings page's value"
MEM=$(section "page actions" | sed -n 's/^usage Memory usage: \([0-9,]*\) KB, peak: \([0-9,]*\) KB$/\1 \2/p')
[ -n "$MEM" ] && [ "${MEM%% *}" != 0 ] || fail "the memory line shows no numbers of the service"
CORES=$(section "page actions" | sed -n 's/^usage CPU usage: kernel=[0-9.]*%, user=[0-9.]*%, summ=[0-9.]*%, \([0-9]*\) cores$/\1/p')
[ -n "$CORES" ] && [ "$CORES" -gt 0 ] || fail "the processor line shows no cores"
# The service's own resident peak (VmHWM) only grows: the page's peak was one of its values.
USED=$(echo "${MEM%% *}" | tr -d ,)
PEAK=$(echo "${MEM##* }" | tr -d ,)
HWM=$(awk '/^VmHWM:/ { print $2 }' "/proc/$SVC_PID/status")
[ "$PEAK" -ge "$USED" ] && [ "$PEAK" -le "$HWM" ] && [ $((PEAK * 2)) -ge "$HWM" ] ||
    fail "the page's memory ($USED KB, peak $PEAK KB) is not the service's (peak now $HWM KB)"
echo "ok: the settings page's row reached ZT.xml; its usage lines show $MEM KB and $CORES cores"

# 2. The DHCP server of the page hands the LAN client an address of its range.
wait_for 100 grep -q 'AdapterName="zt0"' "$ZT" || fail "ZT.xml has not the DHCP page's server"
LEASE=$LAB_DIR/lease.txt
cat >"$LAB_DIR/lease.sh" <<'EOT'
#!/bin/sh
[ "$1" = bound ] && echo "$ip $router" >"$LEASE_FILE"
exit 0
EOT
chmod +x "$LAB_DIR/lease.sh"
for attempt in 1 2 3; do
    ip netns exec "$NS_C" env LEASE_FILE="$LEASE" busybox udhcpc -i c0 -n -q -f -t 4 -T 2 \
        -s "$LAB_DIR/lease.sh" >"$LAB_DIR/udhcpc.log" 2>&1 && break
done
[ -s "$LEASE" ] || fail "the LAN client got no lease: $(tail -3 "$LAB_DIR/udhcpc.log")"
read -r GOT ROUTER <"$LEASE"
case "$GOT" in
10.77.1.10[0-9] | 10.77.1.110) ;;
*) fail "the lease $GOT is outside the page's range" ;;
esac
[ "$ROUTER" = 10.77.1.1 ] || fail "the lease's router is $ROUTER"
echo "ok: the DHCP page's server leased $GOT with the router $ROUTER"

# 3. New server keys change the fingerprint; the exported key file.
section "page actions" | grep -q '^vpnkeys .* -> ' || fail "no key generation"
! section "page actions" | grep -q '^vpnkeys .*(unchanged)' || fail "the fingerprint did not change"
grep -q '<RsaPublicKey' "$EXPORTED" || fail "the exported file holds no RsaPublicKey"
echo "ok: $(section "page actions" | grep '^vpnkeys'); the exported file holds RsaPublicKey"

# 4. The custom VPN network in the service's vpn.txt.
section "page actions" | grep -qx "vpnnet 10.66.0.0/16 answered" || fail "the custom network got no answer"
head -1 "$ZELTRANE_HOME/vpn.txt" 2>/dev/null | tr -d '\r' | grep -qx '10.66.0.0/16' ||
    fail "vpn.txt holds $(head -1 "$ZELTRANE_HOME/vpn.txt" 2>/dev/null)"
echo "ok: the custom VPN network is in vpn.txt"
kill -0 "$SVC_PID" 2>/dev/null || fail "the service ended"
echo "PASS"
