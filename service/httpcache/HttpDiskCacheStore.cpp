// The response side of a cache: whether a response may be kept
// (CheckResponse, which also creates the object) and the start of storing
// one through a write handle (OpenStoreHandle), with the byte ranges of 206
// responses gathered into one partial object.
#include "service/httpcache/HttpDiskCache.h"

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelLogging.h"
#include "platform/Clock.h"
#include "service/httpcache/CacheDecisionReason.h"
#include "service/httpcache/HttpCacheHead.h"

namespace {

void SetReason(int32_t* reason, int32_t value) {
    if (reason)
        *reason = value;
}

} // namespace

bool CHttpDiskCache::CheckResponse(const CQelString& url, uint32_t ip, uint16_t port, const CQelString& head,
                                   const CQelString& body, int32_t kind, int64_t totalLength,
                                   int32_t* reason) {
    SetReason(reason, eReasonNone);
    if (!HttpHeadIsVersion11(head)) {
        LogPrintf(nullptr, "version != 1.1\n");
        SetReason(reason, eReasonVersion);
        return false;
    }
    int32_t status = HttpHeadStatus(head);
    if (status != 200) {
        LogPrintf(nullptr, "Status == %d (!= 200)\n", status);
        SetReason(reason, eReasonStatus);
        return false;
    }
    CHttpCacheResponseHead r(head);
    int64_t lm = 0, date = 0;
    if (QelParseHttpDate(r.m_LastModified, lm) && QelParseHttpDate(r.m_Date, date) && !(lm + 60 < date)) {
        LogPrintf(nullptr,
                  "\"Last-Modified\" date is not ealier than \"Date\" date minus 60 seconds (lm=%S, dt=%S)\n",
                  r.m_LastModified, r.m_Date);
        SetReason(reason, eReasonLastModifiedRecent);
        return false;
    }
    CQelString lastModified = r.m_LastModified.Length() ? r.m_LastModified : r.m_Date;
    int32_t refusal = r.Refusal(url);
    if (refusal != eReasonNone) {
        SetReason(reason, refusal);
        return false;
    }
    const int64_t now = PlatformTimeNow();
    int64_t expiry = 0;
    if (!QelParseHttpDate(r.m_Expires, expiry)) {
        expiry = 0;
        int64_t age, maxAge;
        if (HttpParseDecimal(r.m_Age, age) && HttpParseDecimal(r.m_MaxAge, maxAge) && age >= 0 &&
            age <= maxAge)
            expiry = now + maxAge - age;
    }
    if (expiry == 0 && lastModified.Length() == 0) {
        LogPrintf(nullptr, "Expired == 0 && no \"Last-Modified: \"\n");
        SetReason(reason, eReasonNoValidator);
        return false;
    }
    if (expiry > now + 3600)
        expiry = now + 3600;

    CHttpDiskCacheLocker lock(this);
    RemoveFromHttpCache(url, ip, port, kind);
    CacheBlockHeader h;
    h.m_BlockType = kind;
    h.OrderNumber = m_OrderCounter++;
    h.UrlLength = uint32_t(url.Length());
    h.IpLength = 4;
    h.PortLength = 2;
    h.ExpiryTime = expiry;
    h.LastModifiedLength = uint32_t(lastModified.Length());
    h.HeadLength = uint32_t(head.Length());
    if (body.Length() > 0)
        h.BodyLength = uint32_t(body.Length());
    else
        h.BodyLength = totalLength >= 0 && totalLength <= 0x7FFFFFFF ? uint32_t(totalLength) : 0;
    h.Url = url;
    h.Ip = ip;
    h.Port = port;
    h.LastModified = lastModified;
    h.Head = head;
    h.Body = body;
    int32_t code = 0;
    if (!AllocateBlock(h, &code)) {
        SetReason(reason, code);
        return false;
    }
    return true;
}

int32_t CHttpDiskCache::OpenStoreHandle(const CQelString& url, uint32_t ip, uint16_t port,
                                        const CQelString& head, int32_t* reason, int64_t length) {
    CHttpDiskCacheLocker lock(this);
    return OpenStoreHandleLocked(url, ip, port, head, reason, length);
}

int32_t CHttpDiskCache::MakeBodyHandle(const CListOrderItem& item, int64_t start, int64_t end,
                                       int32_t* reason, int32_t noMemoryReason) {
    CacheBlockHeader h;
    if (!ReadBlockHeader(item.Offset, h))
        return -1;
    std::unique_ptr<CCacheHandleData> record(new (std::nothrow) CCacheHandleData);
    if (!record) {
        SetReason(reason, noMemoryReason);
        return -1;
    }
    record->Type = eHandleWrite;
    record->BlockOffset = item.Offset;
    record->RangeStart = start;
    record->Pos = start;
    record->RangeEnd = end;
    record->FilePos = item.Offset + h.BodyOffset() + start;
    return RegisterHandle(std::move(record));
}

