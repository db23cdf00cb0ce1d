# The VPN lab of gateways as users run them ("ZTSvc /noservice", each
# hosting its driver with a VPN TAP without a wire), on one WAN bridge; each
# gateway x has a LAN host behind it. Sourced after driver_lab.sh by the
# VPN system tests with their two arguments (the program and the
# zt_vpn_password tool), which set first:
#   HERE               the folder of the tests
#   LAB_TAG            the prefix of the lab's namespaces
#   GWS                the gateways' one-letter names ("p a b")
#   LANGW, LANNET,     per gateway: its LAN address (the host is .2), its
#   WANIP              LAN network (/24) and its WAN address (/24)
#
#   vpn_lab_members_layout GWS and the tables for P, A and B (the members' lab),
#                          with their accounts (USERS) and hosts_ping (host
#                          a reaches host b)
#   vpn_lab_net            the namespaces, veths and the bridge
#   vpn_lab_keys           an RSA key set: RSA_KEYS, RSA_PUBLIC, and stored
#                          (a password as the configuration holds it)
#   config x role inner [users [settings]]   a gateway's ZT.xml on stdout
#                          (settings: more attributes of Settings); DNS to
#                          the gateway's LAN address goes to its responder
#   start x                starts (or starts again) gateway x's service
#   logged_in x id ip      the member's log shows that login
#   vpn_lab_squid login pw Squid on the WAN (10.77.2.100:3128) for members
#                          behind a proxy, with that Basic account ($SQ,
#                          $SQUID_PID)
#   down / die             the lab removed (on EXIT) / a failure with the logs

ZTSVC=$1
VPNPW=$2
. "$HERE/driver_lab.sh"
lab_skip_unless_root
WAN=${LAB_TAG}w
declare -A PID

# The layout of a primary P and two members A and B, for the tests and
# benchmarks that set no gateways of their own (call after sourcing).
vpn_lab_members_layout() {
    GWS="p a b"
    declare -gA LANGW LANNET WANIP
    LANGW=([p]=10.1.10.1 [a]=10.1.11.1 [b]=10.1.12.1)
    LANNET=([p]=10.1.10.0 [a]=10.1.11.0 [b]=10.1.12.0)
    WANIP=([p]=10.77.2.1 [a]=10.77.2.11 [b]=10.77.2.12)
    USERS="<UsersLists>
  <User Login=\"gwp\" Id=\"10\" Password=\"pp\" VpnUserIp=\"10.1.0.10\"/>
  <User Login=\"gwa\" Id=\"11\" Password=\"pa\" VpnUserIp=\"10.1.0.11\"/>
  <User Login=\"gwb\" Id=\"12\" Password=\"pb\" VpnUserIp=\"10.1.0.12\"/>
 </UsersLists>"
    hosts_ping() { ip netns exec "$(ns a c)" ping -c 1 -W 1 10.1.12.2 >/dev/null 2>&1; }
}

ns() { echo "${LAB_TAG}$1$2"; } # ns a g: gateway A's namespace; c: its LAN host; low: its driver's
home() { echo "$LAB_DIR/$1/home"; }
log() { echo "$LAB_DIR/$1/service.log"; }

down() {
    local x
    for x in $GWS; do
        [ -n "${PID[$x]:-}" ] && kill -9 "${PID[$x]}" 2>/dev/null && wait "${PID[$x]}" 2>/dev/null
        ip netns del "$(ns $x g)" 2>/dev/null
        ip netns del "$(ns $x c)" 2>/dev/null
        ip netns del "$(ns $x low)" 2>/dev/null
    done
    ip netns del "$WAN" 2>/dev/null
    lab_down
}

die() {
    echo "FAIL: $*"
    local x
    for x in $GWS; do
        [ -f "$(log $x)" ] && grep -v "arp re" "$(log $x)" | tail -n ${DIE_LINES:-25} | sed "s/^/  $x: /"
    done
    exit 1
}

