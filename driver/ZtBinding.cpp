#include "driver/ZtBinding.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "driver/ZtAdapter.h"
#include "driver/ZtDriver.h"
#include "platform/NetNamespace.h"

#include <unistd.h>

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
// The queue the calling thread works on (CZtBinding::SetThreadQueue).
thread_local int t_Queue = 0;
thread_local bool t_Deferred = false;
// Set while a frame thread hands over the frames of a trickle read.
thread_local bool t_Trickle = false;
// Set while a frame thread hands over what an edge with offloads read: a
// segment in one of the read's buffers may leave in that buffer. The
// buffers are a wire socket's, or those of a TAP queue (m_Buffers, the
// read's m_Count, m_Room bytes each).
struct CLending {
    CPlatformPacketSocket* m_Socket = nullptr;
    uint8_t** m_Buffers = nullptr;
    int m_Count = 0;
    uint32_t m_Room = 0;
    const std::shared_ptr<CZtSegmentPool>* m_Pool = nullptr;
};
thread_local CLending t_Lending;
// Set when the calling thread wrote a frame to a TAP itself (not through a
// round), where the host's answer may wait now (CZtBinding::TakeWroteUp).
thread_local bool t_WroteUp = false;
// The bytes the calling thread's pumps carried since its loop last asked
// (CZtBinding::TakeBusyMicroseconds).
thread_local uint64_t t_Carried = 0;

void Carried(const uint32_t* lengths, int count) {
    for (int i = 0; i < count; ++i)
        t_Carried += lengths[i];
}

// Takes the buffer that frame lies in from the lending edge, a spare in its
// place; null where none is lent or no spare is left.
uint8_t* Borrow(const uint8_t* frame) {
    if (!t_Lending.m_Pool || !*t_Lending.m_Pool)
        return nullptr;
    int i = -1;
    if (t_Lending.m_Socket) {
        i = t_Lending.m_Socket->BufferOf(frame);
    } else {
        for (int k = 0; k < t_Lending.m_Count && i < 0; ++k)
            if (frame >= t_Lending.m_Buffers[k] && frame < t_Lending.m_Buffers[k] + t_Lending.m_Room)
                i = k;
    }
    if (i < 0)
        return nullptr;
    uint8_t* spare = (*t_Lending.m_Pool)->Take();
    if (!spare)
        return nullptr;
    return t_Lending.m_Socket ? t_Lending.m_Socket->SwapBuffer(i, spare)
                              : std::exchange(t_Lending.m_Buffers[i], spare);
}

// Pushes a segment into ring in the buffer it was read into, where the
// calling frame thread lends that buffer and a spare can take its place;
// else copied.
bool PushSegment(CZtTransmitRing& ring, const uint8_t* frame, uint32_t length, const uint8_t* head) {
    if (length > ZT_MAX_FRAME)
        if (uint8_t* buffer = Borrow(frame))
            return ring.PushOwned(frame, length, head, buffer, *t_Lending.m_Pool);
    return ring.Push(frame, length, head);
}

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

CZtBinding::CZtBinding(CZtDriver& driver, const CZtBindingEntry& entry) : m_Driver(driver), m_Entry(entry) {
    m_TransmitDown.push_back(std::make_unique<CZtTransmitRing>());
    m_TransmitUp.push_back(std::make_unique<CZtTransmitRing>());
}

void CZtBinding::SetThreadQueue(int queue) {
    t_Queue = queue;
}

int CZtBinding::QueuesWanted() {
    if (const char* v = getenv("ZELTRANE_QUEUES"); v && *v)
        return std::clamp(atoi(v), 1, 16);
    unsigned processors = std::thread::hardware_concurrency();
    return std::clamp(int(processors / 4), 1, 4);
}

CPlatformPacketSocket* CZtBinding::Lower() const {
    return m_Lowers.empty() ? nullptr : m_Lowers[size_t(t_Queue) % m_Lowers.size()].get();
}

int CZtBinding::LowerFd(int queue) const {
    if (m_Lowers.empty())
        return -1;
    return m_Lowers[size_t(queue < 0 ? t_Queue : queue) % m_Lowers.size()]->Fd();
}

