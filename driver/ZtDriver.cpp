#include "driver/ZtDriver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "driver/ZtAdapterEdge.h"
#include "platform/Event.h"

CZtDriver::CZtDriver() {
    m_LogRings[0].m_Mode = 1;
    static const struct {
        uint32_t code;
        ZtRequestHandler handler;
    } codes[] = {
        {ZT_IOCTL_GET_VERSION, &CZtDriver::Srv_GetVersion},
        {ZT_IOCTL_GET_ADAPTER_LIST, &CZtDriver::Srv_GetAdapterList},
        {ZT_IOCTL_GET_ADAPTER_INFO, &CZtDriver::Srv_GetAdapterInfo},
        {ZT_IOCTL_GET_PACKET, &CZtDriver::Srv_GetPacket},
        {ZT_IOCTL_PUT_PACKET, &CZtDriver::Srv_PutPacket},
        {ZT_IOCTL_SET_EVENT_HANDLE, &CZtDriver::Srv_SetEventHandle},
        {ZT_IOCTL_TCP_OPTIMIZE, &CZtDriver::Srv_TcpOptimize},
        {ZT_IOCTL_LOGIN_LOGOUT, &CZtDriver::Srv_LoginLogout},
        {ZT_IOCTL_GET_JOURNAL_RECS, &CZtDriver::Srv_GetJournalRecs},
        {ZT_IOCTL_GET_LOG, &CZtDriver::Srv_GetLog},
        {ZT_IOCTL_GET_TCP_OPT_STR, &CZtDriver::Srv_GetTcpOptStr},
        {ZT_IOCTL_GET_WAN_UP_LINKS, &CZtDriver::Srv_GetWanUpLinks},
    };
    bool ok = m_Codes.IsOk() && m_IndexTable.IsOk() && m_NameTable.IsOk();
    for (const auto& c : codes)
        ok = ok && m_Codes.Insert(c.code, c.handler, false) == eHashStored;
    m_Complete = ok;
}

CZtDriver::~CZtDriver() {
    while (!m_Adapters.empty())
        UnbindAdapter(m_Adapters.back().get());
    for (int& ev : m_GlobalEvents)
        PlatformEventRelease(std::exchange(ev, -1));
}

void CZtDriver::DebugOutput(const char* text) {
    fputs(text, stderr);
}

uint32_t CZtDriver::Dispatch(uint32_t code, uint8_t* buffer, uint32_t inLength, uint32_t outLength,
                             uint32_t* returned, int eventFd) {
    *returned = 0;
    // An event handle is resolved before the lock is taken.
    int ref = code == ZT_IOCTL_SET_EVENT_HANDLE ? PlatformEventReference(eventFd) : -1;
    CZtGlobalLocker lock(m_GlobalLock, "Dispatch()");
    ZtRequestHandler* handler = m_Codes.Find(code);
    if (!handler) {
        lock.Unlock();
        PlatformEventRelease(ref);
        return ZT_STATUS_NOT_SUPPORTED;
    }
    m_PendingEventRef = ref;
    uint32_t status = (this->**handler)(buffer, inLength, outLength, returned, lock);
    ref = std::exchange(m_PendingEventRef, -1);
    m_PreviousRequest.store(m_CurrentRequest.load(std::memory_order_relaxed), std::memory_order_relaxed);
    TraceRequest("Ret");
    lock.Unlock();
    PlatformEventRelease(ref);
    if (status != ZT_STATUS_SUCCESS)
        *returned = 0;
    return status;
}

bool CZtDriver::RegisterIndex(CZtAdapter* adapter) {
    uint32_t index;
    if (uint32_t* known = m_NameTable.Find(adapter->m_DeviceName)) {
        index = *known;
    } else {
        index = m_LastIndex;
        for (uint32_t tries = 0;; ++tries) {
            if (tries >= 4095)
                return false;
            index = index >= 4095 ? 1 : index + 1;
            if (!m_IndexTable.Find(index))
                break;
        }
        m_LastIndex = index;
        if (m_NameTable.Insert(adapter->m_DeviceName, index, false) == eHashFull)
            return false;
    }
    if (m_IndexTable.Find(index))
        return false; // the same name is bound twice
    auto service = std::make_unique<CQelService>(*this, *adapter);
    if (!service->IsOk() || m_IndexTable.Insert(index, adapter, false) != eHashStored)
        return false;
    adapter->m_Index = index;
    adapter->m_pBind = service.release();
    adapter->m_State = eStateRegistered;
    return true;
}

