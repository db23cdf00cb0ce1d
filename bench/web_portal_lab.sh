#!/usr/bin/env bash
# The web server of the service as users run it: "ZTSvc /noservice" in the
# three-namespace lab serves its site (the program folder's html folder) on
# the gateway's LAN address, port 10000, and nginx (one worker) serves the
# same folder from the same namespace on port 10080, both reached by the LAN
# client through the gateway's driver and engine. wrk (4 threads, 50
# connections, ZT_BENCH_SECONDS seconds each, 5 unless set) asks for a 10 KB
# page and a 1 MB file, with a new connection for every request
# ("Connection: close") and with keep-alive, first from ZTSvc, then from
# nginx, twice over in turns so that a change of the machine's load falls
# on both. Prints requests/s, MB/s and the p99 latency of each, the ratio to
# nginx beside its target (new connections at least 0.5, keep-alive 0.3),
# and the per-thread CPU of ZTSvc during its runs. The in-process
# benchmark of the same server is bench_web_server.
#   web_portal_lab.sh [build folder]     (needs root; skips without)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
ZTSVC=$(realpath -m "$build/service/host/ZTSvc")
SECONDS_PER_RUN=${ZT_BENCH_SECONDS:-5}
LAB_TAG=zwp$$
. "$here/../tests/system/driver_lab.sh"
. "$here/../tests/system/ztsvc_lab.sh"
. "$here/ztsvc_bench.bash"
bench_skip_unless_lab web_portal_lab
trap bench_lab_down EXIT
for tool in wrk nginx; do
    command -v $tool >/dev/null || [ -x /usr/sbin/$tool ] || { echo "web_portal_lab: $tool is not installed"; exit 1; }
done

config=$LAB_DIR/web_portal_lab.xml
{
    lab_config_head
    cat <<'EOF'
 <NetworkProtocols>
  <Protocol Name="portal" Type="TCP" SourcePorts="0-65535" DestinationPorts="10000"/>
  <Protocol Name="reference" Type="TCP" SourcePorts="0-65535" DestinationPorts="10080"/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="LAN to the gateway's web servers" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="LAN"
        DestinationIp="gateway" Users="None,All" Action="Allow"><Protocol Name="portal"/><Protocol Name="reference"/></Rule>
 </Rules>
 <Settings KernelModeTcpOptimization="true"/>
</Config>
EOF
} >"$config"
site=$ZELTRANE_HOME/html
mkdir -p "$site" "$LAB_DIR/nginx"
echo '<html><body>portal</body></html>' >"$site/index.html"
head -c 10240 /dev/urandom >"$site/page.bin"
head -c 1048576 /dev/urandom >"$site/big.bin"
chmod 755 "$LAB_DIR" "$ZELTRANE_HOME" "$site"
chmod 644 "$site"/*
bench_ztsvc_up "$config"
grep -q "http server on port 10000: not built\|Error creating http server" "$SVC_LOG" && ztsvc_fail "no web server"

cat >"$LAB_DIR/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $LAB_DIR/nginx/nginx.pid;
error_log $LAB_DIR/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_requests 1000000;
    client_body_temp_path $LAB_DIR/nginx; proxy_temp_path $LAB_DIR/nginx; fastcgi_temp_path $LAB_DIR/nginx;
    uwsgi_temp_path $LAB_DIR/nginx; scgi_temp_path $LAB_DIR/nginx;
    server { listen 10.77.1.1:10080; root $site; }
}
EOF
ip netns exec "$NS_G" nginx -c "$LAB_DIR/nginx/nginx.conf" -p "$LAB_DIR/nginx" 2>/dev/null &
LAB_PIDS+=($!)
wait_for 50 sh -c "ip netns exec $NS_G ss -ltnH | grep -q '10.77.1.1:10080 '" || ztsvc_fail "no nginx"
for port in 10000 10080; do
    for object in page.bin big.bin; do
        got=$(ip netns exec "$NS_C" curl -s -o /dev/null -w "%{http_code} %{size_download}" \
            "http://10.77.1.1:$port/$object")
        case "$got" in "200 "*) ;; *) ztsvc_fail "no $object from port $port: $got" ;; esac
    done
done

# "requests/s MB/s p99-ms" of one wrk run: URL, Connection value.
wrk_run() {
    ip netns exec "$NS_C" wrk -t4 -c50 -d"${SECONDS_PER_RUN}s" --latency -H "Connection: $2" "$1" | awk '
        /Requests\/sec/ { r = $2 }
        /Transfer\/sec/ { v = $2; u = substr(v, length(v) - 1); v = v + 0
                          m = u == "GB" ? v * 1024 : u == "MB" ? v : u == "KB" ? v / 1024 : v / 1048576 }
        $1 == "99%" { l = $2; n = l + 0; p = l ~ /us$/ ? n / 1000 : l ~ /ms$/ ? n : l ~ /s$/ ? n * 1000 : n }
        END { printf "%.0f %.1f %.2f\n", r, m, p }'
}

declare -A R
for turn in 1 2; do
    for object in page.bin big.bin; do
        for connection in close keep-alive; do
            R[zt.$object.$connection.$turn]=$(ztsvc_cpu_during "$object, Connection: $connection (turn $turn)" \
                wrk_run "http://10.77.1.1:10000/$object" $connection)
            R[nginx.$object.$connection.$turn]=$(wrk_run "http://10.77.1.1:10080/$object" $connection)
        done
    done
done
load=$(bench_load)
bench_ztsvc_down

# The better of the two turns of each (the load of the machine only slows).
best() { printf '%s\n%s\n' "${R[$1.1]}" "${R[$1.2]}" | sort -k1,1 -g | tail -1; }
printf '%-26s %28s %28s %7s %7s\n' "object, connections" "ZTSvc" "nginx" "ratio" "target"
for object in page.bin big.bin; do
    for connection in close keep-alive; do
        read -r zr zm zl <<<"$(best zt.$object.$connection)"
        read -r nr nm nl <<<"$(best nginx.$object.$connection)"
        target=0.5
        [ "$connection" = keep-alive ] && target=0.3
        printf '%-26s %8s/s %7s MB/s p99 %6s ms %8s/s %7s MB/s p99 %6s ms %7s %7s\n' \
            "$([ $object = page.bin ] && echo 10 KB || echo 1 MB), $([ $connection = close ] && echo new || echo keep-alive)" \
            "$zr" "$zm" "$zl" "$nr" "$nm" "$nl" \
            "$(awk -v a="$zr" -v b="$nr" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" "$target"
    done
done
echo "machine load (1 min) at the end: $load"
bench_cpu_report