int CZtBinding::UpperFd(int queue) const {
    int queues = UpperQueues();
    return m_Tap.Queues() ? m_Tap.Fd((queue < 0 ? t_Queue : queue) % queues) : -1;
}

CZtTransmitRing& CZtBinding::Transmit(bool up) const {
    return Ring(up, t_Queue);
}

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
        m_LowerSegments = PlatformLinkSegmentsTcp(m_Entry.m_Lower);
        // Several sockets share the wire's frames by flow (a fan-out group
        // of this process and interface); where the group cannot be made,
        // one socket takes them all.
        int queues = QueuesWanted();
        uint16_t group =
            queues > 1 ? uint16_t(((getpid() & 0x7FF) << 5 | (m_LowerState.m_Index & 0x1F)) | 1) : 0;
        for (int q = 0; q < queues; ++q) {
            auto lower = std::make_unique<CPlatformPacketSocket>();
            std::string why;
            if (!lower->Open(m_LowerState.m_Index, &why, OffloadsWanted(), group)) {
                if (q > 0)
                    break;
                if (!group || !lower->Open(m_LowerState.m_Index, error, OffloadsWanted())) {
                    if (error->empty())
                        *error = why;
                    return false;
                }
                m_Lowers.push_back(std::move(lower));
                break;
            }
            m_Lowers.push_back(std::move(lower));
        }
        for (auto& lower : m_Lowers)
            m_LowerPools.push_back(
                lower->HasOffloads()
                    ? std::make_shared<CZtSegmentPool>(CPlatformPacketSocket::kBufferRoom, kSpareSegments)
                    : nullptr);
    }
    uint32_t mtu = std::min(m_LowerState.m_Mtu ? m_LowerState.m_Mtu : kUpperMtuLimit, kUpperMtuLimit);
    if (!m_Tap.Open(m_Entry.m_Tap, m_LowerState.m_Mac, mtu, error, persist, OffloadsWanted(), QueuesWanted()))
        return false;
    // The host hands over segments only where this binding's wire takes
    // them whole: cutting each into packets here costs more than the host's
    // own cut, and under a flood loses whole segments at a time.
    if (m_Tap.HasOffloads())
        m_Tap.TakeSegments(m_LowerSegments);
    m_Upper.clear();
    for (int q = 0; q < UpperQueues(); ++q) {
        m_Upper.push_back(std::make_unique<CUpperQueue>());
        if (m_Tap.HasOffloads()) {
            for (uint8_t*& buffer : m_Upper.back()->m_Segments)
                buffer = new uint8_t[kUpSegmentRoom];
            m_Upper.back()->m_Pool = std::make_shared<CZtSegmentPool>(kUpSegmentRoom, kSpareSegments);
        }
    }
    // A ring per queue of each direction, before the adapter takes frames.
    while (m_TransmitDown.size() < size_t(std::max(LowerQueues(), 1)))
        m_TransmitDown.push_back(std::make_unique<CZtTransmitRing>());
    while (m_TransmitUp.size() < size_t(UpperQueues()))
        m_TransmitUp.push_back(std::make_unique<CZtTransmitRing>());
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
    for (auto& lower : m_Lowers)
        lower->Close();
    m_Lowers.clear();
    m_LowerPools.clear(); // each goes when the last of its buffers on their way comes back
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

int64_t CZtBinding::TakeBusyMicroseconds() {
    uint64_t bytes = std::exchange(t_Carried, 0);
    uint64_t micros = std::min<uint64_t>(bytes, uint64_t(kBusyMaxMicroseconds) * 1000) *
                      uint64_t(kBusyNanosecondsPerByte) / 1000;
    return std::clamp<int64_t>(int64_t(micros), kBusyMinMicroseconds, kBusyMaxMicroseconds);
}

bool CZtBinding::TakeWroteUp() {
    return std::exchange(t_WroteUp, false);
}

bool CZtBinding::DeferTransmits(bool on) {
    return std::exchange(t_Deferred, on);
}

