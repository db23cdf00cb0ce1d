#!/bin/bash
# The payload installed on a scratch system root and its service run in the
# lab's gateway: `installer /install /unattended` (in the gateway's network
# namespace, as on a gateway), then the installed ZTSvc started as its unit
# says (the unit's environment and command line, the lab's configuration and
# bindings in the data folder) passes the lab's check: a page, a ping and a
# DNS lookup through the gateway. `installer /uninstall /unattended` then
# stops it (the test's systemctl stops what the unit runs) and gives the
# lab's interfaces back.
# The installed portal's pages are kept as headless Chromium's pictures at
# a phone's and a desktop's width: the logon form, its error, and the
# logged-on user.
# usage: installer_lab_test.sh <payload folder> <artefacts folder>
set -u
PAYLOAD=$1
SHOTS=${2:-}
HERE=$(cd "$(dirname "$0")/../../tests/system" && pwd)
. "$HERE/driver_lab.sh"
lab_skip_unless_root
for tool in dnsmasq dig curl python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
[ -x "$PAYLOAD/installer" ] || { echo "FAIL: no payload at $PAYLOAD (build the target installer_payload)"; exit 1; }
ROOT=$LAB_DIR/sysroot
DIR=$ROOT/opt/zeltrane
DATA=$ROOT/var/lib/zeltrane
ZTSVC=$DIR/ZTSvc
. "$HERE/ztsvc_lab.sh"
trap ztsvc_lab_down EXIT

lab_net
ip -n "$NS_S" route del default # no way back but the translation
for t in all default; do ip netns exec "$NS_G" sysctl -qw net.ipv4.conf.$t.rp_filter=0 2>/dev/null; done
mkdir -p "$ROOT/opt" "$ROOT/bin" "$ROOT/run/systemd/system" "$DATA" "$ZELTRANE_RUN"
chmod 755 "$ROOT" "$ROOT/opt" "$ROOT/var" "$ROOT/var/lib" "$DATA"
cp -a "$PAYLOAD" "$DIR" && chown -R root:root "$DIR"
# The lab's configuration and bindings, which the install keeps: the LAN
# reaches the gateway's portal, and the WAN through the translation.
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
 <UsersLists><User Login="demo" Id="1" Password="zeltrane" Balance="100" MinimumBalance="-1000"/></UsersLists>
 <Rules>
  <Rule Name="LAN to the gateway" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="LAN" DestinationIp="gateway"
        Users="None,All" Action="Allow"><Protocol Name="ping"/><Protocol Name="dns"/><Protocol Name="portal"/></Rule>
  <Rule Name="LAN to the Internet" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any"
        Users="None,All" NAT="true" Action="Allow">
   <Protocol Name="anytcp"/><Protocol Name="anyudp"/><Protocol Name="ping"/>
  </Rule>
 </Rules>
 <Settings KernelModeTcpOptimization="true"/>
</Config>
XML
} >"$DATA/ZT.xml"
chmod 600 "$DATA/ZT.xml"
cp "$LAB_DIR/Bindings.txt" "$DATA/Bindings.txt"
# The test's systemctl: records every command; "stop" ends what the unit
# runs (the pid in its pid file), as systemd would.
cat >"$ROOT/bin/systemctl" <<'SH'
#!/bin/bash
echo "$*" >>"$ZI_SYSTEMCTL_LOG"
if [ "$2" = stop ] && [ "$3" = ZTSvc.service ] && [ -f "$ZELTRANE_RUN/ZTSvc.pid" ]; then
    pid=$(cat "$ZELTRANE_RUN/ZTSvc.pid")
    kill -TERM "$pid" 2>/dev/null
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
fi
exit 0
SH
chmod 755 "$ROOT/bin/systemctl"
export ZI_SYSTEMCTL_LOG=$LAB_DIR/systemctl.log
INSTALLER_ENV=(env -u ZELTRANE_HOME -u DISPLAY -u WAYLAND_DISPLAY PATH="$ROOT/bin:$PATH" ZELTRANE_SYSTEM_ROOT="$ROOT"
    ZELTRANE_DRIVER_NETNS="$LOWER_NS")

