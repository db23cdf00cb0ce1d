#pragma once
// The driver context: everything the packet-filter daemon shares between its
// adapters, its frame paths and its control device. The adapter index and
// name tables, the global service queue, the global events, the fast-path
// tables, the control request table and the log rings, all guarded by the
// one global lock. The edges (the daemon's sockets, or a test) bind adapters
// and feed frames in; the control device calls Dispatch.
//
// The frame path. A frame from the wire:
//   1. ZtBinding.cpp     CZtBinding::PumpLower reads a batch from the AF_PACKET
//                      socket's receive ring (platform/PacketSocket.cpp
//                      completes partial checksums and puts VLAN tags back)
//                      and gives the ring's slots back once step 3 copied.
//   2. ZtDriver.cpp      CZtDriver::ReceiveFrame: adapter not bound -> drop
//                      "unbound"; longer than 1514 bytes -> drop "oversize".
//   3. QelService.cpp  CQelService::DublicatePacket copies it into a free
//                      record (GetFreePacket); with none free the adapter's
//                      oldest queued frame gives up its record (drop
//                      "evicted"), with none queued either -> drop "no record".
//   4. QelService.cpp  OnRecvPacket adds it to the traffic history, parses
//                      the Ethernet header and puts it on the receive-pending
//                      list; OnRecvComplete drains that list.
//   5. ZtFastPath.cpp    CZtFastPath::FastPathTcp: a frame of a registered TCP
//                      connection is rewritten and goes straight to step 9
//                      or 10 on its target adapter (target not bound -> drop
//                      "fast-path target"; no record there -> "no record").
//   6. QelService.cpp  QueuePacketForService queues the rest on the
//                      adapter's service queue and the global queue and
//                      signals the packet events; on a frame thread an
//                      in-process consumer may claim the drain instead
//                      (ZtDriver.cpp SignalFramesQueued, ReceiveFrames) and
//                      take the frames on that thread.
//   7. ControlDevice.cpp  Srv_GetPacket hands the oldest queued frame (of one
//                      adapter or of all) to the service.
//   8. ControlDevice.cpp  Srv_PutPacket takes the service's decision back:
//                      a bad header or adapter -> drop "put refused";
//                      QelService.cpp CQelService::PutPacket copies it into a
//                      record (none -> "no record") and sends it on:
//   9. QelService.cpp  SendMyPacket, down to the wire: adapter not ready ->
//                      drop "not ready"; ZtBinding.cpp CZtBinding::SendDown
//                      passes it to the binding's down transmit thread,
//                      which batches it (CZtSendRound) for one sendmmsg per
//                      round; refused -> drop "send refused".
//  10. QelService.cpp  IndicateReceiveMyPacket, up to the host: adapter not
//                      ready -> "not ready"; ZtBinding.cpp IndicateUp writes the
//                      TAP (platform/TapDevice.cpp); refused -> drop "TAP".
// A frame the host's own protocols send:
//   1. ZtBinding.cpp     CZtBinding::PumpUpper reads it from the TAP.
//   2. ZtDriver.cpp      CZtDriver::SendFrame (unbound, oversize as above);
//                      QelService.cpp OnSendPacket adds it to the history,
//                      copies and parses it (shorter than an Ethernet header
//                      -> drop "own runt"), then steps 5 and 6 as above.
// Offloads: the edges carry each frame's virtio-net header (ZtOffload.h), so
// a frame may be a segment of up to 64 KB or have its checksum left
// partial. ReceiveOffloaded offers such a frame to the fast path in the
// edge's own buffer (ZtFastPath.cpp FastPathSegment: rewritten once, the
// checksum kept partial, passed whole to a target edge that takes offloads,
// else cut there); the rest are cut into packets with their checksums done
// (Segment, the one place, counted) and go on as plain frames from step 2,
// so the records and the service see single frames as before.
// Threads: each binding has two frame threads (ZtDaemon.cpp FrameLoop), one
// per edge: the lower one reads the wire (step 1), the upper one the TAP
// (own protocols, step 1); a lower thread that wrote a frame to the TAP at
// once reads the host's answer on that TAP queue itself, in turn with the
// upper thread. They only read and decide: every frame sent goes
// through one of the binding's two transmit rings (ZtTransmitRing.h) to its
// transmit thread (ZtDaemon.cpp TransmitLoop), the up one writing the TAP,
// where the host stack's receive work for the frame runs, the down one
// sending to the wire, one sendmmsg per round, where the peer's receive
// work runs (a veth's peer in the same machine). The readers then no longer
// wait for that work. A read of one or two frames (a trickle) sends at once
// when the ring has nothing on its way: there the wake-up of the transmit
// thread would cost more than the work.
// Batches: the frame threads hand over what one read brought (ZtDriver.cpp
// ReceiveFrames, QelService.cpp ReceiveBatch: one lock round to get the
// records, one to queue them); an in-process consumer takes queued frames
// in batches and decides on the records in place (ZtDriver.cpp TakeFrames,
// GiveFrames: steps 7 to 10 in two lock rounds). The hosted driver's
// consumer, too, only copies the frames it passes into the transmit rings
// (ZtDriverHost.cpp; ZtBinding.cpp PumpTransmit drains them).
// Unbinding (QelService.cpp StopTraffic) gives up the queued frames (drop
// "stopped"). Every drop goes through CZtDriver::DropFrame, which counts it
// under its reason (ZtDropCounters.h) for the adapter and for the driver.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/ZtAdapter.h"
#include "driver/ZtHashTable.h"
#include "driver/ZtFastPath.h"
#include "driver/ZtGlobalLock.h"
#include "driver/QelService.h"
#include "driver/ZeltraneIoctl.h"
#include "driver/ZtOffload.h"
#include "platform/Event.h"

