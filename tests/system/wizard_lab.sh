# The rules wizard's lab: a configuration of the lab with a fixed-address
# user on the LAN client, the HTTP definition, a rule "left from before" that
# lets the client fetch over HTTP, and the wizard's saved answers (LAN adapter
# zt0, Internet adapter zt1, the services the LANs may use towards the
# Internet), and the client's fetch of the server's page.
# Sourced after ztsvc_lab.sh.

# $1: the Item elements of the LANs-to-Internet answer; without one, the
# configuration carries no Wizard element.
wizard_answers_config() {
    lab_config_head | sed 's|</IpAddressesLists>|  <List name="client"><Ip value="10.77.1.2"/></List>\n </IpAddressesLists>|'
    cat <<XML
 <NetworkProtocols>
  <Protocol Name="HTTP" Type="TCP" SourcePorts="0-65535" DestinationPorts="80"/>
 </NetworkProtocols>
 <UsersLists><User Login="lan" Id="7" Password="pw" FixedIp="client" Balance="1000" MinimumBalance="0"/></UsersLists>
 <Journals/>
 <Rules><Rule Name="left from before" SourceAdapter="LAN" SourceIp="any" DestinationAdapter="WAN" DestinationIp="any"
  Users="None+All" NAT="true" Action="Allow"><Protocol Name="HTTP"/></Rule></Rules>
 <Settings KernelModeTcpOptimization="true"/>
XML
    [ -n "${1:-}" ] && cat <<XML
 <Wizard>
  <Page Name="Lan"><Item Value="zt0"/></Page>
  <Page Name="Inet" NAT="false"><Item Value="zt1"/></Page>
  <Page Name="Lan2Inet" NAT="false">$1</Page>
  <Page Name="IpTv" IPTV="false" CaptivePortal="false" SkyDNS="false"/>
 </Wizard>
XML
    echo "</Config>"
}

# $1: curl's time limit; prints the bytes fetched.
wizard_fetch() { ip netns exec "$NS_C" curl -s -o /dev/null -w '%{size_download}' --max-time "$1" http://10.77.2.2/page.bin; }

# The server's page of 100000 random bytes, served on 10.77.2.2:80.
wizard_web_server() {
    mkdir -p "$LAB_DIR/www"
    head -c 100000 /dev/urandom >"$LAB_DIR/www/page.bin"
    ip netns exec "$NS_S" python3 -m http.server 80 --bind 10.77.2.2 --directory "$LAB_DIR/www" >/dev/null 2>&1 &
    LAB_PIDS+=($!)
    wait_for 50 sh -c "ip netns exec $NS_S ss -Hltn 'sport = :80' | grep -q ." || ztsvc_fail "no web server"
}
