#include "service/engine/frame/PktThread.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "foundation/core/QelWin32Locker.h"
#include "foundation/net/QelThread.h"
#include "foundation/net/ZTNotify.h"
#include "platform/RouteTable.h"
#include "platform/WaitObjects.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/driver/FrameBatches.h"
#include "service/engine/frame/PassThrough.h"
#include "service/engine/driver/ZeltraneApi.h"

CMyPktThread* g_apPktThreads[4] = {};
std::atomic<int32_t> g_PktLeader{0};
std::vector<std::unique_ptr<ZTAdapterNode>> g_AdapterList;
std::unordered_map<uint32_t, ZTAdapterNode*> g_hAdapters;
CPlatformEvent* g_hAdapterReReadEvent = nullptr;

namespace {

void (*g_ReReadHook)() = nullptr;

// The frame threads in a claimed drain now.
std::atomic<int32_t> g_Drainers{0};
// Frame threads may claim the drain: set by thread 0 while it runs on a
// hosted driver.
std::atomic<bool> g_DrainHereAllowed{false};

// Counts the drainer out however its drain ends.
struct CDrainerOut {
    ~CDrainerOut() { g_Drainers.fetch_sub(1); }
};

// Thread 0 lets the frame threads claim the drain while it runs. At its end
// however reached (an exception too), after the others ended: no frame
// thread claims the drain any more, and none still drains (the engine's
// objects go next).
class CFrameThreadDrains {
public:
    void Allow() {
        m_Allowed = true;
        g_DrainHereAllowed = true;
    }
    ~CFrameThreadDrains() {
        if (!m_Allowed)
            return;
        g_DrainHereAllowed = false;
        while (g_Drainers.load() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    bool m_Allowed = false;
};

// The driver's frames event, set whenever it queues frames; it outlives the
// packet threads, so that a thread never waits on an event already gone.
CPlatformEvent& FramesEvent() {
    static CPlatformEvent frames(true, false);
    return frames;
}

// The leader woken by the frames event hands its place to the next idle
// thread in turn, so that frames queued while it drains find a waiter that
// is already awake to them. With none idle it keeps the place and looks at
// the event again after its drain.
void PassLeadership(int32_t self) {
    for (int32_t k = 1; k < 4; ++k) {
        int32_t next = (self + k) % 4;
        CMyPktThread* t = g_apPktThreads[next];
        if (t && t->m_Idle.load()) {
            g_PktLeader = next;
            t->m_Wake.Set();
            return;
        }
    }
}

bool StartsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

void BindAdapter(ZTAdapterNode* node) {
    const char* name = reinterpret_cast<const char*>(node->m_Info.m_Name);
    static const uint8_t kZero[6] = {};
    if (!StartsWith(name, "WAN ") || strstr(name, "IPv6")) {
        CMibII::NicInfo* found = nullptr;
        if (memcmp(node->m_Info.m_CurrentMac, kZero, 6) != 0)
            for (const auto& nic : g_MibII.m_NicList)
                if (!nic->m_UserPtr && memcmp(nic->m_Mac, node->m_Info.m_CurrentMac, 6) == 0) {
                    found = nic.get();
                    break;
                }
        if (!found) {
            ZeLog(1, "no matched mac (%s) for adapter %s\n",
                  CQelString::Format("%:", node->m_Info.m_CurrentMac).CStr(), name);
            return;
        }
        found->m_UserPtr = node;
        node->m_pNic = found;
        ZeLog(0, "Adapter: %s, Nic: %s\n", name, found->GetName().CStr());
        return;
    }
    if (node->m_Info.m_IsWanLineUp && node->m_Info.m_UpMaxTotalSize < node->m_Info.m_MaxFrameSize)
        node->m_Info.m_MaxFrameSize = node->m_Info.m_UpMaxTotalSize;
    for (const auto& nic : g_MibII.m_NicList) {
        if ((nic->m_Type != 23 && nic->m_Type != 28) || nic->m_UserPtr)
            continue;
        nic->m_UserPtr = node;
        nic->m_IsWan = 1;
        node->m_pNic = nic.get();
        ZeLog(0, "WAN Adapter: // %s, Nic: %s\n", name, nic->GetName().CStr());
        ZeLog(0, "WAN: m_IsWanLineUp=%s, %:, %:, %:, %:", node->m_Info.m_IsWanLineUp ? "true" : "false",
              node->m_Info.m_UpLocalAddress, node->m_Info.m_UpRemoteAddress, node->m_Info.m_DownLocalAddress,
              node->m_Info.m_DownRemoteAddress);
    }
}

} // namespace

void ZeSetReReadHook(void (*hook)()) {
    g_ReReadHook = hook;
}

void ZeReReadAdapters() {
    g_AdapterList.clear();
    g_hAdapters.clear();
    GetNicAndRouteInfo(false);
    for (const auto& nic : g_MibII.m_NicList)
        nic->m_UserPtr = nullptr;
    uint32_t numbers[512];
    int32_t n = g_pZeltraneApi ? g_pZeltraneApi->GetAdapterList(numbers, 512) : 0;
    for (int32_t i = 0; i < n; ++i) {
        auto node = std::make_unique<ZTAdapterNode>();
        if (!g_pZeltraneApi->GetAdapterInfo(numbers[i], &node->m_Info)) {
            ZeLog(0, "unknown info for adapter with internal number %p\n",
                  reinterpret_cast<void*>(uintptr_t(numbers[i])));
            continue;
        }
        if (!g_hAdapters.emplace(node->m_Info.m_AdapterIndex, node.get()).second)
            continue; // reported twice: recorded once
        BindAdapter(node.get());
        g_AdapterList.push_back(std::move(node));
    }
    PrintNicList();
    PrintRouteTable();
    PostZTNotify(0x300, CQelString(""));
    if (g_ReReadHook)
        g_ReReadHook();
}

CMyPktThread::CMyPktThread(int32_t index) : m_Index(index) {
    Start();
}

CMyPktThread::~CMyPktThread() {
    Stop(10000);
}

namespace {

void RunBody(void* self) {
    auto* t = static_cast<CMyPktThread*>(self);
    try {
        t->m_ExitCodeOfRun2 = t->Run2();
    } catch (const eExitThread&) {
        t->m_ExitCodeOfRun2 = 0;
    } catch (const std::exception& e) {
        CMyThread::ReportException("CMyPktThread_ZTSEFilter()", e.what(), t->m_Point);
        throw;
    } catch (...) {
        CMyThread::ReportException("CMyPktThread_ZTSEFilter()", "unknown exception", t->m_Point);
        throw;
    }
}

int Filter(const PlatformFaultRecord& r, void*) {
    return CMyThread::ExceptionFilter(r, "CMyPktThread_ZTSEFilter()", nullptr);
}

// Filtering batches a claimed drain decides before its frame thread goes
// back to its edge: four batches cover a whole read of the wire (64 frames)
// and what came meanwhile, so that a read's frames are mostly decided where
// they were read, without waking a packet thread to take the rest and
// without the two then waiting for each other's turns in the flows they
// share. In the lab's DNS runs (100 queries in flight) that answered 7-17%
// more queries a second, at 4-14% less processor time each, than one batch.
constexpr uint32_t kClaimedDrainBatches = 4;

// A claimed drain on a frame thread, guarded as a packet thread's: a fault
// writes the same report and ends the process.
void DrainBody(void*) {
    // Set events make the other forms of PassThrough return at their first
    // look at them (a round of frames); the batch form stops after its bound.
    static CPlatformEvent bound(true, true);
    CPlatformEvent* handles[3] = {&bound, &bound, &bound};
    try {
        PassThrough(*g_pZeltraneApi, handles, kClaimedDrainBatches);
    } catch (const std::exception& e) {
        CMyThread::ReportException("CMyPktThread_ZTSEFilter()", e.what(), CMyThread::kPointUnknown);
        throw;
    }
}

} // namespace

bool ZeClaimFrameDrain() {
    if (!g_DrainHereAllowed.load())
        return false;
    // Beside the packet threads' drains too: their frames keep their flows'
    // order (CZeFlowOrder), and a frame decided where it was read waits for
    // no thread to be woken.
    g_Drainers.fetch_add(1);
    return true;
}

void ZeDrainClaimed() {
    CDrainerOut out; // the claim's count
    // Read after the claim: thread 0's end either sees the claim and waits
    // for it, or has cleared the permission before this look.
    if (g_DrainHereAllowed.load())
        PlatformRunGuarded(DrainBody, nullptr, Filter, nullptr);
}

uint32_t CMyPktThread::Run() {
    if (PlatformRunGuarded(RunBody, this, Filter, nullptr))
        return uint32_t(-1);
    return m_ExitCodeOfRun2;
}

uint32_t CMyPktThread::Run2() {
    // Before the lock: its end runs after the lock's release.
    CFrameThreadDrains drains;
    CQelWin32Locker lock(g_QelGlobalLock, "CMyPktThread::Run2()");
    ZeLog(2, "CMyPktThread thread id = %x\n", ThreadId());
    PlatformSetThreadName(0, ("ZtPkt" + std::to_string(m_Index)).c_str());
    m_Point = 2;
    CPlatformEvent* start[2] = {&m_StopEvent, &m_Release};
    if (PlatformWaitAny(start, 2, -1) != kPlatformWaitObject0 + 1)
        return 0;
    m_Point = 3;
    CPlatformEvent adapterList(true, false), connected(true, false);
    CPlatformEvent& frames = FramesEvent();
    if (!adapterList.IsValid() || !connected.IsValid() || !frames.IsValid()) {
        ZeLog(1, "CMyPktThread: Can't create event handle\n");
        return 0;
    }
    m_Point = 4;
    std::unique_ptr<CPlatformRouteWatch> routes;
    if (m_Index == 0) {
        routes = std::make_unique<CPlatformRouteWatch>();
        if (!routes->IsOk()) {
            ZeLog(1, "NotifyRouteChange() Error %d\n", -1);
            routes.reset();
        }
    }
    m_Point = 5;
    lock.Lock(-1);
    g_hAdapterReReadEvent = &adapterList;
    lock.UnLock();
    CZeltraneApi* api = g_pZeltraneApi;
    if (m_Index == 0) {
        m_Point = 6;
        api->SetEventHandle(ZT_EVENT_ADAPTER_INFO, &adapterList, ZT_ANY_ADAPTER);
        m_Point = 7;
        api->SetEventHandle(ZT_EVENT_LINK_STATUS, &connected, ZT_ANY_ADAPTER);
        m_Point = 8;
        api->SetEventHandle(ZT_EVENT_PACKET, &frames, ZT_ANY_ADAPTER);
        adapterList.Set();
        // Thread 0 leads first and drains what was queued before the start;
        // the others are released after it.
        g_PktLeader = 0;
        frames.Set();
        if (ZeFrameBatches())
            drains.Allow();
    }
    CPlatformEvent* handles[3] = {&m_StopEvent, &adapterList, &connected};
    m_Point = 9;
    for (;;) {
        m_Point = 10;
        // Only the leader waits on the frames event: a set event wakes every
        // waiter, and one is enough to start the drain.
        const bool leader = g_PktLeader.load() == m_Index;
        int fds[6] = {m_StopEvent.Fd(),           adapterList.Fd(),          connected.Fd(),
                      routes ? routes->Fd() : -1, leader ? frames.Fd() : -1, m_Wake.Fd()};
        bool ready[6] = {};
        // Every frame comes with its event, which the wait sees: a thread
        // that looked again without waiting would only spend a processor.
        m_Idle = true;
        int got = PlatformWaitReadable(fds, 6, -1, ready);
        m_Idle = false;
        if (got < 0 || ready[0])
            break;
        if (ready[5])
            m_Wake.Reset(); // made the leader: the next wait includes the frames event
        int which = ready[1] ? 1 : ready[2] ? 2 : ready[3] ? 3 : ready[4] ? 4 : -1;
        if (which < 0)
            continue;
        if (which == 3) {
            m_Point = 11;
            routes->Drain();
            ZeLog(0, "hRouteChange\n");
            lock.Lock(-1);
            ZeReReadAdapters();
            lock.UnLock();
            continue;
        }
        m_Point = 12;
        (which == 1 ? adapterList : which == 2 ? connected : frames).Reset();
        if (which == 1 || which == 2) {
            ZeLog(0, "%s", which == 1 ? "hAdapterList\n" : "hConnected\n");
            lock.Lock(-1);
            ZeReReadAdapters();
            lock.UnLock();
            continue;
        }
        m_Point = 21;
        // With the batch form several threads drain at once, each taking its
        // own frames; the single requests are serialised in the driver, so
        // there a second drainer would only contend and the leader keeps its
        // place.
        if (ZeFrameBatches())
            PassLeadership(m_Index);
        PassThrough(*api, handles);
    }
    if (g_PktLeader.load() == m_Index)
        PassLeadership(m_Index);
    m_Point = 22;
    if (m_Index == 0) {
        m_Point = 23;
        api->SetEventHandle(ZT_EVENT_ADAPTER_INFO, nullptr, ZT_ANY_ADAPTER);
        m_Point = 24;
        api->SetEventHandle(ZT_EVENT_LINK_STATUS, nullptr, ZT_ANY_ADAPTER);
        m_Point = 25;
        api->SetEventHandle(ZT_EVENT_PACKET, nullptr, ZT_ANY_ADAPTER);
    }
    m_Point = 26;
    lock.Lock(-1);
    if (g_hAdapterReReadEvent == &adapterList)
        g_hAdapterReReadEvent = nullptr;
    lock.UnLock();
    m_Point = 27;
    return 0;
}
