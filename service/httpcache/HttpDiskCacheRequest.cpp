// The request decision of a cache: which UrlList applies and what its
// action does, the request's own tests (conditional, no-cache, credentials,
// preconditions), the look-up of the stored object and the tests on its
// head; then the preconditions, freshness and revalidation of a stored
// object and the head served for it.
#include <climits>
#include <memory>
#include <string>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelLogging.h"
#include "foundation/net/QelHttpFields.h"
#include "platform/Clock.h"
#include "service/httpcache/CacheDecisionReason.h"
#include "service/httpcache/HttpCacheHead.h"
#include "service/httpcache/HttpCacheRequestHead.h"
#include "service/httpcache/HttpDiskCache.h"

namespace {

constexpr int32_t kUndecided = INT_MIN;
// Heads up to this size stay in memory with their object after the first hit.
constexpr int32_t kMaxCachedHead = 4096;

CQelString WithoutSpaces(const CQelString& text) {
    std::string out;
    for (char c : text.View())
        if (c != ' ')
            out.push_back(c);
    return out.empty() ? CQelString("") : CQelString(out.data(), int32_t(out.size()));
}

bool StartsNoCase(const CQelString& text, const char* prefix) {
    return text.Left(int32_t(std::char_traits<char>::length(prefix))).ToLower(1251) == prefix;
}

// The decimal digits right after key in text (none: false).
bool NumberAfter(const CQelString& text, const char* key, int64_t& value) {
    int32_t at = text.Find(key);
    if (at < 0)
        return false;
    int32_t from = at + int32_t(std::char_traits<char>::length(key)), end = from;
    while (end < text.Length() && text[end] >= '0' && text[end] <= '9')
        ++end;
    return end > from && HttpParseDecimal(text.Mid(from, end - from), value);
}

bool ParseDate(const CQelString& text, int64_t& t) {
    return text.Length() > 0 && HttpCacheParseDate(text, t);
}

// The host of a target, lower case and without its port.
CQelString TargetHost(const CQelString& url) {
    int32_t from = url.Length() > 0 && url[0] == '/' ? 1 : 7;
    int32_t slash = url.FindCharFrom(from, '/');
    CQelString host = url.Mid(from, slash < 0 ? -1 : slash - from);
    int32_t colon = host.FindChar(':');
    if (colon >= 0)
        host = host.Left(colon);
    return host.ToLower(1251);
}

// The head with text inserted in front of its first empty line.
CQelString InsertBeforeEnd(const CQelString& head, const CQelString& text) {
    int32_t end = head.Find("\r\n\r\n");
    return end < 0 ? head : head.Left(end) + text + head.Mid(end);
}

} // namespace

uint32_t CHttpDiskCache::SharedAddress(const CQelString& url, uint32_t ip) {
    return ZtHostSeenForAddress(TargetHost(url), ip) ? 0 : ip;
}

