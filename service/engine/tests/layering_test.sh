#!/bin/bash
# The layering of the packet path, read from the sources: the connection
# records and frame basics (service/records: base/, conn/) include nothing of
# the engine or the filters, the filters include nothing of the engine, and
# every file the flow maps of the frame path and the TCP path name exists in
# the room they name it in.
# Usage: layering_test.sh <repository root>
root=${1:?repository root}
cd "$root" || exit 1
fail=0
bad() { echo "FAIL: $*"; fail=1; }

for room in core driver frame ip tcp dnsdhcp; do
    [ -d "service/engine/$room" ] || bad "the engine has no room $room/"
done
for room in base conn; do
    [ -d "service/records/$room" ] || bad "the records have no room $room/"
done

# Neither the filters nor the records include the engine.
for dir in service/tcpfilter service/records; do
    hits=$(grep -rn '#include "service/engine/' "$dir" --include='*.h' --include='*.cpp')
    [ -z "$hits" ] || bad "$dir includes the engine:
$hits"
done
# base/ is below conn/ as well.
hits=$(grep -rn '#include "service/records/conn/' service/records/base)
[ -z "$hits" ] || bad "base/ includes conn/: $hits"
# The records know nothing of the filters.
hits=$(grep -rn '#include "service/tcpfilter/' service/records)
[ -z "$hits" ] || bad "the records include the filters: $hits"

# Of the engine's files only the glue to the filters knows them: the
# hand-over (tcp/TcpHandOver.cpp), the TCP path's filters
# (tcp/FilterHostLink.cpp) and the filters' other links (tcp/FilterLinks.cpp).
# Every other engine file, the TCP path's stages among them, reaches the
# filters through IZeTcpFilters (tcp/TcpFilters.h) and includes no glue
# header either, whose functions live in the glue's library.
glue='^service/engine/(tcp/(TcpHandOver|FilterHostLink|FilterLinks)\.(h|cpp)|tests/[^:]*):'
hits=$(grep -rn '#include "service/tcpfilter/' service/engine --include='*.h' --include='*.cpp' |
    grep -vE "$glue")
[ -z "$hits" ] || bad "an engine file other than the glue includes the filters:
$hits"
hits=$(grep -rnE '#include "service/engine/tcp/(TcpHandOver|FilterHostLink|FilterLinks)\.h"' service/engine \
    --include='*.h' --include='*.cpp' | grep -vE "$glue")
[ -z "$hits" ] || bad "an engine file other than the glue includes a glue header:
$hits"

# The same in the build: of the engine's libraries only zt_engine_filters,
# made of the glue files, links the filters; zt_engine_tcp (the stages)
# links neither them nor the glue. Read from the engine's CMakeLists.txt:
# the words of a call on a target, comments left out.
cmake=service/engine/CMakeLists.txt
words() { # <command> <target>
    sed 's/#.*//' "$cmake" | tr '\n' ' ' | grep -oE "$1\($2 [^)]*\)" | tr -s ' ()' '\n' | tail -n +3
}
sources_of() { words add_library "$1" | grep -E '\.cpp$'; }
links_of() { words target_link_libraries "$1" | grep -vE '^(PUBLIC|PRIVATE|INTERFACE)$'; }
[ -n "$(sources_of zt_engine_tcp)" ] || bad "$cmake: no sources of zt_engine_tcp found"
[ -n "$(links_of zt_engine_filters)" ] || bad "$cmake: no link libraries of zt_engine_filters found"
for lib in $(sed 's/#.*//' "$cmake" | grep -oE 'add_library\(zt_engine[a-z_]*' | cut -d'(' -f2); do
    [ "$lib" = zt_engine_filters ] && continue
    for dep in zt_tcpfilter zt_engine_filters; do
        links_of "$lib" | grep -qx "$dep" && bad "$cmake: $lib links $dep"
    done
    for src in tcp/TcpHandOver.cpp tcp/FilterHostLink.cpp tcp/FilterLinks.cpp; do
        sources_of "$lib" | grep -qx "$src" && bad "$cmake: $lib is built of the glue file $src"
    done
done
for src in tcp/TcpHandOver.cpp tcp/FilterHostLink.cpp tcp/FilterLinks.cpp; do
    sources_of zt_engine_filters | grep -qx "$src" || bad "$cmake: zt_engine_filters lacks $src"
done
links_of zt_engine_filters | grep -qx zt_tcpfilter || bad "$cmake: zt_engine_filters does not link zt_tcpfilter"
# A stage that included the filters would find them only through the glue.
for src in $(sources_of zt_engine_tcp); do
    hits=$(grep -nE '#include "service/(tcpfilter/|engine/tcp/(TcpHandOver|FilterHostLink|FilterLinks)\.h)' \
        "service/engine/$src")
    [ -z "$hits" ] || bad "$src of zt_engine_tcp includes the filters or their glue: $hits"
done

# Every room/File.ext a flow map names is there.
for map in service/engine/frame/PassThrough.h service/engine/tcp/TcpPath.h; do
    names=$(sed -n '/^\/\//p' "$map" | grep -oE '\b[a-z]+/[A-Z][A-Za-z0-9]*\.(h|cpp)\b' | sort -u)
    [ -n "$names" ] || bad "$map names no files"
    for n in $names; do
        [ -f "service/engine/$n" ] || [ -f "service/records/$n" ] || [ -f "service/$n" ] || bad "$map names $n, which is not there"
    done
done

# No engine source is left outside the rooms.
loose=$(find service/engine -maxdepth 1 -name '*.h' -o -maxdepth 1 -name '*.cpp')
[ -z "$loose" ] || bad "engine files outside a room: $loose"

[ $fail = 0 ] && echo "ok: the engine's layering and its flow maps hold"
exit $fail
