#include "service/httpcache/CacheBlockHeader.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the cache file is little-endian as memory is");

namespace {

template <typename T> void Put(uint8_t* out, size_t at, T value) {
    std::memcpy(out + at, &value, sizeof value);
}
template <typename T> void Get(const uint8_t* in, size_t at, T& value) {
    std::memcpy(&value, in + at, sizeof value);
}

} // namespace

void CacheBlockHeader::ToBytes(uint8_t out[kCacheHeaderBytes]) const {
    Put(out, 0, BlockSize);
    Put(out, 8, HeaderSize);
    Put(out, 12, m_BlockType);
    std::memcpy(out + 16, Reserved1, 8);
    Put(out, 24, OrderNumber);
    Put(out, 28, UrlLength);
    Put(out, 32, IpLength);
    Put(out, 36, PortLength);
    Put(out, 40, ExpiryTime);
    Put(out, 48, LastModifiedLength);
    Put(out, 52, HeadLength);
    Put(out, 56, BodyLength);
    Put(out, 60, Checksum);
    std::memcpy(out + 64, Reserved2, 36);
}

void CacheBlockHeader::FromBytes(const uint8_t in[kCacheHeaderBytes]) {
    Get(in, 0, BlockSize);
    Get(in, 8, HeaderSize);
    Get(in, 12, m_BlockType);
    std::memcpy(Reserved1, in + 16, 8);
    Get(in, 24, OrderNumber);
    Get(in, 28, UrlLength);
    Get(in, 32, IpLength);
    Get(in, 36, PortLength);
    Get(in, 40, ExpiryTime);
    Get(in, 48, LastModifiedLength);
    Get(in, 52, HeadLength);
    Get(in, 56, BodyLength);
    Get(in, 60, Checksum);
    std::memcpy(Reserved2, in + 64, 36);
}

namespace {

uint32_t Fnv1a(uint32_t h, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

} // namespace

uint32_t CacheHeaderChecksum(const uint8_t bytes[kCacheHeaderBytes], std::string_view url, uint32_t ip,
                             uint16_t port) {
    uint8_t copy[kCacheHeaderBytes];
    std::memcpy(copy, bytes, kCacheHeaderBytes);
    std::memset(copy + kCacheChecksumAt, 0, 4);
    uint32_t h = Fnv1a(2166136261u, copy, kCacheHeaderBytes);
    int32_t kind;
    std::memcpy(&kind, copy + 12, 4);
    if (kind != 0) {
        h = Fnv1a(h, url.data(), url.size());
        h = Fnv1a(h, &ip, 4);
        h = Fnv1a(h, &port, 2);
    }
    return h == 0 ? 1 : h;
}
