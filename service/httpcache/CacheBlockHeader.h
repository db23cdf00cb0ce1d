#pragma once
// CacheBlockHeader: one block of a cache file as the file holds it. A cache
// file is a heap of contiguous blocks that tile it from offset 0 to its last
// byte; every block starts with the 100-byte header below and ends with an
// 8-byte copy of its size (the trailer), so the block in front of any block
// can be found from the 8 bytes before it. Between them: the object's URL,
// the origin server's address (4 bytes) and port (2 bytes), then the
// Last-Modified text, the response head and the body, then slack. All
// integers are little-endian.
//
// Header bytes: 0 BlockSize (i64), 8 HeaderSize (u32, 100), 12 m_BlockType
// (i32), 16 reserved (8), 24 OrderNumber (i32), 28 UrlLength (u32), 32
// IpLength (u32, 4), 36 PortLength (u32, 2), 40 ExpiryTime (i64), 48
// LastModifiedLength (u32), 52 HeadLength (u32), 56 BodyLength (u32), 60
// reserved (40). In a block that is not free the first 4 reserved bytes
// carry a checksum of the header and of the URL, address and port, so a
// damaged header is found at the load instead of serving another object
// (a file written without them is loaded as damaged and made anew). A free
// block has 0 there, or a checksum that matches.

#include <cstdint>
#include <string_view>

#include "foundation/core/QelString.h"

// Block kinds. A dead object keeps its kind with eBlockDead set (negative).
enum : int32_t {
    eBlockFree = 0,
    eBlockComplete = 1,
    eBlockPartial = 206,
    eBlockSegmentsList = 207,
    eBlockInTransfer = 1000,
};
inline constexpr uint32_t eBlockDead = 0x80000000u;

inline constexpr uint32_t kCacheHeaderBytes = 100;
inline constexpr int64_t kCacheTrailerBytes = 8;
// A header and a trailer with nothing between.
inline constexpr int64_t kCacheMinBlock = kCacheHeaderBytes + kCacheTrailerBytes;
// A block holding a URL this long or longer is invalid.
inline constexpr uint32_t kCacheMaxUrlLength = 20480;

struct CacheBlockHeader {
    // --- the 100 header bytes ---
    int64_t BlockSize = 0;
    uint32_t HeaderSize = kCacheHeaderBytes;
    int32_t m_BlockType = eBlockFree;
    uint8_t Reserved1[8] = {};
    int32_t OrderNumber = 0;
    uint32_t UrlLength = 0;
    uint32_t IpLength = 0;
    uint32_t PortLength = 0;
    int64_t ExpiryTime = 0;
    uint32_t LastModifiedLength = 0;
    uint32_t HeadLength = 0;
    uint32_t BodyLength = 0;
    uint32_t Checksum = 0;
    uint8_t Reserved2[36] = {};

    // --- what follows the header ---
    CQelString Url;
    uint32_t Ip = 0;
    uint16_t Port = 0;
    CQelString LastModified;
    CQelString Head;
    CQelString Body;

    void ToBytes(uint8_t out[kCacheHeaderBytes]) const;
    void FromBytes(const uint8_t in[kCacheHeaderBytes]);

    bool IsDead() const { return m_BlockType < 0; }
    // Offset within the block of the LastModified section, and of the body.
    int64_t SectionsOffset() const { return int64_t(HeaderSize) + UrlLength + IpLength + PortLength; }
    int64_t BodyOffset() const { return SectionsOffset() + LastModifiedLength + HeadLength; }
    // The bytes the content needs: header, sections, trailer.
    int64_t ContentSize() const {
        return int64_t(HeaderSize) + UrlLength + IpLength + PortLength + LastModifiedLength + HeadLength +
               BodyLength + kCacheTrailerBytes;
    }
};

// The checksum of a header's bytes (its checksum field taken as 0) and, for
// a block that is not free, of the URL, address and port after it; never 0.
uint32_t CacheHeaderChecksum(const uint8_t bytes[kCacheHeaderBytes], std::string_view url, uint32_t ip,
                             uint16_t port);
inline constexpr size_t kCacheChecksumAt = 60;

// The kind a block has apart from its dead bit.
inline int32_t CacheLiveKind(int32_t kind) {
    return int32_t(uint32_t(kind) & ~eBlockDead);
}
