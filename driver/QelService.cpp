#include "driver/QelService.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "driver/ZtAdapter.h"
#include "driver/ZtAdapterEdge.h"
#include "driver/ZtDriver.h"
#include "platform/Event.h"

void CZtPacketList::PushBack(CZtLink& link) {
    link.m_Prev = m_Head.m_Prev;
    link.m_Next = &m_Head;
    m_Head.m_Prev->m_Next = &link;
    m_Head.m_Prev = &link;
    ++m_Count;
}

void CZtPacketList::PushFront(CZtLink& link) {
    link.m_Next = m_Head.m_Next;
    link.m_Prev = &m_Head;
    m_Head.m_Next->m_Prev = &link;
    m_Head.m_Next = &link;
    ++m_Count;
}

void CZtPacketList::Unlink(CZtLink& link) {
    link.m_Prev->m_Next = link.m_Next;
    link.m_Next->m_Prev = link.m_Prev;
    link.m_Prev = link.m_Next = nullptr;
    --m_Count;
}

MyPacket* CZtPacketList::PopFront() {
    if (!m_Count)
        return nullptr;
    CZtLink* link = m_Head.m_Next;
    Unlink(*link);
    return link->m_Packet;
}

CQelService::CQelService(CZtDriver& driver, CZtAdapter& info) : m_Driver(driver), m_Info(info) {
    try {
        m_Packets = std::vector<MyPacket>(ZT_PACKET_RECORDS);
    } catch (const std::bad_alloc&) {
        m_Driver.DebugOutput("QELZF:Memory allocation failed\r\n");
        return;
    }
    for (auto& p : m_Packets) {
        p.m_Owner = this;
        p.m_Link.m_Packet = &p;
        p.m_GLink.m_Packet = &p;
        m_FreeList.PushBack(p.m_Link);
    }
    m_Ok = true;
}

CQelService::~CQelService() {
    PlatformEventRelease(m_EventPacket);
    PlatformEventRelease(m_EventStatus);
}

MyPacket* CQelService::GetFreePacket(int kind) {
    MyPacket* packet = nullptr;
    {
        CZtGlobalLocker lock(m_Driver.m_GlobalLock, "CQelService::GetFreePacket()");
        if (m_Info.m_Stop)
            return nullptr;
        packet = m_FreeList.PopFront();
        if (packet)
            ++m_Info.m_Outstanding;
    }
    if (!packet) {
        // Every record is taken: the oldest queued frame makes room.
        packet = TakeOldestQueued();
        if (!packet)
            return nullptr;
        m_Driver.DropFrame(this, eDropEvicted);
    }
    packet->m_Flags = kind ? ZT_PKT_UP : 0;
    packet->m_NdisFlags = 0;
    packet->m_Length = 0;
    packet->m_EtherType = 0;
    return packet;
}

void CQelService::ReturnPacket(MyPacket* packet) {
    CZtGlobalLocker lock(m_Driver.m_GlobalLock, "CQelService::ReturnPacket()");
    m_FreeList.PushFront(packet->m_Link);
    --m_Info.m_Outstanding;
}

MyPacket* CQelService::DublicatePacket(const uint8_t* data, uint32_t length, uint32_t ndisFlags, int kind) {
    MyPacket* packet = GetFreePacket(kind);
    if (!packet)
        return nullptr;
    uint32_t n = std::min(length, m_LargestFrame.load(std::memory_order_relaxed));
    memcpy(packet->m_Data, data, n);
    packet->m_Length = n;
    packet->m_NdisFlags = ndisFlags;
    return packet;
}