class CZtDriver;

// A queued frame taken by an in-process consumer: the driver's own record,
// whose bytes (m_Data, m_Length) and direction (ZT_PKT_UP in m_Flags: up to
// the host; clear: down to the wire) the consumer may change in place. It
// goes on to m_Adapter (its own adapter unless changed) when m_Pass is set,
// and is given back either way.
struct CZtBatchFrame {
    MyPacket* m_Packet = nullptr;
    uint32_t m_Adapter = 0;
    bool m_Pass = true;
};

// A consumer of the queued frames inside the driver's process that may take
// them on the frame thread that just queued them, instead of being woken by
// the packet event: a frame then reaches its decision without a hand-over
// between threads.
class IZtFrameConsumer {
public:
    virtual ~IZtFrameConsumer() = default;
    // With the driver's lock held, making no call into the driver: true when
    // the calling frame thread is to drain the queue itself, which the
    // consumer then counts on.
    virtual bool ClaimDrain() = 0;
    // Without the lock, after a claim: drains (a bounded number of frames)
    // and gives the claim back.
    virtual void DrainClaimed() = 0;
};

// A handler of one control request: the buffer holds inLength input bytes
// and has room for outLength output bytes; *returned gets the reply's size.
using ZtRequestHandler = uint32_t (CZtDriver::*)(uint8_t* buffer, uint32_t inLength, uint32_t outLength,
                                                 uint32_t* returned, CZtGlobalLocker& lock);

struct CZtHandlerTraits : CZtU32Traits {};

// A diagnostic text ring of 1024 bytes.
struct CZtLogRing {
    uint8_t m_Mode = 0;
    uint8_t m_Buffer[1024] = {};
    uint32_t m_Size = sizeof m_Buffer;
    uint32_t m_Start = 0;
    uint32_t m_Count = 0;
};

class CZtDriver {
public:
    CZtDriver();
    ~CZtDriver();
    CZtDriver(const CZtDriver&) = delete;
    CZtDriver& operator=(const CZtDriver&) = delete;

    bool IsComplete() const { return m_Complete; }

    // One control request. eventFd is the descriptor that came with a
    // set-event request (-1 none); the driver takes its own reference.
    uint32_t Dispatch(uint32_t code, uint8_t* buffer, uint32_t inLength, uint32_t outLength,
                      uint32_t* returned, int eventFd = -1);

    // Binding side. BindAdapter answers the registered adapter, or null.
    CZtAdapter* BindAdapter(const std::u16string& deviceName, const std::u16string& shownName,
                            uint32_t medium, IZtAdapterEdge* edge);
    void UnbindAdapter(CZtAdapter* adapter);