CZtAdapter* CZtDriver::BindAdapter(const std::u16string& deviceName, const std::u16string& shownName,
                                   uint32_t medium, IZtAdapterEdge* edge) {
    if (medium != ZT_MEDIUM_802_3 && medium != ZT_MEDIUM_WAN)
        return nullptr; // only media with Ethernet framing carry frames here
    auto adapter = std::make_unique<CZtAdapter>(deviceName, shownName, medium, edge);
    CZtGlobalLocker lock(m_GlobalLock, "BindAdapter()");
    if (!RegisterIndex(adapter.get()))
        return nullptr;
    m_Adapters.push_back(std::move(adapter));
    return m_Adapters.back().get();
}

void CZtDriver::UnbindAdapter(CZtAdapter* adapter) {
    {
        std::lock_guard<std::mutex> adapterLock(adapter->m_Lock);
        adapter->m_Unbinding = true;
    }
    CQelService* service;
    {
        CZtGlobalLocker lock(m_GlobalLock, "UnbindAdapter()");
        service = adapter->m_pBind;
        m_IndexTable.Remove(adapter->m_Index);
        adapter->m_Stop = true;
    }
    if (service)
        service->StopTraffic();
    CZtGlobalLocker lock(m_GlobalLock, "UnbindAdapter()");
    adapter->m_pBind = nullptr;
    adapter->m_State = eStateUnregistered;
    delete service;
    auto it = std::find_if(m_Adapters.begin(), m_Adapters.end(), [&](auto& a) { return a.get() == adapter; });
    if (it != m_Adapters.end())
        m_Adapters.erase(it);
}

void CZtDriver::ReceiveFrame(CZtAdapter* adapter, const uint8_t* frame, uint32_t length, uint32_t ndisFlags) {
    CQelService* service = adapter->m_pBind;
    if (!service)
        return DropFrame(nullptr, eDropUnbound);
    if (length > ZT_MAX_FRAME)
        return DropFrame(service, eDropOversize);
    MyPacket* packet = service->DublicatePacket(frame, length, ndisFlags, 2);
    if (!packet)
        return DropFrame(service, eDropNoRecord);
    service->OnRecvPacket(packet);
    service->OnRecvComplete();
}

bool CZtDriver::SendFrame(CZtAdapter* adapter, const uint8_t* frame, uint32_t length, uint32_t ndisFlags) {
    CQelService* service = adapter->m_pBind;
    if (!service) {
        DropFrame(nullptr, eDropUnbound);
        return false;
    }
    if (length > ZT_MAX_FRAME) {
        DropFrame(service, eDropOversize);
        return false;
    }
    return service->OnSendPacket(frame, length, ndisFlags);
}

uint64_t CZtDriver::OversizeDropped(CZtAdapter* adapter) const {
    return adapter->m_pBind ? adapter->m_pBind->m_Drops.Get(eDropOversize) : 0;
}

void CZtDriver::DropFrame(CQelService* service, EZtDropReason reason, uint64_t frames) {
    if (service)
        service->m_Drops.Count(reason, frames);
    m_Drops.Count(reason, frames);
}

void CZtDriver::SignalInfoChanged(CQelService& service, uint32_t oldFlags, bool valueChanged) {
    uint32_t complete = ZT_SVC_CURRENT_MAC | ZT_SVC_FRAME_SIZE;
    if ((service.m_Flags & complete) == complete && (service.m_Flags != oldFlags || valueChanged))
        PlatformEventSignal(m_GlobalEvents[ZT_EVENT_ADAPTER_INFO]);
}

void CZtDriver::SetCurrentMac(CZtAdapter* adapter, const uint8_t mac[6]) {
    CZtGlobalLocker lock(m_GlobalLock, "SetCurrentMac()");
    if (!adapter->m_pBind)
        return;
    bool changed = memcmp(adapter->m_CurrentMac, mac, 6) != 0;
    memcpy(adapter->m_CurrentMac, mac, 6);
    uint32_t old = adapter->m_pBind->m_Flags;
    adapter->m_pBind->m_Flags |= ZT_SVC_CURRENT_MAC;
    SignalInfoChanged(*adapter->m_pBind, old, changed);
}

void CZtDriver::SetPermanentMac(CZtAdapter* adapter, const uint8_t mac[6]) {
    CZtGlobalLocker lock(m_GlobalLock, "SetPermanentMac()");
    if (!adapter->m_pBind)
        return;
    bool changed = memcmp(adapter->m_PermanentMac, mac, 6) != 0;
    memcpy(adapter->m_PermanentMac, mac, 6);
    uint32_t old = adapter->m_pBind->m_Flags;
    adapter->m_pBind->m_Flags |= ZT_SVC_PERMANENT_MAC;
    SignalInfoChanged(*adapter->m_pBind, old, changed);
}

