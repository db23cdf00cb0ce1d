#pragma once
// CMyPktThread: one of the four packet threads. Thread 0 owns the driver's
// events (adapter list, connected, frames) and the route-change
// notification, re-reads the adapters and routes when they change, and hands
// the frames event to threads 1 to 3 in turn; a woken worker drains the
// driver's queue with PassThrough. Each thread waits for its release event
// first. Also the re-read of the engine's adapter records.

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "service/engine/frame/MibII.h"
#include "service/engine/core/MyThread.h"

class CMyPktThread : public CMyThread {
public:
    explicit CMyPktThread(int32_t index);
    ~CMyPktThread() override;
    uint32_t Run() override;
    uint32_t Run2();

    int32_t m_Index;
    CPlatformEvent m_Release{true, false};
    CPlatformEvent m_Wake{true, false};
    uint32_t m_ExitCodeOfRun2 = 0;
    // Set by thread 0 when it wakes this worker, cleared by the worker once
    // the queue ran dry: while a worker drains one request at a time, thread
    // 0 wakes no other (the requests are serialised, so a second drainer
    // only contends).
    std::atomic<bool> m_Draining{false};
};

extern CMyPktThread* g_apPktThreads[4];
extern std::vector<std::unique_ptr<ZTAdapterNode>> g_AdapterList;
extern std::unordered_map<uint32_t, ZTAdapterNode*> g_hAdapters;
// The adapter-list event of the last packet thread started; setting it
// makes that thread re-read the adapters.
extern CPlatformEvent* g_hAdapterReReadEvent;

// Rebuilds the adapter records and binds them to the interfaces (global lock held).
void ZeReReadAdapters();
// Called at the end of every re-read, with the global lock held (tests, state dumps).
void ZeSetReReadHook(void (*hook)());
