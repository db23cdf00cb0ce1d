#pragma once
// One bound adapter of the daemon with its two edges: the lower edge, an
// AF_PACKET socket on the real interface (kept in the daemon's own network
// namespace), or a virtual one without a wire; and the upper edge, a TAP
// device with the same MAC address in the host's namespace, which carries
// the host's IP configuration. Frames that a thread which defers its
// transmits (a frame thread, the hosted driver's consumer) sends down or up
// go through the binding's transmit ring for that direction to the
// binding's transmit thread, which batches them per round; from other
// threads they go at once, unless frames handed over before them are still
// in the ring (they then follow those).

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/ZtAdapterEdge.h"
#include "driver/BindingList.h"
#include "driver/ZtSegmentPool.h"
#include "driver/ZtTransmitRing.h"
#include "platform/BatchedIo.h"
#include "platform/LinkControl.h"
#include "platform/PacketSocket.h"
#include "platform/TapDevice.h"

class CZtDriver;
class CZtAdapter;
class CZtBinding;

// The frames one frame thread sends during a round: down, one sendmmsg
// batch per binding; up, the TAP writes of every binding in one submission;
// all handed over together at the end of the round. The thread's TAP reads
// go through the same submission ring.
class CZtSendRound {
public:
    // head: the frame's virtio-net header on an edge with offloads (null:
    // plain); a segment too long for a batch goes out at once, after the
    // round's frames so far.
    void Queue(CZtBinding& binding, const uint8_t* frame, uint32_t length, const uint8_t* head = nullptr);
    void QueueUp(CZtBinding& binding, const uint8_t* frame, uint32_t length, const uint8_t* head = nullptr);
    void Flush();
    CPlatformBatchedIo& Io() { return m_Io; }
    // Makes the calling thread one that batches into this round, for the
    // round's life; a thread keeps one round from its start to its end.
    void Attach();

private:
    struct CEntry {
        CZtBinding* m_Binding;
        CPlatformPacketBatch m_Down;
        uint64_t m_UpRefused = 0; // TAP writes that failed, counted at Flush
    };
    CEntry& EntryFor(CZtBinding& binding);

    std::vector<std::unique_ptr<CEntry>> m_Entries;
    CPlatformBatchedIo m_Io;
};

class CZtBinding : public IZtAdapterEdge {
public:
    CZtBinding(CZtDriver& driver, const CZtBindingEntry& entry);
    ~CZtBinding() override;

    // Moves the lower interface into lowerNs, opens both edges and binds
    // the adapter in the driver. hostNs is where the TAP lives. persist: the
    // TAP outlives the process, and a lower interface already in lowerNs (a
    // binding of an earlier run) and a TAP of that name are taken over.
    bool Open(int hostNs, int lowerNs, bool persist, std::string* error);
    // Unbinds and closes both edges. giveBack: removes the TAP and gives the
    // lower interface back to hostNs; otherwise a persistent TAP stays (it
    // passes nothing) and the lower interface stays in lowerNs.
    void Close(bool giveBack = true);
    bool WasAdopted() const { return m_Adopted; }

    bool SendDown(const uint8_t* frame, uint32_t length, uint32_t ndisFlags) override;
    bool IndicateUp(const uint8_t* frame, uint32_t length, uint32_t ndisFlags) override;
    bool TakesOffloads(bool up, const CZtOffload& offload) const override;
    bool PassSegment(bool up, const uint8_t* frame, uint32_t length, const CZtOffload& offload) override;
    void IndicateMedia(bool connected) override;
    // Whether new bindings open their edges with offloads: on unless the
    // environment's ZELTRANE_OFFLOADS is "0".
    static bool OffloadsWanted();