void CZtBinding::PumpTransmit(bool up, int queue) {
    Ring(up, queue).Drain([this, up](const uint8_t* frame, uint32_t length, const uint8_t* head) {
        t_Carried += length;
        bool sent = up ? WriteUp(frame, length, head) : WriteDown(frame, length, head);
        if (!sent && m_Adapter)
            m_Driver.DropFrame(m_Adapter->m_pBind, up ? eDropIndicateRefused : eDropSendRefused);
    });
}

bool CZtBinding::WriteDown(const uint8_t* frame, uint32_t length, const uint8_t* head) {
    if (!t_Round)
        return Lower()->SendNow(frame, length, head);
    if (length + CPlatformPacketSocket::kVnetHeader > CPlatformPacketBatch::kFrameRoom) {
        t_Round->Flush(); // the round's frames so far leave first
        return Lower()->SendNow(frame, length, head);
    }
    t_Round->Queue(*this, frame, length, head);
    return true;
}

bool CZtBinding::WriteUp(const uint8_t* frame, uint32_t length, const uint8_t* head) {
    int queue = t_Queue % UpperQueues();
    if (!t_Round) {
        t_WroteUp = true;
        return m_Tap.Write(frame, length, head, queue);
    }
    if (length + CPlatformTapDevice::kVnetHeader > CPlatformBatchedIo::kFrameRoom) {
        t_Round->Flush();
        return m_Tap.Write(frame, length, head, queue);
    }
    t_Round->QueueUp(*this, frame, length, head);
    return true;
}

bool CZtBinding::OffloadsWanted() {
    const char* v = getenv("ZELTRANE_OFFLOADS");
    return !(v && strcmp(v, "0") == 0);
}

bool CZtBinding::TakesOffloads(bool up, const CZtOffload& offload) const {
    if (up)
        return m_Tap.HasOffloads(); // the TAP cuts what its host cannot take
    if (m_Lowers.empty())
        return true;
    // The wire's sockets bypass the queueing discipline, where the kernel
    // would cut a segment for an interface that takes none.
    return LowerOffloads() && (!offload.IsSegment() || m_LowerSegments);
}

bool CZtBinding::PassSegment(bool up, const uint8_t* frame, uint32_t length, const CZtOffload& offload) {
    if (!up && m_Lowers.empty())
        return true; // a virtual lower edge: the frame goes nowhere
    uint8_t head[CPlatformPacketSocket::kVnetHeader];
    memcpy(head, &offload, sizeof head);
    CZtTransmitRing& ring = Transmit(up);
    if (ThroughRing(ring))
        return PushSegment(ring, frame, length, head);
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
    if (m_Lowers.empty())
        return true; // a virtual lower edge: the frame goes nowhere
    if (CZtTransmitRing& ring = Transmit(false); ThroughRing(ring))
        return ring.Push(frame, length);
    return WriteDown(frame, length);
}

bool CZtBinding::IndicateUp(const uint8_t* frame, uint32_t length, uint32_t) {
    if (CZtTransmitRing& ring = Transmit(true); ThroughRing(ring))
        return ring.Push(frame, length);
    return WriteUp(frame, length);
}

void CZtBinding::IndicateMedia(bool connected) {
    m_Tap.SetCarrier(connected);
}

