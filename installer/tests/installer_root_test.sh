#!/bin/bash
# The payload installed, upgraded and removed on a scratch system root by
# the real installer and the real services' switches, with a systemctl of
# the test's own that records its commands. Runs in a network namespace of
# its own, so that the driver's release touches none of the host's links.
# usage: installer_root_test.sh <payload folder>
set -u
PAYLOAD=$1
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root (the installation folder must be root's)"; exit 77; }
command -v unshare >/dev/null || { echo "SKIP: unshare is missing"; exit 77; }
command -v ip >/dev/null || { echo "SKIP: ip (iproute2) is missing"; exit 77; }
[ -x "$PAYLOAD/installer" ] || { echo "FAIL: no payload at $PAYLOAD (build the target installer_payload)"; exit 1; }
if [ -z "${ZI_IN_NETNS:-}" ]; then
    ZI_IN_NETNS=1 exec unshare --net bash "$0" "$@"
fi

ROOT=$(mktemp -d /tmp/zi-root-XXXXXX)
trap 'rm -rf "$ROOT"' EXIT
FAILS=0
fail() { echo "FAIL: $*"; FAILS=$((FAILS + 1)); }
check() { local what=$1; shift; "$@" || fail "$what"; }

DIR=$ROOT/opt/zeltrane
DATA=$ROOT/var/lib/zeltrane
mkdir -p "$ROOT/opt" "$ROOT/bin" "$ROOT/run/systemd/system"
chmod 755 "$ROOT" "$ROOT/opt"
cp -a "$PAYLOAD" "$DIR"
chown -R root:root "$DIR"
cat >"$ROOT/bin/systemctl" <<'SH'
#!/bin/sh
echo "$*" >>"$ZI_SYSTEMCTL_LOG"
exit 0
SH
chmod 755 "$ROOT/bin/systemctl"
for itf in zi0 zi1; do
    mkdir -p "$ROOT/sys/class/net/$itf"
    echo 1 >"$ROOT/sys/class/net/$itf/type"
    echo 0x1003 >"$ROOT/sys/class/net/$itf/flags"
done
mkdir -p "$ROOT/sys/class/net/lo" && echo 772 >"$ROOT/sys/class/net/lo/type" && echo 0x9 >"$ROOT/sys/class/net/lo/flags"

export ZELTRANE_SYSTEM_ROOT=$ROOT ZELTRANE_RUN=$ROOT/run/zeltrane ZELTRANE_DRIVER_NETNS=zi-$$
export ZI_SYSTEMCTL_LOG=$ROOT/systemctl.log PATH=$ROOT/bin:$PATH
unset ZELTRANE_HOME DISPLAY WAYLAND_DISPLAY

# --- install
"$DIR/installer" /install /unattended >"$ROOT/install.log" 2>&1 || { cat "$ROOT/install.log"; fail "install"; }
for p in ZTSvc ZTSvcHlp ZTSvcHlpLease ZTGui ZTClient zeltrane runscript; do
    check "$p is root's 0755" [ "$(stat -c '%U %a' "$DIR/$p")" = "root 755" ]
done
check "ZT.xml 0600" [ "$(stat -c '%U %a' "$DATA/ZT.xml")" = "root 600" ]
for f in configs/ExcludeMasks.txt configs/DnsExcludeMasks.txt configs/FtpExcludeMasks.txt \
    configs/HttpExcludeMasks.txt html/ztaccess.txt html/index.html html/Login2.html Bindings.txt; do
    check "$f 0644" [ "$(stat -c '%a' "$DATA/$f")" = 644 ]
done
open=$(find "$DIR" "$DATA" ! -type l -perm /022)
check "nothing writable by group or others: $open" [ -z "$open" ]
check "bindings" grep -qx "zi0 zt0" "$DATA/Bindings.txt"
check "unattended: the GUI's command told, the GUI not run" bash -c \
    "grep -qx \"To open the firewall's window, run on a display: $DIR/ZTGui\" '$ROOT/install.log' &&
     ! grep -q '^Running $DIR/ZTGui' '$ROOT/install.log'"
check "no loopback binding" bash -c "! grep -q '^lo ' '$DATA/Bindings.txt'"
for unit in ZTSvc ZTSvcHlp; do
    u=$ROOT/etc/systemd/system/$unit.service
    check "$unit unit" [ -f "$u" ]
    check "$unit runs from the installation folder" grep -q "^ExecStart=\"$DIR/$unit\" /noservice$" "$u"
    check "$unit's home is the data folder" grep -q "^Environment=\"ZELTRANE_HOME=$DATA\"$" "$u"
    check "$unit enabled" grep -qx -- "--quiet enable $unit.service" "$ZI_SYSTEMCTL_LOG"
    check "$unit started" grep -qx -- "--quiet start $unit.service" "$ZI_SYSTEMCTL_LOG"
done
check "the data folder is writable, the programs are not" grep -q "^ReadWritePaths=\"$DATA\" " \
    "$ROOT/etc/systemd/system/ZTSvc.service"
check "the pkexec action names the installer" \
    grep -q "exec.path\">$DIR/installer</annotate>" "$ROOT/usr/share/polkit-1/actions/org.zeltrane.installer.policy"
for e in usr/share/applications/zeltrane-gui.desktop usr/share/applications/zeltrane-uninstall.desktop \
    etc/xdg/autostart/zeltrane-gui.desktop usr/share/polkit-1/actions/org.zeltrane.installer.policy; do
    check "$e" [ -f "$ROOT/$e" ]
    check "$e in the manifest" grep -qx "$ROOT/$e" "$DIR/Manifest.txt"
done
check "autostart" grep -q '/ZTGui" /tries=135 /timeout=250 /minimize$' "$ROOT/etc/xdg/autostart/zeltrane-gui.desktop"
# The key store keeps each value as the hex of its UTF-16 text.
reg_text() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n'; printf '0000'; }
for value in "Zeltrane firewall" "Orvenco" "\"$DIR/installer\" /uninstall" "$DIR/" "1.9" "6"; do
    check "uninstall entry value $value" grep -qi "$(reg_text "$value")" "$DATA/ZTRegistry.dat"
done
check "update check" grep -q 'Task="CheckForUpdates"' "$DATA/ZT.xml"

# --- upgrade: new programs, the user's data as they were
sed -i 's|<Settings/>|<Settings Mine="1"/>|' "$DATA/ZT.xml"
mkdir -p "$DATA/Journals" && echo journal >"$DATA/Journals/day.ztj"
echo "zi9 zt0" >"$DATA/Bindings.txt"
before=$(stat -c %i "$DIR/ZTSvc")
: >"$ZI_SYSTEMCTL_LOG"
"$DIR/installer" /install /unattended >"$ROOT/upgrade.log" 2>&1 || { cat "$ROOT/upgrade.log"; fail "upgrade"; }
check "ZTSvc replaced" [ "$(stat -c %i "$DIR/ZTSvc")" != "$before" ]
check "ZT.xml kept" grep -q 'Mine="1"' "$DATA/ZT.xml"
check "ZT.xml still 0600" [ "$(stat -c %a "$DATA/ZT.xml")" = 600 ]
check "journal kept" grep -qx journal "$DATA/Journals/day.ztj"
check "bindings kept" grep -qx "zi9 zt0" "$DATA/Bindings.txt"
check "old units removed before the new" grep -qx -- "--quiet stop ZTSvc.service" "$ZI_SYSTEMCTL_LOG"

# --- uninstall, keeping the user's data
mkdir -p "$DATA/Logs" "$DATA/cache" "$DATA/Client" && echo old >"$DATA/ZT.xml.bak"
mkdir -p "$ROOT/elsewhere" && echo keep >"$ROOT/elsewhere/precious" && ln -s "$ROOT/elsewhere" "$DATA/Client/out"
"$DIR/installer" /uninstall /unattended >"$ROOT/uninstall.log" 2>&1 || { cat "$ROOT/uninstall.log"; fail "uninstall"; }
check "kept exactly the user's data" [ "$(ls "$DATA" | tr '\n' ' ')" = "Journals Logs ZT.xml ZT.xml.bak cache configs html " ]
check "link target untouched" grep -qx keep "$ROOT/elsewhere/precious"
check "installation folder gone" [ ! -e "$DIR" ]
check "VPN adapter question, unattended No" grep -qx -- "-> No" <(grep -A1 -x "Uninstall VPN adapter(s)?" "$ROOT/uninstall.log")
for f in etc/systemd/system/ZTSvc.service etc/systemd/system/ZTSvcHlp.service \
    usr/share/applications/zeltrane-gui.desktop usr/share/applications/zeltrane-uninstall.desktop \
    etc/xdg/autostart/zeltrane-gui.desktop usr/share/polkit-1/actions/org.zeltrane.installer.policy; do
    check "$f removed" [ ! -e "$ROOT/$f" ]
done

# --- install again, uninstall answering No on the terminal
cp -a "$PAYLOAD" "$DIR" && chown -R root:root "$DIR"
"$DIR/installer" /install /unattended >"$ROOT/install2.log" 2>&1 || { cat "$ROOT/install2.log"; fail "install again"; }
check "ZT.xml kept from before" grep -q 'Mine="1"' "$DATA/ZT.xml"
echo "- zt1" >>"$DATA/Bindings.txt"
ip tuntap add dev zt1 mode tap || fail "no TAP made for the VPN adapter"
printf 'o\nn\ny\n' | "$DIR/installer" /uninstall /text >"$ROOT/uninstall2.log" 2>&1 || fail "uninstall with No"
check "VPN adapter released on its own" \
    grep -qF "Uninstalling VPN adapter: $DIR/zeltrane --release $DATA/Bindings.txt.vpn" "$ROOT/uninstall2.log"
check "VPN adapter's TAP gone" bash -c "! ip link show zt1 2>/dev/null"
check "data folder gone" [ ! -e "$DATA" ]
check "installation folder gone" [ ! -e "$DIR" ]
check "units gone" [ ! -e "$ROOT/etc/systemd/system/ZTSvc.service" ]

if [ "$FAILS" -ne 0 ]; then
    echo "--- install log"; cat "$ROOT/install.log"; echo "--- uninstall log"; cat "$ROOT/uninstall.log"
    exit 1
fi
echo "PASS: installed, upgraded and removed on $ROOT"