    // A frame the wire delivered; a frame the own protocols sent (false: it failed).
    void ReceiveFrame(CZtAdapter* adapter, const uint8_t* frame, uint32_t length, uint32_t ndisFlags = 0);
    bool SendFrame(CZtAdapter* adapter, const uint8_t* frame, uint32_t length, uint32_t ndisFlags = 0);

    // What the binding learns of the lower adapter.
    void SetCurrentMac(CZtAdapter* adapter, const uint8_t mac[6]);
    void SetPermanentMac(CZtAdapter* adapter, const uint8_t mac[6]);
    // The lower adapter's largest frame without its header; answers the size
    // the upper protocols are told (at most 1500, so frames fit the records).
    uint32_t SetMaxFrameSize(CZtAdapter* adapter, uint32_t size);
    void SetLinkSpeed(CZtAdapter* adapter, uint32_t speed100bps);
    // A status indication of the lower adapter (WAN line up/down, media).
    void IndicateStatus(CZtAdapter* adapter, uint32_t status, const void* data, uint32_t length);

    // Frames one read of an edge brought: from the wire (fromWire) or from
    // the own protocols; at most CQelService::kMaxBatch.
    void ReceiveFrames(CZtAdapter* adapter, const uint8_t* const* frames, const uint32_t* lengths,
                       uint32_t count, bool fromWire);

    // The same with each frame's offload state (the edges' virtio-net
    // headers), in the edge's own buffers, which this may change: a frame of
    // a connection on the fast path passes whole, rewritten once; the rest
    // are cut into plain frames (Segment) and go on as ReceiveFrames.
    void ReceiveOffloaded(CZtAdapter* adapter, uint8_t* const* frames, const uint32_t* lengths,
                          const CZtOffload* offloads, uint32_t count, bool fromWire);
    // A frame with its offload state on to the edge of target in one
    // direction: whole where that edge takes it, else cut (Segment).
    void PassOffloaded(CQelService& target, bool up, const uint8_t* frame, uint32_t length,
                       const CZtOffload& offload);
    // The one place where a frame with offload state becomes plain frames:
    // cut into packets with their checksums done, each handed to
    // emit(frame, length); counted for the adapter and the driver. Answers
    // the frames made (0: it could not be cut, dropped as "oversize").
    template <typename FEmit>
    uint32_t Segment(CQelService& service, const uint8_t* frame, uint32_t length, const CZtOffload& offload,
                     FEmit emit);
    // Frames that were cut (each segment counts once), by the adapter or all.
    uint64_t SegmentedFrames(CZtAdapter* adapter = nullptr) const;

    // The in-process batch form of the get and put requests. TakeFrames
    // takes up to max of the oldest queued frames of any adapter under one
    // take of the lock; GiveFrames sends on those passed and gives every
    // record back (each taken frame exactly once, promptly: an adapter
    // being unbound waits for its records). WaitForFrames: the consumer
    // will sleep until a frame is queued or timeoutMs pass; only a consumer
    // that said so is woken, so queued frames cost no signal otherwise.
    // GiveFrames answers how many passed frames it refused, as the put
    // request refuses them (no such adapter, unbound or stopping, oversize).
    uint32_t TakeFrames(CZtBatchFrame* out, uint32_t max);
    uint32_t GiveFrames(CZtBatchFrame* frames, uint32_t count);
    bool WaitForFrames(int32_t timeoutMs);
    // Frames were queued on the service's adapter (global lock held). On a
    // frame thread inside ReceiveFrames, an installed consumer may claim the
    // drain instead of the packet event's wake-up.
    void SignalFramesQueued(CQelService& service);
    // Installed by an in-process consumer before its first frame, removed
    // (null) once none of its drains can run any more.
    void SetFrameConsumer(IZtFrameConsumer* consumer) { m_pConsumer = consumer; }

    // Frames longer than a record holds, dropped and counted.
    uint64_t OversizeDropped(CZtAdapter* adapter) const;
    // The one place where the frame path loses a frame: counts it by reason
    // for its adapter (when there is one) and for the whole driver.
    void DropFrame(CQelService* service, EZtDropReason reason, uint64_t frames = 1);
    // An adapter's drops, or the whole driver's (adapter null).
    const CZtDropCounters& Drops() const { return m_Drops; }