vpn_lab_net() {
    ip netns add "$WAN" || die "cannot create namespaces"
    ip -n "$WAN" link add br0 type bridge
    # Hosts on the WAN (Squid) send frames of at most the MTU, as on a wire:
    # with segmentation offload their kernel would hand the gateways' packet
    # sockets 64 KB frames, which no adapter delivers once GRO and LRO are
    # off (the driver turns them off) and which the driver drops as too long.
    ip netns exec "$WAN" ethtool -K br0 tso off gso off >/dev/null 2>&1
    ip -n "$WAN" link set br0 up
    for x in $GWS; do
        g=$(ns $x g) c=$(ns $x c)
        ip netns add "$g" && ip netns add "$c" || die "namespaces of $x"
        ip link add c0 netns "$c" type veth peer name g0 netns "$g"
        ip link add "w$x" netns "$WAN" type veth peer name g1 netns "$g"
        ip netns exec "$WAN" ethtool -K "w$x" tso off gso off gro off >/dev/null 2>&1
        ip -n "$WAN" link set "w$x" master br0 up
        for pair in "$c c0" "$g g0" "$g g1"; do
            set -- $pair
            ip netns exec "$1" ethtool -K "$2" tso off gso off gro off >/dev/null 2>&1
            ip -n "$1" link set "$2" up
        done
        ip -n "$c" link set lo up
        ip -n "$g" link set lo up
        ip -n "$c" addr add "${LANGW[$x]%.1}.2/24" dev c0
        ip -n "$c" route add default via "${LANGW[$x]}"
        mkdir -p "$(home $x)" "$LAB_DIR/$x/run" "$LAB_DIR/$x/root"
        printf 'g0 zt0\ng1 zt1\n- ztv0\n' >"$(home $x)/Bindings.txt"
    done
}

vpn_lab_keys() {
    "$VPNPW" --keys >"$LAB_DIR/keys.xml" || die "no RSA key set"
    RSA_KEYS=$(sed -n 1p "$LAB_DIR/keys.xml")
    RSA_PUBLIC=$(sed -n 2p "$LAB_DIR/keys.xml")
}
stored() { echo "$1" | ZELTRANE_HOME="$(home p)" "$VPNPW"; }

config() { # gateway, then the VpnRole element's attributes and children, users, more settings
    local x=$1 role=$2 inner=$3 users=${4:-} settings=${5:-}
    # the lab's head with this gateway's addresses, and the VPN adapter's list
    lab_config_head | sed -e "s/Ip=\"10.77.1.1\"/Ip=\"${LANGW[$x]}\"/" -e "s/Ip=\"10.77.2.1\"/Ip=\"${WANIP[$x]}\"/" \
        -e "s/value=\"10.77.1.0\"/value=\"${LANNET[$x]}\"/" \
        -e 's|^  <List Name="WAN"><Adapter Name="zt1"/></List>$|&\n  <List Name="VPN"><Adapter Name="ztv0"/></List>|'
    cat <<EOF
 <NetworkProtocols>
  <Protocol Name="anytcp" Type="TCP" SourcePorts="0-65535" DestinationPorts="0-65535"/>
  <Protocol Name="anyudp" Type="UDP" SourcePorts="0-65535" DestinationPorts="0-65535" Bidirectional="true"/>
  <Protocol Name="ping" Type="ICMP" SourcePorts="8" DestinationPorts="0" Bidirectional="true"/>
  <Protocol Name="dns" Type="UDP" SourcePorts="0-65535" DestinationPorts="53" Bidirectional="true" Filter="DNS"/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="DNS of the gateway" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="LAN" DestinationIp="gateway"
        Users="None" Action="Allow"><Protocol Name="dns"/></Rule>
  <Rule Name="LAN to the gateway" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="LAN" DestinationIp="gateway"
        Users="None" Action="Allow"><Protocol Name="ping"/></Rule>
  <Rule Name="LAN to the VPN" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="VPN" DestinationIp="any"
        Users="None" Action="Allow"><Protocol Name="anytcp"/><Protocol Name="anyudp"/><Protocol Name="ping"/></Rule>
  <Rule Name="VPN to the LAN" SourceAdapter="VPN" SourceIp="any" DestinationAdapter="LAN" DestinationIp="lan"
        Users="None" Action="Allow"><Protocol Name="anytcp"/><Protocol Name="anyudp"/><Protocol Name="ping"/></Rule>
  <Rule Name="VPN to the gateway" SourceAdapter="VPN" SourceIp="any" DestinationAdapter="VPN" DestinationIp="gateway"
        Users="None" Action="Allow"><Protocol Name="anytcp"/><Protocol Name="anyudp"/><Protocol Name="ping"/></Rule>
  <Rule Name="Gateway to the WAN" SourceAdapter="WAN" SourceIp="gateway" DestinationAdapter="WAN" DestinationIp="any"
        Users="None" Action="Allow"><Protocol Name="anytcp"/><Protocol Name="anyudp"/><Protocol Name="ping"/></Rule>
  <Rule Name="WAN to the gateway" SourceAdapter="WAN" SourceIp="any" DestinationAdapter="WAN" DestinationIp="gateway"
        Users="None" Action="Allow"><Protocol Name="anytcp"/><Protocol Name="anyudp"/><Protocol Name="ping"/></Rule>
 </Rules>
 $users
 <VpnRole Type="$role" VpnAdapter="ztv0" $inner</VpnRole>
 <Settings KernelModeTcpOptimization="true" VpnReconnectSeconds="1,2,3" $settings/>
</Config>
EOF
}

