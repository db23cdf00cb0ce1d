#include "service/engine/core/Cleaner.h"

#include <exception>
#include <memory>
#include <unordered_set>
#include <vector>

#include "foundation/core/QelNodeCache.h"
#include "foundation/core/QelWin32Locker.h"
#include "foundation/net/QelThread.h"
#include "platform/Clock.h"
#include "platform/ProcessStats.h"
#include "platform/RouteTable.h"
#include "service/engine/frame/Arp.h"
#include "service/records/conn/ConnTables.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/tcp/FastPath.h"
#include "service/engine/core/Journals.h"
#include "service/engine/frame/PacketPool.h"
#include "service/engine/driver/ZeltraneApi.h"

CMyCleaner* g_pCleaner = nullptr;

namespace {
// Records destroyed in one round from which the round empties the working set.
constexpr uint64_t kTrimAfterRecords = 256;
// Bytes of node-pool blocks given back since the last trim from which a round
// empties the working set.
constexpr uint64_t kTrimAfterPoolBytes = 1 << 20;
uint64_t g_PoolBytesAtTrim = 0;
// Rounds after such a round that empty the working set again: what the burst
// left goes back in the rounds that follow it (the threads' cached nodes at
// their next take or return, the pool blocks that this empties at the next
// trim, the buffers of filter threads that end), and malloc gives back only
// what is free when it is asked.
constexpr int32_t kTrimRoundsAfterBurst = 4;
int32_t g_TrimRoundsLeft = 0;

// The installed duties of each step, under the global lock.
std::vector<IZtCleanerDuty*> g_CleanerDuties[2];

void RunDuties(const std::vector<IZtCleanerDuty*>& duties) {
    for (IZtCleanerDuty* d : duties) {
        try {
            d->RunDuty();
        } catch (...) {
        }
    }
}
} // namespace

void ZtAddCleanerDuty(ZtCleanerStep step, IZtCleanerDuty* duty) {
    CQelWin32Locker lock(g_QelGlobalLock, "ZtAddCleanerDuty()");
    lock.Lock(-1);
    if (duty && (step == eZtCleanerAfterArp || step == eZtCleanerEndOfRound))
        g_CleanerDuties[step].push_back(duty);
    lock.UnLock();
}

void ZtRemoveCleanerDuty(IZtCleanerDuty* duty) {
    CQelWin32Locker lock(g_QelGlobalLock, "ZtRemoveCleanerDuty()");
    lock.Lock(-1);
    for (auto& list : g_CleanerDuties)
        std::erase(list, duty);
    lock.UnLock();
}

CMyCleaner::CMyCleaner(int32_t roundMs) : m_RoundMs(roundMs) {
    if (!Start())
        throw std::runtime_error("cannot start the housekeeping thread");
}

CMyCleaner::~CMyCleaner() {
    Stop(10000);
}

namespace {

void RunBody(void* self) {
    auto* t = static_cast<CMyCleaner*>(self);
    try {
        t->m_ExitCodeOfRun2 = t->Run2();
    } catch (const eExitThread&) {
        t->m_ExitCodeOfRun2 = 0;
    } catch (const std::exception& e) {
        CMyThread::ReportException("CMyCleaner_ZTSEFilter()", e.what(), t->m_Point);
        throw;
    }
}

int Filter(const PlatformFaultRecord& r, void*) {
    return CMyThread::ExceptionFilter(r, "CMyCleaner_ZTSEFilter()", nullptr);
}

} // namespace

uint32_t CMyCleaner::Run() {
    if (PlatformRunGuarded(RunBody, this, Filter, nullptr))
        return uint32_t(-1);
    return m_ExitCodeOfRun2;
}

void CMyCleaner::MoveFastPathTraffic() {
    static thread_local std::unique_ptr<ZTJournalReply> buffer(new ZTJournalReply);
    do {
        FetchJournalRecs(*buffer, g_pZeltraneApi);
        if (buffer->m_Count > ZT_JOURNAL_BATCH)
            buffer->m_Count = 0;
        CQelWin32Locker lock(g_QelGlobalLock, "CMyCleaner::Run2() - 1");
        lock.Lock(-1);
        std::unordered_set<int32_t> users;
        IZeJournals* journals = ZeJournals();
        for (uint32_t i = 0; i < buffer->m_Count && journals; ++i) {
            const ZTJournalRec& r = buffer->m_Recs[i];
            int32_t user = int32_t(r.m_UserId);
            journals->AddById(r.m_JournalId, user, r.m_Address, r.m_Counter0, r.m_Counter1, 1, "Cleaner",
                              1140);
            if (r.m_Address)
                ZeUserOfAddress(r.m_Address);
            else if (users.insert(user).second)
                journals->UserIdActivity(user);
        }
        lock.UnLock();
    } while (buffer->m_Count > ZT_JOURNAL_BATCH - 1);
}

void CMyCleaner::Round() {
    std::vector<PlatformNeighbour> neighbours;
    bool haveTable = PlatformReadNeighbours(neighbours);
    CQelWin32Locker lock(g_QelGlobalLock, "CMyCleaner::Run2()");
    lock.Lock(-1);
    uint32_t now = PlatformTickCount();
    ArpStartRound(now);
    if (haveTable) {
        try {
            ArpSyncStatic(neighbours);
        } catch (...) {
        }
    }
    ArpAgeLearnt(now);
    std::vector<IZtCleanerDuty*> afterArp = g_CleanerDuties[eZtCleanerAfterArp];
    std::vector<IZtCleanerDuty*> endOfRound = g_CleanerDuties[eZtCleanerEndOfRound];
    lock.UnLock();
    MoveFastPathTraffic();
    RunDuties(afterArp);
    CQelWin32Locker lock2(g_QelGlobalLock, "CMyCleaner::Run2() - 2");
    lock2.Lock(-1);
    CancelTimedOutReassembly(ZtThePacketPool());
    const uint64_t destroyed = AgeConnectionRecords(PlatformTickCount());
    lock2.UnLock();
    // The nodes that threads cached and the depots hold go back to the
    // foundation's pools, which then give their emptied blocks back.
    QelTrimNodeCaches();
    // After a burst of connections (a flood) the memory of their records,
    // sockets and pool blocks goes back to the system, not only to the
    // allocator.
    const uint64_t poolBytes = g_QelNodePoolBytesGivenBack.load(std::memory_order_relaxed);
    if (destroyed >= kTrimAfterRecords || poolBytes - g_PoolBytesAtTrim >= kTrimAfterPoolBytes)
        g_TrimRoundsLeft = kTrimRoundsAfterBurst + 1;
    if (g_TrimRoundsLeft > 0) {
        --g_TrimRoundsLeft;
        g_PoolBytesAtTrim = poolBytes;
        PlatformTrimWorkingSet();
    }
    RunDuties(endOfRound);
}

uint32_t CMyCleaner::Run2() {
    ZeLog(2, "CMyCleaner thread id = %x\n", ThreadId());
    PlatformSetThreadName(0, "ZtCleaner");
    while (m_StopEvent.Wait(m_RoundMs) == kPlatformWaitTimeout)
        Round();
    m_Point = 20;
    {
        CQelWin32Locker lock(g_QelGlobalLock, "CMyCleaner::Run2() - 4");
        lock.Lock(-1);
        ClearConnectionRecords();
        lock.UnLock();
    }
    ZeLog(0, "CMyCleaner::Run(): Exiting...\n");
    return 0;
}
