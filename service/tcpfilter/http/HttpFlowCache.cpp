// The HTTP filter with its caches. Request side: the caches named by the
// rule's Cache elements decide, in order, whether a request is answered
// from a cache (with a 206 reply for a byte range), revalidated with a
// conditional or HEAD request, or forwarded with its response to be stored.
// Response side: storing a counted response through a write handle,
// dropping a stored object that the server replaced, answering a
// revalidated request from the cache or with a 412 reply, and sending a
// stored object out through its read handle.
#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelHttpFields.h"
#include "foundation/net/QelSocket.h"
#include "service/httpcache/ConfigHttpCaches.h"
#include "service/httpcache/HttpCacheHead.h"
#include "service/httpcache/HttpCacheRequestHead.h"
#include "service/tcpfilter/http/HttpFlow.h"

namespace {

CQelString Text(std::string_view v) {
    return v.empty() ? CQelString("") : CQelString(v.data(), int32_t(v.size()));
}

bool IsHeadType(int32_t type) {
    return type == 5 || type == 55 || type == 555;
}

// "bytes=-N", "bytes=A-", "bytes=A-B"; false for anything else.
bool ParseRange(const CQelString& range, int64_t& first, int64_t& last) {
    int32_t at = range.ToLower(1251).Find("bytes=");
    if (at < 0)
        return false;
    CQelString spec = range.Mid(at + 6).Trim(true, true, " ");
    int32_t dash = spec.FindChar('-');
    if (dash < 0)
        return false;
    CQelString a = spec.Left(dash).Trim(true, true, " "), b = spec.Mid(dash + 1).Trim(true, true, " ");
    first = last = -1;
    if (a.Length() == 0)
        return b.Length() > 0 && HttpParseDecimal(b, last) && last >= 0;
    if (!HttpParseDecimal(a, first) || first < 0)
        return false;
    return b.Length() == 0 || (HttpParseDecimal(b, last) && last >= 0);
}

// The head with the target of its request line (between its first blank
// and the last blank before the line's end) replaced by url; unchanged
// when the line has no two such blanks.
CQelString WithAbsoluteTarget(const CQelString& head, const CQelString& url) {
    int32_t eol = head.Find("\r\n");
    if (eol < 0)
        return head;
    int32_t first = head.FindCharFrom(0, ' ', eol);
    int32_t last = head.ReverseFindCharFrom(eol - 1, ' ');
    if (first < 0 || last <= first)
        return head;
    return head.Left(first + 1) + url + head.Mid(last);
}

CQelString HeaderOf(const CQelString& head, const char* name) {
    return QelHttpField(head, name);
}

// Decimal value, -1 when absent or unreadable.
int64_t NumberOf(const CQelString& text) {
    int64_t v = -1;
    return HttpParseDecimal(text.Trim(true, true, " "), v) ? v : -1;
}

int64_t DateOf(const CQelString& head) {
    int64_t t = -1;
    CQelString v = HeaderOf(head, "last-modified:");
    return v.Length() > 0 && HttpCacheParseDate(v, t) ? t : -1;
}

} // namespace

int32_t CZtHttpFlow::ConsultHttpCaches(CHttpRequestInfo* r, CQelString& header, const CQelString& cacheUrl,
                                       const CQelString& ifModifiedSince, CQelString& reply,
                                       CQelString& newRequest, int32_t* reason, int32_t marker) {
    int32_t result = -1;
    if (header.Find("\r\n") > 0)
        LogDetailPrintf(nullptr, "%S\n", header.Left(header.Find("\r\n")));
    for (CQelXmlNode e = m_Conn.m_FilterData.FindChild("Cache"); !e.IsNull(); e = e.NextWithSameName()) {
        CHttpDiskCacheBase* cache = ZtTakeHttpCache(e.GetAttribute("Name"));
        if (!cache)
            continue;
        if (r->m_CacheHandler > 0) {
            r->m_pHttpDiskCache->CloseByHandler(r->m_CacheHandler);
            r->m_CacheHandler = -1;
        }
        result =
            cache->ProcessRequest(header, cacheUrl, m_Conn.m_ServerIp, m_Conn.m_ServerPort, ifModifiedSince,
                                  reply, &r->m_CacheHandler, newRequest, reason, r, marker == 0 ? 1 : -123);
        if (result >= -9 || r->m_CacheHandler > 0) {
            r->m_pHttpDiskCache.Set(cache);
            cache->Release();
            if (IsHeadType(result))
                r->m_OriginalCacheRequest = header;
            return result;
        }
        cache->Release();
    }
    return result;
}

