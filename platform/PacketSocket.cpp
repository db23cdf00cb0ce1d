#include "platform/PacketSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kBufferBytes = 16 * 1024 * 1024;
// The receive ring: slots with room for the kernel's header, the address,
// 4 bytes kept free before the frame (for a VLAN tag put back) and a whole
// kFrameRoom frame, as many as fit a block of 32 pages (the kernel gives
// each block a power of two of pages), 68 blocks: 4080 frames in 8.5 MiB.
constexpr uint32_t kRingReserve = 4;
constexpr uint32_t kRingSlot = 2048 + 128;
constexpr uint32_t kRingBlockBytes = 1u << 17;
constexpr uint32_t kRingSlotsPerBlock = kRingBlockBytes / kRingSlot;
constexpr uint32_t kRingBlocks = 68;

// Slot k of the ring: the slots of a block lie together, blocks one after the other.
tpacket2_hdr* RingSlot(uint8_t* ring, uint32_t k) {
    return reinterpret_cast<tpacket2_hdr*>(ring + size_t(k / kRingSlotsPerBlock) * kRingBlockBytes +
                                           size_t(k % kRingSlotsPerBlock) * kRingSlot);
}

uint16_t Fold(uint32_t sum) {
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(sum);
}

uint32_t Sum(const uint8_t* p, size_t n, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += uint32_t(p[i] << 8 | p[i + 1]);
    if (n & 1)
        sum += uint32_t(p[n - 1] << 8);
    return sum;
}

// Writes the full TCP or UDP checksum of a frame whose checksum is partial.
void CompleteChecksum(uint8_t* f, uint32_t length) {
    if (length < 14)
        return;
    uint16_t type = uint16_t(f[12] << 8 | f[13]);
    uint8_t* l3 = f + 14;
    uint32_t room = length - 14, sum, l4Length;
    uint8_t proto;
    uint8_t* l4;
    if (type == ETHERTYPE_IP && room >= 20) {
        uint32_t ihl = (l3[0] & 0x0F) * 4u, total = uint32_t(l3[2] << 8 | l3[3]);
        if (ihl < 20 || total > room || total < ihl)
            return;
        proto = l3[9];
        l4 = l3 + ihl;
        l4Length = total - ihl;
        sum = Sum(l3 + 12, 8) + proto + l4Length;
    } else if (type == ETHERTYPE_IPV6 && room >= 40) {
        l4Length = uint32_t(l3[4] << 8 | l3[5]);
        if (40 + l4Length > room)
            return;
        proto = l3[6];
        l4 = l3 + 40;
        sum = Sum(l3 + 8, 32) + proto + l4Length;
    } else {
        return;
    }
    uint32_t at = proto == IPPROTO_TCP ? 16 : proto == IPPROTO_UDP ? 6 : 0;
    if (!at || l4Length < at + 2)
        return;
    l4[at] = l4[at + 1] = 0;
    uint16_t c = uint16_t(~Fold(Sum(l4, l4Length, sum)));
    if (proto == IPPROTO_UDP && c == 0)
        c = 0xFFFF;
    l4[at] = uint8_t(c >> 8);
    l4[at + 1] = uint8_t(c);
}

} // namespace

CPlatformPacketSocket::CPlatformPacketSocket() {
    m_RxMsgs = new mmsghdr[kBatch]();
    m_RxIov = new iovec[kBatch]();
    m_Rx = new uint8_t[kBatch][kFrameRoom + 4];
    m_RxControl = new uint8_t[kBatch][64];
    m_RxAddr = new sockaddr_storage[kBatch]();
}

CPlatformPacketSocket::~CPlatformPacketSocket() {
    Close();
    delete[] m_RxMsgs;
    delete[] m_RxIov;
    delete[] m_Rx;
    delete[] m_RxControl;
    delete[] m_RxAddr;
    for (uint8_t* buffer : m_RxBig)
        delete[] buffer;
}

