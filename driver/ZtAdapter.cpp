#include "driver/ZtAdapter.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"

namespace {
constexpr int64_t kTicksPerSecond = 1'000'000;
constexpr uint32_t kMaxWanLinks = 128;
} // namespace

CZtAdapter::CZtAdapter(const std::u16string& deviceName, const std::u16string& shownName, uint32_t medium,
                       IZtAdapterEdge* edge)
    : m_DeviceName(deviceName), m_ShownName(shownName), m_Medium(medium), m_pEdge(edge) {
    for (auto& ring : m_Rings)
        std::fill(std::begin(ring), std::end(ring), 0xFFFFFFFFu);
    for (auto& ring : m_Rings)
        ring[0] = 0;
    m_ClockStart = m_ClockLast = PlatformMicroseconds();
}

void CZtAdapter::FillInfo(ZTAdapterInfo& info) const {
    info.m_AdapterIndex = m_Index;
    info.m_Medium = m_Medium;
    info.m_State = m_State;
    memcpy(info.m_CurrentMac, m_CurrentMac, 6);
    memcpy(info.m_PermanentMac, m_PermanentMac, 6);
    info.m_MaxFrameSize = m_FrameSize;
    info.m_IsWanLineUp = m_WanLineUp;
    info.m_IsMediaConnected = m_MediaConnected;
    memcpy(&info.m_UpLinkSpeed, m_LastLineUp, 28);
    memcpy(info.m_DownRemoteAddress, m_LastLineDown, 12);
    info.m_LinkSpeed = m_LinkSpeed;
    size_t n = std::min<size_t>(m_ShownName.size(), 255);
    memcpy(info.m_Name, m_ShownName.data(), n * 2);
    info.m_Name[n] = 0;
}

uint32_t CZtAdapter::CurrentSlot() {
    if (!m_SlotValid || m_ClockLast >= m_NextSlotAt) {
        int64_t now = std::max(PlatformMicroseconds(), m_ClockLast);
        m_ClockLast = now;
        m_ClockSlot = uint32_t((now - m_ClockStart) / kTicksPerSecond);
        m_NextSlotAt = (int64_t(m_ClockSlot) + 1) * kTicksPerSecond + m_ClockStart;
        m_SlotValid = true;
    }
    return m_ClockSlot;
}

void CZtAdapter::AddTraffic(EZtRing ring, uint32_t bytes) {
    // Re-read the clock so that an idle adapter's slot moves on.
    m_ClockLast = std::max(PlatformMicroseconds(), m_ClockLast);
    uint32_t slot = CurrentSlot();
    if (slot != m_Slot) {
        uint32_t d = std::min<uint32_t>(slot - m_Slot, ZT_HISTORY_SLOTS);
        for (uint32_t k = 1; k <= d; ++k)
            for (auto& r : m_Rings)
                r[(m_Position + k) % ZT_HISTORY_SLOTS] = 0;
        m_Slot = slot;
        m_Position = slot % ZT_HISTORY_SLOTS;
    }
    if (ring >= 0)
        m_Rings[ring][m_Position] += bytes;
}

void CZtAdapter::FillStats(ZTAdapterStats& stats) {
    AddTraffic(EZtRing(-1), 0);
    stats.m_Multiplier = 1;
    stats.m_TicksPerSecond = kTicksPerSecond;
    stats.m_TickLength100ns = 10000; // the clock counts in 1 ms steps at worst
    stats.m_SlotMs = m_SlotMs;
    stats.m_Slot = m_Slot;
    stats.m_Position = m_Position;
    stats.m_RingLength = ZT_HISTORY_SLOTS;
    memcpy(stats.m_Rings, m_Rings, sizeof m_Rings);
}

bool CZtAdapter::OnWanLineUp(const uint8_t* data, uint32_t length) {
    if (length < sizeof(ZTWanUpLink))
        return false;
    ZTWanUpLink up;
    memcpy(&up, data, sizeof up);
    memcpy(m_LastLineUp, data, 64);
    m_WanLineUp = 1;
    uint32_t valid = std::min<uint32_t>(up.m_ProtocolDataLength, 32);
    memset(up.m_ProtocolData + valid, 0, 32 - valid);
    up.m_ProtocolDataLength = valid;
    auto word = [](const ZTWanUpLink& l, int at) {
        uint32_t w;
        memcpy(&w, l.m_ProtocolData + at, 4);
        return w;
    };
    uint32_t passed = 0;
    for (auto& link : m_WanLinks) {
        bool same = (word(link, 8) == word(up, 8) && word(link, 16) == word(up, 16)) ||
                    memcmp(link.m_RemoteAddress, up.m_RemoteAddress, 6) == 0;
        if (same) {
            link = up;
            return true;
        }
        ++passed;
    }
    if (passed >= kMaxWanLinks)
        m_WanLinks.pop_front();
    try {
        m_WanLinks.push_back(up);
    } catch (const std::bad_alloc&) {
    }
    return true;
}

bool CZtAdapter::OnWanLineDown(const uint8_t* data, uint32_t length) {
    if (length < 12)
        return false;
    memcpy(m_LastLineDown, data, 12);
    m_WanLineUp = 0;
    for (auto it = m_WanLinks.begin(); it != m_WanLinks.end(); ++it) {
        if (memcmp(it->m_RemoteAddress, data, 6) == 0 && memcmp(it->m_LocalAddress, data + 6, 6) == 0) {
            m_WanLinks.erase(it);
            break;
        }
    }
    return true;
}
