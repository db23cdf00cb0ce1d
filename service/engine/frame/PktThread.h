#pragma once
// CMyPktThread: one of the four packet threads. Thread 0 owns the driver's
// events (adapter list, connected) and the route-change notification, and
// re-reads the adapters and routes when they change. The driver's frames
// event is waited on by one thread at a time, the leader: woken by it, the
// leader makes an idle thread the next leader and drains the driver's queue
// with PassThrough itself, so that a frame costs one wake-up, the driver's,
// before its processing starts. A frame thread of the hosted driver that
// just queued frames drains them itself (ZeClaimFrameDrain), which costs
// none, while the packet threads drain too. Each thread waits for its release
// event first. Also the re-read of the engine's adapter records.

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
    // Set when this thread was made the leader (or asked to look again).
    CPlatformEvent m_Wake{true, false};
    uint32_t m_ExitCodeOfRun2 = 0;
    // In the frame loop and not draining: a leader may pass the frames
    // event on to this thread.
    std::atomic<bool> m_Idle{false};
};

extern CMyPktThread* g_apPktThreads[4];
// The packet thread that waits on the driver's frames event; only the
// leader changes it (or the start of thread 0).
extern std::atomic<int32_t> g_PktLeader;
extern std::vector<std::unique_ptr<ZTAdapterNode>> g_AdapterList;
extern std::unordered_map<uint32_t, ZTAdapterNode*> g_hAdapters;
// The adapter-list event of the last packet thread started; setting it
// makes that thread re-read the adapters.
extern CPlatformEvent* g_hAdapterReReadEvent;

// The drain on a frame thread of the hosted driver, right after it queued
// frames (called by the driver with its lock held: atomic steps only): true
// while the packet threads run, and the caller is then to call
// ZeDrainClaimed without the driver's lock. That drain takes at most four
// filtering batches (128 frames: a whole read of the wire and what came
// meanwhile), leaving the rest to the packet threads.
bool ZeClaimFrameDrain();
void ZeDrainClaimed();

// Rebuilds the adapter records and binds them to the interfaces (global lock held).
void ZeReReadAdapters();
// Called at the end of every re-read, with the global lock held (tests, state dumps).
void ZeSetReReadHook(void (*hook)());