int32_t CHttpDiskCache::OpenStoreHandleLocked(const CQelString& url, uint32_t ip, uint16_t port,
                                              const CQelString& head, int32_t* reason, int64_t length) {
    CQelXmlElement list = MatchUrlList(url, ip);
    if (list.IsNull())
        return -10;
    if (list.GetAttribute("UseCache") != "true") {
        SetReason(reason, eReasonNone);
        return -1;
    }
    const bool ignoreIp = list.GetAttribute("IgnoreServerIp") == "true";
    int64_t maxObjSize = -1;
    if (!HttpParseDecimal(list.GetAttribute("MaxObjSize"), maxObjSize))
        maxObjSize = -1;

    SetReason(reason, eReasonNone);
    if (!HttpHeadIsVersion11(head)) {
        LogPrintf(nullptr, "version != 1.1\n");
        SetReason(reason, eReasonVersion);
        return -1;
    }
    const int32_t status = HttpHeadStatus(head);
    if (status != 200 && status != 206) {
        LogPrintf(nullptr, "Status == %d (!= 200 && != 206)\n", status);
        SetReason(reason, eReasonStatus);
        return -1;
    }
    CHttpCacheResponseHead r(head);
    int64_t expires = 0;
    CQelString lastModifiedText = r.m_LastModified.Length() ? r.m_LastModified : r.m_Date;
    int32_t refusal = r.Refusal(url);
    if (refusal == eReasonNone && !QelParseHttpDate(r.m_Expires, expires) && lastModifiedText.Length() == 0) {
        LogPrintf(nullptr, "Expired == 0 && no \"Last-Modified: \"\n");
        refusal = eReasonNoValidator;
    }
    if (refusal != eReasonNone) {
        SetReason(reason, refusal);
        return refusal == eReasonPragmaNoCache || refusal == eReasonPrivate ? 0 : -1;
    }

    const bool lengthGiven = length >= 0;
    if (!lengthGiven) {
        if (r.m_HasTransferEncoding || !HttpParseDecimal(r.m_ContentLength, length) || length < 0) {
            SetReason(reason, eReasonNoLength);
            return -1;
        }
    }
    const int64_t limit = maxObjSize >= 0 ? maxObjSize : GetMaxObjectSize();
    if (length > limit) {
        SetReason(reason, eReasonTooLarge);
        return -1;
    }
    // Shared across server addresses only under a name the gateway's DNS
    // gave for this address: else any client could file a server's answer
    // under any host name through its Host header.
    const uint32_t A = ignoreIp ? SharedAddress(url, ip) : ip;

    if (status == 200) {
        const int32_t K = lengthGiven ? eBlockInTransfer : eBlockPartial;
        if (lengthGiven)
            RemoveFromHttpCache(url, A, port, eBlockInTransfer);
        if (const CListOrderItem* item = FindObject(url, A, port, K)) {
            CQelString storedHead;
            CacheBlockHeader h;
            if (!ReadBlockHeader(item->Offset, h)) {
                RemoveFromHttpCache(url, A, port, eBlockPartial);
                RemoveFromHttpCache(url, A, port, eBlockSegmentsList);
                return -1;
            }
            if (!LookupCachedObject(url, A, port, K, &storedHead, nullptr)) {
                SetReason(reason, eReasonHeadUnreadable);
                return -1;
            }
            // The stored bytes are kept only for the same version of the object.
            if (HttpSameVersion(storedHead, head) && int64_t(h.BodyLength) == length)
                return MakeBodyHandle(*item, 0, length, reason, eReasonNoMemoryReuse);
            RemoveFromHttpCache(url, A, port, eBlockPartial);
            RemoveFromHttpCache(url, A, port, eBlockSegmentsList);
        }
        if (!lengthGiven) {
            RemoveFromHttpCache(url, A, port, eBlockPartial);
            RemoveFromHttpCache(url, A, port, eBlockSegmentsList);
        }
        if (!CheckResponse(url, A, port, head, CQelString(), K, length, reason))
            return -1;
        const CListOrderItem* item = FindObject(url, A, port, K);
        return item ? MakeBodyHandle(*item, 0, length, reason, eReasonNoMemoryReuse) : -1;
    }

    // 206: one byte range of the object, only while it streams through.
    if (lengthGiven) {
        SetReason(reason, eReasonRangeKnownLength);
        return -1;
    }
    int64_t start, end, total;
    bool created = false;
    if (!FindObject(url, A, port, eBlockPartial)) {
        if (!HttpParseContentRange(r.m_ContentRange, start, end, total) || start < 0 || start > end ||
            end >= total)
            return -1;
        if (total > limit) {
            SetReason(reason, eReasonTooLarge);
            return -1;
        }
        CQelString whole = HttpHeadAsWhole(head, total);
        if (whole.Length() == 0)
            return -1;
        RemoveFromHttpCache(url, A, port, eBlockSegmentsList);
        if (!CheckResponse(url, A, port, whole, CQelString(), eBlockPartial, total, reason))
            return -1;
        created = true;
    }
    const CListOrderItem* item = FindObject(url, A, port, eBlockPartial);
    if (!item)
        return -1;
    CacheBlockHeader h;
    CQelString storedHead;
    if (!ReadBlockHeader(item->Offset, h) ||
        !LookupCachedObject(url, A, port, eBlockPartial, &storedHead, nullptr)) {
        SetReason(reason, eReasonHeadUnreadable);
        return -1;
    }
    // Ranges of two responses merge only when both carry one validator of
    // the same version; without one they may be of different versions.
    if (!created && !HttpSameVersion(storedHead, head)) {
        RemoveFromHttpCache(url, A, port, eBlockPartial);
        RemoveFromHttpCache(url, A, port, eBlockSegmentsList);
        SetReason(reason, eReasonValidatorChanged);
        return -1;
    }
    int32_t earlier = reason ? *reason : 0;
    SetReason(reason, eReasonRangeMismatch);
    const int64_t bodyLength = h.BodyLength;
    if (!HttpParseContentRange(r.m_ContentRange, start, end, total) || start < 0 ||
        !(start < bodyLength || start == 0) || end < start || !(end < bodyLength || end == 0) ||
        total != bodyLength || end - start + 1 != length)
        return -1;
    SetReason(reason, earlier);
    return MakeBodyHandle(*item, start, end + 1, reason, eReasonNoMemoryRange);
}
