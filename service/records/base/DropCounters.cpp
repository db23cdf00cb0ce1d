#include "service/records/base/DropCounters.h"

#include <atomic>

#include "service/records/base/EngineLog.h"

namespace {

const char* const kTexts[eZeDropCount] = {
    "IPv4 header too short",
    "bad IPv4 header checksum",
    "bad IPv4 length",
    "no free datagram context",
    "fragment adds nothing",
    "fragment replaced by a covering one",
    "more than 50 fragments",
    "reassembly timed out",
    "unfinished datagram reclaimed",
    "no free packet buffer",
    "IPv6 not allowed",
    "PPPoE not allowed",
    "other Ethernet frame not allowed",
    "static MAC mismatch",
    "broadcast source and destination",
    "open-text VPN address",
    "fragmentation needed (ICMP sent)",
    "fragmentation needed for ICMP",
    "driver refused the frame",
    "malformed UDP",
    "short ICMP",
    "own address as received source",
    "UDP refused",
    "ICMP refused",
    "TTL expired",
    "user changed",
    "output adapter gone",
    "next hop being resolved",
    "answered by the router",
    "other IP protocol refused",
    "DHCP request queue full",
    "tunnel datagram refused",
    "TCP header malformed",
    "TCP from source 0",
    "TCP from an own address",
    "TCP RST of no connection",
    "TCP scan packet",
    "TCP SYN with data",
    "TCP SYN refused by a rule",
    "TCP SYN refused by the anti-SYN-flood table",
    "TCP SYN over a connection limit",
    "TCP no resources for a connection",
    "TCP no adapter",
    "TCP client frame before the server side",
    "TCP RST of a closing connection",
    "TCP next hop being resolved",
    "no room to hold a frame for its next hop",
    "next hop did not answer ARP",
    "TCP SYN over the limit of connections in their set-up",
    "TCP SYN while the filter threads are full",
    "TCP SYN while the filters' memory is full",
    "IPv4 EtherType with another IP version",
    "IPv6 beyond the host's own link",
    "PPPoE not of the host's own session",
    "TCP fragment at offset 1",
    "partly overlapping fragments",
    "new flow while its kind's connection records are at their limit",
    "new flow while its source address holds the most connection records",
    "VPN record whose integrity value does not check",
    "VPN record seen before or too old for its sender",
    "VPN record for another member or of a sender without a key",
    "TCP SYN on a live connection of the fast path",
};

std::atomic<uint64_t> g_Drops[eZeDropCount];

} // namespace

void ZeDrop(EZeDropReason reason, uint64_t frames) {
    if (reason < eZeDropCount)
        g_Drops[reason].fetch_add(frames, std::memory_order_relaxed);
}

uint64_t ZeDropCounter(EZeDropReason reason) {
    return reason < eZeDropCount ? g_Drops[reason].load(std::memory_order_relaxed) : 0;
}

const char* ZeDropText(EZeDropReason reason) {
    return reason < eZeDropCount ? kTexts[reason] : "";
}

void ZeDropReport() {
    for (uint32_t i = 0; i < eZeDropCount; ++i)
        if (uint64_t n = ZeDropCounter(EZeDropReason(i)))
            LogPrintf(nullptr, "Dropped: %s: %D\n", kTexts[i],
                      int64_t(n)); // the stop's summary, at every level
}

void ZeDropResetAll() {
    for (auto& d : g_Drops)
        d = 0;
}
