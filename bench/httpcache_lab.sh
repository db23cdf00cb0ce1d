#!/usr/bin/env bash
# Cache hits of the service as users run it: "ZTSvc /noservice" in the
# three-namespace lab (every offload off, the server reached through address
# translation) with the HTTP filter and a disk cache on port 80, beside the
# same objects through the HTTP filter without a cache (port 81) and relayed
# without any filter (port 82), all from one nginx on the server. wrk
# (keep-alive) asks for a 10 KB and a 1 MB object over one connection and
# over 50, for ZT_BENCH_SECONDS seconds each (5 unless set); then one long
# download of 300 MB through the filter and without it. Prints requests/s
# and MB/s of each, the ratio of the hits to the filter's own rate and to
# the plain relay, how many requests reached the origin while the hits ran
# (the cache's misses), and the per-thread CPU of ZTSvc during the hits.
# Then the yardstick in the same run: Squid with a disk cache (its memory
# cache as it comes) as a reverse proxy on the plain kernel gateway of the
# same lab, with the same offloads, before the same nginx, the same objects
# and the same wrk runs; the ratio of the service's hits to Squid's
# (target: at least 2.0). The loopback benchmark beside Squid is
# bench_http_cache_hits.
#   httpcache_lab.sh [build folder]     (needs root; skips without)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
ZTSVC=$(realpath -m "$build/service/host/ZTSvc")
SECONDS_PER_RUN=${ZT_BENCH_SECONDS:-5}
LAB_TAG=zhc$$
. "$here/../tests/system/driver_lab.sh"
. "$here/../tests/system/ztsvc_lab.sh"
. "$here/ztsvc_bench.bash"
bench_skip_unless_lab httpcache_lab
trap bench_lab_down EXIT
for tool in wrk nginx curl squid; do
    command -v $tool >/dev/null || [ -x /usr/sbin/$tool ] || { echo "httpcache_lab: $tool is not installed"; exit 1; }
done

config=$LAB_DIR/httpcache_lab.xml
{
    lab_config_head
    cat <<'EOF'
 <NetworkProtocols>
  <Protocol Name="cached" Type="TCP" SourcePorts="0-65535" DestinationPorts="80" Filter="HTTP" FilterData="cached"/>
  <Protocol Name="filtered" Type="TCP" SourcePorts="0-65535" DestinationPorts="81" Filter="HTTP" FilterData="plain"/>
  <Protocol Name="anytcp" Type="TCP" SourcePorts="0-65535" DestinationPorts="0-65535"/>
  <Protocol Name="ping" Type="ICMP" SourcePorts="8" DestinationPorts="0" Bidirectional="true"/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="LAN to the Internet" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any"
        Users="None" NAT="true" Action="Allow">
   <Protocol Name="cached"/><Protocol Name="filtered"/><Protocol Name="anytcp"/><Protocol Name="ping"/>
  </Rule>
 </Rules>
 <HttpCache>
  <Cache Name="c1" FileName="cache1.dat" Size="64"><UrlList UseCache="true"><Url Mask="*"/></UrlList></Cache>
 </HttpCache>
 <FiltersData><Filter Name="HTTP"><Data Name="cached"><Cache Name="c1"/></Data><Data Name="plain"/></Filter></FiltersData>
 <Settings KernelModeTcpOptimization="true"/>
</Config>
EOF
} >"$config"
bench_ztsvc_up "$config"
offloads=$LAB_OFFLOADS

