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

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/ZtAdapterEdge.h"
#include "driver/BindingList.h"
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
    bool TakesOffloads(bool up) const override;
    bool PassSegment(bool up, const uint8_t* frame, uint32_t length, const CZtOffload& offload) override;
    void IndicateMedia(bool connected) override;
    // Whether new bindings open their edges with offloads: on unless the
    // environment's ZELTRANE_OFFLOADS is "0".
    static bool OffloadsWanted();

    // Frame-thread work: everything waiting on the wire, on the TAP, in the
    // transmit ring of one direction (up: to the TAP); the first two answer
    // how many frames they took. The TAP is read through the calling frame
    // thread's round.
    int PumpLower();
    int PumpUpper(CZtSendRound& round);
    void PumpTransmit(bool up);
    // Looks that make no system call: a frame may wait on the wire; frames
    // wait in a transmit ring (its drainer's look).
    bool LowerMayHaveFrames() const { return m_Lower && m_Lower->MayHaveFrames(); }
    bool TransmitWaiting(bool up) const { return Transmit(up).HasWaiting(); }
    // The calling thread's frames for every binding go through the bindings'
    // transmit rings (on) or out at once (off). Answers the setting it
    // replaces, for a caller that puts it back.
    static bool DeferTransmits(bool on);
    // A frame thread's read of at most this many frames is a trickle: what
    // it sends goes out at once when the transmit ring has nothing on its
    // way, without waking the transmit thread. Bulk reads keep the hand-over,
    // so that the reader never waits for the receiving side's work.
    static constexpr int kTrickleFrames = 2;
    // Frames of a batch that the lower edge refused, and TAP writes that failed.
    void CountRefused(uint64_t frames);
    void CountUpRefused(uint64_t frames);
    // A link message of the daemon's namespace.
    void OnLinkChange(const PlatformLinkState& state);

    int LowerFd() const { return m_Lower ? m_Lower->Fd() : -1; }
    bool LowerOffloads() const { return m_Lower && m_Lower->HasOffloads(); }
    bool UpperOffloads() const { return m_Tap.HasOffloads(); }
    int UpperFd() const { return m_Tap.Fd(); }
    // A transmit thread's sleep (CZtTransmitRing::PrepareSleep, Awake).
    int TransmitFd(bool up) const { return Transmit(up).WakeFd(); }
    bool PrepareTransmitSleep(bool up) { return Transmit(up).PrepareSleep(); }
    void TransmitAwake(bool up) { Transmit(up).Awake(); }
    void TransmitSent(bool up) { Transmit(up).MarkSent(); }
    const CZtBindingEntry& Entry() const { return m_Entry; }
    CZtAdapter* Adapter() const { return m_Adapter; }

private:
    // Whether the calling thread's frame goes through the ring (else at once).
    static bool ThroughRing(const CZtTransmitRing& ring);
    CZtTransmitRing& Transmit(bool up) { return up ? m_TransmitUp : m_TransmitDown; }
    const CZtTransmitRing& Transmit(bool up) const { return up ? m_TransmitUp : m_TransmitDown; }
    void LearnLowerState(const PlatformLinkState& state);
    // A frame down (to a real lower edge) or up, through the calling frame
    // thread's round, or at once from any other thread.
    bool WriteDown(const uint8_t* frame, uint32_t length, const uint8_t* head = nullptr);
    bool WriteUp(const uint8_t* frame, uint32_t length, const uint8_t* head = nullptr);
    int PumpUpperOffloaded(CZtSendRound& round);

    CZtDriver& m_Driver;
    CZtBindingEntry m_Entry;
    CZtAdapter* m_Adapter = nullptr;
    std::unique_ptr<CPlatformPacketSocket> m_Lower;
    CPlatformTapDevice m_Tap;
    PlatformLinkState m_LowerState;
    bool m_WasUp = false;
    bool m_Moved = false;
    bool m_Adopted = false;
    int m_HostNs = -1;
    int m_LowerNs = -1;
    CZtTransmitRing m_TransmitDown;
    CZtTransmitRing m_TransmitUp;
    // How many TAP reads one round asks for: doubled while they all find a
    // frame, halved while most find none.
    int m_ReadDepth = 8;
    static_assert(CPlatformPacketSocket::kFrameRoom == CPlatformBatchedIo::kFrameRoom &&
                  CPlatformPacketSocket::kBatch == CPlatformBatchedIo::kSlots);
    uint8_t m_UpBuffers[CPlatformPacketSocket::kBatch][CPlatformPacketSocket::kFrameRoom];
    // A TAP with offloads: each read's virtio-net header and a whole segment.
    static constexpr uint32_t kUpSegmentRoom = CPlatformTapDevice::kVnetHeader + ZT_MAX_SEGMENT;
    std::unique_ptr<uint8_t[]> m_UpSegments;
};
