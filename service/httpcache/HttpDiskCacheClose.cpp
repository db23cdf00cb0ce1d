// Closing handles and removing objects: a full-length object becomes
// servable or is dropped, a partial object records the range just written
// in its segments list and becomes servable once every byte is present, and
// a block removed while handles used it is freed when the last one closes.
#include "service/httpcache/HttpDiskCache.h"

#include <algorithm>
#include <cstring>

namespace {

// The segments list's head; its Last-Modified lies well before its Date, so
// the response decision accepts it.
const char kSegmentsListHead[] =
    "HTTP/1.1 200 OK\r\nDate: Sun, 03 May 2009 10:21:19 GMT\r\nContent-Type: "
    "Zeltrane/SegmentsList\r\nLast-Modified: Wed, 28 Jan 2009 17:29:58 GMT\r\n\r\n";
constexpr size_t kMaxSegments = 300;

struct Segment {
    int64_t start, end; // end exclusive
};

} // namespace

bool CHttpDiskCache::RemoveFromHttpCache(const CQelString& url, uint32_t ip, uint16_t port, int32_t kind) {
    CHttpDiskCacheLocker lock(this);
    auto it = m_Index.find(CIndexKey::Of(url, ip, port, kind));
    if (it == m_Index.end())
        return false;
    COrderList::iterator item = it->second;
    int64_t offset = item->Offset;
    m_Index.erase(it);
    m_Order.erase(item);
    auto used = m_InUse.find(offset);
    if (used != m_InUse.end() && used->second > 0) {
        CacheBlockHeader h;
        if (ReadBlockHeader(offset, h) && h.m_BlockType != eBlockFree) {
            SubtractStatistics(h.BlockSize, h.m_BlockType);
            h.m_BlockType = int32_t(uint32_t(h.m_BlockType) | eBlockDead);
            AddStatistics(h.BlockSize, h.m_BlockType);
            WriteBlockHeader(offset, h, false);
            m_DeadInUse.insert(offset);
        }
        return false;
    }
    return FreeBlock(offset);
}

void CHttpDiskCache::CompleteObject(const CacheBlockHeader& block, int64_t offset) {
    CacheBlockHeader h = block;
    RemoveFromHttpCache(h.Url, h.Ip, h.Port, eBlockComplete);
    auto it = m_Index.find(CIndexKey::Of(h.Url, h.Ip, h.Port, h.m_BlockType));
    if (it == m_Index.end() || it->second->Offset != offset)
        return;
    COrderList::iterator item = it->second;
    m_Index.erase(it);
    SubtractStatistics(h.BlockSize, h.m_BlockType);
    h.m_BlockType = eBlockComplete;
    // One header write turns the object servable: the body is all there.
    WriteBlockHeader(offset, h, false);
    AddStatistics(h.BlockSize, h.m_BlockType);
    item->Key.Kind = eBlockComplete;
    IndexObject(item);
}

bool CHttpDiskCache::CloseByHandler(int32_t id) {
    CHttpDiskCacheLocker lock(this);
    auto found = m_Handles.find(id);
    if (found == m_Handles.end())
        return false;
    std::unique_ptr<CCacheHandleData> handle = std::move(found->second);
    m_Handles.erase(found);
    const int64_t offset = handle->BlockOffset;
    auto used = m_InUse.find(offset);
    if (used != m_InUse.end() && --used->second == 0)
        m_InUse.erase(used);
    // A handle whose block was freed (or the cache cleared) has nothing left
    // to settle: the block may hold another object by now.
    if (handle->Type & eHandleInvalidated)
        return false;
    if (offset < 0)
        return true; // a reply made of a resource file uses no block
    const bool writer = handle->Type == eHandleWrite;
    // A reader settles nothing, unless it was the last one on a block that
    // was removed while it read: that block is freed now.
    if (!writer && (!m_DeadInUse.count(offset) || m_InUse.count(offset)))
        return false;
    CacheBlockHeader h;
    if (!ReadBlockHeader(offset, h))
        return false;
    if (writer && h.m_BlockType == eBlockInTransfer) {
        if (handle->Pos >= handle->RangeEnd) {
            CompleteObject(h, offset);
            return FindObject(h.Url, h.Ip, h.Port, eBlockComplete) != nullptr;
        }
        RemoveFromHttpCache(h.Url, h.Ip, h.Port, eBlockInTransfer);
        return true;
    }
    if (writer && h.m_BlockType == eBlockPartial) {
        if (handle->RangeStart == 0 && handle->Pos >= int64_t(h.BodyLength)) {
            RemoveFromHttpCache(h.Url, h.Ip, h.Port, eBlockSegmentsList);
            CompleteObject(h, offset);
            return FindObject(h.Url, h.Ip, h.Port, eBlockComplete) != nullptr;
        }
        return RecordSegment(*handle, h);
    }
    if (h.m_BlockType < 0 && !m_InUse.count(offset)) {
        m_DeadInUse.erase(offset);
        FreeBlock(offset);
    }
    return false;
}

bool CHttpDiskCache::RecordSegment(CCacheHandleData& handle, const CacheBlockHeader& h) {
    const int64_t bodyLength = h.BodyLength;
    if (handle.Pos <= handle.RangeStart)
        return false; // nothing was written
    std::vector<Segment> list;
    CQelString body;
    if (LookupCachedObject(h.Url, h.Ip, h.Port, eBlockSegmentsList, nullptr, &body) &&
        body.Length() % 16 == 0) {
        for (int32_t at = 0; at < body.Length(); at += 16) {
            Segment s;
            std::memcpy(&s.start, body.CStr() + at, 8);
            std::memcpy(&s.end, body.CStr() + at + 8, 8);
            // A range outside the object can only come from a damaged file.
            if (s.start >= 0 && s.start < s.end && s.end <= bodyLength)
                list.push_back(s);
        }
    }
    if (list.size() >= kMaxSegments)
        return false;
    Segment added{handle.RangeStart, handle.Pos};
    std::vector<Segment> merged;
    for (const Segment& s : list) {
        if (s.end >= added.start && s.start <= added.end) {
            added.start = std::min(added.start, s.start);
            added.end = std::max(added.end, s.end);
        } else {
            merged.push_back(s);
        }
    }
    merged.push_back(added);
    std::sort(merged.begin(), merged.end(),
              [](const Segment& a, const Segment& b) { return a.start > b.start; });
    if (merged.size() == 1 && merged[0].start == 0 && merged[0].end == bodyLength) {
        RemoveFromHttpCache(h.Url, h.Ip, h.Port, eBlockSegmentsList);
        CompleteObject(h, handle.BlockOffset);
        return FindObject(h.Url, h.Ip, h.Port, eBlockComplete) != nullptr;
    }
    std::string bytes(merged.size() * 16, '\0');
    for (size_t i = 0; i < merged.size(); ++i) {
        std::memcpy(bytes.data() + i * 16, &merged[i].start, 8);
        std::memcpy(bytes.data() + i * 16 + 8, &merged[i].end, 8);
    }
    return CheckResponse(h.Url, h.Ip, h.Port, kSegmentsListHead,
                         CQelString(bytes.data(), int32_t(bytes.size())), eBlockSegmentsList, -1, nullptr);
}
