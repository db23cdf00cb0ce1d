#pragma once
// One bound adapter of the daemon with its two edges: the lower edge, an
// AF_PACKET socket on the real interface (kept in the daemon's own network
// namespace), or a virtual one without a wire; and the upper edge, a TAP
// device with the same MAC address in the host's namespace, which carries
// the host's IP configuration. Frames sent down from a frame thread are
// batched per thread and flushed after each round; from other threads they
// go at once, unless the thread defers its transmits: its frames then go
// through the binding's transmit ring to the binding's lower frame thread.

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
#include "platform/LinkControl.h"
#include "platform/PacketSocket.h"
#include "platform/TapDevice.h"

class CZtDriver;
class CZtAdapter;
class CZtBinding;

// The frames one frame thread sends down during a round, one batch per
// binding, sent together at the end of the round.
class CZtSendRound {
public:
    void Queue(CZtBinding& binding, const uint8_t* frame, uint32_t length);
    void Flush();
    // Makes the calling thread one that batches into this round, until
    // Detach.
    void Attach();
    void Detach();

private:
    std::vector<std::pair<CZtBinding*, std::unique_ptr<CPlatformPacketBatch>>> m_Batches;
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
    void IndicateMedia(bool connected) override;

    // Frame-thread work: everything waiting on the wire, on the TAP, in the
    // transmit ring.
    void PumpLower();
    void PumpUpper();
    void PumpTransmit();
    // The calling thread's frames for every binding go through the bindings'
    // transmit rings (on) or out at once (off).
    static void DeferTransmits(bool on);
    // Frames of a batch that the lower edge refused.
    void CountRefused(uint64_t frames);
    // A link message of the daemon's namespace.
    void OnLinkChange(const PlatformLinkState& state);

    int LowerFd() const { return m_Lower ? m_Lower->Fd() : -1; }
    int UpperFd() const { return m_Tap.Fd(); }
    int TransmitFd() const { return m_Transmit.WakeFd(); }
    const CZtBindingEntry& Entry() const { return m_Entry; }
    CZtAdapter* Adapter() const { return m_Adapter; }

private:
    void LearnLowerState(const PlatformLinkState& state);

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
    CZtTransmitRing m_Transmit;
    uint8_t m_UpBuffers[CPlatformPacketSocket::kBatch][CPlatformPacketSocket::kFrameRoom];
};