int32_t CHttpDiskCache::ProcessRequest(CQelString& header, const CQelString& url, uint32_t ip, int32_t port,
                                       const CQelString&, CQelString& reply, int32_t* handle,
                                       CQelString& newRequest, int32_t* reason, CHttpCacheRequestState* entry,
                                       int32_t marker) {
    const bool redirected = marker == -123;
    CHttpCacheRequestState scratch;
    if (!entry)
        entry = &scratch;
    *handle = -1;
    *reason = 0;
    entry->m_CacheAge = -1;
    entry->m_CacheLength = -1;
    entry->m_BlockReferer.Empty();
    entry->m_BlockUserAgent.Empty();
    entry->m_BasicCredentials.Empty();
    if (!(url.Length() > 0 && url[0] == '/') && !(url.Left(7).ToLower(1251) == "http://")) {
        *reason = 10;
        return -1;
    }
    // What the decision reads of the target and of the request's headers is
    // taken before the caches' lock: the rule's rewriting changes only the
    // Referer, User-Agent and Authorization lines, and the one test on
    // those (a request with credentials) looks at the rewriting's flag too.
    const CUrlMatchKeys keys = CUrlMatchKeys::Of(url);
    const bool hasIfRange = HttpHeadValue(header, "if-range").Length() > 0;
    const CQelString requestCC = WithoutSpaces(QelHttpFieldList(header, "cache-control").ToLower(1251));
    const bool pragmaNoCache = QelHttpFieldList(header, "pragma").ToLower(1251).Find("no-cache") >= 0;
    // Credentials in any spelling of the field make the answer the user's own.
    const bool hadAuthorization = QelHttpHasField(header, "authorization");
    const CQelString ifMatch = HttpHeadValue(header, "if-match");
    int64_t iusDate = 0, umsDate = 0, lengthCondition = -1;
    const bool hasIus = ParseDate(HttpHeadValue(header, "if-unmodified-since"), iusDate);
    bool hasUms = false, complex = false;
    CQelString ums = HttpHeadValue(header, "unless-modified-since").Trim(true, true, " ");
    if (ums.Length() > 0) {
        CQelString param;
        int32_t semicolon = ums.FindChar(';');
        if (semicolon >= 0) {
            param = ums.Mid(semicolon + 1).Trim(true, true, " ");
            ums = ums.Left(semicolon).Trim(true, true, " ");
        }
        hasUms = ParseDate(ums, umsDate);
        if (!hasUms)
            complex = true;
        if (param.Length() > 0) {
            bool ok = false;
            if (StartsNoCase(param, "length")) {
                CQelString rest = param.Mid(6).Trim(true, true, " ");
                if (rest.Length() > 0 && rest[0] == '=') {
                    rest = rest.Mid(1).Trim(true, true, " ");
                    ok = HttpParseDecimal(rest, lengthCondition) && lengthCondition >= 0;
                }
            }
            if (!ok) {
                complex = true;
                lengthCondition = -1;
            }
        }
    }
    const bool hasIms = QelHttpHasField(header, "if-modified-since");
    const bool hasInm = HttpHeadValue(header, "if-none-match").Length() > 0;
    const CQelString accept = QelHttpFieldList(header, "accept-encoding");

    CHttpDiskCacheLocker lock(this);

    // --- the rule scan
    int32_t pending = kUndecided;
    bool ended = false, ignoreIp = false, ignoreNoCache = false;
    CQelString referer, agent, credentials, listFile, listKind;
    CQelXmlNode from = m_Config.FindChild("UrlList");
    while (!ended) {
        CQelXmlElement list = MatchUrlListFrom(from, keys, ip, &listFile, &listKind);
        if (list.IsNull())
            break;
        from = list.NextWithSameName();
        bool found = false;
        CQelString text = list.GetAttribute("BlockReferer", &found);
        if (found)
            referer = text;
        text = list.GetAttribute("BlockUserAgent", &found);
        if (found)
            agent = text;
        const CQelString use = list.GetAttribute("UseCache");
        if (use == "true") {
            ignoreIp = list.GetAttribute("IgnoreServerIp") == "true";
            ignoreNoCache = list.GetAttribute("IgnoreNoCache") == "true";
            ended = true;
        } else if (use == "skip") {
            return redirected ? -1 : -10;
        } else if (use == "RedirectToIpPort") {
            const bool first = entry->m_RedirectTarget.Length() == 0;
            entry->m_RedirectTarget = list.GetAttribute("RedirectToIpPort");
            if (first) {
                ended = true;
                pending = -123;
            } else if (redirected) {
                pending = -1;
            } else {
                ended = true;
                pending = -10;
            }
        } else if (use == "BasicAthorization") {
            CQelString user = list.GetAttribute("User"), password = list.GetAttribute("Password");
            credentials = user.Length() == 0 && password.Length() == 0 ? CQelString()
                                                                       : (user + ":" + password).ToBase64();
        } else if (use == "subst" || use == "SubstWithMacros") {
            if (!redirected &&
                BuildSubstitution(list, header, url, entry, listFile, listKind, reply, handle)) {
                ended = true;
                pending = 11;
            } else {
                pending = -1;
            }
        } else {
            pending = -1;
        }
        listFile.Empty();
        listKind.Empty();
    }
    entry->m_BlockReferer = referer;
    entry->m_BlockUserAgent = agent;
    entry->m_BasicCredentials = credentials;
    RewriteRequestForRule(url, header, entry);
    const bool addedAuthorization =
        (entry->m_RequestFlags & CHttpCacheRequestState::kAddedAuthorization) != 0;
    if (!addedAuthorization)
        entry->m_BasicCredentials.Empty();
    if (!ended && credentials.Length() == 0)
        return -10;
    if (pending != kUndecided)
        return pending;
    if (redirected)
        return -1;

    // --- the request's own tests
    if (hasIfRange) {
        LogPrintf(nullptr, "If-Range: \n");
        *reason = 5;
        return -1;
    }
    bool wantsFresh = false;
    if (requestCC.Find("no-cache") >= 0 && !ignoreNoCache) {
        *reason = 4;
        wantsFresh = true;
    }
    if (pragmaNoCache && !ignoreNoCache) {
        *reason = 1;
        wantsFresh = true;
    }
    if (hadAuthorization || addedAuthorization) {
        *reason = 2;
        return -1;
    }
    if (wantsFresh)
        return 0;
    if (hasIms) {
        LogPrintf(nullptr, "If-Modified-Since: in request\n");
        return 2;
    }
    if (hasInm) {
        LogPrintf(nullptr, "If-None-Match: in request\n");
        return 22;
    }
    if (complex) {
        LogPrintf(nullptr, "Complex Modifier\n");
        return -1;
    }

    // --- the stored object: found, its sections read and a read handle
    // opened under the lock; what its head says is read after it
    const CListOrderItem* item = FindObject(url, ip, uint16_t(port), eBlockComplete);
    if (!item && ignoreIp) {
        uint32_t shared = SharedAddress(url, ip);
        if (shared != ip)
            item = FindObject(url, shared, uint16_t(port), eBlockComplete);
    }
    if (!item)
        return 0;
    std::shared_ptr<const CCachedHead> cached = item->Cached;
    if (!cached) {
        CacheBlockHeader h;
        if (!ReadBlockHeader(item->Offset, h))
            return 0;
        CQelString sections{int32_t(h.LastModifiedLength + h.HeadLength)};
        if (h.LastModifiedLength + h.HeadLength && !sections.IsNotNull())
            return 0;
        const int64_t wanted = int64_t(h.LastModifiedLength) + h.HeadLength;
        if (m_File.ReadAt(sections.MakePrivate(), wanted, item->Offset + h.SectionsOffset()) != wanted)
            return 0;
        auto read = std::make_shared<CCachedHead>();
        read->LastModified = sections.Left(int32_t(h.LastModifiedLength));
        read->Head = sections.Mid(int32_t(h.LastModifiedLength));
        read->BodyOffset = item->Offset + h.BodyOffset();
        read->BodyLength = h.BodyLength;
        cached = read;
        if (sections.Length() <= kMaxCachedHead)
            item->Cached = cached;
    }
    const CQelString lastModified = cached->LastModified;
    const CQelString head = cached->Head;
    auto record = std::make_unique<CCacheHandleData>();
    record->Type = eHandleReadCache;
    record->BlockOffset = item->Offset;
    record->FilePos = cached->BodyOffset;
    record->RangeStart = 0;
    record->RangeEnd = cached->BodyLength;
    record->Pos = 0;
    const int32_t body = RegisterHandle(std::move(record));
    const int64_t bodyLength = cached->BodyLength;
    lock.Let();

    const CQelString coding = HttpHeadValue(head, "content-encoding");
    int32_t result;
    if (!HttpVaryOnlyByCoding(QelHttpFieldList(head, "vary"))) {
        // an object kept before every Vary line was read: its body may be
        // another user's or another language's
        *reason = eReasonVary;
        result = 0;
    } else if (coding.Length() > 0 && FindCodingInList(accept, coding) != 1) {
        *reason = 7;
        result = 0;
    } else if (HttpHeadValue(head, "transfer-encoding").ToLower(1251) == "chunked" && lengthCondition >= 0) {
        *reason = 8;
        result = -1;
    } else if (lengthCondition >= 0 && lengthCondition != bodyLength) {
        *reason = 9;
        result = 0;
    } else {
        result = ServeStoredObject(header, ifMatch, hasIus ? &iusDate : nullptr, hasUms ? &umsDate : nullptr,
                                   lastModified, head, reply, newRequest, entry);
    }
    if (result == 0 || result == -1) {
        CloseByHandler(body);
        return result;
    }
    *handle = body;
    entry->m_CacheLength = bodyLength;
    return result;
}

