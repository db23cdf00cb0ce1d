#include "driver/ZtBinding.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "driver/ZtAdapter.h"
#include "driver/ZtDriver.h"
#include "platform/NetNamespace.h"

namespace {

std::u16string Widen(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// A stable, locally administered MAC address for a virtual adapter.
void VirtualMac(const std::string& name, uint8_t mac[6]) {
    uint32_t h = ZtRotateXorHash(name.data(), name.size());
    mac[0] = 0x02, mac[1] = 0x5A;
    memcpy(mac + 2, &h, 4);
}

constexpr uint32_t kUpperMtuLimit = 1500;

thread_local CZtSendRound* t_Round = nullptr;
thread_local bool t_Deferred = false;
// Set while a frame thread hands over the frames of a trickle read.
thread_local bool t_Trickle = false;

// Hands a read's frames to the driver with the trickle rule set for its size.
template <typename FReceive> void ReceiveRead(int count, FReceive receive) {
    t_Trickle = t_Deferred && count <= CZtBinding::kTrickleFrames;
    receive();
    t_Trickle = false;
}

} // namespace

void CZtSendRound::Attach() {
    t_Round = this;
}

CZtSendRound::CEntry& CZtSendRound::EntryFor(CZtBinding& binding) {
    for (auto& e : m_Entries)
        if (e->m_Binding == &binding)
            return *e;
    m_Entries.push_back(std::make_unique<CEntry>());
    m_Entries.back()->m_Binding = &binding;
    return *m_Entries.back();
}

namespace {
const uint8_t kPlainHead[CPlatformPacketSocket::kVnetHeader] = {};
} // namespace

void CZtSendRound::Queue(CZtBinding& binding, const uint8_t* frame, uint32_t length, const uint8_t* head) {
    bool offloads = binding.LowerOffloads();
    EntryFor(binding).m_Down.Queue(binding.LowerFd(), frame, length,
                                   offloads ? (head ? head : kPlainHead) : nullptr,
                                   offloads ? CPlatformPacketSocket::kVnetHeader : 0);
}

void CZtSendRound::QueueUp(CZtBinding& binding, const uint8_t* frame, uint32_t length, const uint8_t* head) {
    bool offloads = binding.UpperOffloads();
    m_Io.QueueWrite(binding.UpperFd(), frame, length, &EntryFor(binding).m_UpRefused,
                    offloads ? (head ? head : kPlainHead) : nullptr,
                    offloads ? CPlatformTapDevice::kVnetHeader : 0);
}

void CZtSendRound::Flush() {
    m_Io.Flush();
    for (auto& e : m_Entries) {
        e->m_Binding->CountRefused(e->m_Down.Flush(e->m_Binding->LowerFd()));
        e->m_Binding->CountUpRefused(std::exchange(e->m_UpRefused, 0));
    }
}

CZtBinding::CZtBinding(CZtDriver& driver, const CZtBindingEntry& entry) : m_Driver(driver), m_Entry(entry) {}

CZtBinding::~CZtBinding() {
    Close();
}

bool CZtBinding::Open(int hostNs, int lowerNs, bool persist, std::string* error) {
    m_HostNs = hostNs;
    m_LowerNs = lowerNs;
    if (m_Entry.IsVirtual()) {
        VirtualMac(m_Entry.m_Tap, m_LowerState.m_Mac);
        m_LowerState.m_Mtu = kUpperMtuLimit;
        m_LowerState.m_LowerUp = true;
    } else {
        if (PlatformLinkQuery(m_Entry.m_Lower, m_LowerState, error)) {
            m_WasUp = m_LowerState.m_AdminUp;
            if (!PlatformLinkMoveToNetns(m_Entry.m_Lower, lowerNs, error))
                return false;
        } else {
            // Left in the driver's namespace by an earlier run: taken over,
            // and brought up when given back.
            CPlatformNetnsScope inLower(lowerNs);
            std::string why;
            if (!persist || !inLower.IsOk() || !PlatformLinkQuery(m_Entry.m_Lower, m_LowerState, &why))
                return false;
            m_WasUp = true;
            m_Adopted = true;
        }
        m_Moved = true;
        CPlatformNetnsScope inLower(lowerNs);
        if (!inLower.IsOk()) {
            *error = "cannot enter the daemon's network namespace";
            return false;
        }
        PlatformLinkDisableIpv6(m_Entry.m_Lower);
        if (!PlatformLinkSetUp(m_Entry.m_Lower, true, error) ||
            !PlatformLinkQuery(m_Entry.m_Lower, m_LowerState, error))
            return false;
        PlatformLinkDisableMergingOffloads(m_Entry.m_Lower);
        m_Lower = std::make_unique<CPlatformPacketSocket>();
        if (!m_Lower->Open(m_LowerState.m_Index, error, OffloadsWanted()))
            return false;
    }
    uint32_t mtu = std::min(m_LowerState.m_Mtu ? m_LowerState.m_Mtu : kUpperMtuLimit, kUpperMtuLimit);
    if (!m_Tap.Open(m_Entry.m_Tap, m_LowerState.m_Mac, mtu, error, persist, OffloadsWanted()))
        return false;
    if (m_Tap.HasOffloads() && !m_UpSegments)
        m_UpSegments = std::make_unique<uint8_t[]>(size_t(CPlatformPacketSocket::kBatch) * kUpSegmentRoom);
    std::u16string device = m_Entry.IsVirtual() ? u"virtual:" + Widen(m_Entry.m_Tap) : Widen(m_Entry.m_Lower);
    m_Adapter = m_Driver.BindAdapter(device, Widen(m_Entry.m_Tap), ZT_MEDIUM_802_3, this);
    if (!m_Adapter) {
        *error = "the driver could not register " + m_Entry.m_Lower;
        return false;
    }
    m_Driver.SetPermanentMac(m_Adapter, m_LowerState.m_Mac);
    LearnLowerState(m_LowerState);
    if (!m_Entry.IsVirtual()) {
        CPlatformNetnsScope inLower(lowerNs);
        m_Driver.SetLinkSpeed(m_Adapter, PlatformLinkSpeedMbps(m_Entry.m_Lower) * 10000);
    }
    return true;
}

void CZtBinding::LearnLowerState(const PlatformLinkState& state) {
    m_Driver.SetCurrentMac(m_Adapter, state.m_Mac);
    uint32_t shown = m_Driver.SetMaxFrameSize(m_Adapter, state.m_Mtu ? state.m_Mtu : kUpperMtuLimit);
    m_Tap.SetMac(state.m_Mac);
    m_Tap.SetMtu(shown);
    m_Driver.IndicateStatus(m_Adapter, state.m_LowerUp ? ZT_STATUS_MEDIA_CONNECT : ZT_STATUS_MEDIA_DISCONNECT,
                            nullptr, 0);
}

void CZtBinding::OnLinkChange(const PlatformLinkState& state) {
    if (!m_Adapter || m_Entry.IsVirtual() || state.m_Index != m_LowerState.m_Index)
        return;
    bool macChanged = memcmp(state.m_Mac, m_LowerState.m_Mac, 6) != 0;
    bool changed =
        macChanged || state.m_Mtu != m_LowerState.m_Mtu || state.m_LowerUp != m_LowerState.m_LowerUp;
    if (!changed)
        return;
    PlatformLinkState next = state;
    if (!next.m_Mtu)
        next.m_Mtu = m_LowerState.m_Mtu;
    m_LowerState = next;
    LearnLowerState(next);
}

void CZtBinding::Close(bool giveBack) {
    if (m_Adapter) {
        m_Driver.UnbindAdapter(m_Adapter);
        m_Adapter = nullptr;
    }
    if (giveBack)
        m_Tap.Remove();
    else
        m_Tap.Close();
    if (m_Lower)
        m_Lower->Close();
    m_Lower.reset();
    if (!giveBack)
        m_Moved = false; // stays where it is, out of the host's sight
    if (m_Moved) {
        std::string error;
        {
            CPlatformNetnsScope inLower(m_LowerNs);
            PlatformLinkSetUp(m_Entry.m_Lower, false, nullptr);
            if (!PlatformLinkMoveToNetns(m_Entry.m_Lower, m_HostNs, &error))
                fprintf(stderr, "zeltrane: cannot give %s back: %s\n", m_Entry.m_Lower.c_str(),
                        error.c_str());
        }
        if (m_WasUp)
            PlatformLinkSetUp(m_Entry.m_Lower, true, nullptr);
        m_Moved = false;
    }
}

void CZtBinding::CountRefused(uint64_t frames) {
    if (frames && m_Adapter)
        m_Driver.DropFrame(m_Adapter->m_pBind, eDropSendRefused, frames);
}

void CZtBinding::CountUpRefused(uint64_t frames) {
    if (frames && m_Adapter)
        m_Driver.DropFrame(m_Adapter->m_pBind, eDropIndicateRefused, frames);
}

bool CZtBinding::DeferTransmits(bool on) {
    return std::exchange(t_Deferred, on);
}

void CZtBinding::PumpTransmit(bool up) {
    Transmit(up).Drain([this, up](const uint8_t* frame, uint32_t length, const uint8_t* head) {
        bool sent = up ? WriteUp(frame, length, head) : WriteDown(frame, length, head);
        if (!sent && m_Adapter)
            m_Driver.DropFrame(m_Adapter->m_pBind, up ? eDropIndicateRefused : eDropSendRefused);
    });
}

bool CZtBinding::WriteDown(const uint8_t* frame, uint32_t length, const uint8_t* head) {
    if (!t_Round)
        return m_Lower->SendNow(frame, length, head);
    if (length + CPlatformPacketSocket::kVnetHeader > CPlatformPacketBatch::kFrameRoom) {
        t_Round->Flush(); // the round's frames so far leave first
        return m_Lower->SendNow(frame, length, head);
    }
    t_Round->Queue(*this, frame, length, head);
    return true;
}

bool CZtBinding::WriteUp(const uint8_t* frame, uint32_t length, const uint8_t* head) {
    if (!t_Round)
        return m_Tap.Write(frame, length, head);
    if (length + CPlatformTapDevice::kVnetHeader > CPlatformBatchedIo::kFrameRoom) {
        t_Round->Flush();
        return m_Tap.Write(frame, length, head);
    }
    t_Round->QueueUp(*this, frame, length, head);
    return true;
}

bool CZtBinding::OffloadsWanted() {
    const char* v = getenv("ZELTRANE_OFFLOADS");
    return !(v && strcmp(v, "0") == 0);
}

bool CZtBinding::TakesOffloads(bool up) const {
    return up ? m_Tap.HasOffloads() : (!m_Lower || m_Lower->HasOffloads());
}

bool CZtBinding::PassSegment(bool up, const uint8_t* frame, uint32_t length, const CZtOffload& offload) {
    if (!up && !m_Lower)
        return true; // a virtual lower edge: the frame goes nowhere
    uint8_t head[CPlatformPacketSocket::kVnetHeader];
    memcpy(head, &offload, sizeof head);
    CZtTransmitRing& ring = Transmit(up);
    if (ThroughRing(ring))
        return ring.Push(frame, length, head);
    return up ? WriteUp(frame, length, head) : WriteDown(frame, length, head);
}

bool CZtBinding::ThroughRing(const CZtTransmitRing& ring) {
    // A thread that sends at once still queues behind frames handed over
    // before it and not yet sent: written at once, its frame would overtake
    // them (the engine's single put requests follow its batches so).
    if (!t_Deferred)
        return !ring.IsIdle();
    return !(t_Trickle && ring.IsIdle());
}

bool CZtBinding::SendDown(const uint8_t* frame, uint32_t length, uint32_t) {
    if (!m_Lower)
        return true; // a virtual lower edge: the frame goes nowhere
    if (ThroughRing(m_TransmitDown))
        return m_TransmitDown.Push(frame, length);
    return WriteDown(frame, length);
}

bool CZtBinding::IndicateUp(const uint8_t* frame, uint32_t length, uint32_t) {
    if (ThroughRing(m_TransmitUp))
        return m_TransmitUp.Push(frame, length);
    return WriteUp(frame, length);
}

void CZtBinding::IndicateMedia(bool connected) {
    m_Tap.SetCarrier(connected);
}

int CZtBinding::PumpLower() {
    if (!m_Lower || !m_Adapter)
        return 0;
    const uint8_t* frames[CPlatformPacketSocket::kBatch];
    uint32_t lengths[CPlatformPacketSocket::kBatch];
    int taken = 0;
    for (int round = 0; round < 4; ++round) {
        int n = m_Lower->ReceiveBatch();
        taken += std::max(n, 0);
        for (int i = 0; i < n; ++i) {
            frames[i] = m_Lower->Frame(i);
            lengths[i] = m_Lower->Length(i);
        }
        if (n > 0 && m_Lower->HasOffloads()) {
            CZtOffload offloads[CPlatformPacketSocket::kBatch];
            uint8_t* writable[CPlatformPacketSocket::kBatch];
            for (int i = 0; i < n; ++i) {
                offloads[i] = ZtOffloadFromBytes(m_Lower->Offload(i));
                writable[i] = m_Lower->Frame(i);
            }
            ReceiveRead(n, [&] {
                m_Driver.ReceiveOffloaded(m_Adapter, writable, lengths, offloads, uint32_t(n), true);
            });
        } else if (n > 0) {
            ReceiveRead(n, [&] { m_Driver.ReceiveFrames(m_Adapter, frames, lengths, uint32_t(n), true); });
        }
        m_Lower->ReleaseBatch(); // the driver copied them
        if (n < CPlatformPacketSocket::kBatch)
            break;
    }
    return taken;
}

int CZtBinding::PumpUpperOffloaded(CZtSendRound& round) {
    constexpr uint32_t head = CPlatformTapDevice::kVnetHeader;
    uint8_t* buffers[CPlatformPacketSocket::kBatch];
    for (int i = 0; i < m_ReadDepth; ++i)
        buffers[i] = m_UpSegments.get() + size_t(i) * kUpSegmentRoom;
    uint32_t lengths[CPlatformPacketSocket::kBatch];
    int count = std::max(0, round.Io().ReadFrames(m_Tap.Fd(), buffers, kUpSegmentRoom, lengths, m_ReadDepth));
    if (count == m_ReadDepth)
        m_ReadDepth = std::min(2 * m_ReadDepth, int(CPlatformPacketSocket::kBatch));
    else if (4 * count < m_ReadDepth)
        m_ReadDepth = std::max(m_ReadDepth / 2, 4);
    uint8_t* frames[CPlatformPacketSocket::kBatch];
    CZtOffload offloads[CPlatformPacketSocket::kBatch];
    int n = 0;
    for (int i = 0; i < count; ++i) {
        if (lengths[i] < head)
            continue;
        offloads[n] = ZtOffloadFromBytes(buffers[i]);
        frames[n] = buffers[i] + head;
        lengths[n++] = lengths[i] - head;
    }
    if (n)
        ReceiveRead(
            n, [&] { m_Driver.ReceiveOffloaded(m_Adapter, frames, lengths, offloads, uint32_t(n), false); });
    return count;
}

int CZtBinding::PumpUpper(CZtSendRound& round) {
    if (!m_Adapter)
        return 0;
    if (m_Tap.HasOffloads())
        return PumpUpperOffloaded(round);
    const uint8_t* frames[CPlatformPacketSocket::kBatch];
    uint32_t lengths[CPlatformPacketSocket::kBatch];
    int count = std::max(0, round.Io().ReadFrames(m_Tap.Fd(), m_UpBuffers, lengths, m_ReadDepth));
    if (count == m_ReadDepth)
        m_ReadDepth = std::min(2 * m_ReadDepth, int(CPlatformPacketSocket::kBatch));
    else if (4 * count < m_ReadDepth)
        m_ReadDepth = std::max(m_ReadDepth / 2, 4);
    for (int i = 0; i < count; ++i)
        frames[i] = m_UpBuffers[i];
    if (count)
        ReceiveRead(count,
                    [&] { m_Driver.ReceiveFrames(m_Adapter, frames, lengths, uint32_t(count), false); });
    return count;
}
