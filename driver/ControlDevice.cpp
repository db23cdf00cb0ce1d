// The twelve requests of the control device. Each checks its buffer lengths
// first (87 and no bytes when one is short) and reads its whole input before
// it writes any output into the same buffer. They run with the global lock
// held; those that copy frames drop it around the copy.
#include <cstring>

#include "driver/ZtDriver.h"
#include "platform/Event.h"

namespace {

uint32_t Read32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void Write32(uint8_t* p, uint32_t v) {
    memcpy(p, &v, 4);
}

} // namespace

uint32_t CZtDriver::Srv_GetVersion(uint8_t* buffer, uint32_t, uint32_t outLength, uint32_t* returned,
                                   CZtGlobalLocker&) {
    TraceRequest("Srv_GetVersion");
    if (outLength < 4)
        return ZT_STATUS_INVALID_PARAMETER;
    Write32(buffer, ZT_DRIVER_VERSION);
    *returned = 4;
    return ZT_STATUS_SUCCESS;
}

uint32_t CZtDriver::Srv_GetAdapterList(uint8_t* buffer, uint32_t, uint32_t outLength, uint32_t* returned,
                                       CZtGlobalLocker&) {
    TraceRequest("Srv_GetAdapterList");
    if (m_NameTable.Count() > outLength / 4)
        return ZT_STATUS_INVALID_PARAMETER;
    uint32_t n = 0;
    m_NameTable.Walk([&](const std::u16string&, uint32_t& index) {
        Write32(buffer + 4 * n++, index);
        return false;
    });
    *returned = 4 * n;
    return ZT_STATUS_SUCCESS;
}

uint32_t CZtDriver::Srv_GetAdapterInfo(uint8_t* buffer, uint32_t inLength, uint32_t outLength,
                                       uint32_t* returned, CZtGlobalLocker&) {
    TraceRequest("Srv_GetAdapterInfo");
    if (inLength < 4 || outLength < sizeof(ZTAdapterInfo))
        return ZT_STATUS_INVALID_PARAMETER;
    uint32_t index = Read32(buffer);
    ZTAdapterInfo info{};
    CZtAdapter** found = m_IndexTable.Find(index);
    if (!found) {
        info.m_AdapterIndex = 0xFFFFFFFF;
        memcpy(buffer, &info, sizeof info);
        *returned = sizeof info;
        return ZT_STATUS_SUCCESS;
    }
    (*found)->FillInfo(info);
    memcpy(buffer, &info, sizeof info);
    *returned = sizeof info;
    if (outLength >= sizeof(ZTAdapterInfoEx)) {
        ZTAdapterStats stats{};
        (*found)->FillStats(stats);
        memcpy(buffer + sizeof info, &stats, sizeof stats);
        *returned = sizeof(ZTAdapterInfoEx);
    }
    return ZT_STATUS_SUCCESS;
}

void CZtDriver::CopyOutPacket(MyPacket* packet, uint8_t* buffer, uint32_t* returned) {
    ZTPacketHeader header{packet->m_Owner->m_Info.m_Index, packet->m_Flags, packet->m_NdisFlags,
                          packet->m_Length};
    uint32_t n = packet->m_Length < ZT_MAX_FRAME ? packet->m_Length : ZT_MAX_FRAME;
    memcpy(buffer, &header, sizeof header);
    memcpy(buffer + sizeof header, packet->m_Data, n);
    *returned = uint32_t(sizeof header) + n;
    packet->m_Owner->ReturnPacket(packet);
}

uint32_t CZtDriver::Srv_GetPacket(uint8_t* buffer, uint32_t inLength, uint32_t outLength, uint32_t* returned,
                                  CZtGlobalLocker& lock) {
    TraceRequest("Srv_GetPacket");
    if (inLength < 4 || outLength < sizeof(CZeltrane_Packet0))
        return ZT_STATUS_INVALID_PARAMETER;
    uint32_t index = Read32(buffer);
    if (index == ZT_ANY_ADAPTER) {
        MyPacket* packet = m_GlobalQueue.PopFront();
        if (!packet)
            return ZT_STATUS_SUCCESS;
        packet->m_Owner->m_ServiceQueue.Unlink(packet->m_Link);
        lock.Unlock();
        CopyOutPacket(packet, buffer, returned);
        lock.Lock();
        return ZT_STATUS_SUCCESS;
    }
    CZtAdapter** found = m_IndexTable.Find(index);
    if (!found || !(*found)->m_pBind)
        return ZT_STATUS_INVALID_PARAMETER;
    CZtAdapter* adapter = *found;
    ++adapter->m_Outstanding;
    lock.Unlock();
    if (MyPacket* packet = adapter->m_pBind->TakeOldestQueued())
        CopyOutPacket(packet, buffer, returned);
    lock.Lock();
    --adapter->m_Outstanding;
    return ZT_STATUS_SUCCESS;
}