start() {
    local x=$1 g starts
    g=$(ns $x g)
    starts=$(grep -c "Event: Main thread is started" "$(log $x)" 2>/dev/null)
    nsenter --net="/run/netns/$g" env ZELTRANE_HOME="$(home $x)" ZELTRANE_RUN="$LAB_DIR/$x/run" \
        ZELTRANE_DRIVER_NETNS="$(ns $x low)" ZELTRANE_SYSTEM_ROOT="$LAB_DIR/$x/root" \
        "$ZTSVC" /noservice >>"$(log $x)" 2>&1 &
    PID[$x]=$!
    wait_for 100 ip -n "$g" link show zt1 || die "no TAP zt1 on $x"
    if ! ip -n "$g" -4 addr show dev zt1 | grep -q "${WANIP[$x]}/"; then
        ip -n "$g" addr add "${LANGW[$x]}/24" dev zt0
        ip -n "$g" addr add "${WANIP[$x]}/24" dev zt1
        ip netns exec "$g" sysctl -qw net.ipv4.ip_forward=1
        for t in all default; do ip netns exec "$g" sysctl -qw net.ipv4.conf.$t.rp_filter=0; done
    fi
    local n=150
    while [ "$(grep -c "Event: Main thread is started" "$(log $x)" 2>/dev/null)" = "${starts:-0}" ]; do
        kill -0 "${PID[$x]}" 2>/dev/null || die "the service of $x ended at start-up"
        n=$((n - 1))
        [ "$n" -gt 0 ] || die "the service of $x did not start"
        sleep 0.1
    done
}
# Stops a gateway's service with SIGTERM and fails the test unless it ended cleanly.
stop() {
    local x=$1 rc=0
    kill -TERM "${PID[$x]}"
    wait "${PID[$x]}" || rc=$?
    PID[$x]=
    [ "$rc" = 0 ] || die "the service of $x ended with status $rc"
}
logged_in() { grep -q "VPN Login success. Id=$2 Ip=$3" "$(log $1)"; }
# Starts the primary and the two members of the members' layout and waits
# until both members have logged in.
vpn_lab_members_start() {
    start p
    wait_for 100 sh -c "ip netns exec $(ns p g) ss -ltn | grep -q ':10005 '" || die "the primary does not listen"
    start a
    start b
    wait_for 150 logged_in a 11 10.1.0.11 || die "member A did not log in"
    wait_for 150 logged_in b 12 10.1.0.12 || die "member B did not log in"
}
# Squid on the WAN at 10.77.2.100:3128 for members that reach the primary
# through a proxy: Basic authentication with the login and password given,
# CONNECT to port 10005 only; its logs in $SQ (access.log, cache.log).
vpn_lab_squid() { # login, password
    command -v squid >/dev/null && [ -x /usr/lib/squid/basic_ncsa_auth ] && command -v htpasswd >/dev/null ||
        die "squid (with basic_ncsa_auth) and htpasswd are needed"
    SQ=$LAB_DIR/squid
    mkdir -p "$SQ"
    ip -n "$WAN" addr add 10.77.2.100/24 dev br0
    htpasswd -bc "$SQ/passwd" "$1" "$2" >/dev/null 2>&1 || die "htpasswd"
    cat >"$SQ/squid.conf" <<EOF
http_port 10.77.2.100:3128
pid_filename $SQ/squid.pid
access_log stdio:$SQ/access.log
cache_log $SQ/cache.log
coredump_dir $SQ
cache deny all
dns_nameservers 127.0.0.1
shutdown_lifetime 0 seconds
forward_max_tries 1
connect_retries 0
connect_timeout 2 seconds
auth_param basic program /usr/lib/squid/basic_ncsa_auth $SQ/passwd
auth_param basic realm zt-lab
acl vpnport port 10005
acl CONNECT method CONNECT
acl users proxy_auth REQUIRED
http_access deny CONNECT !vpnport
http_access allow users
http_access deny all
EOF
    chown -R proxy "$SQ" 2>/dev/null
    chmod 755 "$LAB_DIR"
    ip netns exec "$WAN" squid -N -f "$SQ/squid.conf" >"$SQ/stdout.log" 2>&1 &
    SQUID_PID=$!
    LAB_PIDS+=($SQUID_PID)
    wait_for 100 sh -c "ip netns exec $WAN ss -ltn | grep -q '10.77.2.100:3128 '" ||
        die "Squid did not start: $(cat "$SQ/cache.log" "$SQ/stdout.log" 2>/dev/null | tail -n 5)"
}
vpn_addr() { ip -n "$(ns $1 g)" -4 -o addr show dev ztv0 2>/dev/null | awk '{ print $4 }'; }

