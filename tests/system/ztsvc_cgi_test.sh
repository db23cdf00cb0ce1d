#!/usr/bin/env bash
# CGI programs through the firewall service as users run it ("ZTSvc
# /noservice" in the lab of ztsvc_lab.sh), run by the bridge beside it:
#   1. The LAN client's curl gets a shell script's environment dump from
#      10.77.1.1:10000: the query, the method, the client's and the
#      server's addresses, run under the CGI account (nobody) with only its
#      own descriptors; a POST body reaches the script's input.
#   2. "Status: 302" from a script gives 302 with its Location.
#   3. A script that exits with 1 gives 500 with the site's /500.html.
#   4. The control channel opens with the configured password only.
#   5. No path and no Host serves the source of a program of the CGI folder,
#      which lies inside the site.
#   6. A program that floods its control channel is ended, ZTSvc bounded.
#   7. SERVER_NAME and SERVER_PROTOCOL come from the request; a head with
#      LF line ends is taken.
#   ztsvc_cgi_test.sh <ZTSvc>
set -u
ZTSVC=$1
HERE=$(cd "$(dirname "$0")" && pwd)
LAB_TAG=zc$$
. "$HERE/driver_lab.sh"
. "$HERE/ztsvc_lab.sh"
lab_skip_unless_root
command -v curl >/dev/null || { echo "SKIP: curl is not installed"; exit 77; }
getent passwd nobody >/dev/null || { echo "SKIP: no account nobody"; exit 77; }
[ -x "$(dirname "$ZTSVC")/runscript" ] || ztsvc_fail "no runscript beside $ZTSVC"
trap ztsvc_lab_down EXIT

CONFIG=$LAB_DIR/cgi.xml
{
    lab_config_head
    cat <<'XML'
 <NetworkProtocols>
  <Protocol Name="portal" Type="TCP" SourcePorts="0-65535" DestinationPorts="10000"/>
 </NetworkProtocols>
 <UsersLists><User Login="anna" Id="7" Password="pw" Balance="100" MinimumBalance="-1000"/></UsersLists>
 <Rules>
  <Rule Name="LAN to the portal" SourceAdapter="LAN" SourceIp="lan" DestinationAdapter="LAN" DestinationIp="gateway"
        Users="None,All" Action="Allow"><Protocol Name="portal"/></Rule>
 </Rules>
 <Settings KernelModeTcpOptimization="true" CgiLogonUser="nobody" HttpWebServerCgiControlPassword="lab-word"/>
</Config>
XML
} >"$CONFIG"
SITE=$ZELTRANE_HOME/html
mkdir -p "$SITE/programs"
printf '+ip 10.77.1.2\ncgi=cgi-bin,programs\n' >"$SITE/ztaccess.txt"
echo 'the program failed' >"$SITE/500.html"
script() {
    printf '#!/bin/sh\n%s\n' "$2" >"$SITE/programs/$1"
    chmod 755 "$SITE/programs/$1"
}
script env.sh 'printf "Content-Type: text/plain\r\n\r\n"; env; echo "uid=$(id -u)"; echo "input=$(cat)"
echo "fds=$(ls /proc/self/fd | sort -n | tr "\n" " ")"'
script moved.sh 'printf "Status: 302 Found\r\nLocation: http://10.77.1.1:10000/\r\nContent-Type: text/html\r\n\r\n"'
script fails.sh 'printf "Content-Type: text/plain\r\n\r\nhalf"; exit 1'
script ctl.sh 'printf "Content-Type: text/plain\r\n\r\n"
for line in "password $(echo "$QUERY_STRING" | cut -d= -f2)" userid; do
  echo "$line" >&$ZELTRANE_HTTP_CGI_CTRL_PIPE_OUTPUT_NAME
  read reply <&$ZELTRANE_HTTP_CGI_CTRL_PIPE_INPUT_NAME; echo "$reply"
done'
# the CGI account reaches the programs
chmod 755 "$LAB_DIR" "$ZELTRANE_HOME" "$SITE" "$SITE/programs"
ztsvc_lab_up "$CONFIG"

lan() { ip netns exec "$NS_C" curl -s --max-time 20 "$@"; }
GW=http://10.77.1.1:10000
wait_for 50 sh -c "ip netns exec $NS_C curl -s --max-time 2 -o /dev/null $GW/500.html" || ztsvc_fail "no web server"

# 1. The environment, the account, the descriptors, the body.
dump=$(lan -A lab-agent "$GW/cgi-bin/env.sh?a=1&b=two")
for line in "QUERY_STRING=a=1&b=two" REQUEST_METHOD=GET REMOTE_ADDR=10.77.1.2 SERVER_ADDR=10.77.1.1 \
    SERVER_PORT=10000 HTTP_USER_AGENT=lab-agent GATEWAY_INTERFACE=CGI/1.1 SCRIPT_NAME=/cgi-bin/env.sh \
    "ZELTRANE_HTTP_CGI_DIR=$SITE/programs" "uid=$(id -u nobody)" "fds=0 1 2 3 4 5 "; do
    printf '%s\n' "$dump" | grep -qxF -- "$line" || ztsvc_fail "no \"$line\" in the dump: $dump"