void CZtHttpFlow::CacheDecision(CZtHttpFlow* c, CHttpRequestInfo* r, const ZtRequestHead& h,
                                const CQelString& url, const CQelString& host, bool candidate) {
    CQelString cacheUrl;
    if (url.Left(7) == "http://") {
        int32_t slash = url.FindCharFrom(7, '/');
        if (url.Mid(7, slash < 0 ? -1 : slash - 7) == host)
            cacheUrl = url;
    } else if (url.Length() > 0 && url[0] == '/') {
        cacheUrl = CQelString("http://") + host + url;
    }
    if (cacheUrl.Length() == 0)
        return;
    if (m_Conn.m_bHttpToHttpProxyConverter) {
        // before the caches are asked, so that they see the rewritten head
        r->m_OriginalCacheRequest = WithAbsoluteTarget(r->m_OriginalCacheRequest, cacheUrl);
        r->m_CacheRequest = WithAbsoluteTarget(r->m_CacheRequest, cacheUrl);
    }
    if (m_Conn.m_FilterData.IsNull() || m_Conn.m_FilterData.FindChild("Cache").IsNull())
        return;
    const CQelString ims = Text(h.Field("If-Modified-Since"));
    CQelString reply, newRequest;
    int32_t reason = 0;
    if (!candidate) {
        // only a redirection may be decided for other methods and versions
        CQelString header = r->m_CacheRequest.Length() ? r->m_CacheRequest : r->m_OriginalCacheRequest;
        int32_t result = ConsultHttpCaches(r, header, cacheUrl, ims, reply, newRequest, &reason, -123);
        r->m_CacheRequest = header;
        if (result == -123) {
            r->m_CacheType = -123;
            LogDetailPrintf(nullptr, "m_CacheType == %d\n", result);
            FlowRedirect(r->m_RedirectTarget);
        }
        return;
    }
    const CQelString range = Text(h.Field("Range"));
    int64_t first = -1, last = -1;
    const bool ranged = range.Length() > 0;
    if (ranged && !ParseRange(range, first, last))
        return;
    const CQelString given = r->m_OriginalCacheRequest;
    const int32_t result =
        ConsultHttpCaches(r, r->m_OriginalCacheRequest, cacheUrl, ims, reply, newRequest, &reason, 0);
    if (!(r->m_OriginalCacheRequest == given) && r->m_CacheRequest == given)
        r->m_CacheRequest = r->m_OriginalCacheRequest;
    CHttpDiskCacheBase* cache = r->m_pHttpDiskCache.Get();
    auto dropHandle = [&] {
        cache->CloseByHandler(r->m_CacheHandler);
        r->m_CacheHandler = -1;
    };
    switch (result) {
    case 1:
    case 11:
        if (!c) {
            r->m_CacheType = -1;
            break;
        }
        if (ranged && !cache->MakeRangeReply(reply, r->m_CacheHandler, first, last)) {
            dropHandle();
            r->m_CacheType = -1;
            if (result == 11)
                FlowClose("Substitution resource file violation");
            break;
        }
        if (ranged)
            r->m_CacheLength = NumberOf(HeaderOf(reply, "content-length:"));
        r->m_CacheType = result;
        r->m_CacheReply = reply;
        r->m_CacheRequest = CQelString();
        r->m_bClientClose =
            HeaderOf(r->m_OriginalCacheRequest, "connection:").ToLower(1251) == "close" ? 1 : 0;
        r->m_AccessLog.m_LogStatus = HttpHeadStatus(reply);
        c->FlowSetMode(eWrite); // the answer goes out without the server
        if (ranged)
            LogDetailPrintf(nullptr, "206 Using cache object type 1\n");
        else
            LogDetailPrintf(nullptr, "Using cache object type 1\n");
        break;
    case 2:
    case 22:
        r->m_CacheUrl = cacheUrl;
        r->m_CacheType = result;
        LogDetailPrintf(nullptr, "m_CacheType == %d\n", result);
        break;
    case 3:
    case 33:
    case 5:
    case 55:
    case 555:
        if (!c) {
            r->m_CacheType = -1;
            break;
        }
        if (ranged && !cache->MakeRangeReply(reply, r->m_CacheHandler, first, last)) {
            if (r->m_CacheHandler > 0)
                dropHandle();
            break;
        }
        if (ranged)
            r->m_CacheLength = NumberOf(HeaderOf(reply, "content-length:"));
        r->m_CacheUrl = cacheUrl;
        r->m_CacheType = result;
        r->m_CacheRequest = newRequest;
        r->m_RevalidationReply = reply;
        r->m_HeaderDelta = int64_t(given.Length()) - newRequest.Length();
        LogDetailPrintf(nullptr, "m_CacheType == %d (new request)\n", result);
        break;
    case 0:
        r->m_CacheUrl = cacheUrl;
        r->m_CacheType = 0;
        LogDetailPrintf(nullptr, "m_CacheType == %d\n", result);
        break;
    case -123:
        r->m_CacheType = -123;
        LogDetailPrintf(nullptr, "m_CacheType == %d\n", result);
        FlowRedirect(r->m_RedirectTarget);
        break;
    default:
        r->m_CacheType = -1;
    }
}

