# The firewall service as users run it, in the three-namespace lab of
# driver_lab.sh (sourced first): "ZTSvc /noservice" on the gateway, hosting
# the driver in its own process, its lower interfaces in the lab's own lower
# namespace.
#
#   client c0 10.77.1.2 ---- g0 [ZTSvc + driver] zt0 10.77.1.1   LAN
#                            g1 [ZTSvc + driver] zt1 10.77.2.1   WAN ---- s0 10.77.2.2 server
#
# The server has no route back to the LAN: every answer it gives comes home
# through the gateway's address translation. Sourced by `make run`
# (scripts/run-lab), the system tests that run the service and the
# benchmarks; needs ZTSVC (the program) and, from driver_lab.sh, the lab's
# names and LAB_DIR.
#
#   ztsvc_lab_up [config file]   the network, the program folder (the lab's
#                                standard configuration unless a file is
#                                given), the service, the TAPs addressed
#   ztsvc_start / ztsvc_stop     start the service again on the same lab, or
#                                stop it with SIGTERM (a failure if it does
#                                not end cleanly); the array ZTSVC_ARGS, when
#                                set, adds switches after "/noservice"
#   ztsvc_lab_down               the service killed if it runs, then every
#                                namespace of the lab removed (the TAPs and
#                                veths go with them); safe to call twice

SVC_PID=
SVC_LOG=$LAB_DIR/service.log

# The lab's standard configuration: the LAN may reach the gateway (ping and
# DNS) and, with address translation, anything on the WAN side; UDP and ICMP
# are bidirectional, so the answers come back through the translation.
ztsvc_lab_config() {
    lab_config_head
    cat <<'EOF'
 <NetworkProtocols>
  <Protocol Name="anytcp" Type="TCP" SourcePorts="0-65535" DestinationPorts="0-65535"/>
  <Protocol Name="anyudp" Type="UDP" SourcePorts="0-65535" DestinationPorts="0-65535" Bidirectional="true"/>
  <Protocol Name="dns" Type="UDP" SourcePorts="0-65535" DestinationPorts="53" Bidirectional="true"/>
  <Protocol Name="ping" Type="ICMP" SourcePorts="8" DestinationPorts="0" Bidirectional="true"/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="LAN to the gateway" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="LAN" DestinationIp="gateway"
        Users="None" Action="Allow"><Protocol Name="ping"/><Protocol Name="dns"/></Rule>
  <Rule Name="LAN to the Internet" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="WAN" DestinationIp="any"
        Users="None" NAT="true" Action="Allow">
   <Protocol Name="anytcp"/><Protocol Name="anyudp"/><Protocol Name="ping"/>
  </Rule>
 </Rules>
 <Settings KernelModeTcpOptimization="true"/>
</Config>
EOF
}

ztsvc_fail() {
    echo "FAIL: $*"
    [ -f "$SVC_LOG" ] && grep -v "arp re" "$SVC_LOG" | tail -n 40 | sed 's/^/  service: /'
    exit 1
}

# Starts the service on the program folder's configuration; its log is
# appended to $SVC_LOG. nsenter enters only the gateway's network namespace;
# ZTSVC_LAUNCH=netns-exec starts it with `ip netns exec` instead, which gives
# it a mount namespace of its own as well.
ztsvc_start() {
    local starts enter=(nsenter --net="/run/netns/$NS_G")
    [ "${ZTSVC_LAUNCH:-}" = netns-exec ] && enter=(ip netns exec "$NS_G")
    starts=$(grep -c "Event: Main thread is started" "$SVC_LOG" 2>/dev/null)
    "${enter[@]}" env ZELTRANE_DRIVER_NETNS="$LOWER_NS" ZELTRANE_SYSTEM_ROOT="$LAB_DIR/root" \
        "$ZTSVC" /noservice ${ZTSVC_ARGS[@]+"${ZTSVC_ARGS[@]}"} >>"$SVC_LOG" 2>&1 &
    SVC_PID=$!
    [ -n "${ZTSVC_GATEWAY_UP:-}" ] || {
        lab_gateway_up
        ZTSVC_GATEWAY_UP=1
    }
    local n=150
    while [ "$(grep -c "Event: Main thread is started" "$SVC_LOG" 2>/dev/null)" = "${starts:-0}" ]; do
        kill -0 "$SVC_PID" 2>/dev/null || ztsvc_fail "the service ended at start-up"
        n=$((n - 1))
        [ "$n" -gt 0 ] || ztsvc_fail "the service did not start its main thread"
        sleep 0.1
    done
}

