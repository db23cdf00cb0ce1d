#pragma once
// Stands for a Windows intermediate driver's lower binding: receiving the
// frames the adapter delivers and sending frames down to it. An AF_PACKET
// socket bound to one interface, with the qdisc bypassed, all-multicast
// reception and our own sends never read back. It receives through a ring
// shared with the kernel (PACKET_RX_RING), so the kernel copies each frame
// in as it arrives, on the sender's side, and a batch costs no system call;
// where no ring can be made it falls back to recvmmsg with a large buffer.
// It sends in batches (sendmmsg). Frames whose checksum the kernel left partial are
// completed, and a VLAN tag the kernel took off is put back, so callers see
// the frame as it was on the wire. Each frame says whether the kernel found
// it addressed to another host's MAC (ForOtherHost): a virtual wire or a
// bridge that floods delivers those too, where a network card would have
// left them out. It does not filter or parse otherwise.
// Opened with offloads, every frame carries the kernel's virtio-net header
// (PACKET_VNET_HDR) both ways: received frames may be segments of up to
// 64 KB with their checksums left partial, which the caller reads from
// Offload(i) and completes or cuts itself; sent frames give theirs (or none,
// a plain frame). Such a socket receives through recvmmsg into buffers with
// room for a whole segment.

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>

// Frames waiting to be sent on one packet socket with a single sendmmsg.
// Not thread-safe: each sending thread keeps its own.
class CPlatformPacketBatch {
public:
    static constexpr int kBatch = 64;
    static constexpr uint32_t kFrameRoom = 2048;
    CPlatformPacketBatch();
    ~CPlatformPacketBatch();
    CPlatformPacketBatch(const CPlatformPacketBatch&) = delete;
    CPlatformPacketBatch& operator=(const CPlatformPacketBatch&) = delete;
    // Copies the frame, after head (headLength bytes, the virtio-net header
    // of a socket with offloads); sends the batch on fd when it is full.
    void Queue(int fd, const uint8_t* frame, uint32_t length, const uint8_t* head = nullptr,
               uint32_t headLength = 0);
    // Sends what is queued; answers the frames the socket refused.
    uint64_t Flush(int fd);

private:
    struct mmsghdr* m_Msgs;
    struct iovec* m_Iov;
    uint8_t (*m_Frames)[kFrameRoom];
    int m_Count = 0;
    uint64_t m_Refused = 0;
};

class CPlatformPacketSocket {
public:
    static constexpr int kBatch = 64;
    static constexpr uint32_t kFrameRoom = 2048;

    CPlatformPacketSocket();
    ~CPlatformPacketSocket();
    CPlatformPacketSocket(const CPlatformPacketSocket&) = delete;
    CPlatformPacketSocket& operator=(const CPlatformPacketSocket&) = delete;

    // The virtio-net header of a socket with offloads, and the room of its
    // receive buffers: a 64 KB datagram, its Ethernet header and a VLAN tag.
    static constexpr uint32_t kVnetHeader = 10;
    static constexpr uint32_t kSegmentRoom = 65535 + 14 + 4;

    // Binds to the interface in the calling thread's network namespace;
    // offloads: with the virtio-net header both ways (false where the kernel
    // refuses it, which HasOffloads then tells).
    // fanoutGroup (non-zero): the socket joins that fan-out group of the
    // interface (PACKET_FANOUT by flow hash), so that each flow's frames
    // come to one socket of the group, in order.
    bool Open(int ifIndex, std::string* error, bool offloads = false, uint16_t fanoutGroup = 0);
    bool HasOffloads() const { return m_Offloads; }
    // The room of each receive buffer of a socket with offloads.
    static constexpr uint32_t kBufferRoom = kSegmentRoom + 4 + kVnetHeader;
    // A socket with offloads: which received frame's buffer holds p (-1:
    // none), and the hand-over of that buffer: the caller takes the buffer
    // that holds received frame i (Frame(i) stays where it is, in it) and
    // owns it (delete[]); fresh (kBufferRoom bytes, from new[]) takes its
    // place for the next receives. So a frame leaves without a copy.
    int BufferOf(const uint8_t* p) const;
    uint8_t* SwapBuffer(int i, uint8_t* fresh);
    // The virtio-net header of received frame i (a socket with offloads).
    const uint8_t* Offload(int i) const { return m_RxVnet[i]; }
    void Close();
    int Fd() const { return m_Fd; }

    // Receives up to kBatch frames and answers how many (0: none waiting).
    // Length(i) is the frame's length on the wire; a frame longer than
    // kFrameRoom is cut in the buffer and must be treated as too long.
    // The frames stay valid until ReleaseBatch or the next ReceiveBatch.
    int ReceiveBatch();
    uint8_t* Frame(int i) { return m_RxFrame[i]; }
    uint32_t Length(int i) const { return m_RxLength[i]; }
    // Whether frame i is unicast to a MAC other than the interface's.
    bool ForOtherHost(int i) const { return m_RxOtherHost[i]; }
    // Gives the slots of the last batch back to the kernel.
    void ReleaseBatch();
    // Frames go through the ring shared with the kernel (else recvmmsg).
    bool HasRing() const { return m_Ring != nullptr; }
    // Whether a frame may be waiting, read off the ring without a system
    // call (always true without a ring: only a receive can tell).
    bool MayHaveFrames() const;

    // Queues a copy for the next Flush; flushes by itself when the batch is full.
    void Queue(const uint8_t* frame, uint32_t length);
    void Flush();
    // Sends one frame at once; any thread may (the engine's packet threads do).
    // head: its virtio-net header on a socket with offloads (null: a plain frame).
    bool SendNow(const uint8_t* frame, uint32_t length, const uint8_t* head = nullptr);

    // Frames refused on send, by any thread.
    std::atomic<uint64_t> m_SendFailures{0};

private:
    void Complete(int i, const void* control, size_t controlLength);
    bool MapRing();
    void UnmapRing();
    int ReceiveFromRing();
    int ReceiveWithOffloads();
    // recvmmsg of a batch into the buffers buffer(i) gives (an iovec each),
    // with their senders' addresses; answers how many came
    template <typename Buffer> int ReceiveMessages(Buffer buffer);
    // Puts a VLAN tag the kernel took off back into frame i (in place when
    // room was left before it).
    void PutTagBack(int i, uint16_t tpid, uint16_t tci, bool roomBefore);

    int m_Fd = -1;
    struct mmsghdr* m_RxMsgs;
    struct iovec* m_RxIov;
    uint8_t (*m_Rx)[kFrameRoom + 4];
    uint8_t (*m_RxControl)[64];
    uint32_t m_RxLength[kBatch] = {};
    uint8_t* m_RxFrame[kBatch] = {};
    bool m_RxOtherHost[kBatch] = {};
    struct sockaddr_storage* m_RxAddr; // the senders' addresses of recvmmsg
    CPlatformPacketBatch m_TxBatch;
    // The receive ring: m_RingFrames slots; m_RingNext is
    // the next slot the kernel fills; the last batch's slots wait for release.
    uint8_t* m_Ring = nullptr;
    size_t m_RingBytes = 0;
    uint32_t m_RingFrames = 0;
    uint32_t m_RingNext = 0;
    uint32_t m_RingHeld = 0;
    bool m_Offloads = false;
    uint8_t* m_RxBig[kBatch] = {}; // each kBufferRoom bytes (new[])
    uint8_t m_RxVnet[kBatch][kVnetHeader] = {};
};