    // A bound adapter's queues by index with its outstanding count raised, or null.
    CQelService* ReferenceAdapter(uint32_t index);
    void DereferenceAdapter(CQelService& service);

    void DebugOutput(const char* text);

    CZtGlobalLock m_GlobalLock;
    CZtPacketList m_GlobalQueue;          // global lock
    int m_GlobalEvents[3] = {-1, -1, -1}; // global lock
    CZtFastPath m_FastPath{*this};

private:
    uint32_t Srv_GetVersion(uint8_t*, uint32_t, uint32_t, uint32_t*, CZtGlobalLocker&);
    uint32_t Srv_GetAdapterList(uint8_t*, uint32_t, uint32_t, uint32_t*, CZtGlobalLocker&);
    uint32_t Srv_GetAdapterInfo(uint8_t*, uint32_t, uint32_t, uint32_t*, CZtGlobalLocker&);
    uint32_t Srv_GetPacket(uint8_t*, uint32_t, uint32_t, uint32_t*, CZtGlobalLocker&);
    uint32_t Srv_PutPacket(uint8_t*, uint32_t, uint32_t, uint32_t*, CZtGlobalLocker&);
    uint32_t Srv_SetEventHandle(uint8_t*, uint32_t, uint32_t, uint32_t*, CZtGlobalLocker&);
    uint32_t Srv_TcpOptimize(uint8_t*, uint32_t, uint32_t, uint32_t*, CZtGlobalLocker&);
    uint32_t Srv_LoginLogout(uint8_t*, uint32_t, uint32_t, uint32_t*, CZtGlobalLocker&);
    uint32_t Srv_GetJournalRecs(uint8_t*, uint32_t, uint32_t, uint32_t*, CZtGlobalLocker&);
    uint32_t Srv_GetLog(uint8_t*, uint32_t, uint32_t, uint32_t*, CZtGlobalLocker&);
    uint32_t Srv_GetTcpOptStr(uint8_t*, uint32_t, uint32_t, uint32_t*, CZtGlobalLocker&);
    uint32_t Srv_GetWanUpLinks(uint8_t*, uint32_t, uint32_t, uint32_t*, CZtGlobalLocker&);

    bool RegisterIndex(CZtAdapter* adapter);
    void CopyOutPacket(MyPacket* packet, uint8_t* buffer, uint32_t* returned);
    void SignalInfoChanged(CQelService& service, uint32_t oldFlags, bool valueChanged);

    CZtHashTable<uint32_t, CZtAdapter*, CZtU32Traits> m_IndexTable{16};
    CZtHashTable<std::u16string, uint32_t, CZtNameTraits> m_NameTable{16};
    CZtHashTable<uint32_t, ZtRequestHandler, CZtHandlerTraits> m_Codes{50};
    uint32_t m_LastIndex = 1;
    std::vector<std::unique_ptr<CZtAdapter>> m_Adapters; // every adapter bound and not yet freed
    CZtLogRing m_LogRings[2];
    int m_PendingEventRef = -1; // the reference resolved before the lock is taken
    CZtDropCounters m_Drops;    // every adapter's drops together
    std::atomic<uint64_t> m_Segmented{0};
    bool m_ConsumerSleeping = false; // global lock
    std::atomic<IZtFrameConsumer*> m_pConsumer{nullptr};
    CPlatformEvent m_WakeEvent{false, false};
    bool m_Complete = false;

    void TraceRequest(const char* what) { m_CurrentRequest.store(what, std::memory_order_relaxed); }

public:
    // Diagnostic trace of the request being handled, written by any thread
    // with or without the lock: relaxed atomics, read only post mortem.
    std::atomic<const char*> m_CurrentRequest{"none"};
    std::atomic<const char*> m_PreviousRequest{"none"};
};

template <typename FEmit>
uint32_t CZtDriver::Segment(CQelService& service, const uint8_t* frame, uint32_t length,
                            const CZtOffload& offload, FEmit emit) {
    uint32_t made = ZtSegment(frame, length, offload, emit);
    if (!made) {
        DropFrame(&service, eDropOversize);
        return 0;
    }
    if (offload.IsSegment()) {
        service.m_Segmented.fetch_add(1, std::memory_order_relaxed);
        m_Segmented.fetch_add(1, std::memory_order_relaxed);
    }
    return made;
}