int32_t CHttpDiskCache::ServeStoredObject(const CQelString& header, const CQelString& ifMatch,
                                          const int64_t* ius, const int64_t* ums,
                                          const CQelString& lastModified, const CQelString& head,
                                          CQelString& reply, CQelString& newRequest,
                                          CHttpCacheRequestState* entry) {
    const CQelString etag = HttpHeadValue(head, "etag");
    const int64_t now = PlatformTimeNow();
    int32_t result = kUndecided;

    // 1. preconditions that need the server's word first
    const int32_t M = MatchEntityTagList(ifMatch, etag);
    if (M == 1 || ius || ums) {
        int64_t lm = 0;
        const bool hasLm = ParseDate(HttpHeadValue(head, "last-modified"), lm);
        const int32_t A = !ius ? 0 : !hasLm ? -1 : (*ius == lm ? 1 : 0);
        const int32_t B = M == 2 ? A : M;
        const bool strong = (A >= 1 && B >= 0) || (B >= 1 && A >= 0);
        bool sendHead;
        if (A == 0 && B == 0) {
            if (!(ums && hasLm && !(*ums < lm)))
                return 0;
            sendHead = true;
        } else if (strong) {
            sendHead = true;
        } else {
            if ((ums ? *ums : -1) < (hasLm ? lm : -1))
                return 0;
            sendHead = true;
        }
        if (sendHead) {
            int32_t space = header.FindChar(' ');
            CQelString req = space < 0 ? header : CQelString("HEAD") + header.Mid(space);
            for (const char* name :
                 {"ranges", "range", "unless-modified-since", "if-modified-since", "if-unmodified-since"})
                req = HttpHeadRemoveLine(req, name);
            req = HttpHeadReplaceLine(req, "connection", "Connection: Keep-Alive");
            req = HttpHeadReplaceLine(req, "proxy-connection", "Proxy-Connection: Keep-Alive");
            newRequest = req;
            result = strong ? (M == 1 ? 55 : 5) : 555;
        }
    }

    // 2. freshness
    bool fresh = false;
    if (result == kUndecided) {
        const CQelString requestCC = WithoutSpaces(QelHttpFieldList(header, "cache-control").ToLower(1251));
        int64_t date = now, age = 0, maxStale = 0;
        if (!ParseDate(HttpHeadValue(head, "date"), date))
            date = now;
        const bool hasAge = HttpParseDecimal(HttpHeadValue(head, "age"), age);
        if (requestCC.Find("max-stale") >= 0 && !NumberAfter(requestCC, "max-stale=", maxStale))
            maxStale = 31536000;
        if (!hasAge) {
            int64_t expires = 0;
            if (ParseDate(HttpHeadValue(head, "expires"), expires))
                fresh = now < expires + maxStale;
        } else {
            int64_t lifetime = 86400, asked = 0;
            const CQelString storedCC = WithoutSpaces(QelHttpFieldList(head, "cache-control").ToLower(1251));
            if (!NumberAfter(storedCC, "max-age=", lifetime) || lifetime >= 86400)
                lifetime = 86400;
            if (NumberAfter(requestCC, "max-age=", asked) && asked < lifetime)
                lifetime = asked;
            const int64_t apparent = now - date > 0 ? now - date : 0;
            const int64_t current = age > apparent ? age : apparent;
            fresh = current < lifetime + maxStale;
            entry->m_CacheAge = int32_t(current);
        }
    }

    // 3. the stored head as the client gets it
    const CQelString requestConnection = HttpHeadValue(header, "connection");
    const CQelString requestProxy = HttpHeadValue(header, "proxy-connection");
    const bool storedProxy = QelHttpHasField(head, "proxy-connection");
    CQelString served = HttpHeadRemoveAll(HttpHeadRemoveAll(head, "connection"), "proxy-connection");
    // Without a Connection header an HTTP/1.1 connection persists, and the
    // filter keeps it open after the answer: the head says so too.
    const CQelString connection =
        requestConnection.Length() > 0 ? requestConnection : CQelString("keep-alive");
    served = InsertBeforeEnd(served, CQelString("\r\nConnection: ") + connection);
    if (storedProxy || requestProxy.Length() > 0)
        served = InsertBeforeEnd(served, CQelString("\r\nProxy-Connection: ") +
                                             (requestProxy.Length() > 0 ? requestProxy : connection));

    // 4. the outcome
    if (result == kUndecided) {
        const int32_t eol = header.Find("\r\n");
        if (fresh) {
            result = 1;
        } else if (etag.Length() == 0) {
            if (lastModified.Length() == 0 || eol < 0)
                return 0;
            newRequest = HttpHeadInsertAfterFirstLine(header, CQelString("If-Modified-Since: ") +
                                                                  lastModified + "\r\n");
            result = 3;
        } else {
            if (eol < 0)
                return 0;
            CQelString lines = CQelString("If-None-Match: ") + etag + "\r\n";
            if (lastModified.Length() > 0)
                lines += CQelString("If-Modified-Since: ") + lastModified + "\r\n";
            newRequest = HttpHeadInsertAfterFirstLine(header, lines);
            result = 33;
        }
    }
    reply = served;

    // 5. the read handle was opened by the caller
    return result;
}