void CZtHttpFlow::ServeFromCache(CHttpRequestInfo* r, const CQelString& replyHead) {
    Out(replyHead.CStr(), replyHead.Length());
    m_Cache.m_pCache.Set(r->m_pHttpDiskCache.Get());
    m_Cache.m_ReadHandle = r->m_CacheHandler;
    r->m_CacheHandler = -1;
    r->m_AccessLog.m_LogStatus = HttpHeadStatus(replyHead);
    m_Cache.m_ReadLeft =
        r->m_CacheLength >= 0 ? r->m_CacheLength : m_Cache.m_pCache->GetLength(m_Cache.m_ReadHandle);
    r->m_AccessLog.m_LogBytes += m_Cache.m_ReadLeft;
}

bool CZtHttpFlow::CacheResponseHead(CHttpRequestInfo* r, const ZtResponseHead& h, bool http11,
                                    const std::string& text) {
    CHttpDiskCacheBase* cache = r->m_pHttpDiskCache.Get();
    const int32_t type = r->m_CacheType;
    const int32_t status = h.m_Status;
    const uint32_t ip = m_Conn.m_ServerIp;
    const uint16_t port = uint16_t(m_Conn.m_ServerPort);
    const CQelString head(text.data(), int32_t(text.size()));

    if (type == 2 || type == 22) {
        // the client's own conditional request: anything but 304 replaces the stored object
        if (http11 && status != 304)
            cache->RemoveFromHttpCache(r->m_CacheUrl, ip, port, 1);
        r->m_CacheType = http11 && status == 200 ? 0 : -1;
    } else if (type == 3 || type == 33) {
        if (http11 && status == 304) {
            CQelString R = r->m_RevalidationReply;
            R = HttpHeadReplaceLine(
                R, "connection:", m_bCloseAfter ? "Connection: close" : "Connection: Keep-Alive");
            R = HttpHeadReplaceLine(R, "proxy-connection:",
                                    m_bCloseAfter ? "Proxy-Connection: close"
                                                  : "Proxy-Connection: Keep-Alive");
            ServeFromCache(r, R);
            EndResponse(r);
            return true;
        }
        // a full answer goes to the client in place of the stored object
        cache->CloseByHandler(r->m_CacheHandler);
        r->m_CacheHandler = -1;
        r->m_CacheType =
            http11 && ((h.m_ContentLength >= 0 && h.m_TransferEncodingCount == 0) || h.m_bChunked) ? 0 : -1;
    } else if (IsHeadType(type)) {
        auto passOn = [&] {
            cache->CloseByHandler(r->m_CacheHandler);
            r->m_CacheHandler = -1;
            r->m_CacheRequest = r->m_OriginalCacheRequest;
            r->m_CacheType = -1;
            if (m_pOtherSide)
                m_pOtherSide->FlowSetMode(eWrite);
        };
        if (!http11) {
            // everything the server sends from here on is relayed until it closes
            passOn();
            m_ServerContentLength = kUntilClose;
            return true;
        }
        const CQelString& R = r->m_RevalidationReply;
        int32_t decision = 0; // 0 pass on, 1 from the cache, 2 the 412 reply
        if (status == 200) {
            int64_t tH = -1, tR = -1, lH = -1, lR = -1;
            if (type == 55) {
                CQelString a = HeaderOf(head, "etag:"), b = HeaderOf(R, "etag:");
                if (a == b)
                    tH = tR = 1;
            } else {
                tH = DateOf(head);
                tR = DateOf(R);
            }
            if (type == 555) {
                CQelString cH = HeaderOf(head, "transfer-encoding:").Trim(true, true, " ").ToLower(1251);
                CQelString cR = HeaderOf(R, "transfer-encoding:").Trim(true, true, " ").ToLower(1251);
                if (!(cH == cR)) {
                    lH = -4;
                } else if (cR.Length() == 0) {
                    lH = NumberOf(HeaderOf(head, "content-length:"));
                    CQelString contentRange = HeaderOf(R, "content-range:");
                    if (contentRange.Length() > 0) {
                        if (!(contentRange.Left(6).ToLower(1251) == "bytes ")) {
                            lH = -2;
                        } else {
                            int32_t slash = contentRange.FindChar('/');
                            if (slash < 0)
                                lH = -3;
                            else
                                lR = NumberOf(contentRange.Mid(slash + 1));
                        }
                    } else {
                        lR = NumberOf(HeaderOf(R, "content-length:"));
                    }
                }
            }
            if (tH != -1 && tR != -1) {
                if (tH == tR && lH == lR)
                    decision = 1;
                else if (type != 555 && tH < tR)
                    decision = 2;
            }
        }
        if (decision == 0) {
            passOn();
            // the HEAD answer ends; the request stays for its own answer
            m_ServerContentLength = kHeadExpected;
            return true;
        }
        if (decision == 1) {
            if (HeaderOf(R, "connection:").ToLower(1251) == "close")
                m_bCloseAfter = m_bFlushAndClose = 1;
            ServeFromCache(r, R);
        } else {
            const CQelString body =
                "<html><head><title>412 Precondition Failed</title></head>\r\n<body><h1>412 "
                "Precondition Failed</h1>LastModified date in HEAD responce is earlier than "
                "Last-Modified date in the cache</body></html>";
            CQelString connection = HeaderOf(R, "connection:");
            if (connection.Length() == 0)
                connection = "close";
            CQelString proxy = HeaderOf(R, "proxy-connection:");
            if (proxy.Length() > 0)
                proxy = CQelString("\r\nProxy-Connection: ") + proxy;
            CQelString reply = CQelString::Format(
                "HTTP/1.1 412 Precondition Failed\r\nVia: 1.1 Zeltrane\r\nPragma: no-cache\r\nCache-Control: "
                "no-cache\r\nContent-Type: text/html\r\nContent-Length: %u\r\nConnection: %S%S\r\n\r\n%S",
                uint32_t(body.Length()), connection, proxy, body);
            Out(reply.CStr(), reply.Length());
            r->m_AccessLog.m_LogStatus = 412;
            r->m_AccessLog.m_LogBytes += body.Length();
            if (connection.ToLower(1251) == "close")
                m_bCloseAfter = 1;
        }
        EndResponse(r);
        return true;
    }

    // a chunked response is stored at its end
    const bool storable =
        http11 && r->m_CacheType >= 0 && r->m_CacheUrl.Length() > 0 && !(r->m_MethodUpper == "HEAD");
    m_Cache.DropChunked();
    if (storable && h.m_bChunked && status != 304 && status != 204) {
        m_Cache.m_pCache.Set(cache);
        m_Cache.m_bChunked = true;
        m_Cache.m_StoreUrl = r->m_CacheUrl;
        m_Cache.m_StoreHead = head;
    }
    // storing a counted response
    if (storable && h.m_ContentLength > 0 && h.m_TransferEncodingCount == 0) {
        if (m_Cache.m_StoreHandle > 0)
            m_Cache.m_pCache->CloseByHandler(m_Cache.m_StoreHandle);
        m_Cache.m_pCache.Set(cache);
        int32_t reason = 0;
        m_Cache.m_StoreHandle = cache->OpenStoreHandle(r->m_CacheUrl, ip, port, head, &reason, -1);
        if (m_Cache.m_StoreHandle <= 0 && reason != 0)
            LogDetailPrintf(nullptr, "not stored (reason %d)\n", reason);
    }
    return false;
}

