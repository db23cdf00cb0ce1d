#!/usr/bin/env python3
"""Compares the engine's interface and route tables (its status file) with
`ip -j addr` and `ip -j route` of the gateway's namespace; prints what
differs and exits 1 when anything does.

  engine_tables.py STATUS_FILE NAMESPACE
"""
import json
import subprocess
import sys


def ip_json(ns, *args):
    out = subprocess.run(["ip", "-n", ns, "-j"] + list(args), check=True, capture_output=True, text=True)
    return json.loads(out.stdout or "[]")


def main(status_file, ns):
    with open(status_file) as f:
        st = json.load(f)
    want_nics = {}
    for link in ip_json(ns, "addr"):
        if link.get("link_type") == "loopback":
            continue
        v4 = [a for a in link.get("addr_info", []) if a.get("family") == "inet"]
        want_nics[link["ifindex"]] = (link["ifname"], link.get("address", ""),
                                      v4[0]["local"] if v4 else "0.0.0.0", v4[0]["prefixlen"] if v4 else 32)
    got_nics = {n["index"]: (n["name"], n["mac"], n["ip"], n["prefix"]) for n in st["nics"]}
    idx = {n["index"]: n for n in st["nics"]}
    want_routes = set()
    for r in ip_json(ns, "route"):
        if r.get("type", "unicast") != "unicast":
            continue
        dst = r["dst"]
        if dst == "default":
            net, prefix = "0.0.0.0", 0
        elif "/" in dst:
            net, prefix = dst.split("/")[0], int(dst.split("/")[1])
        else:
            net, prefix = dst, 32
        ifindex = [k for k, v in want_nics.items() if v[0] == r["dev"]][0]
        via = r.get("gateway") or r.get("prefsrc") or idx[ifindex]["ip"]
        want_routes.add((net, prefix, via, ifindex, r.get("metric", 0)))
    got_routes = {(r["dst"], r["prefix"], r["via"], r["ifindex"], r["metric"]) for r in st["routes"]}
    bad = False
    if want_nics != got_nics:
        print("interfaces differ:\n  ip:     %s\n  engine: %s" % (want_nics, got_nics))
        bad = True
    if want_routes != got_routes:
        print("routes differ:\n  ip:     %s\n  engine: %s" % (sorted(want_routes), sorted(got_routes)))
        bad = True
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
