#!/usr/bin/env bash
# The rules wizard's generated configuration run by the service as users run
# it ("ZTSvc /noservice" in the lab of ztsvc_lab.sh). The lab's configuration
# carries the wizard's answers in its Wizard element: LAN adapter zt0,
# Internet adapter zt1, and the services the LANs may use towards the
# Internet; zt_wizard_generate runs the wizard's Finish on it, and the
# result is the service's ZT.xml. The generated rules to the Internet are for
# logged-on users, so the client is a fixed-address user.
#   1. The LANs may use HTTP: curl from the client fetches the server's page.
#   2. The LANs may use DNS only: the same fetch is refused.
#   ztsvc_wizard_test.sh <ZTSvc> <zt_wizard_generate>
set -u
ZTSVC=$1
GENERATE=$2
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zw$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
. "$HERE/wizard_lab.sh"
lab_skip_unless_root
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
command -v curl >/dev/null || { echo "SKIP: curl is not installed"; exit 77; }
trap ztsvc_lab_down EXIT

# $1: the case's name, $2: the Item elements; runs the wizard's Finish on
# the answers into $LAB_DIR/generated-$1.xml.
generate() {
    wizard_answers_config "$2" >"$LAB_DIR/answers-$1.xml"
    "$GENERATE" "$LAB_DIR/answers-$1.xml" "$LAB_DIR/generated-$1.xml" || fail "the generation failed"
    grep -q 'Name="6.1"' "$LAB_DIR/generated-$1.xml" || fail "no rule 6.1 in the generated configuration"
    grep -q 'left from before' "$LAB_DIR/generated-$1.xml" && fail "the old rule survived the generation"
}
generate http '<Item Value="HTTP"/><Item Value="DNS"/>'
generate dns '<Item Value="DNS"/>'

ztsvc_lab_up "$LAB_DIR/generated-http.xml"
wizard_web_server

# 1. HTTP among the LANs' services.
got=$(wizard_fetch 15)
[ "$got" = 100000 ] || ztsvc_fail "the allowed fetch got ${got:-0} of 100000 bytes"
grep -q "Autologon user(Id=7), Ip=10.77.1.2" "$SVC_LOG" || ztsvc_fail "the client was not logged on as its user"
echo "allowed: the client fetched $got bytes through the generated rules"

# 2. DNS only: the service restarts on the second generated configuration.
ztsvc_stop
cp "$LAB_DIR/generated-dns.xml" "$ZELTRANE_HOME/ZT.xml"
chmod 600 "$ZELTRANE_HOME/ZT.xml"
ztsvc_start
got=$(wizard_fetch 5)
[ "${got:-0}" = 0 ] || ztsvc_fail "the refused fetch got $got bytes"
[ "$(grep -c "Autologon user(Id=7), Ip=10.77.1.2" "$SVC_LOG")" -ge 2 ] ||
    ztsvc_fail "the client was not logged on again, so the refusal proves nothing"
echo "refused: the client's fetch got nothing"
echo "PASS"