uint32_t CZtDriver::SetMaxFrameSize(CZtAdapter* adapter, uint32_t size) {
    // A frame record holds 1514 bytes: the upper side is never told more than
    // 1500, so its own frames always fit.
    uint32_t shown = std::min<uint32_t>(size, ZT_MAX_FRAME - ZT_ETHER_HEADER);
    CZtGlobalLocker lock(m_GlobalLock, "SetMaxFrameSize()");
    if (!adapter->m_pBind)
        return shown;
    bool changed = adapter->m_FrameSize != shown;
    adapter->m_FrameSize = shown;
    adapter->m_pBind->m_LargestFrame.store(shown + ZT_ETHER_HEADER, std::memory_order_relaxed);
    uint32_t old = adapter->m_pBind->m_Flags;
    adapter->m_pBind->m_Flags |= ZT_SVC_FRAME_SIZE;
    SignalInfoChanged(*adapter->m_pBind, old, changed);
    return shown;
}

void CZtDriver::SetLinkSpeed(CZtAdapter* adapter, uint32_t speed100bps) {
    CZtGlobalLocker lock(m_GlobalLock, "SetLinkSpeed()");
    adapter->m_LinkSpeed = speed100bps;
}

void CZtDriver::IndicateStatus(CZtAdapter* adapter, uint32_t status, const void* data, uint32_t length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    bool known = true;
    {
        CZtGlobalLocker lock(m_GlobalLock, "IndicateStatus()");
        switch (status) {
        case ZT_STATUS_WAN_LINE_UP:
            known = adapter->OnWanLineUp(bytes, length);
            break;
        case ZT_STATUS_WAN_LINE_DOWN:
            known = adapter->OnWanLineDown(bytes, length);
            break;
        case ZT_STATUS_MEDIA_CONNECT:
        case ZT_STATUS_MEDIA_DISCONNECT:
            adapter->m_MediaConnected = status == ZT_STATUS_MEDIA_CONNECT ? 1 : 0;
            break;
        default:
            known = false;
        }
        if (known) {
            adapter->m_LastStatus = status;
            if (adapter->m_pBind)
                PlatformEventSignal(adapter->m_pBind->m_EventStatus);
            PlatformEventSignal(m_GlobalEvents[ZT_EVENT_LINK_STATUS]);
        }
    }
    if (status == ZT_STATUS_MEDIA_CONNECT || status == ZT_STATUS_MEDIA_DISCONNECT)
        adapter->m_pEdge->IndicateMedia(status == ZT_STATUS_MEDIA_CONNECT);
}

CQelService* CZtDriver::ReferenceAdapter(uint32_t index) {
    CZtGlobalLocker lock(m_GlobalLock, "ReferenceAdapter()");
    CZtAdapter** found = m_IndexTable.Find(index);
    if (!found || !(*found)->m_pBind)
        return nullptr;
    ++(*found)->m_Outstanding;
    return (*found)->m_pBind;
}

void CZtDriver::DereferenceAdapter(CQelService& service) {
    CZtGlobalLocker lock(m_GlobalLock, "DereferenceAdapter()");
    --service.m_Info.m_Outstanding;
}

namespace {
// Set while a frame thread hands a read to the driver (ReceiveFrames): only
// such a thread may drain the queue itself.
thread_local bool t_InRead = false;
// The consumer that thread claimed the drain from during that read.
thread_local IZtFrameConsumer* t_Claimed = nullptr;
} // namespace

void CZtDriver::SignalFramesQueued(CQelService& service) {
    PlatformEventSignal(service.m_EventPacket);
    IZtFrameConsumer* consumer = t_InRead && !t_Claimed ? m_pConsumer.load() : nullptr;
    if (consumer && consumer->ClaimDrain())
        t_Claimed = consumer;
    else if (!t_Claimed)
        PlatformEventSignal(m_GlobalEvents[ZT_EVENT_PACKET]);
    if (m_ConsumerSleeping) {
        m_ConsumerSleeping = false;
        m_WakeEvent.Set();
    }
}