void CZtHttpFlow::CacheStoreBody(const char* data, int32_t length) {
    if (m_Cache.m_StoreHandle > 0 && length > 0 &&
        !m_Cache.m_pCache->Write(m_Cache.m_StoreHandle, data, length)) {
        m_Cache.m_pCache->CloseByHandler(m_Cache.m_StoreHandle);
        m_Cache.m_StoreHandle = -1;
    }
}

void CZtFlowCache::DropChunked() {
    if (m_TempFile.IsOpen()) {
        m_TempFile.Close();
        CQelFile::DeleteFile(m_TempFileName);
    }
    m_TempFileName.Empty();
    m_TempLength = 0;
    m_ServerBody.clear();
    m_bChunked = m_bSpilled = false;
}

void CZtHttpFlow::CacheStoreChunked(const char* data, int32_t length) {
    CZtFlowCache& c = m_Cache;
    if (!c.m_bChunked || length <= 0)
        return;
    c.m_ServerBody.append(data, size_t(length));
    if (c.m_ServerBody.size() <= CZtFlowCache::kSpillAbove)
        return;
    if (!c.m_bSpilled) {
        c.m_bSpilled = true;
        for (int32_t i = 0; i < 1000 && !c.m_TempFile.IsOpen(); i++) {
            CQelString name = c.m_pCache->GetTempName();
            if (c.m_TempFile.CreateNew(name))
                c.m_TempFileName = name;
        }
    }
    if (c.m_TempFile.IsOpen()) {
        int64_t n = 0;
        try {
            n = c.m_TempFile.WriteAt(c.m_ServerBody.data(), int64_t(c.m_ServerBody.size()), c.m_TempLength);
        } catch (XVRKError&) {
            n = -1;
        }
        if (n != int64_t(c.m_ServerBody.size())) {
            c.m_TempFile.Close();
            CQelFile::DeleteFile(c.m_TempFileName);
            c.m_TempFileName.Empty();
        } else {
            c.m_TempLength += n;
        }
    }
    c.m_ServerBody.clear();
}