bool CPlatformPacketSocket::Open(int ifIndex, std::string* error, bool offloads, uint16_t fanoutGroup) {
    m_Fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (m_Fd < 0) {
        if (error)
            *error = std::string("cannot open a packet socket: ") + strerror(errno);
        return false;
    }
    int one = 1, size = kBufferBytes;
    if (setsockopt(m_Fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(m_Fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (setsockopt(m_Fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        setsockopt(m_Fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(m_Fd, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one);
    setsockopt(m_Fd, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one);
    setsockopt(m_Fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
    // The header must be asked for before a ring is made; a socket with it
    // takes segments longer than a ring's slots and so reads by recvmmsg.
    m_Offloads = offloads && setsockopt(m_Fd, SOL_PACKET, PACKET_VNET_HDR, &one, sizeof one) == 0;
    for (int i = 0; m_Offloads && i < kBatch; ++i)
        if (!m_RxBig[i])
            m_RxBig[i] = new uint8_t[kBufferRoom];
    if (!m_Offloads)
        MapRing(); // without a ring, frames come through recvmmsg
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(ETH_P_ALL);
    addr.sll_ifindex = ifIndex;
    packet_mreq mreq{};
    mreq.mr_ifindex = ifIndex;
    mreq.mr_type = PACKET_MR_ALLMULTI;
    if (bind(m_Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        setsockopt(m_Fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
        if (error)
            *error = std::string("cannot bind the packet socket: ") + strerror(errno);
        Close();
        return false;
    }
    int fanout = int(fanoutGroup) | (PACKET_FANOUT_HASH << 16);
    if (fanoutGroup && setsockopt(m_Fd, SOL_PACKET, PACKET_FANOUT, &fanout, sizeof fanout) != 0) {
        if (error)
            *error = std::string("cannot join the packet socket's fan-out group: ") + strerror(errno);
        Close();
        return false;
    }
    // Frames that arrived before the bind belong to no interface in particular.
    while (ReceiveBatch() > 0) {
    }
    return true;
}

void CPlatformPacketSocket::Close() {
    UnmapRing();
    m_Offloads = false;
    if (m_Fd >= 0)
        close(m_Fd);
    m_Fd = -1;
}

bool CPlatformPacketSocket::MapRing() {
    int version = TPACKET_V2, reserve = int(kRingReserve);
    tpacket_req req{};
    req.tp_block_size = kRingBlockBytes;
    req.tp_block_nr = kRingBlocks;
    req.tp_frame_size = kRingSlot;
    req.tp_frame_nr = kRingSlotsPerBlock * kRingBlocks;
    if (setsockopt(m_Fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0 ||
        setsockopt(m_Fd, SOL_PACKET, PACKET_RESERVE, &reserve, sizeof reserve) != 0 ||
        setsockopt(m_Fd, SOL_PACKET, PACKET_RX_RING, &req, sizeof req) != 0)
        return false;
    size_t bytes = size_t(req.tp_block_size) * req.tp_block_nr;
    void* ring = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_Fd, 0);
    if (ring == MAP_FAILED) {
        tpacket_req none{};
        setsockopt(m_Fd, SOL_PACKET, PACKET_RX_RING, &none, sizeof none);
        return false;
    }
    m_Ring = static_cast<uint8_t*>(ring);
    m_RingBytes = bytes;
    m_RingFrames = req.tp_frame_nr;
    m_RingNext = m_RingHeld = 0;
    return true;
}

void CPlatformPacketSocket::UnmapRing() {
    if (m_Ring)
        munmap(m_Ring, m_RingBytes);
    m_Ring = nullptr;
    m_RingBytes = 0;
    m_RingFrames = m_RingNext = m_RingHeld = 0;
}

void CPlatformPacketSocket::ReleaseBatch() {
    // The held slots are the m_RingHeld before m_RingNext.
    for (uint32_t k = m_RingHeld; k > 0; --k) {
        uint32_t slot = (m_RingNext + m_RingFrames - k) % m_RingFrames;
        tpacket2_hdr* h = RingSlot(m_Ring, slot);
        __atomic_store_n(&h->tp_status, uint32_t(TP_STATUS_KERNEL), __ATOMIC_RELEASE);
    }
    m_RingHeld = 0;
}

bool CPlatformPacketSocket::MayHaveFrames() const {
    if (!m_Ring)
        return m_Fd >= 0;
    const tpacket2_hdr* h = RingSlot(m_Ring, m_RingNext);
    return (__atomic_load_n(&h->tp_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) != 0;
}

int CPlatformPacketSocket::ReceiveFromRing() {
    ReleaseBatch();
    int n = 0;
    while (n < kBatch) {
        tpacket2_hdr* h = RingSlot(m_Ring, m_RingNext);
        uint32_t status = __atomic_load_n(&h->tp_status, __ATOMIC_ACQUIRE);
        if (!(status & TP_STATUS_USER))
            break;
        m_RingNext = (m_RingNext + 1) % m_RingFrames;
        ++m_RingHeld;
        m_RxFrame[n] = reinterpret_cast<uint8_t*>(h) + h->tp_mac;
        // the slot's link-layer address follows its header
        const auto* from =
            reinterpret_cast<const sockaddr_ll*>(reinterpret_cast<uint8_t*>(h) + TPACKET_ALIGN(sizeof *h));
        m_RxOtherHost[n] = from->sll_pkttype == PACKET_OTHERHOST;
        // A frame the slot cut is longer than kFrameRoom: its length says so.
        m_RxLength[n] = h->tp_snaplen < h->tp_len && h->tp_len <= kFrameRoom ? kFrameRoom + 1 : h->tp_len;
        if (m_RxLength[n] <= kFrameRoom) {
            if (status & TP_STATUS_CSUMNOTREADY)
                CompleteChecksum(m_RxFrame[n], m_RxLength[n]);
            if (status & TP_STATUS_VLAN_VALID) {
                uint16_t tpid = (status & TP_STATUS_VLAN_TPID_VALID) ? h->tp_vlan_tpid : ETH_P_8021Q;
                PutTagBack(n, tpid, h->tp_vlan_tci, true);
            }
        }
        ++n;
    }
    return n;
}

void CPlatformPacketSocket::PutTagBack(int i, uint16_t tpid, uint16_t tci, bool roomBefore) {
    if (m_RxLength[i] < 12)
        return;
    uint8_t* f = m_RxFrame[i];
    if (roomBefore) {
        // The addresses move into the room kept before the frame.
        memmove(f - 4, f, 12);
        f -= 4;
        m_RxFrame[i] = f;
    } else {
        memmove(f + 16, f + 12, m_RxLength[i] - 12);
    }
    f[12] = uint8_t(tpid >> 8), f[13] = uint8_t(tpid);
    f[14] = uint8_t(tci >> 8), f[15] = uint8_t(tci);
    m_RxLength[i] += 4;
}

template <typename Buffer> int CPlatformPacketSocket::ReceiveMessages(Buffer buffer) {
    for (int i = 0; i < kBatch; ++i) {
        m_RxIov[i] = buffer(i);
        msghdr& h = m_RxMsgs[i].msg_hdr;
        h = msghdr{};
        h.msg_iov = &m_RxIov[i];
        h.msg_iovlen = 1;
        h.msg_control = m_RxControl[i];
        h.msg_controllen = sizeof m_RxControl[i];
        h.msg_name = &m_RxAddr[i];
        h.msg_namelen = sizeof m_RxAddr[i];
    }
    int n = recvmmsg(m_Fd, m_RxMsgs, kBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    if (n <= 0)
        return 0;
    // the sender's address tells a frame the kernel found addressed to
    // another host's MAC
    for (int i = 0; i < n; ++i)
        m_RxOtherHost[i] =
            m_RxMsgs[i].msg_hdr.msg_namelen >= sizeof(sockaddr_ll) &&
            reinterpret_cast<const sockaddr_ll*>(&m_RxAddr[i])->sll_pkttype == PACKET_OTHERHOST;
    return n;
}

int CPlatformPacketSocket::ReceiveBatch() {
    if (m_Ring)
        return ReceiveFromRing();
    if (m_Offloads)
        return ReceiveWithOffloads();
    int n = ReceiveMessages([this](int i) { return iovec{m_Rx[i], kFrameRoom}; });
    for (int i = 0; i < n; ++i) {
        m_RxLength[i] = m_RxMsgs[i].msg_len;
        m_RxFrame[i] = m_Rx[i];
        Complete(i, m_RxMsgs[i].msg_hdr.msg_control, m_RxMsgs[i].msg_hdr.msg_controllen);
    }
    return n;
}

int CPlatformPacketSocket::BufferOf(const uint8_t* p) const {
    for (int i = 0; i < kBatch && m_RxBig[i]; ++i)
        if (p >= m_RxBig[i] && p < m_RxBig[i] + kBufferRoom)
            return i;
    return -1;
}

uint8_t* CPlatformPacketSocket::SwapBuffer(int i, uint8_t* fresh) {
    return std::exchange(m_RxBig[i], fresh);
}

int CPlatformPacketSocket::ReceiveWithOffloads() {
    // Each buffer: 4 bytes kept free (for a VLAN tag put back), then the
    // header and the frame as the kernel writes them.
    int n = ReceiveMessages([this](int i) { return iovec{m_RxBig[i] + 4, kSegmentRoom + kVnetHeader}; });
    for (int i = 0; i < n; ++i) {
        uint32_t got = m_RxMsgs[i].msg_len;
        memcpy(m_RxVnet[i], m_RxBig[i] + 4, kVnetHeader);
        m_RxFrame[i] = m_RxBig[i] + 4 + kVnetHeader;
        m_RxLength[i] = got < kVnetHeader ? 0 : got - kVnetHeader;
        if (m_RxLength[i] > kSegmentRoom)
            continue; // cut: its length says it is too long
        msghdr h{};
        h.msg_control = m_RxMsgs[i].msg_hdr.msg_control;
        h.msg_controllen = m_RxMsgs[i].msg_hdr.msg_controllen;
        for (cmsghdr* cm = CMSG_FIRSTHDR(&h); cm; cm = CMSG_NXTHDR(&h, cm)) {
            if (cm->cmsg_level != SOL_PACKET || cm->cmsg_type != PACKET_AUXDATA)
                continue;
            tpacket_auxdata aux;
            memcpy(&aux, CMSG_DATA(cm), sizeof aux);
            if (!(aux.tp_status & TP_STATUS_VLAN_VALID))
                continue;
            uint16_t tpid = (aux.tp_status & TP_STATUS_VLAN_TPID_VALID) ? aux.tp_vlan_tpid : ETH_P_8021Q;
            PutTagBack(i, tpid, aux.tp_vlan_tci, true);
            // The header's offsets count from the frame without its tag.
            // (the virtio-net header: flags, type, header length, segment
            // size, checksum start and offset, 16-bit fields in host order)
            uint8_t* v = m_RxVnet[i];
            auto shift = [](uint8_t* field) {
                uint16_t x;
                memcpy(&x, field, 2);
                x = uint16_t(x + 4);
                memcpy(field, &x, 2);
            };
            if (v[0] & 1) // needs its checksum
                shift(v + 6);
            if (v[2] | v[3])
                shift(v + 2);
        }
    }
    return n;
}

void CPlatformPacketSocket::Complete(int i, const void* control, size_t controlLength) {
    msghdr h{};
    h.msg_control = const_cast<void*>(control);
    h.msg_controllen = controlLength;
    for (cmsghdr* cm = CMSG_FIRSTHDR(&h); cm; cm = CMSG_NXTHDR(&h, cm)) {
        if (cm->cmsg_level != SOL_PACKET || cm->cmsg_type != PACKET_AUXDATA)
            continue;
        tpacket_auxdata aux;
        memcpy(&aux, CMSG_DATA(cm), sizeof aux);
        if (m_RxLength[i] > kFrameRoom)
            return;
        if (aux.tp_status & TP_STATUS_CSUMNOTREADY)
            CompleteChecksum(m_Rx[i], m_RxLength[i]);
        if (aux.tp_status & TP_STATUS_VLAN_VALID) {
            uint16_t tpid = (aux.tp_status & TP_STATUS_VLAN_TPID_VALID) ? aux.tp_vlan_tpid : ETH_P_8021Q;
            PutTagBack(i, tpid, aux.tp_vlan_tci, false);
        }
    }
}

void CPlatformPacketSocket::Queue(const uint8_t* frame, uint32_t length) {
    static const uint8_t kPlain[kVnetHeader] = {};
    m_TxBatch.Queue(m_Fd, frame, length, m_Offloads ? kPlain : nullptr, m_Offloads ? kVnetHeader : 0);
}

void CPlatformPacketSocket::Flush() {
    m_SendFailures.fetch_add(m_TxBatch.Flush(m_Fd), std::memory_order_relaxed);
}

CPlatformPacketBatch::CPlatformPacketBatch() {
    m_Msgs = new mmsghdr[kBatch]();
    m_Iov = new iovec[kBatch]();
    m_Frames = new uint8_t[kBatch][kFrameRoom];
}

CPlatformPacketBatch::~CPlatformPacketBatch() {
    delete[] m_Msgs;
    delete[] m_Iov;
    delete[] m_Frames;
}

void CPlatformPacketBatch::Queue(int fd, const uint8_t* frame, uint32_t length, const uint8_t* head,
                                 uint32_t headLength) {
    if (length + headLength > kFrameRoom) {
        ++m_Refused;
        return;
    }
    if (headLength)
        memcpy(m_Frames[m_Count], head, headLength);
    memcpy(m_Frames[m_Count] + headLength, frame, length);
    m_Iov[m_Count] = {m_Frames[m_Count], length + headLength};
    msghdr& h = m_Msgs[m_Count].msg_hdr;
    h = msghdr{};
    h.msg_iov = &m_Iov[m_Count];
    h.msg_iovlen = 1;
    if (++m_Count == kBatch)
        m_Refused += Flush(fd);
}

uint64_t CPlatformPacketBatch::Flush(int fd) {
    uint64_t refused = std::exchange(m_Refused, 0);
    int done = 0;
    while (done < m_Count) {
        int n = sendmmsg(fd, m_Msgs + done, unsigned(m_Count - done), MSG_DONTWAIT);
        if (n <= 0) {
            // A frame the interface refuses (too long, queue full) is lost; go on.
            ++refused;
            ++done;
            continue;
        }
        done += n;
    }
    m_Count = 0;
    return refused;
}

bool CPlatformPacketSocket::SendNow(const uint8_t* frame, uint32_t length, const uint8_t* head) {
    if (m_Offloads) {
        static const uint8_t kPlain[kVnetHeader] = {};
        iovec iov[2] = {{const_cast<uint8_t*>(head ? head : kPlain), kVnetHeader},
                        {const_cast<uint8_t*>(frame), length}};
        msghdr h{};
        h.msg_iov = iov;
        h.msg_iovlen = 2;
        if (sendmsg(m_Fd, &h, MSG_DONTWAIT) == ssize_t(length + kVnetHeader))
            return true;
        m_SendFailures.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (send(m_Fd, frame, length, MSG_DONTWAIT) == ssize_t(length))
        return true;
    m_SendFailures.fetch_add(1, std::memory_order_relaxed);
    return false;
}