done
post=$(lan --data-binary 'x=1&y=2' "$GW/cgi-bin/env.sh")
printf '%s\n' "$post" | grep -qx "input=x=1&y=2" || ztsvc_fail "POST body: $post"
printf '%s\n' "$post" | grep -qx "CONTENT_LENGTH=7" || ztsvc_fail "POST length: $post"
echo "environment: the dump holds the query, the addresses, uid $(id -u nobody) and descriptors 0-4; a POST body arrived"

# 2. The program's status and location.
moved=$(lan -i "$GW/cgi-bin/moved.sh")
printf '%s\n' "$moved" | grep -q "^HTTP/1.1 302 Found" || ztsvc_fail "302: $moved"
printf '%s\n' "$moved" | grep -q "^Location: http://10.77.1.1:10000/" || ztsvc_fail "Location: $moved"
echo "status: 302 Found with its Location"

# 3. A failing program.
failed=$(lan -i "$GW/cgi-bin/fails.sh")
printf '%s\n' "$failed" | grep -q "^HTTP/1.1 500 Internal server error" || ztsvc_fail "500: $failed"
printf '%s\n' "$failed" | grep -q "the program failed" || ztsvc_fail "500 page: $failed"
echo "failure: exit 1 gives 500 with /500.html"

# 4. The control channel.
[ "$(lan "$GW/cgi-bin/ctl.sh?pw=lab-word")" = "$(printf 'password is correct\nuserid: -1')" ] ||
    ztsvc_fail "control with the password: $(lan "$GW/cgi-bin/ctl.sh?pw=lab-word")"
[ "$(lan "$GW/cgi-bin/ctl.sh?pw=guess")" = "$(printf 'password is mismatched\nauthentication failure')" ] ||
    ztsvc_fail "control with a wrong password"
echo "control: the configured password opens the channel, another does not"
rss() { awk '/^VmRSS:/ { print int($2 / 1024) }' "/proc/$SVC_PID/status"; }

# 5. The programs' sources are never served: the CGI folder lies inside the
# site, reached by its own path, in another case, or named as the Host.
for request in "$GW/programs/env.sh" "$GW/programs//env.sh" "$GW/programs/" "-H Host:programs $GW/env.sh" \
    "-H Host:PROGRAMS $GW/env.sh" "-H Host:programs:10000 $GW/" "-H Host:cgi-bin $GW/env.sh"; do
    # shellcheck disable=SC2086 # the options are split on purpose
    got=$(lan -i $request)
    printf '%s\n' "$got" | grep -q '^#!/bin/sh' && ztsvc_fail "a program's source was served for $request: $got"
    printf '%s\n' "$got" | grep -q 'env.sh</A>' && ztsvc_fail "the CGI folder was listed for $request"
done
echo "sources: no path and no Host serves a program of the CGI folder"

# 6. A program that floods its control channel and reads no reply is ended,
# and the service stays bounded.
script flood.sh 'yes "" >&$ZELTRANE_HTTP_CGI_CTRL_PIPE_OUTPUT_NAME'
before=$(rss)
flood=$(lan -i "$GW/cgi-bin/flood.sh")
after=$(rss)
printf '%s\n' "$flood" | grep -q "^HTTP/1.1 500 " || ztsvc_fail "the flooding program was not ended: $flood"
[ $((after - before)) -lt 50 ] || ztsvc_fail "the service grew from $before to $after MiB with a flooding program"
echo "control flood: the program was ended, ZTSvc $before MiB before and $after MiB after"

# 7. The environment's server name and protocol come from the request, and a
# head with LF line ends is taken.
script lf.sh 'printf "Content-Type: text/plain\n\nunix lines"'
[ "$(lan "$GW/cgi-bin/lf.sh")" = "unix lines" ] || ztsvc_fail "a head with LF line ends: $(lan -i "$GW/cgi-bin/lf.sh")"
dump=$(lan -0 -H "Host: Gate.Lab:10000" "$GW/cgi-bin/env.sh")
for line in SERVER_NAME=Gate.Lab SERVER_PROTOCOL=HTTP/1.0; do
    printf '%s\n' "$dump" | grep -qxF -- "$line" || ztsvc_fail "no \"$line\" in the dump: $dump"
done
echo "CGI/1.1: SERVER_NAME and SERVER_PROTOCOL from the request, LF heads taken"
grep -q "Error creating process" "$SVC_LOG" && ztsvc_fail "the bridge did not start"
echo "PASS"