uint32_t CZtDriver::Srv_PutPacket(uint8_t* buffer, uint32_t inLength, uint32_t outLength, uint32_t* returned,
                                  CZtGlobalLocker& lock) {
    TraceRequest("Srv_PutPacket");
    if (inLength < sizeof(ZTPacketHeader) || outLength < 4)
        return ZT_STATUS_INVALID_PARAMETER;
    ZTPacketHeader header;
    memcpy(&header, buffer, sizeof header);
    uint32_t answer = 0xFFFFFFFF;
    CZtAdapter** found = m_IndexTable.Find(header.m_Adapter);
    if (header.m_Length <= ZT_MAX_FRAME && inLength >= sizeof header + header.m_Length && found &&
        (*found)->m_pBind) {
        CZtAdapter* adapter = *found;
        ++adapter->m_Outstanding;
        lock.Unlock();
        TraceRequest((header.m_Status & ZT_PKT_UP) ? "Srv_PutPacket - Indicate Receive"
                                                   : "Srv_PutPacket - Send");
        if (!adapter->m_pBind->PutPacket(*reinterpret_cast<const CZeltrane_Packet0*>(buffer)))
            DropFrame(adapter->m_pBind, eDropNoRecord);
        lock.Lock();
        --adapter->m_Outstanding;
        answer = header.m_Adapter;
    } else {
        DropFrame(found && (*found)->m_pBind ? (*found)->m_pBind : nullptr, eDropPutRefused);
    }
    Write32(buffer, answer);
    *returned = 4;
    return ZT_STATUS_SUCCESS;
}

uint32_t CZtDriver::Srv_SetEventHandle(uint8_t* buffer, uint32_t inLength, uint32_t outLength,
                                       uint32_t* returned, CZtGlobalLocker&) {
    TraceRequest("Srv_SetEventHandle");
    if (inLength < sizeof(ZTSetEventRequest) || outLength < 4)
        return ZT_STATUS_INVALID_PARAMETER;
    ZTSetEventRequest request;
    memcpy(&request, buffer, sizeof request);
    int* slot = nullptr;
    if (request.m_Kind == ZT_EVENT_ADAPTER_INFO) {
        slot = &m_GlobalEvents[0];
    } else if (request.m_Kind == ZT_EVENT_PACKET || request.m_Kind == ZT_EVENT_LINK_STATUS) {
        if (request.m_Adapter == ZT_ANY_ADAPTER) {
            slot = &m_GlobalEvents[request.m_Kind];
        } else if (CZtAdapter** found = m_IndexTable.Find(request.m_Adapter); found && (*found)->m_pBind) {
            CQelService* service = (*found)->m_pBind;
            slot = request.m_Kind == ZT_EVENT_PACKET ? &service->m_EventPacket : &service->m_EventStatus;
        }
    }
    uint32_t answer = 0;
    if (slot) {
        // The old reference is dropped after the lock, with the unused new one.
        int old = *slot;
        *slot = request.m_Handle ? std::exchange(m_PendingEventRef, old) : -1;
        if (!request.m_Handle)
            PlatformEventRelease(old);
        answer = 1;
    }
    Write32(buffer, answer);
    *returned = 4;
    return ZT_STATUS_SUCCESS;
}

uint32_t CZtDriver::Srv_TcpOptimize(uint8_t* buffer, uint32_t inLength, uint32_t outLength,
                                    uint32_t* returned, CZtGlobalLocker&) {
    TraceRequest("Srv_TcpOptimize");
    if (inLength < sizeof(ZTTcpOptRequest) || outLength < 4)
        return ZT_STATUS_INVALID_PARAMETER;
    ZTTcpOptRequest request;
    memcpy(&request, buffer, sizeof request);
    uint32_t answer;
    switch (request.m_Operation) {
    case ZT_TCPOPT_REGISTER:
        answer = m_FastPath.Register(request.m_Record);
        break;
    case ZT_TCPOPT_REMOVE:
        answer = m_FastPath.Remove(request.m_Record);
        break;
    case ZT_TCPOPT_CLEAR:
        m_FastPath.Clear();
        answer = 0;
        break;
    default:
        return ZT_STATUS_INVALID_PARAMETER;
    }
    Write32(buffer, answer);
    *returned = 4;
    return ZT_STATUS_SUCCESS;
}

