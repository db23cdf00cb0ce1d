#include "service/engine/driver/HostedDriver.h"

#include <algorithm>

#include "driver/ZtDriver.h"
#include "driver/QelService.h"
#include "service/engine/frame/PktThread.h"

CZeHostedDriver::CZeHostedDriver() = default;

CZeHostedDriver::~CZeHostedDriver() {
    Stop();
}

bool CZeHostedDriver::Start(const std::vector<CZtBindingEntry>& entries,
                            const CZtDriverHost::COptions& options, std::string* error,
                            std::string* warnings) {
    if (!m_Host.Start(entries, options, error, warnings))
        return false;
    ZeSetFrameBatches(this);
    m_Host.Driver().SetFrameConsumer(this);
    return true;
}

// The packet threads have ended by now (after MainCleanup), and with them
// every drain a frame thread claimed.
void CZeHostedDriver::Uninstall() {
    if (ZeFrameBatches() == this)
        ZeSetFrameBatches(nullptr);
    m_Host.Driver().SetFrameConsumer(nullptr);
}

void CZeHostedDriver::Stop() {
    Uninstall();
    if (m_Host.IsRunning())
        m_Host.Stop();
}

void CZeHostedDriver::Release() {
    Uninstall();
    m_Host.Release();
}

bool CZeHostedDriver::ClaimDrain() {
    return ZeClaimFrameDrain();
}

void CZeHostedDriver::DrainClaimed() {
    ZeDrainClaimed();
}

namespace {
constexpr uint32_t kMaxBatch = 64;
// The filtering path writes the frames it sends into the taken records.
static_assert(ZT_DATA_BUFFER >= ZT_MAX_FRAME);
} // namespace

uint32_t CZeHostedDriver::Take(ZeBatchFrame* out, uint32_t max) {
    CZtBatchFrame frames[kMaxBatch];
    uint32_t n = m_Host.TakeFrames(frames, std::min(max, kMaxBatch));
    for (uint32_t i = 0; i < n; ++i) {
        MyPacket* p = frames[i].m_Packet;
        out[i] = {p, p->m_Data, p->m_Length, p->m_Flags, frames[i].m_Adapter, frames[i].m_Pass};
    }
    return n;
}

uint32_t CZeHostedDriver::Give(ZeBatchFrame* in, uint32_t count) {
    CZtBatchFrame frames[kMaxBatch];
    uint32_t refused = 0;
    while (count) {
        uint32_t n = std::min(count, kMaxBatch);
        for (uint32_t i = 0; i < n; ++i) {
            auto* p = static_cast<MyPacket*>(in[i].m_pRecord);
            p->m_Length = in[i].m_Length;
            p->m_Flags = (p->m_Flags & ~ZT_PKT_UP) | (in[i].m_Status & ZT_PKT_UP);
            frames[i] = {p, in[i].m_Adapter, in[i].m_Pass};
        }
        refused += m_Host.GiveFrames(frames, n);
        in += n;
        count -= n;
    }
    return refused;
}

uint32_t CZeHostedDriver::FrameRequest(uint32_t code, uint8_t* buffer, uint32_t inLength, uint32_t outLength,
                                       uint32_t* returned) {
    return m_Host.Driver().Dispatch(code, buffer, inLength, outLength, returned, -1);
}
