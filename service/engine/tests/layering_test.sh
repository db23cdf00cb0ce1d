#!/bin/bash
# The engine's layering, read from the sources: the TCP interception and the
# engine's two lower rooms (base/, conn/) include nothing of the engine above
# them, and every file the flow maps of the frame path and the TCP path name
# exists in the room they name it in.
# Usage: layering_test.sh <repository root>
root=${1:?repository root}
cd "$root" || exit 1
fail=0
bad() { echo "FAIL: $*"; fail=1; }

for room in base conn core driver frame ip tcp dnsdhcp; do
    [ -d "service/engine/$room" ] || bad "the engine has no room $room/"
done

# Includes of the engine from a directory that may reach only base/ and conn/.
check_below() {
    local dir=$1 hits
    hits=$(grep -rnE '#include "service/engine/' "$dir" --include='*.h' --include='*.cpp' |
        grep -vE '#include "service/engine/(base|conn)/')
    [ -z "$hits" ] || bad "$dir includes the engine above base/ and conn/:
$hits"
}
check_below service/tcpfilter
check_below service/engine/conn
check_below service/engine/base
# base/ is below conn/ as well.
hits=$(grep -rn '#include "service/engine/conn/' service/engine/base)
[ -z "$hits" ] || bad "base/ includes conn/: $hits"
# The lower rooms know nothing of the filters.
hits=$(grep -rn '#include "service/tcpfilter/' service/engine/base service/engine/conn)
[ -z "$hits" ] || bad "a lower room includes the filters: $hits"

# Of the engine's rooms only tcp/ (the hand-over, the set-up and the
# filters' links) knows the filters.
hits=$(grep -rn '#include "service/tcpfilter/' service/engine --include='*.h' --include='*.cpp' |
    grep -vE '^service/engine/(tcp|tests)/')
[ -z "$hits" ] || bad "a room other than tcp/ includes the filters: $hits"

# Every room/File.ext a flow map names is there.
for map in service/engine/frame/PassThrough.h service/engine/tcp/TcpPath.h; do
    names=$(sed -n '/^\/\//p' "$map" | grep -oE '\b[a-z]+/[A-Z][A-Za-z0-9]*\.(h|cpp)\b' | sort -u)
    [ -n "$names" ] || bad "$map names no files"
    for n in $names; do
        [ -f "service/engine/$n" ] || [ -f "service/$n" ] || bad "$map names $n, which is not there"
    done
done

# No engine source is left outside the rooms.
loose=$(find service/engine -maxdepth 1 -name '*.h' -o -maxdepth 1 -name '*.cpp')
[ -z "$loose" ] || bad "engine files outside a room: $loose"

[ $fail = 0 ] && echo "ok: the engine's layering and its flow maps hold"
exit $fail