ztsvc_stop() {
    [ -n "$SVC_PID" ] || return 0
    kill -TERM "$SVC_PID"
    wait "$SVC_PID"
    local rc=$?
    SVC_PID=
    [ "$rc" = 0 ] || ztsvc_fail "the service ended with status $rc"
}

ztsvc_lab_up() {
    lab_net "${LAB_OFFLOADS:-partial}"
    ip -n "$NS_S" route del default # no way back but the translation
    mkdir -p "$ZELTRANE_HOME" "$ZELTRANE_RUN" "$LAB_DIR/root"
    cp "$LAB_DIR/Bindings.txt" "$ZELTRANE_HOME/Bindings.txt"
    if [ -n "${1:-}" ]; then
        cp "$1" "$ZELTRANE_HOME/ZT.xml"
    else
        ztsvc_lab_config >"$ZELTRANE_HOME/ZT.xml"
    fi
    chmod 600 "$ZELTRANE_HOME/ZT.xml"
    for t in all default; do ip netns exec "$NS_G" sysctl -qw net.ipv4.conf.$t.rp_filter=0 2>/dev/null; done
    ztsvc_start
}

ztsvc_lab_down() {
    if [ -n "$SVC_PID" ] && kill -0 "$SVC_PID" 2>/dev/null; then
        kill -9 "$SVC_PID" 2>/dev/null
        wait "$SVC_PID" 2>/dev/null
    fi
    SVC_PID=
    lab_down
    ip netns del "$LOWER_NS" 2>/dev/null
    return 0
}

# A download from the server's web server at a limited rate (curl's
# --limit-rate value, $1) into $LAB_DIR/got.bin, in the background
# (CURL_PID); returns once its first bytes arrived. got: the bytes so far.
ztsvc_start_download() {
    ip netns exec "$NS_C" curl -sS --limit-rate "$1" -o "$LAB_DIR/got.bin" http://10.77.2.2/big.bin \
        2>"$LAB_DIR/curl.log" &
    CURL_PID=$!
    LAB_PIDS+=($CURL_PID)
    wait_for 100 sh -c "[ \$(stat -c %s $LAB_DIR/got.bin 2>/dev/null || echo 0) -gt 0 ]" ||
        ztsvc_fail "the download did not start: $(cat "$LAB_DIR/curl.log")"
}
got() { stat -c %s "$LAB_DIR/got.bin" 2>/dev/null || echo 0; }

# What the running service holds: resident memory in KiB, threads, descriptors.
ztsvc_rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$SVC_PID/status"; }
ztsvc_threads() { awk '/^Threads:/ { print $2 }' "/proc/$SVC_PID/status"; }
ztsvc_fds() { ls "/proc/$SVC_PID/fd" | wc -l; }

# A configuration that lets the LAN reach anything on the WAN over TCP with
# address translation and the kernel-mode fast path, and nothing else.
ztsvc_lab_tcp_config() {
    lab_config_head
    cat <<'XML'
 <NetworkProtocols>
  <Protocol Name="anytcp" Type="TCP" SourcePorts="0-65535" DestinationPorts="0-65535"/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="LAN to the Internet" SourceAdapter="LAN" SourceIp="any" DestinationAdapter="WAN" DestinationIp="any"
        Users="None" NAT="true" Action="Allow"><Protocol Name="anytcp"/></Rule>
 </Rules>
 <Settings KernelModeTcpOptimization="true"/>
</Config>
XML
}

# nginx on the server's address (port 80), answering every request with 2
# bytes and closing each connection after its answer; in LAB_PIDS. Returns
# once it listens.
ztsvc_lab_nginx_up() {
    mkdir -p "$LAB_DIR/nginx"
    cat >"$LAB_DIR/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $LAB_DIR/nginx/nginx.pid;
error_log $LAB_DIR/nginx/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $LAB_DIR/nginx; proxy_temp_path $LAB_DIR/nginx; fastcgi_temp_path $LAB_DIR/nginx;
    uwsgi_temp_path $LAB_DIR/nginx; scgi_temp_path $LAB_DIR/nginx;
    server { listen 10.77.2.2:80 reuseport; keepalive_timeout 0; location / { return 200 "ok"; } }
}
CONF
    ip netns exec "$NS_S" nginx -c "$LAB_DIR/nginx/nginx.conf" -p "$LAB_DIR/nginx" 2>/dev/null &
    LAB_PIDS+=($!)
    wait_for 50 sh -c "ip netns exec $NS_S ss -ltnH | grep -q '10.77.2.2:80 '" || ztsvc_fail "no nginx"
}