int CZtBinding::PumpLower(int queue) {
    if (queue >= LowerQueues() || !m_Adapter)
        return 0;
    CPlatformPacketSocket* lower = m_Lowers[size_t(queue)].get();
    const uint8_t* frames[CPlatformPacketSocket::kBatch];
    uint32_t lengths[CPlatformPacketSocket::kBatch];
    int taken = 0;
    for (int round = 0; round < 4; ++round) {
        const int received = lower->ReceiveBatch();
        taken += std::max(received, 0);
        // A network card hands up only the frames for its own MAC, broadcast
        // and multicast; a virtual wire or a flooding bridge gives the rest
        // too, which the engine would otherwise take as its own traffic
        // (and answer, in the name of the host they were meant for).
        int n = 0;
        int index[CPlatformPacketSocket::kBatch];
        for (int i = 0; i < received; ++i) {
            if (lower->ForOtherHost(i))
                continue;
            index[n] = i;
            frames[n] = lower->Frame(i);
            lengths[n++] = lower->Length(i);
        }
        Carried(lengths, n);
        if (n > 0 && lower->HasOffloads()) {
            CZtOffload offloads[CPlatformPacketSocket::kBatch];
            uint8_t* writable[CPlatformPacketSocket::kBatch];
            for (int i = 0; i < n; ++i) {
                offloads[i] = ZtOffloadFromBytes(lower->Offload(index[i]));
                writable[i] = lower->Frame(index[i]);
            }
            t_Lending.m_Socket = lower;
            t_Lending.m_Pool = &m_LowerPools[size_t(queue)];
            ReceiveRead(n, [&] {
                m_Driver.ReceiveOffloaded(m_Adapter, writable, lengths, offloads, uint32_t(n), true);
            });
            t_Lending = {};
        } else if (n > 0) {
            ReceiveRead(n, [&] { m_Driver.ReceiveFrames(m_Adapter, frames, lengths, uint32_t(n), true); });
        }
        lower->ReleaseBatch(); // the driver copied them, or took their buffers
        if (received < CPlatformPacketSocket::kBatch)
            break;
    }
    return taken;
}

int CZtBinding::PumpUpperOffloaded(CZtSendRound& round, int queue) {
    constexpr uint32_t head = CPlatformTapDevice::kVnetHeader;
    CUpperQueue& q = *m_Upper[size_t(queue)];
    uint8_t* buffers[CPlatformPacketSocket::kBatch];
    for (int i = 0; i < q.m_ReadDepth; ++i)
        buffers[i] = q.m_Segments[i];
    uint32_t lengths[CPlatformPacketSocket::kBatch];
    int count =
        std::max(0, round.Io().ReadFrames(m_Tap.Fd(queue), buffers, kUpSegmentRoom, lengths, q.m_ReadDepth));
    if (count == q.m_ReadDepth)
        q.m_ReadDepth = std::min(2 * q.m_ReadDepth, int(CPlatformPacketSocket::kBatch));
    else if (4 * count < q.m_ReadDepth)
        q.m_ReadDepth = std::max(q.m_ReadDepth / 2, 4);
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
    Carried(lengths, n);
    if (n) {
        t_Lending.m_Buffers = q.m_Segments;
        t_Lending.m_Count = count;
        t_Lending.m_Room = kUpSegmentRoom;
        t_Lending.m_Pool = &q.m_Pool;
        ReceiveRead(
            n, [&] { m_Driver.ReceiveOffloaded(m_Adapter, frames, lengths, offloads, uint32_t(n), false); });
        t_Lending = {};
    }
    return count;
}

int CZtBinding::PumpUpper(CZtSendRound& round, int queue) {
    if (!m_Adapter || queue >= int(m_Upper.size()))
        return 0;
    CUpperQueue& q = *m_Upper[size_t(queue)];
    std::lock_guard<std::mutex> turn(q.m_ReadLock);
    if (m_Tap.HasOffloads())
        return PumpUpperOffloaded(round, queue);
    const uint8_t* frames[CPlatformPacketSocket::kBatch];
    uint32_t lengths[CPlatformPacketSocket::kBatch];
    int count = std::max(0, round.Io().ReadFrames(m_Tap.Fd(queue), q.m_Buffers, lengths, q.m_ReadDepth));
    if (count == q.m_ReadDepth)
        q.m_ReadDepth = std::min(2 * q.m_ReadDepth, int(CPlatformPacketSocket::kBatch));
    else if (4 * count < q.m_ReadDepth)
        q.m_ReadDepth = std::max(q.m_ReadDepth / 2, 4);
    for (int i = 0; i < count; ++i)
        frames[i] = q.m_Buffers[i];
    Carried(lengths, count);
    if (count)
        ReceiveRead(count,
                    [&] { m_Driver.ReceiveFrames(m_Adapter, frames, lengths, uint32_t(count), false); });
    return count;
}
