#!/usr/bin/env bash
# The service's log volume: bytes of log (standard error, the journal under
# systemd) per HTTP request relayed through the HTTP filter and per DNS
# packet through the DNS filter, with the service as users run it ("ZTSvc
# /noservice" in the three-namespace lab, the driver hosted in its process).
# The LAN asks dnsmasq on the gateway (through the DNS filter) and fetches a
# page from a web server on the WAN side (through address translation and
# the HTTP filter), ZT_LOG_REQUESTS times each (200 unless set), one
# connection per request. Measured at the default level and at the details
# level (which writes what every level wrote before levels existed); with
# ZT_BEFORE naming an older ZTSvc, that program too, as the reference.
#   log_volume.sh [build folder]     (needs root, curl, dig, dnsmasq, python3; skips without)
set -u
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
ZTSVC_NOW=$(realpath -m "$build/service/host/ZTSvc")
ZTSVC=$ZTSVC_NOW
N=${ZT_LOG_REQUESTS:-200}
LAB_TAG=lv$$
. "$here/../tests/system/driver_lab.sh"
. "$here/../tests/system/ztsvc_lab.sh"
. "$here/ztsvc_bench.bash"
bench_skip_unless_lab log_volume
trap bench_lab_down EXIT
for tool in curl dig dnsmasq python3; do
    command -v "$tool" >/dev/null || { echo "log_volume: skipped, $tool is not installed"; exit 0; }
done

{
    lab_config_head
    cat <<'XML'
 <NetworkProtocols>
  <Protocol Name="dns" Type="UDP" SourcePorts="0-65535" DestinationPorts="53" Bidirectional="true" Filter="DNS"/>
  <Protocol Name="http" Type="TCP" SourcePorts="0-65535" DestinationPorts="80" Filter="HTTP"/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="LAN to the gateway" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="LAN" DestinationIp="gateway"
        Users="None" Action="Allow"><Protocol Name="dns"/></Rule>
  <Rule Name="LAN to the web" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any"
        Users="None" NAT="true" Action="Allow"><Protocol Name="http"/></Rule>
 </Rules>
</Config>
XML
} >"$LAB_DIR/log_volume.xml"
ztsvc_lab_up "$LAB_DIR/log_volume.xml"
echo "10.77.1.2 pc.lab" >"$LAB_DIR/hosts"
ip netns exec "$NS_G" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts \
    --addn-hosts="$LAB_DIR/hosts" --listen-address=10.77.1.1 --bind-interfaces --user=root --group=root \
    --pid-file="$LAB_DIR/dnsmasq.pid" &
LAB_PIDS+=($!)
mkdir -p "$LAB_DIR/www"
echo "hello" >"$LAB_DIR/www/index.html"
ip netns exec "$NS_S" python3 -m http.server --bind 10.77.2.2 --directory "$LAB_DIR/www" 80 \
    >"$LAB_DIR/http.log" 2>&1 &
LAB_PIDS+=($!)
wait_for 50 ip netns exec "$NS_C" dig +short +time=1 +tries=1 @10.77.1.1 pc.lab >/dev/null ||
    ztsvc_fail "dnsmasq does not answer"
wait_for 50 ip netns exec "$NS_C" curl -sf -o /dev/null --max-time 2 http://10.77.2.2/ ||
    ztsvc_fail "the web server does not answer through the gateway"

size() { stat -c %s "$SVC_LOG"; }

# Bytes of log per HTTP request and per DNS packet (a query and its answer
# are two packets) of the running service.
measure() { # label
    local at http dns i
    sleep 1
    at=$(size)
    for ((i = 0; i < N; i++)); do
        ip netns exec "$NS_C" curl -sf -o /dev/null --max-time 5 http://10.77.2.2/ || ztsvc_fail "request $i failed"
    done
    sleep 1
    http=$(($(size) - at))
    at=$(size)
    for ((i = 0; i < N; i++)); do
        ip netns exec "$NS_C" dig +short +noad +time=2 +tries=1 @10.77.1.1 pc.lab >/dev/null ||
            ztsvc_fail "query $i failed"
    done
    sleep 1
    dns=$(($(size) - at))
    printf '%-28s %8d bytes per HTTP request %8d bytes per DNS packet\n' "$1" $((http / N)) $((dns / (2 * N)))
}

ztsvc_stop
for run in default details before; do
    case $run in
    default) ZTSVC=$ZTSVC_NOW ZTSVC_ARGS=() ;;
    details) ZTSVC=$ZTSVC_NOW ZTSVC_ARGS=(/loglevel:details) ;;
    before)
        [ -n "${ZT_BEFORE:-}" ] || continue
        ZTSVC=$(realpath "$ZT_BEFORE") ZTSVC_ARGS=()
        ;;
    esac
    ztsvc_start
    measure "$run"
    ztsvc_stop
done