void CQelService::Parse(MyPacket* packet) {
    const uint8_t* f = packet->m_Data;
    if (packet->m_Length < ZT_ETHER_HEADER) {
        packet->m_Flags |= ZT_PKT_MALFORMED;
        return;
    }
    packet->m_Flags &= ZT_PKT_UP;
    packet->m_EtherType = uint16_t(f[12] << 8 | f[13]);
    static const uint8_t ones[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (memcmp(f + 6, ones, 6) == 0)
        packet->m_Flags |= ZT_PKT_SRC_BROADCAST;
    if (memcmp(f, ones, 6) == 0)
        packet->m_Flags |= ZT_PKT_DST_BROADCAST;
    if (packet->m_Length > ZT_MAX_FRAME) {
        packet->m_Flags |= ZT_PKT_MALFORMED;
        packet->m_Length = ZT_MAX_FRAME;
    }
}

void CQelService::OnRecvPacket(MyPacket* packet) {
    {
        CZtGlobalLocker lock(m_Driver.m_GlobalLock, "CQelService::OnRecvPacket()");
        m_Info.AddTraffic(eRingReceived, packet->m_Length);
    }
    Parse(packet);
    packet->m_Flags |= ZT_PKT_UP;
    std::lock_guard<std::mutex> adapterLock(m_Info.m_Lock);
    m_RecvPending.PushBack(packet->m_Link);
}

void CQelService::OnRecvComplete() {
    for (;;) {
        MyPacket* packet;
        {
            std::lock_guard<std::mutex> adapterLock(m_Info.m_Lock);
            packet = m_RecvPending.PopFront();
        }
        if (!packet)
            return;
        if (!m_Driver.m_FastPath.FastPathTcp(*this, packet))
            QueuePacketForService(packet);
    }
}

bool CQelService::OnSendPacket(const uint8_t* data, uint32_t length, uint32_t ndisFlags) {
    {
        CZtGlobalLocker lock(m_Driver.m_GlobalLock, "CQelService::OnSendPacket()");
        m_Info.AddTraffic(eRingOwnSent, length);
    }
    MyPacket* packet = DublicatePacket(data, length, ndisFlags, 0);
    if (!packet) {
        m_Driver.DropFrame(this, eDropNoRecord);
        return false;
    }
    Parse(packet);
    packet->m_Flags &= ~ZT_PKT_UP;
    if (packet->m_Flags & ZT_PKT_MALFORMED) {
        ReturnPacket(packet);
        m_Driver.DropFrame(this, eDropRuntOwn);
        return false;
    }
    if (!m_Driver.m_FastPath.FastPathTcp(*this, packet))
        QueuePacketForService(packet);
    return true;
}

int CQelService::PutPacket(const CZeltrane_Packet0& frame) {
    MyPacket* packet = GetFreePacket(frame.m_Header.m_Status & ZT_PKT_UP);
    if (!packet)
        return 0;
    memcpy(packet->m_Data, frame.m_Frame, frame.m_Header.m_Length);
    packet->m_Length = frame.m_Header.m_Length;
    packet->m_NdisFlags = frame.m_Header.m_NdisFlags;
    if (packet->m_Flags & ZT_PKT_UP)
        IndicateReceiveMyPacket(m_Info, packet);
    else
        SendMyPacket(m_Info, packet);
    return 1;
}

void CQelService::QueuePacketForService(MyPacket* packet) {
    CZtGlobalLocker lock(m_Driver.m_GlobalLock, "QueuePacketForService()");
    m_ServiceQueue.PushBack(packet->m_Link);
    m_Driver.m_GlobalQueue.PushBack(packet->m_GLink);
    m_Driver.SignalFramesQueued(*this);
}

void CQelService::ReceiveBatch(const uint8_t* const* frames, const uint32_t* lengths, uint32_t count,
                               bool fromWire) {
    MyPacket* packets[kMaxBatch];
    count = count < kMaxBatch ? count : kMaxBatch;
    uint64_t evicted = 0, lacking = 0;
    {
        CZtGlobalLocker lock(m_Driver.m_GlobalLock, "CQelService::ReceiveBatch()");
        for (uint32_t i = 0; i < count; ++i) {
            MyPacket* packet = m_Info.m_Stop ? nullptr : m_FreeList.PopFront();
            if (packet) {
                ++m_Info.m_Outstanding;
            } else if (!m_Info.m_Stop && (packet = m_ServiceQueue.PopFront())) {
                m_Driver.m_GlobalQueue.Unlink(packet->m_GLink); // the oldest makes room
                ++evicted;
            } else {
                ++lacking;
            }
            packets[i] = packet;
            if (packet)
                m_Info.AddTraffic(fromWire ? eRingReceived : eRingOwnSent, lengths[i]);
        }
    }
    if (evicted)
        m_Driver.DropFrame(this, eDropEvicted, evicted);
    if (lacking)
        m_Driver.DropFrame(this, eDropNoRecord, lacking);
    uint32_t largest = m_LargestFrame.load(std::memory_order_relaxed);
    MyPacket* queued[kMaxBatch];
    MyPacket* runts[kMaxBatch];
    uint32_t nQueued = 0, nRunts = 0;
    for (uint32_t i = 0; i < count; ++i) {
        MyPacket* packet = packets[i];
        if (!packet)
            continue;
        uint32_t n = std::min(lengths[i], largest);
        memcpy(packet->m_Data, frames[i], n);
        packet->m_Length = n;
        packet->m_NdisFlags = 0;
        packet->m_EtherType = 0;
        packet->m_Flags = fromWire ? ZT_PKT_UP : 0;
        Parse(packet);
        if (fromWire) {
            packet->m_Flags |= ZT_PKT_UP;
        } else if (packet->m_Flags & ZT_PKT_MALFORMED) {
            runts[nRunts++] = packet;
            continue;
        }
        if (!m_Driver.m_FastPath.FastPathTcp(*this, packet))
            queued[nQueued++] = packet;
    }
    if (!nQueued && !nRunts)
        return;
    CZtGlobalLocker lock(m_Driver.m_GlobalLock, "CQelService::ReceiveBatch()");
    for (uint32_t i = 0; i < nQueued; ++i) {
        m_ServiceQueue.PushBack(queued[i]->m_Link);
        m_Driver.m_GlobalQueue.PushBack(queued[i]->m_GLink);
    }
    for (uint32_t i = 0; i < nRunts; ++i) {
        m_FreeList.PushFront(runts[i]->m_Link);
        --m_Info.m_Outstanding;
    }
    if (nQueued)
        m_Driver.SignalFramesQueued(*this);
    lock.Unlock();
    if (nRunts)
        m_Driver.DropFrame(this, eDropRuntOwn, nRunts);
}

MyPacket* CQelService::TakeOldestQueued() {
    CZtGlobalLocker lock(m_Driver.m_GlobalLock, "TakeOldestQueued()");
    MyPacket* packet = m_ServiceQueue.PopFront();
    if (packet)
        m_Driver.m_GlobalQueue.Unlink(packet->m_GLink);
    return packet;
}

void CQelService::StopTraffic() {
    for (;;) {
        while (MyPacket* packet = TakeOldestQueued()) {
            ReturnPacket(packet);
            m_Driver.DropFrame(this, eDropStopped);
        }
        for (;;) {
            MyPacket* packet;
            {
                std::lock_guard<std::mutex> adapterLock(m_Info.m_Lock);
                packet = m_RecvPending.PopFront();
            }
            if (!packet)
                break;
            ReturnPacket(packet);
            m_Driver.DropFrame(this, eDropStopped);
        }
        {
            CZtGlobalLocker lock(m_Driver.m_GlobalLock, "CQelService::StopTraffic()");
            if (m_Info.m_Outstanding < 1)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void IndicateReceiveMyPacket(CZtAdapter& info, MyPacket* packet) {
    CQelService* owner = packet->m_Owner;
    bool ready;
    {
        std::lock_guard<std::mutex> adapterLock(info.m_Lock);
        ready = !info.m_Unbinding && info.m_VirtualPower == 1 && info.m_LowerPower == 1;
    }
    if (ready) {
        {
            CZtGlobalLocker lock(owner->m_Driver.m_GlobalLock, "IndicateReceiveMyPacket()");
            info.AddTraffic(eRingIndicatedUp, packet->m_Length);
        }
        if (!info.m_pEdge->IndicateUp(packet->m_Data, packet->m_Length, packet->m_NdisFlags))
            owner->m_Driver.DropFrame(owner, eDropIndicateRefused);
    } else {
        owner->m_Driver.DropFrame(owner, eDropAdapterNotReady);
    }
    owner->ReturnPacket(packet);
}

void SendMyPacket(CZtAdapter& info, MyPacket* packet) {
    CQelService* owner = packet->m_Owner;
    bool ready;
    {
        std::lock_guard<std::mutex> adapterLock(info.m_Lock);
        ready = !info.m_Unbinding && info.m_LowerPower == 1;
    }
    if (ready) {
        {
            CZtGlobalLocker lock(owner->m_Driver.m_GlobalLock, "SendMyPacket()");
            info.AddTraffic(eRingSentDown, packet->m_Length);
        }
        if (!info.m_pEdge->SendDown(packet->m_Data, packet->m_Length, packet->m_NdisFlags))
            owner->m_Driver.DropFrame(owner, eDropSendRefused);
    } else {
        owner->m_Driver.DropFrame(owner, eDropAdapterNotReady);
    }
    owner->ReturnPacket(packet);
}
