// The blocks of the cache file: reading and checking a header, writing a
// block, renumbering the storing order, creating the file.
#include "service/httpcache/HttpDiskCache.h"

#include <cstring>

namespace {
// Bodies up to this length are copied to join the block's other bytes.
constexpr int32_t kJoinedBodyLimit = 262144;
} // namespace

bool CHttpDiskCache::ReadBlockHeader(int64_t offset, CacheBlockHeader& h) {
    h.Url = CQelString();
    h.Ip = 0;
    h.Port = 0;
    const int64_t S = m_FileSize;
    if (offset < 0 || offset + kCacheMinBlock > S)
        return false;
    uint8_t bytes[kCacheHeaderBytes];
    if (m_File.ReadAt(bytes, kCacheHeaderBytes, offset) != kCacheHeaderBytes)
        return false;
    h.FromBytes(bytes);
    if (h.HeaderSize < kCacheHeaderBytes)
        return false;
    uint64_t need = uint64_t(h.UrlLength) + h.HeaderSize + h.IpLength + h.PortLength + h.LastModifiedLength +
                    h.HeadLength + h.BodyLength + uint64_t(kCacheTrailerBytes);
    if (h.BlockSize < int64_t(need))
        return false;
    if (h.BlockSize > S - offset || h.BlockSize < kCacheHeaderBytes || int64_t(h.HeaderSize) >= h.BlockSize)
        return false;
    if (h.m_BlockType == eBlockFree)
        return h.Checksum == 0 || h.Checksum == CacheHeaderChecksum(bytes, {}, 0, 0);
    if (h.UrlLength >= kCacheMaxUrlLength || h.IpLength != 4 || h.PortLength != 2)
        return false;
    // URL, address and port in one read: they lie side by side.
    std::string key(size_t(h.UrlLength) + 6, '\0');
    if (m_File.ReadAt(key.data(), int64_t(key.size()), offset + h.HeaderSize) != int64_t(key.size()))
        return false;
    CQelString url(key.data(), int32_t(h.UrlLength));
    uint32_t ip;
    uint16_t port;
    std::memcpy(&ip, key.data() + h.UrlLength, 4);
    std::memcpy(&port, key.data() + h.UrlLength + 4, 2);
    if (h.Checksum != CacheHeaderChecksum(bytes, url.View(), ip, port))
        return false;
    h.Url = url;
    h.Ip = ip;
    h.Port = port;
    return true;
}

bool CHttpDiskCache::WriteBlockHeader(int64_t offset, const CacheBlockHeader& h, bool content) {
    const int64_t S = m_FileSize;
    if (offset < 0 || h.HeaderSize < kCacheHeaderBytes || h.BlockSize < kCacheMinBlock ||
        h.BlockSize > S - offset)
        return false;
    // Content first, the header last: a write cut off by a crash leaves the
    // block's old header in place, never a header over content not yet there.
    const int64_t trailerAt = offset + h.BlockSize - kCacheTrailerBytes;
    bool trailerWritten = false;
    if (content && h.m_BlockType != eBlockFree) {
        // A small body goes out in one write with the sections before it
        // and, when no slack lies between, the trailer after it.
        const bool joinBody = h.Body.Length() <= kJoinedBodyLimit;
        std::string bytes;
        bytes.reserve(size_t(h.Url.Length()) + 6 + size_t(h.LastModified.Length()) + size_t(h.Head.Length()) +
                      (joinBody ? size_t(h.Body.Length()) + kCacheTrailerBytes : 0));
        bytes.append(h.Url.CStr(), size_t(h.Url.Length()));
        bytes.append(reinterpret_cast<const char*>(&h.Ip), 4);
        bytes.append(reinterpret_cast<const char*>(&h.Port), 2);
        bytes.append(h.LastModified.CStr(), size_t(h.LastModified.Length()));
        bytes.append(h.Head.CStr(), size_t(h.Head.Length()));
        const int64_t at = offset + h.HeaderSize;
        if (joinBody) {
            bytes.append(h.Body.CStr(), size_t(h.Body.Length()));
            if (at + int64_t(bytes.size()) == trailerAt) {
                bytes.append(reinterpret_cast<const char*>(&h.BlockSize), kCacheTrailerBytes);
                trailerWritten = true;
            }
            m_File.WriteAt(bytes.data(), int64_t(bytes.size()), at);
        } else {
            m_File.WriteAt(bytes.data(), int64_t(bytes.size()), at);
            m_File.WriteStringAt(h.Body, at + int64_t(bytes.size()));
        }
    }
    if (!trailerWritten)
        m_File.WriteAt(&h.BlockSize, kCacheTrailerBytes, trailerAt);
    uint8_t bytes[kCacheHeaderBytes];
    h.ToBytes(bytes);
    // Free blocks carry none: a new file is one header of zeros but its size.
    uint32_t sum = h.m_BlockType == eBlockFree ? 0 : CacheHeaderChecksum(bytes, h.Url.View(), h.Ip, h.Port);
    std::memcpy(bytes + kCacheChecksumAt, &sum, 4);
    m_File.WriteAt(bytes, kCacheHeaderBytes, offset);
    return true;
}

void CHttpDiskCache::SaveOrder() {
    CHttpDiskCacheLocker lock(this);
    m_OrderCounter = 0;
    for (auto it = m_Order.rbegin(); it != m_Order.rend(); ++it) {
        uint8_t bytes[kCacheHeaderBytes];
        int32_t order = m_OrderCounter++;
        if (m_File.ReadAt(bytes, kCacheHeaderBytes, it->Offset) != kCacheHeaderBytes)
            continue;
        int32_t stored;
        std::memcpy(&stored, bytes + 24, 4);
        if (stored == order)
            continue;
        std::memcpy(bytes + 24, &order, 4);
        uint32_t sum = CacheHeaderChecksum(bytes, it->Key.Url, it->Key.Ip, it->Key.Port);
        std::memcpy(bytes + kCacheChecksumAt, &sum, 4);
        m_File.WriteAt(bytes, kCacheHeaderBytes, it->Offset);
    }
}

void CHttpDiskCache::InitFile() {
    CHttpDiskCacheLocker lock(this);
    // The open file is cut and refilled in place, so its lock is never let
    // go; a closed one is created (with its folders).
    if (m_File.IsOpen())
        m_File.SetLength(0);
    else
        m_File.Create(m_FileName);
    m_File.FillZeros(m_FileSize);
    m_File.SetLength(m_FileSize);
    m_File.Flush();
    m_Stats = HttpCacheStatistics();
    m_Stats.FileSize = m_FileSize;
    if (m_FileSize >= kCacheMinBlock) {
        CacheBlockHeader free;
        free.BlockSize = m_FileSize;
        WriteBlockHeader(0, free, false);
    }
    LoadAll();
}