void CZtHttpFlow::CacheEndResponse() {
    if (m_Cache.m_StoreHandle > 0)
        m_Cache.m_pCache->CloseByHandler(m_Cache.m_StoreHandle);
    m_Cache.m_StoreHandle = -1;
    CZtFlowCache& c = m_Cache;
    if (!c.m_bChunked)
        return;
    if (c.m_bSpilled && !c.m_TempFile.IsOpen()) {
        LogDetailPrintf(nullptr, "not stored (reason %d)\n", 40);
    } else {
        const int64_t n = c.m_TempFile.IsOpen() ? c.m_TempLength : 0;
        int32_t reason = 0;
        int32_t handle =
            c.m_pCache->OpenStoreHandle(c.m_StoreUrl, m_Conn.m_ServerIp, uint16_t(m_Conn.m_ServerPort),
                                        c.m_StoreHead, &reason, n + int64_t(c.m_ServerBody.size()));
        if (handle > 0) {
            bool ok = true;
            std::vector<char> block(CZtFlowCache::kSpillAbove);
            int64_t copied = 0;
            try {
                while (ok && copied < n) {
                    int64_t want = std::min<int64_t>(n - copied, int64_t(block.size()));
                    int64_t got = c.m_TempFile.ReadAt(block.data(), want, copied);
                    ok = got == want && c.m_pCache->Write(handle, block.data(), int32_t(got));
                    copied += got > 0 ? got : 0;
                }
            } catch (XVRKError&) {
                ok = false;
            }
            if (ok && !c.m_ServerBody.empty())
                ok = c.m_pCache->Write(handle, c.m_ServerBody.data(), int32_t(c.m_ServerBody.size()));
            ok = c.m_pCache->CloseByHandler(handle) && ok;
            if (!ok)
                LogDetailPrintf(nullptr, "not stored (reason %d)\n", reason);
        } else if (reason != 0) {
            LogDetailPrintf(nullptr, "not stored (reason %d)\n", reason);
        }
    }
    c.DropChunked();
}

bool CZtHttpFlow::CacheServe() {
    bool progress = false;
    while (m_Cache.m_ReadHandle > 0 && m_PendingOut.empty() && m_WLen < kBufSize) {
        // the object's length is known: its end needs no read of its own
        int32_t n = 0;
        if (m_Cache.m_ReadLeft > 0) {
            int32_t room = int32_t(std::min<int64_t>(kBufSize - m_WLen, m_Cache.m_ReadLeft));
            n = m_Cache.m_pCache->Read(m_Cache.m_ReadHandle, m_WBuf + m_WLen, room);
        }
        if (n < 0 || (n == 0 && m_Cache.m_ReadLeft > 0)) {
            LogDetailPrintf(nullptr, "CloseByException(%s)\n", "Cache read error");
            FlowClose("Cache read error");
        }
        progress = true;
        if (n > 0) {
            m_WLen += n;
            m_Cache.m_ReadLeft -= n;
            if (m_Cache.m_ReadLeft > 0)
                continue;
        }
        m_Cache.m_pCache->CloseByHandler(m_Cache.m_ReadHandle);
        m_Cache.m_ReadHandle = -1;
        if (m_Cache.m_bCloseWhenServed) {
            m_bCloseAfter = m_bFlushAndClose = 1;
            m_Cache.m_bCloseWhenServed = false;
        }
    }
    return progress;
}
