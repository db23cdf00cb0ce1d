# What the VPN benchmarks share, sourced by them: vpn_bench_check NAME
# TOOL... sets ZTSVC and VPNPW (the build's programs), SECS and RUNS, and
# checks the tools, the programs and root, skipping with a line naming the
# benchmark when one is missing. Needs $build. The members' lab itself
# (tests/system/ztsvc_vpn_lab.sh) is sourced by each script at its top
# level, since its tables would be local to a function that sourced it.
vpn_bench_check() {
    local name=$1 tool
    shift
    ZTSVC=$(realpath -m "$build/service/host/ZTSvc")
    VPNPW=$(realpath -m "$build/service/vpn/zt_vpn_password")
    SECS=${ZT_BENCH_SECONDS:-5}
    RUNS=${ZT_BENCH_RUNS:-3}
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$name: $tool is needed (scripts/deps)"; exit 0; }
    done
    [ -x "$ZTSVC" ] && [ -x "$VPNPW" ] || { echo "$name: build ZTSvc and zt_vpn_password in $build first"; exit 0; }
    [ "$(id -u)" -eq 0 ] || { echo "$name: needs root (network namespaces)"; exit 0; }
}
