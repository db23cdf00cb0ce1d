#include "driver/ZtOffload.h"

namespace {

uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint64_t Sum(const uint8_t* p, size_t n, uint64_t sum = 0) {
    size_t i = 0;
    for (; i + 1 < n; i += 2)
        sum += uint32_t(p[i] << 8 | p[i + 1]);
    if (n & 1)
        sum += uint32_t(p[n - 1] << 8);
    return sum;
}

uint16_t Fold(uint64_t sum) {
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(sum);
}

} // namespace

namespace {

// Where the frame's IP datagram ends (Ethernet padding after it is no part
// of a checksum); the frame's length when it is no IP datagram.
uint32_t DatagramEnd(const uint8_t* f, uint32_t length) {
    if (length < 14)
        return length;
    uint32_t l3 = 14;
    uint16_t type = Get16(f + 12);
    if ((type == 0x8100 || type == 0x88A8) && length >= 18)
        l3 = 18, type = Get16(f + 16);
    uint32_t end = length;
    if (type == 0x0800 && length >= l3 + 20)
        end = l3 + Get16(f + l3 + 2);
    else if (type == 0x86DD && length >= l3 + 40)
        end = l3 + 40 + Get16(f + l3 + 4);
    return end < length ? end : length;
}

} // namespace

bool ZtCompleteChecksum(uint8_t* frame, uint32_t length, const CZtOffload& offload) {
    length = DatagramEnd(frame, length);
    uint32_t start = offload.m_CsumStart, at = start + offload.m_CsumOffset;
    if (start >= length || at + 2 > length)
        return false;
    // The field holds the pseudo-header's folded sum: the sum over the rest
    // of the datagram, that field included, is the checksum's complement.
    uint16_t c = uint16_t(~Fold(Sum(frame + start, length - start)));
    // A zero result goes out as its other form: for UDP, zero says "none".
    if (c == 0)
        c = 0xFFFF;
    Put16(frame + at, c);
    return true;
}

bool ZtSegmentShapeOf(const uint8_t* f, uint32_t length, const CZtOffload& offload, CZtSegmentShape& shape) {
    uint8_t kind = offload.m_GsoType & ~CZtOffload::ZT_GSO_ECN_BIT;
    if (length < 14 || offload.m_GsoSize == 0 || kind == ZT_GSO_UDP)
        return false;
    uint32_t l3 = 12;
    uint16_t type = Get16(f + 12);
    if ((type == 0x8100 || type == 0x88A8) && length >= 18) {
        l3 += 4;
        type = Get16(f + 16);
    }
    l3 += 2;
    uint8_t proto;
    uint32_t l4, datagramEnd;
    if (type == 0x0800 && length >= l3 + 20) {
        uint32_t ihl = (f[l3] & 0x0F) * 4u, total = Get16(f + l3 + 2);
        if (ihl < 20 || l3 + total > length || total < ihl)
            return false;
        proto = f[l3 + 9];
        l4 = l3 + ihl;
        datagramEnd = l3 + total;
        shape.m_V6 = false;
    } else if (type == 0x86DD && length >= l3 + 40) {
        proto = f[l3 + 6];
        l4 = l3 + 40;
        datagramEnd = l3 + 40 + Get16(f + l3 + 4);
        if (datagramEnd > length)
            return false;
        shape.m_V6 = true;
    } else {
        return false;
    }
    uint32_t l4Header;
    if ((kind == ZT_GSO_TCPV4 || kind == ZT_GSO_TCPV6) && proto == 6 && datagramEnd >= l4 + 20) {
        l4Header = (f[l4 + 12] >> 4) * 4u;
        if (l4Header < 20)
            return false;
        shape.m_Tcp = true;
    } else if (kind == ZT_GSO_UDP_L4 && proto == 17) {
        l4Header = 8;
        shape.m_Tcp = false;
    } else {
        return false;
    }
    if (datagramEnd < l4 + l4Header || datagramEnd != length)
        return false;
    shape.m_L3 = l3;
    shape.m_L4 = l4;
    shape.m_Headers = l4 + l4Header;
    // A cut frame must fit the driver's records.
    return shape.m_Headers + offload.m_GsoSize <= ZT_MAX_FRAME + (l3 - 14);
}

uint32_t ZtCutFrame(const uint8_t* f, const CZtSegmentShape& shape, const CZtOffload& offload, uint32_t k,
                    uint32_t from, uint32_t bytes, bool last, uint8_t* out) {
    uint32_t h = shape.m_Headers, length = h + bytes;
    memcpy(out, f, h);
    memcpy(out + h, f + h + from, bytes);
    uint8_t* ip = out + shape.m_L3;
    uint8_t* l4 = out + shape.m_L4;
    uint32_t l4Length = length - shape.m_L4;
    if (shape.m_V6) {
        Put16(ip + 4, length - shape.m_L3 - 40);
    } else {
        Put16(ip + 2, length - shape.m_L3);
        // Each packet its own identification, as the kernel numbers them.
        Put16(ip + 4, Get16(ip + 4) + k);
        ip[10] = ip[11] = 0;
        Put16(ip + 10, uint16_t(~Fold(Sum(ip, shape.m_L4 - shape.m_L3))));
    }
    uint32_t at;
    if (shape.m_Tcp) {
        Put32(l4 + 4, Get32(l4 + 4) + from);
        // FIN and PSH belong to the last packet; CWR to the first only.
        if (!last)
            l4[13] &= uint8_t(~0x09);
        if (k != 0)
            l4[13] &= uint8_t(~0x80);
        at = 16;
    } else {
        Put16(l4 + 4, l4Length);
        at = 6;
    }
    uint64_t pseudo = shape.m_V6 ? Sum(ip + 8, 32) : Sum(ip + 12, 8);
    pseudo += (shape.m_Tcp ? 6u : 17u) + l4Length;
    l4[at] = l4[at + 1] = 0;
    uint16_t c = uint16_t(~Fold(Sum(l4, l4Length, pseudo)));
    if (c == 0 && !shape.m_Tcp)
        c = 0xFFFF;
    Put16(l4 + at, c);
    (void)offload;
    return length;
}
