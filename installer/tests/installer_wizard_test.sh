#!/bin/bash
# The installer's wizard under a virtual X display (xvfb-run) on a scratch
# system root: the language and licence page, Accept, and the log page after
# the install, kept as pictures for a person to look at.
# usage: installer_wizard_test.sh <payload folder> <artefacts folder>
set -u
PAYLOAD=$1
SHOTS=$2
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root (the installation folder must be root's)"; exit 77; }
for tool in unshare xvfb-run; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
[ -x "$PAYLOAD/installer" ] || { echo "FAIL: no payload at $PAYLOAD (build the target installer_payload)"; exit 1; }
if [ -z "${ZI_IN_NETNS:-}" ]; then
    ZI_IN_NETNS=1 exec unshare --net bash "$0" "$@"
fi
ROOT=$(mktemp -d /tmp/zi-wizard-XXXXXX)
trap 'rm -rf "$ROOT"' EXIT
fail() { echo "FAIL: $*"; [ -f "$ROOT/wizard.log" ] && tail -20 "$ROOT/wizard.log"; exit 1; }
mkdir -p "$ROOT/opt" "$ROOT/bin" "$ROOT/run/systemd/system" "$ROOT/sys/class/net/eth0" "$SHOTS"
chmod 755 "$ROOT" "$ROOT/opt"
cp -a "$PAYLOAD" "$ROOT/opt/zeltrane" && chown -R root:root "$ROOT/opt/zeltrane"
printf '#!/bin/sh\necho "$*" >>"%s/systemctl.log"\n' "$ROOT" >"$ROOT/bin/systemctl" && chmod 755 "$ROOT/bin/systemctl"
echo 1 >"$ROOT/sys/class/net/eth0/type" && echo 0x1003 >"$ROOT/sys/class/net/eth0/flags"
rm -f "$SHOTS/installer-language.png" "$SHOTS/installer-log.png"
env PATH="$ROOT/bin:$PATH" ZELTRANE_SYSTEM_ROOT="$ROOT" ZELTRANE_RUN="$ROOT/run/zeltrane" ZELTRANE_DRIVER_NETNS=zi-$$ \
    ZT_INSTALLER_TEST_SHOTS="$SHOTS/installer" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" "$ROOT/opt/zeltrane/installer" /install \
    >"$ROOT/wizard.log" 2>&1 || fail "the wizard ended with $?"
for png in "$SHOTS/installer-language.png" "$SHOTS/installer-log.png"; do
    [ "$(head -c 8 "$png" 2>/dev/null | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "no PNG at $png"
    echo "kept $png ($(stat -c %s "$png") bytes)"
done
grep -qx "eth0 zt0" "$ROOT/var/lib/zeltrane/Bindings.txt" || fail "the install did not run from the log page"
grep -q -- "--quiet start ZTSvc.service" "$ROOT/systemctl.log" || fail "the service was not started"
echo "PASS"
