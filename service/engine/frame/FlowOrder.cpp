#include "service/engine/frame/FlowOrder.h"

#include "platform/AddressWait.h"
#include "platform/CpuRelax.h"
#include "service/records/base/ZeltranePacket.h"

uint32_t CZeFlowOrder::BucketOf(const uint8_t* frame, uint32_t length) {
    if (length < 14 + 20 || ZtGet16(frame + 12) != 0x0800)
        return 0;
    const uint8_t* ip = frame + 14;
    const uint32_t header = (ip[0] & 0x0Fu) * 4;
    if (header < 20 || length < 14 + header)
        return 0;
    const uint8_t protocol = ip[9];
    uint32_t a = ZtGet32(ip + 12), b = ZtGet32(ip + 16);
    // Ports only where every frame of the flow carries them: not in fragments
    // (the more-fragments flag or an offset), so all of a datagram's agree.
    const bool fragment = (ZtGet16(ip + 6) & 0x3FFF) != 0;
    if ((protocol == 6 || protocol == 17) && !fragment && length >= 14 + header + 4) {
        a += ZtGet16(ip + header) * 0x9E3779B1u;
        b += ZtGet16(ip + header + 2) * 0x9E3779B1u;
    }
    // Each end mixed alone, then combined alike in either order.
    auto mix = [](uint32_t x) {
        x ^= x >> 16;
        x *= 0x7FEB352Du;
        x ^= x >> 15;
        x *= 0x846CA68Bu;
        return x ^ (x >> 16);
    };
    uint32_t h = (mix(a) + mix(b)) ^ (uint32_t(protocol) * 0x27D4EB2Du);
    return mix(h) % kBuckets;
}

uint32_t CZeFlowOrder::Take(IZeFrameBatches& batches, ZeBatchFrame* out, uint32_t max,
                            CZeFlowTicket* tickets) {
    std::lock_guard<std::mutex> g(m_TakeLock);
    const uint32_t n = batches.Take(out, max);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t bucket = BucketOf(out[i].m_pData, out[i].m_Length);
        tickets[i] = {bucket, m_Buckets[bucket].m_nTaken++};
    }
    return n;
}

void CZeFlowOrder::WaitTurn(const CZeFlowTicket& ticket) {
    CBucket& b = m_Buckets[ticket.m_Bucket];
    for (int i = 0; i < kSpins; ++i) {
        if (b.m_nDone.load(std::memory_order_acquire) == ticket.m_Number)
            return;
        PlatformCpuRelax();
    }
    b.m_nSleepers.fetch_add(1, std::memory_order_seq_cst);
    for (uint32_t done; (done = b.m_nDone.load(std::memory_order_seq_cst)) != ticket.m_Number;)
        PlatformWaitOnAddress(b.m_nDone, done);
    b.m_nSleepers.fetch_sub(1, std::memory_order_relaxed);
}

// The count and the sleepers are stored and read in one order on both
// sides, so either the sleeper sees the new count or the release sees the
// sleeper; with none asleep it makes no system call.
void CZeFlowOrder::Done(const CZeFlowTicket& ticket) {
    CBucket& b = m_Buckets[ticket.m_Bucket];
    b.m_nDone.store(ticket.m_Number + 1, std::memory_order_seq_cst);
    if (b.m_nSleepers.load(std::memory_order_seq_cst) != 0)
        PlatformWakeByAddressAll(b.m_nDone);
}