# --- install
nsenter --net="/run/netns/$NS_G" "${INSTALLER_ENV[@]}" "$DIR/installer" /install /unattended \
    >"$LAB_DIR/install.log" 2>&1 || fail "the install failed"
UNIT=$ROOT/etc/systemd/system/ZTSvc.service
[ -f "$UNIT" ] || fail "no unit"
grep -qx -- "--quiet start ZTSvc.service" "$ZI_SYSTEMCTL_LOG" || fail "the unit was not started"
grep -q 'Task="CheckForUpdates"' "$DATA/ZT.xml" || fail "the configuration was not seeded with the update check"
cmp -s "$LAB_DIR/Bindings.txt" "$DATA/Bindings.txt" || fail "the lab's bindings were not kept"

# --- the unit's service, started as systemd would: its environment and command
UNIT_ENV=()
while IFS= read -r line; do
    line=${line#Environment=}
    line=${line#\"}
    UNIT_ENV+=("${line%\"}")
done < <(grep '^Environment=' "$UNIT")
EXEC=$(sed -n 's/^ExecStart="\(.*\)" \/noservice$/\1/p' "$UNIT")
[ "$EXEC" = "$ZTSVC" ] || fail "the unit runs $EXEC, not the installed $ZTSVC"
printf '%s\n' "${UNIT_ENV[@]}" | grep -qx "ZELTRANE_HOME=$DATA" || fail "the unit's home is not the data folder"
nsenter --net="/run/netns/$NS_G" env "${UNIT_ENV[@]}" ZELTRANE_DRIVER_NETNS="$LOWER_NS" \
    ZELTRANE_SYSTEM_ROOT="$ROOT" "$EXEC" /noservice >>"$SVC_LOG" 2>&1 &
SVC_PID=$!
wait_for 150 grep -q "Event: Main thread is started" "$SVC_LOG" || ztsvc_fail "the installed service did not start"
lab_gateway_up

# --- the lab's check through the gateway
mkdir -p "$LAB_DIR/www"
echo "<html><body><h1>Zeltrane lab: the WAN server</h1></body></html>" >"$LAB_DIR/www/index.html"
ip netns exec "$NS_S" python3 -m http.server 80 --bind 10.77.2.2 --directory "$LAB_DIR/www" >/dev/null 2>"$LAB_DIR/www.log" &
LAB_PIDS+=($!)
lab_wan_dnsmasq www.zeltrane.lab --address=/www.zeltrane.lab/10.77.2.2 || fail "the WAN resolver did not start"
wait_for 50 sh -c "ip netns exec $NS_S ss -Hltn 'sport = :80' | grep -q ." || fail "the WAN web server did not start"
wait_for 100 ip netns exec "$NS_C" ping -c 1 -W 1 10.77.2.2 || ztsvc_fail "no ping through the gateway"
echo "ok: ping through the installed service"
wait_for 50 sh -c "[ \"\$(ip netns exec $NS_C dig +short +time=1 +tries=1 @10.77.2.2 www.zeltrane.lab)\" = 10.77.2.2 ]" ||
    ztsvc_fail "no DNS lookup through the gateway"
echo "ok: DNS lookup through the installed service"
wait_for 100 ip netns exec "$NS_C" curl -sSf -m 3 -o "$LAB_DIR/page.html" http://10.77.2.2/ ||
    ztsvc_fail "no page through the gateway"
cmp -s "$LAB_DIR/page.html" "$LAB_DIR/www/index.html" || ztsvc_fail "the page came changed"
echo "ok: the WAN server's page through the installed service"

# --- the installed portal as a phone and a desktop show it
PORTAL=http://10.77.1.1:10000
wait_for 100 ip netns exec "$NS_C" curl -sSf -m 3 -o "$LAB_DIR/portal.html" "$PORTAL/" || ztsvc_fail "no portal page: $(ip netns exec "$NS_C" curl -sS -m 3 "$PORTAL/" 2>&1 | head -c 300)"
grep -q '<label for="login">' "$LAB_DIR/portal.html" && grep -q 'id="login" name="Login"' "$LAB_DIR/portal.html" &&
    grep -q '<label for="password">' "$LAB_DIR/portal.html" && grep -q 'id="password" name="Password"' "$LAB_DIR/portal.html" ||
    fail "the portal's labels are not tied to their fields"
ip netns exec "$NS_C" curl -sSf -m 3 "$PORTAL/portal.css" | grep -q '@media' || fail "no portal stylesheet"
ip netns exec "$NS_C" curl -sS -m 10 -d "Login=demo&Password=wrong" "$PORTAL/login" >"$LAB_DIR/failed.html"
grep -q 'class="error" role="alert"' "$LAB_DIR/failed.html" && grep -q 'value="demo"' "$LAB_DIR/failed.html" ||
    fail "the refused logon shows no error: $(head -c 400 "$LAB_DIR/failed.html")"
if [ -n "$SHOTS" ] && command -v chromium >/dev/null; then
    mkdir -p "$SHOTS"
    # Root runs Chromium without its sandbox; the pages are the gateway's own.
    shoot() { # name width height url
        rm -f "$SHOTS/$1.png"
        ip netns exec "$NS_C" timeout 90 chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars \
            --no-first-run --user-data-dir="$LAB_DIR/chromium" --window-size="$2,$3" --screenshot="$SHOTS/$1.png" "$4" \
            >>"$LAB_DIR/chromium.log" 2>&1
        python3 - "$SHOTS/$1.png" "$2" <<'PY' || fail "no picture $1 of $2 pixels' width: $(tail -3 "$LAB_DIR/chromium.log")"
import struct, sys
data = open(sys.argv[1], "rb").read(24)
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
assert struct.unpack(">I", data[16:20])[0] == int(sys.argv[2]), "width"
PY
        echo "kept $SHOTS/$1.png"
    }
    shoot portal-phone 390 844 "$PORTAL/"
    shoot portal-desktop 1280 800 "$PORTAL/"
    shoot portal-error-phone 390 844 "$PORTAL/LoginFailed.html?Login=demo"
    ip netns exec "$NS_C" curl -sS -m 10 -d "Login=demo&Password=zeltrane" -o "$LAB_DIR/success.html" "$PORTAL/login"
    grep -q 'Logged on as <b>demo</b>' "$LAB_DIR/success.html" || fail "the logon shows no user: $(head -c 400 "$LAB_DIR/success.html")"
    shoot portal-user-desktop 1280 800 "$PORTAL/LoginSuccess.html"
    shoot portal-user-phone 390 844 "$PORTAL/LoginSuccess.html"
else
    echo "no screenshots: chromium is missing or no folder was given"
fi

# --- uninstall: the service stops, the interfaces come back, the TAPs go
nsenter --net="/run/netns/$NS_G" "${INSTALLER_ENV[@]}" ZELTRANE_RUN="$ZELTRANE_RUN" "$DIR/installer" \
    /uninstall /unattended >"$LAB_DIR/uninstall.log" 2>&1 || fail "the uninstall failed"
wait "$SVC_PID"
rc=$?
SVC_PID=
[ "$rc" = 0 ] || ztsvc_fail "the service ended with $rc at the uninstall"
for itf in g0 g1; do
    ip -n "$NS_G" link show "$itf" >/dev/null 2>&1 || fail "$itf was not given back to the gateway"
done
for tap in zt0 zt1; do
    ip -n "$NS_G" link show "$tap" >/dev/null 2>&1 && fail "the TAP $tap is still there"
done
[ ! -e "$UNIT" ] || fail "the unit is still there"
[ ! -e "$DIR" ] || fail "the installation folder is still there"
echo "ok: the uninstall stopped the service and gave g0 and g1 back"
echo "PASS"
