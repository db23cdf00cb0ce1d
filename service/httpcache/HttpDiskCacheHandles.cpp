// The object index and the handles through which the HTTP filter writes and
// reads object bodies piece by piece.
#include "service/httpcache/HttpDiskCache.h"

#include <algorithm>
#include <cstring>

#include "foundation/core/QelFile.h"

const CHttpDiskCache::CListOrderItem* CHttpDiskCache::FindObject(const CQelString& url, uint32_t ip,
                                                                 uint16_t port, int32_t kind) {
    CHttpDiskCacheLocker lock(this);
    auto it = m_Index.find(CIndexKey::Of(url, ip, port, kind));
    return it == m_Index.end() ? nullptr : &*it->second;
}

int32_t CHttpDiskCache::RegisterHandle(std::unique_ptr<CCacheHandleData> record) {
    CHttpDiskCacheLocker lock(this);
    int64_t block = record->BlockOffset;
    int32_t id;
    for (;;) {
        id = m_HandleCounter == 0x7FFFFFFF ? 1 : m_HandleCounter + 1;
        m_HandleCounter = id;
        if (!m_Handles.count(id))
            break;
    }
    m_Handles.emplace(id, std::move(record));
    m_InUse[block] += 1;
    return id;
}

int32_t CHttpDiskCache::InvalidateHandles(int64_t offset) {
    int32_t marked = 0;
    for (auto& [id, record] : m_Handles) {
        if (offset == -1 || record->BlockOffset == offset) {
            record->Type |= eHandleInvalidated;
            ++marked;
        }
    }
    return marked;
}

CHttpDiskCache::CCacheHandleData* CHttpDiskCache::Handle(int32_t id) {
    auto it = m_Handles.find(id);
    return it == m_Handles.end() ? nullptr : it->second.get();
}

bool CHttpDiskCache::Write(int32_t id, const void* data, int32_t length) {
    CHttpDiskCacheLocker lock(this);
    CCacheHandleData* h = Handle(id);
    if (!h || h->Type != eHandleWrite)
        return false;
    if (h->Pos >= h->RangeEnd && length >= 1)
        return false;
    int64_t n = std::min<int64_t>(std::max(length, 0), h->RangeEnd - h->Pos);
    int64_t written = m_File.WriteAt(data, n, h->FilePos);
    if (written < n) {
        h->Type |= eHandleIoError;
        return false;
    }
    h->Pos += n;
    h->FilePos += n;
    return true;
}

bool CHttpDiskCache::WriteString(int32_t id, const CQelString& data) {
    return Write(id, data.CStr(), data.Length());
}

int64_t CHttpDiskCache::GetLength(int32_t id) {
    CHttpDiskCacheLocker lock(this);
    CCacheHandleData* h = Handle(id);
    return h ? h->RangeEnd - h->RangeStart : -1;
}

bool CHttpDiskCache::SetRange(int32_t id, int64_t start, int64_t end) {
    CHttpDiskCacheLocker lock(this);
    CCacheHandleData* h = Handle(id);
    if (!h || start < h->RangeStart || end > h->RangeEnd)
        return false;
    h->FilePos += start - h->RangeStart;
    h->RangeStart = start;
    if (h->Pos < start)
        h->Pos = start;
    h->RangeEnd = end;
    return true;
}

int32_t CHttpDiskCache::Read(int32_t id, void* buffer, int32_t length) {
    CHttpDiskCacheLocker lock(this);
    CCacheHandleData* h = Handle(id);
    if (!h || (h->Type != eHandleReadCache && h->Type != eHandleReadFile && h->Type != eHandleReadMemory))
        return -1;
    if (h->Pos >= h->RangeEnd && length > 0)
        return 0;
    int64_t n = std::min<int64_t>(std::max(length, 0), h->RangeEnd - h->Pos);
    int64_t got;
    if (h->Type == eHandleReadMemory) {
        got = std::clamp<int64_t>(h->Data.Length() - h->FilePos, 0, n);
        if (got > 0)
            std::memcpy(buffer, h->Data.CStr() + h->FilePos, size_t(got));
    } else {
        CHttpCacheFile& file = h->Type == eHandleReadCache ? m_File : *h->File;
        got = file.ReadAt(buffer, n, h->FilePos);
    }
    h->Pos += got;
    h->FilePos += got;
    if (got < n && h->Type != eHandleReadMemory)
        h->Type |= eHandleIoError;
    return int32_t(got);
}

bool CHttpDiskCache::IsEof(int32_t id) {
    CHttpDiskCacheLocker lock(this);
    CCacheHandleData* h = Handle(id);
    return h && h->Pos >= h->RangeEnd;
}

CQelString CHttpDiskCache::GetTempName() {
    CHttpDiskCacheLocker lock(this);
    int32_t n = ++m_TempCounter;
    return m_FileName + CQelString::Format(".%04d.tmp", n);
}

CQelString CHttpDiskCache::CreateTempFile(CHttpCacheFile& file) {
    // A name taken already (a file left by an earlier run, or a link put
    // there) is passed over: the file must be new.
    for (int attempt = 0; attempt < 100; ++attempt) {
        CQelString name = GetTempName();
        if (file.CreateNew(name))
            return name;
    }
    return CQelString();
}

bool CHttpDiskCache::LookupCachedObject(const CQelString& url, uint32_t ip, uint16_t port, int32_t kind,
                                        CQelString* head, CQelString* body) {
    CHttpDiskCacheLocker lock(this);
    const CListOrderItem* item = FindObject(url, ip, port, kind);
    CacheBlockHeader h;
    if (!item || !ReadBlockHeader(item->Offset, h))
        return false;
    int64_t at = item->Offset + h.SectionsOffset() + h.LastModifiedLength;
    // The body is read only when asked for: a caller may want the head alone.
    const uint32_t bodyLength = body ? h.BodyLength : 0;
    CQelString readHead{int32_t(h.HeadLength)}, readBody{int32_t(bodyLength)};
    if ((h.HeadLength && !readHead.IsNotNull()) || (bodyLength && !readBody.IsNotNull()))
        return false;
    if (m_File.ReadAt(readHead.MakePrivate(), h.HeadLength, at) != h.HeadLength ||
        m_File.ReadAt(readBody.MakePrivate(), bodyLength, at + h.HeadLength) != bodyLength)
        return false;
    if (head)
        *head = readHead;
    if (body)
        *body = readBody;
    return true;
}