uint32_t CZtDriver::Srv_LoginLogout(uint8_t* buffer, uint32_t inLength, uint32_t outLength,
                                    uint32_t* returned, CZtGlobalLocker&) {
    TraceRequest("Srv_LoginLogout");
    if (inLength < 8 || outLength < 4)
        return ZT_STATUS_INVALID_PARAMETER;
    m_FastPath.LoginLogout(Read32(buffer), Read32(buffer + 4));
    Write32(buffer, 0);
    *returned = 4;
    return ZT_STATUS_SUCCESS;
}

uint32_t CZtDriver::Srv_GetJournalRecs(uint8_t* buffer, uint32_t, uint32_t outLength, uint32_t* returned,
                                       CZtGlobalLocker&) {
    TraceRequest("Srv_GetJournalRecs");
    if (outLength < sizeof(ZTJournalReply))
        return ZT_STATUS_INVALID_PARAMETER;
    auto* reply = reinterpret_cast<ZTJournalReply*>(buffer);
    m_FastPath.DrainJournal(*reply);
    *returned = sizeof(ZTJournalReply);
    return ZT_STATUS_SUCCESS;
}

uint32_t CZtDriver::Srv_GetLog(uint8_t* buffer, uint32_t inLength, uint32_t outLength, uint32_t* returned,
                               CZtGlobalLocker&) {
    TraceRequest("Srv_GetLog");
    if (inLength < 4 || outLength < 1)
        return ZT_STATUS_INVALID_PARAMETER;
    const CZtLogRing& ring = m_LogRings[Read32(buffer) == 1 ? 0 : 1];
    uint32_t n = ring.m_Count < outLength - 1 ? ring.m_Count : outLength - 1;
    uint32_t start = ring.m_Start;
    if (&ring == &m_LogRings[1] && ring.m_Size)
        start = (ring.m_Start + ring.m_Count - n) % ring.m_Size;
    for (uint32_t i = 0; i < n; ++i)
        buffer[i] = ring.m_Buffer[(start + i) % ring.m_Size];
    buffer[n] = 0;
    *returned = n + 1;
    return ZT_STATUS_SUCCESS;
}

uint32_t CZtDriver::Srv_GetTcpOptStr(uint8_t* buffer, uint32_t inLength, uint32_t outLength,
                                     uint32_t* returned, CZtGlobalLocker&) {
    TraceRequest("Srv_GetTcpOptStr");
    if (inLength < sizeof(ZTTcpOptRecord) || outLength < sizeof(ZTTcpOptRecord))
        return ZT_STATUS_INVALID_PARAMETER;
    ZTTcpOptRecord query, found;
    memcpy(&query, buffer, sizeof query);
    if (m_FastPath.Lookup(query, found)) {
        memcpy(buffer, &found, sizeof found);
        *returned = sizeof found;
    }
    return ZT_STATUS_SUCCESS;
}

uint32_t CZtDriver::Srv_GetWanUpLinks(uint8_t* buffer, uint32_t inLength, uint32_t outLength,
                                      uint32_t* returned, CZtGlobalLocker&) {
    TraceRequest("Srv_GetWanUpLinks");
    if (inLength < 4 || outLength < sizeof(ZTWanUpLink))
        return ZT_STATUS_INVALID_PARAMETER;
    CZtAdapter** found = m_IndexTable.Find(Read32(buffer));
    if (!found)
        return ZT_STATUS_SUCCESS;
    uint32_t n = 0, room = outLength / sizeof(ZTWanUpLink);
    for (const auto& link : (*found)->m_WanLinks) {
        if (n == room)
            break;
        memcpy(buffer + n++ * sizeof link, &link, sizeof link);
    }
    *returned = n * uint32_t(sizeof(ZTWanUpLink));
    return ZT_STATUS_SUCCESS;
}