void CZtDriver::ReceiveFrames(CZtAdapter* adapter, const uint8_t* const* frames, const uint32_t* lengths,
                              uint32_t count, bool fromWire) {
    CQelService* service = adapter->m_pBind;
    if (!service)
        return DropFrame(nullptr, eDropUnbound, count);
    const uint8_t* fit[CQelService::kMaxBatch];
    uint32_t fitLengths[CQelService::kMaxBatch];
    uint32_t n = 0;
    for (uint32_t i = 0; i < count && n < CQelService::kMaxBatch; ++i) {
        if (lengths[i] > ZT_MAX_FRAME) {
            DropFrame(service, eDropOversize);
            continue;
        }
        fit[n] = frames[i];
        fitLengths[n++] = lengths[i];
    }
    if (!n)
        return;
    t_InRead = true;
    service->ReceiveBatch(fit, fitLengths, n, fromWire);
    t_InRead = false;
    if (IZtFrameConsumer* consumer = std::exchange(t_Claimed, nullptr)) {
        consumer->DrainClaimed();
        // What the bounded drain left, or what came meanwhile without its
        // signal, goes to the consumer's own threads.
        CZtGlobalLocker lock(m_GlobalLock, "CZtDriver::ReceiveFrames()");
        if (!m_GlobalQueue.Empty())
            PlatformEventSignal(m_GlobalEvents[ZT_EVENT_PACKET]);
    }
}

void CZtDriver::ReceiveOffloaded(CZtAdapter* adapter, uint8_t* const* frames, const uint32_t* lengths,
                                 const CZtOffload* offloads, uint32_t count, bool fromWire) {
    CQelService* service = adapter->m_pBind;
    if (!service)
        return DropFrame(nullptr, eDropUnbound, count);
    // The read's plain frames and the cut ones, in the order they came; the
    // cut ones in a buffer of this thread's, handed on whenever it fills.
    // Made at the thread's first read: a thread_local array would sit in
    // every thread's static TLS (in its stack), also in the filter threads.
    static thread_local std::unique_ptr<uint8_t[][ZT_MAX_FRAME + 4]> t_Cut;
    if (!t_Cut)
        t_Cut.reset(new (std::nothrow) uint8_t[CQelService::kMaxBatch][ZT_MAX_FRAME + 4]);
    if (!t_Cut)
        return DropFrame(service, eDropNoRecord, count);
    auto& cut = t_Cut;
    const uint8_t* batch[CQelService::kMaxBatch];
    uint32_t batchLengths[CQelService::kMaxBatch];
    uint32_t n = 0, nCut = 0;
    auto flush = [&] {
        if (n)
            ReceiveFrames(adapter, batch, batchLengths, n, fromWire);
        n = nCut = 0;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const CZtOffload& offload = offloads[i];
        if (offload.IsPlain() || lengths[i] > ZT_MAX_SEGMENT) {
            if (n == CQelService::kMaxBatch)
                flush();
            batch[n] = frames[i];
            batchLengths[n++] = lengths[i];
            continue;
        }
        // Taken whole by the fast path; the frames before it go first.
        if (m_FastPath.RecordCount()) {
            flush();
            if (m_FastPath.FastPathSegment(*service, frames[i], lengths[i], offload, fromWire))
                continue;
        }
        if (!offload.IsSegment() && lengths[i] <= ZT_MAX_FRAME + 4) {
            // A packet with a partial checksum: completed where it lies.
            if (!ZtCompleteChecksum(frames[i], lengths[i], offload)) {
                DropFrame(service, eDropOversize);
                continue;
            }
            if (n == CQelService::kMaxBatch)
                flush();
            batch[n] = frames[i];
            batchLengths[n++] = lengths[i];
            continue;
        }
        Segment(*service, frames[i], lengths[i], offload, [&](const uint8_t* f, uint32_t length) {
            if (n == CQelService::kMaxBatch || nCut == CQelService::kMaxBatch)
                flush();
            memcpy(cut[nCut], f, length);
            batch[n] = cut[nCut++];
            batchLengths[n++] = length;
        });
    }
    flush();
}

void CZtDriver::PassOffloaded(CQelService& target, bool up, const uint8_t* frame, uint32_t length,
                              const CZtOffload& offload) {
    IZtAdapterEdge* edge = target.m_Info.m_pEdge;
    if (edge->TakesOffloads(up, offload)) {
        if (!edge->PassSegment(up, frame, length, offload))
            DropFrame(&target, up ? eDropIndicateRefused : eDropSendRefused);
        return;
    }
    Segment(target, frame, length, offload, [&](const uint8_t* f, uint32_t n) {
        bool sent = up ? edge->IndicateUp(f, n, 0) : edge->SendDown(f, n, 0);
        if (!sent)
            DropFrame(&target, up ? eDropIndicateRefused : eDropSendRefused);
    });
}

uint64_t CZtDriver::SegmentedFrames(CZtAdapter* adapter) const {
    if (!adapter)
        return m_Segmented.load(std::memory_order_relaxed);
    return adapter->m_pBind ? adapter->m_pBind->m_Segmented.load(std::memory_order_relaxed) : 0;
}

