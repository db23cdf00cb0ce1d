#pragma once
// The offload state a frame carries across the driver's edges: the
// virtio-net header the kernel puts before each frame on a packet socket
// with PACKET_VNET_HDR and on a TAP with IFF_VNET_HDR. A frame may be a
// segment of up to 64 KB that the receiving side cuts into packets of
// m_GsoSize payload bytes (TCP over IPv4 or IPv6, UDP), and its transport
// checksum may be left partial: the field then holds the folded sum of the
// pseudo-header only, and whoever sends it on completes the sum from
// m_CsumStart to the end into the field at m_CsumStart + m_CsumOffset.
//
// ZtSegment is the one place where such a frame becomes plain frames of at
// most ZT_MAX_FRAME bytes with their checksums done: for paths that need
// each packet (the driver's records, the service's rules) or an edge that
// cannot take the offload.

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "driver/ZeltraneIoctl.h"

// The layout of struct virtio_net_hdr, in host byte order (the kernel's
// legacy little-endian header on the machines the driver runs on).
struct CZtOffload {
    uint8_t m_Flags = 0;   // ZT_OFFLOAD_NEEDS_CSUM, ZT_OFFLOAD_DATA_VALID
    uint8_t m_GsoType = 0; // ZT_GSO_*; ZT_GSO_ECN may be or-ed in
    uint16_t m_HdrLength = 0;
    uint16_t m_GsoSize = 0;
    uint16_t m_CsumStart = 0;
    uint16_t m_CsumOffset = 0;

    bool IsPlain() const { return m_Flags == 0 && m_GsoType == 0; }
    bool IsSegment() const { return (m_GsoType & ~ZT_GSO_ECN_BIT) != 0; }
    bool NeedsChecksum() const { return (m_Flags & 1) != 0; }
    static constexpr uint8_t ZT_GSO_ECN_BIT = 0x80;
};
static_assert(sizeof(CZtOffload) == 10);

inline constexpr uint8_t ZT_OFFLOAD_NEEDS_CSUM = 1;
inline constexpr uint8_t ZT_OFFLOAD_DATA_VALID = 2;
inline constexpr uint8_t ZT_GSO_NONE = 0;
inline constexpr uint8_t ZT_GSO_TCPV4 = 1;
inline constexpr uint8_t ZT_GSO_UDP = 3; // IP fragments: never sent by the stacks the driver meets
inline constexpr uint8_t ZT_GSO_TCPV6 = 4;
inline constexpr uint8_t ZT_GSO_UDP_L4 = 5;

// The largest segment the edges carry: a 64 KB IP datagram, its Ethernet
// header and a VLAN tag.
inline constexpr uint32_t ZT_MAX_SEGMENT = 65535 + 14 + 4;

inline CZtOffload ZtOffloadFromBytes(const uint8_t* bytes) {
    CZtOffload o;
    memcpy(&o, bytes, sizeof o);
    return o;
}

// Completes a partial checksum in place (the frame is at most as long as
// given). False when the offsets lie outside the frame.
bool ZtCompleteChecksum(uint8_t* frame, uint32_t length, const CZtOffload& offload);

// Cuts a segment into plain frames with their checksums done, handing each
// to emit(frame, length) (a buffer of the callee's that lives until emit
// returns); a frame that is no segment is handed on once, its checksum
// completed. Answers how many frames it emitted; 0 when the frame cannot
// be cut (a kind it does not know, or headers that contradict it).
template <typename FEmit>
uint32_t ZtSegment(const uint8_t* frame, uint32_t length, const CZtOffload& offload, FEmit emit);

// The shape of a segment: where its headers lie. Parsed from the frame's
// own bytes, not from m_HdrLength (which senders fill loosely).
struct CZtSegmentShape {
    uint32_t m_L3 = 0;      // the IP header's offset
    uint32_t m_L4 = 0;      // the TCP or UDP header's offset
    uint32_t m_Headers = 0; // the bytes every cut frame repeats
    bool m_V6 = false;
    bool m_Tcp = false;
};
bool ZtSegmentShapeOf(const uint8_t* frame, uint32_t length, const CZtOffload& offload,
                      CZtSegmentShape& shape);
// Writes cut frame k (payload bytes [from, from + bytes) of the segment)
// into out, which has room for shape.m_Headers + bytes; answers its length.
uint32_t ZtCutFrame(const uint8_t* frame, const CZtSegmentShape& shape, const CZtOffload& offload, uint32_t k,
                    uint32_t from, uint32_t bytes, bool last, uint8_t* out);

template <typename FEmit>
uint32_t ZtSegment(const uint8_t* frame, uint32_t length, const CZtOffload& offload, FEmit emit) {
    if (!offload.IsSegment()) {
        if (length > ZT_MAX_SEGMENT)
            return 0;
        // made at the thread's first use: a thread_local array would sit in
        // every thread's static TLS (in its stack), also in the hundreds that
        // never carry a frame
        static thread_local std::unique_ptr<uint8_t[]> t_Copy;
        if (!t_Copy)
            t_Copy.reset(new (std::nothrow) uint8_t[ZT_MAX_SEGMENT]);
        uint8_t* copy = t_Copy.get();
        if (!copy)
            return 0;
        memcpy(copy, frame, length);
        if (offload.NeedsChecksum() && !ZtCompleteChecksum(copy, length, offload))
            return 0;
        emit(static_cast<const uint8_t*>(copy), length);
        return 1;
    }
    CZtSegmentShape shape;
    if (!ZtSegmentShapeOf(frame, length, offload, shape))
        return 0;
    uint32_t payload = length - shape.m_Headers, step = offload.m_GsoSize, n = 0;
    uint8_t out[ZT_MAX_FRAME + 4];
    for (uint32_t from = 0; from < payload || (payload == 0 && n == 0); from += step) {
        uint32_t bytes = payload - from < step ? payload - from : step;
        uint32_t cut = ZtCutFrame(frame, shape, offload, n, from, bytes, from + bytes >= payload, out);
        emit(static_cast<const uint8_t*>(out), cut);
        ++n;
        if (payload == 0)
            break;
    }
    return n;
}
