#pragma once
// CMyCleaner: the housekeeping thread. Every round (4000 ms) it ages the
// engine's ARP tables and keeps the static ARP records in step with the
// system's neighbour table, moves the traffic that the driver's fast path
// counted into the journals, cancels the reassemblies that timed out and
// ages the connection records. The duties of later subsystems (idle logout)
// join its round as they are built.

#include "service/engine/MyThread.h"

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
