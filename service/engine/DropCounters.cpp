#include "service/engine/DropCounters.h"

#include <atomic>

#include "service/engine/EngineLog.h"

namespace {

const char* const kTexts[eDropCount] = {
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
};

std::atomic<uint64_t> g_Drops[eDropCount];

} // namespace

void ZtDrop(EZtDropReason reason, uint64_t frames) {
    if (reason < eDropCount)
        g_Drops[reason].fetch_add(frames, std::memory_order_relaxed);
}

uint64_t ZtDropCounter(EZtDropReason reason) {
    return reason < eDropCount ? g_Drops[reason].load(std::memory_order_relaxed) : 0;
}

const char* ZtDropText(EZtDropReason reason) {
    return reason < eDropCount ? kTexts[reason] : "";
}

void ZtDropReport() {
    for (uint32_t i = 0; i < eDropCount; ++i)
        if (uint64_t n = ZtDropCounter(EZtDropReason(i)))
            ZeLog(0, "Dropped: %s: %D\n", kTexts[i], int64_t(n));
}

void ZtDropResetAll() {
    for (auto& d : g_Drops)
        d = 0;
}