    // Queues: where the machine has the processors, each edge has several,
    // each with its own frame thread and transmit ring per direction: the
    // wire's packet sockets in one fan-out group by flow hash, the TAP's
    // queues of a multi-queue device; so each flow keeps its order on one
    // queue, and flows spread over the processors. A thread works on the
    // queue it was given (SetThreadQueue, 0 unless given) on every binding:
    // its sends go to that queue's ring and descriptors.
    int LowerQueues() const { return int(m_Lowers.size()); }
    int UpperQueues() const { return std::max(m_Tap.Queues(), 1); }
    static void SetThreadQueue(int queue);
    // How many queues a binding asks for: ZELTRANE_QUEUES, else a quarter
    // of the processors, 1 to 4.
    static int QueuesWanted();

    // Frame-thread work: everything waiting on the wire, on the TAP, in the
    // transmit ring of one direction (up: to the TAP); the first two answer
    // how many frames they took. The TAP is read through the calling frame
    // thread's round; the threads that read one TAP queue take turns, a
    // read and its hand-over at a time. queue: the edge's queue (or ring)
    // to work on.
    int PumpLower(int queue = 0);
    int PumpUpper(CZtSendRound& round, int queue = 0);
    void PumpTransmit(bool up, int queue = 0);
    // Looks that make no system call: a frame may wait on the wire; frames
    // wait in a transmit ring (its drainer's look).
    bool LowerMayHaveFrames(int queue = 0) const {
        return queue < LowerQueues() && m_Lowers[size_t(queue)]->MayHaveFrames();
    }
    bool TransmitWaiting(bool up, int queue = 0) const { return Ring(up, queue).HasWaiting(); }
    // The calling thread's frames for every binding go through the bindings'
    // transmit rings (on) or out at once (off). Answers the setting it
    // replaces, for a caller that puts it back.
    static bool DeferTransmits(bool on);
    // A frame thread's read of at most this many frames is a trickle: what
    // it sends goes out at once when the transmit ring has nothing on its
    // way, without waking the transmit thread. Bulk reads keep the hand-over,
    // so that the reader never waits for the receiving side's work.
    static constexpr int kTrickleFrames = 2;
    // How long the calling thread's loop keeps looking for more work after
    // what its pumps carried since the last call (and starts the count
    // again): the time between a flow's frames grows with their size, so
    // the look lasts kBusyNanosecondsPerByte for each byte carried, within
    // kBusyMin.. kBusyMaxMicroseconds. A 64 KB segment keeps the loop awake
    // through the gap to the next one, where a fixed short look put it to
    // sleep after each and every segment then waited for a wake-up; the
    // looking costs a loop at most that much per byte it carries, whatever
    // the rate.
    static constexpr int64_t kBusyMinMicroseconds = 20;
    static constexpr int64_t kBusyMaxMicroseconds = 250;
    static constexpr int64_t kBusyNanosecondsPerByte = 3;
    static int64_t TakeBusyMicroseconds();
    // Whether the calling thread wrote a frame to a TAP at once since it
    // last asked (and starts again): the host's answer to it, if any, is
    // queued on the TAP already.
    static bool TakeWroteUp();
    // Frames of a batch that the lower edge refused, and TAP writes that failed.
    void CountRefused(uint64_t frames);
    void CountUpRefused(uint64_t frames);
    // A link message of the daemon's namespace.
    void OnLinkChange(const PlatformLinkState& state);

