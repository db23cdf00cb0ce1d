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
    std::memcpy(out + 60, Reserved2, 40);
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
    std::memcpy(Reserved2, in + 60, 40);
}
