#pragma once
// CMyCleaner: the housekeeping thread. Every round (4000 ms) it ages the
// engine's ARP tables and keeps the static ARP records in step with the
// system's neighbour table, moves the traffic that the driver's fast path
// counted into the journals, cancels the reassemblies that timed out and
// ages the connection records; a round that destroyed many of them (after a
// flood) gives the free memory back to the system. The duties of later subsystems (idle logout)
// join its round as they are built; those of subsystems above the engine
// are installed as IZtCleanerDuty objects.

#include "service/engine/core/MyThread.h"

// A duty another subsystem adds to every round. It runs outside the global
// lock and takes the locks it needs; an exception it throws is dropped and
// the round goes on.
class IZtCleanerDuty {
public:
    virtual ~IZtCleanerDuty() = default;
    virtual void RunDuty() = 0;
};

// Where in the round a duty runs: after the ARP duties (the system DNS
// servers, the HTTP log list), or at the end (journal flush, idle logout).
enum ZtCleanerStep : int32_t { eZtCleanerAfterArp = 0, eZtCleanerEndOfRound = 1 };

// Adds or removes a duty (under the global lock). A round that has begun
// runs the duties it found at its start, so the installer frees a duty only
// after removing it with the cleaner stopped (after MainCleanup).
void ZtAddCleanerDuty(ZtCleanerStep step, IZtCleanerDuty* duty);
void ZtRemoveCleanerDuty(IZtCleanerDuty* duty);

class CMyCleaner : public CMyThread {
public:
    explicit CMyCleaner(int32_t roundMs = 4000);
    ~CMyCleaner() override;
    uint32_t Run() override;
    uint32_t Run2();
    // One round's duties (also for tests).
    static void Round();
    // The traffic the driver's fast path counted, into the journals, in
    // batches of at most 1010 records.
    static void MoveFastPathTraffic();

    int32_t m_RoundMs;
    uint32_t m_ExitCodeOfRun2 = 0;
};

extern CMyCleaner* g_pCleaner;