    // The descriptors of a queue (without one: the calling thread's).
    int LowerFd(int queue = -1) const;
    bool LowerOffloads() const { return !m_Lowers.empty() && m_Lowers[0]->HasOffloads(); }
    bool UpperOffloads() const { return m_Tap.HasOffloads(); }
    int UpperFd(int queue = -1) const;
    // A transmit thread's sleep (CZtTransmitRing::PrepareSleep, Awake).
    int TransmitFd(bool up, int queue = 0) const { return Ring(up, queue).WakeFd(); }
    bool PrepareTransmitSleep(bool up, int queue = 0) { return Ring(up, queue).PrepareSleep(); }
    void TransmitAwake(bool up, int queue = 0) { Ring(up, queue).Awake(); }
    void TransmitSent(bool up, int queue = 0) { Ring(up, queue).MarkSent(); }
    const CZtBindingEntry& Entry() const { return m_Entry; }
    CZtAdapter* Adapter() const { return m_Adapter; }

private:
    // Whether the calling thread's frame goes through the ring (else at once).
    static bool ThroughRing(const CZtTransmitRing& ring);
    // The ring of one direction of a queue, and that of the calling thread's queue.
    CZtTransmitRing& Ring(bool up, int queue) const {
        auto& rings = up ? m_TransmitUp : m_TransmitDown;
        return *rings[size_t(queue) % rings.size()];
    }
    CZtTransmitRing& Transmit(bool up) const;
    CPlatformPacketSocket* Lower() const;
    void LearnLowerState(const PlatformLinkState& state);
    // A frame down (to a real lower edge) or up, through the calling frame
    // thread's round, or at once from any other thread.
    bool WriteDown(const uint8_t* frame, uint32_t length, const uint8_t* head = nullptr);
    bool WriteUp(const uint8_t* frame, uint32_t length, const uint8_t* head = nullptr);
    int PumpUpperOffloaded(CZtSendRound& round, int queue);

    CZtDriver& m_Driver;
    CZtBindingEntry m_Entry;
    CZtAdapter* m_Adapter = nullptr;
    std::vector<std::unique_ptr<CPlatformPacketSocket>> m_Lowers; // none: a virtual lower edge
    // Each wire socket's spare buffers (a socket with offloads): a segment
    // it received goes to a transmit ring in its own buffer.
    std::vector<std::shared_ptr<CZtSegmentPool>> m_LowerPools;
    static constexpr size_t kSpareSegments = 64;
    CPlatformTapDevice m_Tap;
    PlatformLinkState m_LowerState;
    bool m_WasUp = false;
    bool m_Moved = false;
    bool m_Adopted = false;
    bool m_LowerSegments = false; // the wire takes TCP segments whole
    int m_HostNs = -1;
    int m_LowerNs = -1;
    // One ring per queue of each direction (at least one).
    std::vector<std::unique_ptr<CZtTransmitRing>> m_TransmitDown;
    std::vector<std::unique_ptr<CZtTransmitRing>> m_TransmitUp;
    // What each TAP queue's frame thread reads into.
    struct CUpperQueue {
        // How many TAP reads one round asks for: doubled while they all find
        // a frame, halved while most find none.
        int m_ReadDepth = 8;
        // Held for a read and its hand-over, so that the queue's frames
        // reach the driver in their order whichever thread reads them.
        std::mutex m_ReadLock;
        uint8_t m_Buffers[CPlatformPacketSocket::kBatch][CPlatformPacketSocket::kFrameRoom];
        // A TAP with offloads: each read's virtio-net header and a whole
        // segment, kUpSegmentRoom bytes each (new[]), and the spares that
        // take the place of those that leave with their segment.
        uint8_t* m_Segments[CPlatformPacketSocket::kBatch] = {};
        std::shared_ptr<CZtSegmentPool> m_Pool;
        CUpperQueue() = default;
        CUpperQueue(const CUpperQueue&) = delete;
        CUpperQueue& operator=(const CUpperQueue&) = delete;
        ~CUpperQueue() {
            for (uint8_t* buffer : m_Segments)
                delete[] buffer;
        }
    };
    std::vector<std::unique_ptr<CUpperQueue>> m_Upper;
    static_assert(CPlatformPacketSocket::kFrameRoom == CPlatformBatchedIo::kFrameRoom &&
                  CPlatformPacketSocket::kBatch == CPlatformBatchedIo::kSlots);
    static constexpr uint32_t kUpSegmentRoom = CPlatformTapDevice::kVnetHeader + ZT_MAX_SEGMENT;
};
