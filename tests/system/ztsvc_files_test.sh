#!/usr/bin/env bash
# The files the service finds and leaves, with ZTSvc in the lab:
#   1. a damaged ZT.xml survives a start and a stop byte for byte (so the
#      next start finds it as it was), is kept as ZT.xml.bad, and both starts
#      log the damage;
#   2. the temporary copy that a save killed midway left is removed at start;
#   3. a stale pid file that names an unrelated process gets that process no
#      signal from a start by hand.
#   ztsvc_files_test.sh <ZTSvc>
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=${LAB_TAG:-zf$$}
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
BYSTANDER=
trap '[ -n "$BYSTANDER" ] && kill $BYSTANDER 2>/dev/null; ztsvc_lab_down' EXIT

ztsvc_lab_config | head -c 700 >"$LAB_DIR/damaged.xml"
mkdir -p "$ZELTRANE_HOME" "$ZELTRANE_RUN"
echo "<Config>part of a save" >"$ZELTRANE_HOME/ZT.xml.tmp00112233aabbccdd"
sleep 600 &
BYSTANDER=$!
echo "$BYSTANDER" >"$ZELTRANE_RUN/ZTSvc.pid"

ztsvc_lab_up "$LAB_DIR/damaged.xml"
kill -0 "$BYSTANDER" 2>/dev/null || ztsvc_fail "the process named by the stale pid file was signalled"
[ -e "$ZELTRANE_HOME/ZT.xml.tmp00112233aabbccdd" ] && ztsvc_fail "the stale temporary copy is still there"
grep -q "removed 1 temporary copies left by an interrupted save" "$SVC_LOG" || ztsvc_fail "no log line of the removal"
ztsvc_stop
ztsvc_start
ztsvc_stop
cmp -s "$ZELTRANE_HOME/ZT.xml" "$LAB_DIR/damaged.xml" || ztsvc_fail "ZT.xml was overwritten"
cmp -s "$ZELTRANE_HOME/ZT.xml.bad" "$LAB_DIR/damaged.xml" || ztsvc_fail "ZT.xml.bad is not the damaged file"
[ "$(grep -c "Configuration file .* is malformed" "$SVC_LOG")" = 2 ] || ztsvc_fail "both starts must log the damage"
echo "ok: the damaged file, the stale copy and the stale pid file"