uint32_t CZtDriver::TakeFrames(CZtBatchFrame* out, uint32_t max) {
    CZtGlobalLocker lock(m_GlobalLock, "CZtDriver::TakeFrames()");
    uint32_t n = 0;
    while (n < max) {
        MyPacket* packet = m_GlobalQueue.PopFront();
        if (!packet)
            break;
        packet->m_Owner->m_ServiceQueue.Unlink(packet->m_Link);
        out[n++] = {packet, packet->m_Owner->m_Info.m_Index, true};
    }
    return n;
}

bool CZtDriver::WaitForFrames(int32_t timeoutMs) {
    {
        CZtGlobalLocker lock(m_GlobalLock, "CZtDriver::WaitForFrames()");
        if (!m_GlobalQueue.Empty())
            return true;
        m_ConsumerSleeping = true;
    }
    m_WakeEvent.Wait(timeoutMs);
    CZtGlobalLocker lock(m_GlobalLock, "CZtDriver::WaitForFrames()");
    m_ConsumerSleeping = false;
    return !m_GlobalQueue.Empty();
}

uint32_t CZtDriver::GiveFrames(CZtBatchFrame* frames, uint32_t count) {
    struct CSend {
        MyPacket* m_Packet;
        CQelService* m_Target;
        bool m_Up;
        bool m_Done;
    };
    thread_local std::vector<CSend> sends; // kept, so a batch allocates nothing
    sends.clear();
    uint64_t refused = 0, lacking = 0;
    CZtGlobalLocker lock(m_GlobalLock, "CZtDriver::GiveFrames()");
    auto giveBack = [](MyPacket* packet) {
        packet->m_Owner->m_FreeList.PushFront(packet->m_Link);
        --packet->m_Owner->m_Info.m_Outstanding;
    };
    for (uint32_t i = 0; i < count; ++i) {
        MyPacket* packet = frames[i].m_Packet;
        CQelService* owner = packet->m_Owner;
        if (!frames[i].m_Pass) {
            giveBack(packet);
            continue;
        }
        CQelService* target = owner;
        if (frames[i].m_Adapter != owner->m_Info.m_Index) {
            CZtAdapter** found = m_IndexTable.Find(frames[i].m_Adapter);
            target = found ? (*found)->m_pBind : nullptr;
        }
        if (!target || target->m_Info.m_Stop || packet->m_Length > ZT_MAX_FRAME) {
            giveBack(packet);
            ++refused;
            continue;
        }
        if (target != owner) {
            // Another adapter's frame goes in a record of that adapter.
            MyPacket* copy = target->m_FreeList.PopFront();
            if (!copy) {
                giveBack(packet);
                ++lacking;
                continue;
            }
            ++target->m_Info.m_Outstanding;
            memcpy(copy->m_Data, packet->m_Data, packet->m_Length);
            copy->m_Length = packet->m_Length;
            copy->m_Flags = packet->m_Flags;
            giveBack(packet);
            packet = copy;
        }
        packet->m_NdisFlags = 0;
        sends.push_back({packet, target, (packet->m_Flags & ZT_PKT_UP) != 0, false});
    }
    lock.Unlock();
    if (refused)
        DropFrame(nullptr, eDropPutRefused, refused);
    if (lacking)
        DropFrame(nullptr, eDropNoRecord, lacking);
    for (CSend& send : sends) {
        CZtAdapter& info = send.m_Target->m_Info;
        bool ready;
        {
            std::lock_guard<std::mutex> adapterLock(info.m_Lock);
            ready = !info.m_Unbinding && info.m_LowerPower == 1 && (!send.m_Up || info.m_VirtualPower == 1);
        }
        MyPacket* p = send.m_Packet;
        if (!ready)
            DropFrame(send.m_Target, eDropAdapterNotReady);
        else if (send.m_Up ? info.m_pEdge->IndicateUp(p->m_Data, p->m_Length, 0)
                           : info.m_pEdge->SendDown(p->m_Data, p->m_Length, 0))
            send.m_Done = true;
        else
            DropFrame(send.m_Target, send.m_Up ? eDropIndicateRefused : eDropSendRefused);
    }
    lock.Lock();
    for (CSend& send : sends) {
        if (send.m_Done)
            send.m_Target->m_Info.AddTraffic(send.m_Up ? eRingIndicatedUp : eRingSentDown,
                                             send.m_Packet->m_Length);
        giveBack(send.m_Packet);
    }
    return uint32_t(refused);
}