# The origin: the objects last modified two days ago (the cache keeps only
# objects modified well before their Date), fresh for an hour.
www=$(mktemp -d /tmp/zt-bench-www-XXXXXX)
trap 'bench_lab_down; rm -rf "$www"' EXIT
chmod 755 "$LAB_DIR" "$www"
head -c 10240 /dev/urandom >"$www/page.bin"
head -c 1048576 /dev/urandom >"$www/big.bin"
head -c 300000000 /dev/zero >"$www/huge.bin"
touch -d '2 days ago' "$www"/*.bin
chmod 644 "$www"/*.bin
nginx_up() {
    mkdir -p "$LAB_DIR/nginx"
    cat >"$LAB_DIR/nginx/nginx.conf" <<EOF
worker_processes 2;
daemon off;
pid $LAB_DIR/nginx/nginx.pid;
error_log $LAB_DIR/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log $LAB_DIR/nginx/access.log;
    keepalive_requests 1000000;
    client_body_temp_path $LAB_DIR/nginx; proxy_temp_path $LAB_DIR/nginx; fastcgi_temp_path $LAB_DIR/nginx;
    uwsgi_temp_path $LAB_DIR/nginx; scgi_temp_path $LAB_DIR/nginx;
    server { listen 10.77.2.2:80; listen 10.77.2.2:81; listen 10.77.2.2:82; root $www; expires 1h; }
}
EOF
    ip netns exec "$NS_S" nginx -c "$LAB_DIR/nginx/nginx.conf" -p "$LAB_DIR/nginx" 2>/dev/null &
    LAB_PIDS+=($!)
    wait_for 50 sh -c "ip netns exec $NS_S ss -ltnH | grep -q '10.77.2.2:82 '" || ztsvc_fail "no nginx"
}
nginx_up
origin() { wc -l <"$LAB_DIR/nginx/access.log"; }

# Two requests of each object through the cache: the first stores it.
for object in page.bin big.bin page.bin big.bin; do
    got=$(ip netns exec "$NS_C" curl -s -o /dev/null -w "%{http_code} %{size_download}" "http://10.77.2.2/$object")
    case "$got" in "200 "*) ;; *) ztsvc_fail "no answer through the cache for $object: $got" ;; esac
done
[ "$(origin)" = 2 ] || ztsvc_fail "the second requests were not answered from the cache"

# "requests/s MB/s" of one wrk run: connections, URL.
wrk_run() {
    local threads=2
    [ "$1" = 1 ] && threads=1
    ip netns exec "$NS_C" wrk -t$threads -c"$1" -d"${SECONDS_PER_RUN}s" "$2" | awk '
        /Requests\/sec/ { r = $2 }
        /Transfer\/sec/ { v = $2; u = substr(v, length(v) - 1); v = v + 0
                          m = u == "GB" ? v * 1024 : u == "MB" ? v : u == "KB" ? v / 1024 : v / 1048576 }
        END { printf "%.0f %.1f\n", r, m }'
}

declare -A R
hits_from=$(origin)
for c in 1 50; do
    for object in page.bin big.bin; do
        R[hit.$object.$c]=$(ztsvc_cpu_during "hits of $object, $c connection(s)" wrk_run $c "http://10.77.2.2/$object")
    done
done
hits_missed=$(($(origin) - hits_from))
for c in 1 50; do
    for object in page.bin big.bin; do
        R[filter.$object.$c]=$(wrk_run $c "http://10.77.2.2:81/$object")
        R[relay.$object.$c]=$(wrk_run $c "http://10.77.2.2:82/$object")
    done
done
download() { # port
    ip netns exec "$NS_C" curl -s -o /dev/null -w "%{speed_download}" "http://10.77.2.2:$1/huge.bin" |
        awk '{ printf "%.0f\n", $1 / 1048576 }'
}
long_filter=$(download 81)
long_relay=$(download 82)
bench_ztsvc_down

# The yardstick: a lab of its own, the plain kernel gateway with Squid on its
# LAN address (a reverse proxy to the server's nginx), the same offloads.
ztsvc_lab_down
LAB_DIR=$(mktemp -d /tmp/zt-lab-XXXXXX)
export ZELTRANE_RUN=$LAB_DIR/run ZELTRANE_HOME=$LAB_DIR/home
SVC_LOG=$LAB_DIR/service.log
LAB_PIDS=()
chmod 755 "$LAB_DIR"
lab_net "$offloads"
ip -n "$NS_G" addr add 10.77.1.1/24 dev g0
ip -n "$NS_G" addr add 10.77.2.1/24 dev g1
ip netns exec "$NS_G" sysctl -qw net.ipv4.ip_forward=1
nginx_up
sq=$LAB_DIR/squid
mkdir -p "$sq/cache"
cat >"$sq/squid.conf" <<CONF
http_port 10.77.1.1:3128 accel defaultsite=10.77.2.2 no-vhost
cache_peer 10.77.2.2 parent 80 0 no-query originserver name=origin
http_access allow all
cache_peer_access origin allow all
cache_dir ufs $sq/cache 512 16 256
maximum_object_size 16 MB
cache_effective_user proxy
pid_filename $sq/squid.pid
cache_log $sq/cache.log
access_log none
coredump_dir $sq
shutdown_lifetime 1 seconds
CONF
chown -R proxy:proxy "$sq"
ip netns exec "$NS_G" squid -z -N -f "$sq/squid.conf" >"$sq/z.log" 2>&1 || ztsvc_fail "squid -z: $(tail -3 "$sq/z.log")"
ip netns exec "$NS_G" squid -N -f "$sq/squid.conf" >"$sq/run.log" 2>&1 &
LAB_PIDS+=($!)
wait_for 100 sh -c "ip netns exec $NS_C curl -sf -o /dev/null -m 2 http://10.77.1.1:3128/page.bin" ||
    ztsvc_fail "Squid does not answer: $(tail -5 "$sq/cache.log")"
for object in page.bin big.bin page.bin big.bin; do
    ip netns exec "$NS_C" curl -sf -o /dev/null "http://10.77.1.1:3128/$object" || ztsvc_fail "Squid: no $object"
done
squid_from=$(origin)
for c in 1 50; do
    for object in page.bin big.bin; do
        R[squid.$object.$c]=$(wrk_run $c "http://10.77.1.1:3128/$object")
    done
done
squid_missed=$(($(origin) - squid_from))

printf '%-16s %20s %20s %20s %20s\n' "object, conns" "cache hits" "filter, no cache" "relay, no filter" \
    "Squid hits"
for object in page.bin big.bin; do
    for c in 1 50; do
        read -r hr hm <<<"${R[hit.$object.$c]}"
        read -r fr fm <<<"${R[filter.$object.$c]}"
        read -r rr rm <<<"${R[relay.$object.$c]}"
        read -r sr sm <<<"${R[squid.$object.$c]}"
        printf '%-16s %7s/s %6s MB/s %7s/s %6s MB/s %7s/s %6s MB/s %7s/s %6s MB/s  hits/filter %s  hits/Squid %s (target 2.00)\n' \
            "$([ $object = page.bin ] && echo 10 KB || echo 1 MB), $c" "$hr" "$hm" "$fr" "$fm" "$rr" "$rm" "$sr" "$sm" \
            "$(awk -v a="$hm" -v b="$fm" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" \
            "$(awk -v a="$hr" -v b="$sr" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
    done
done
echo "one 300 MB download: $long_filter MB/s through the filter, $long_relay MB/s relayed without it"
echo "requests that reached the origin while the hits ran: $hits_missed (the service), $squid_missed (Squid)"
echo "offloads: $offloads (both runs)"
bench_cpu_report
