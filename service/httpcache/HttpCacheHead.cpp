#include "service/httpcache/HttpCacheHead.h"

#include "foundation/core/QelLogging.h"
#include "foundation/net/QelHttpParser.h"
#include "service/httpcache/CacheBlockHeader.h"
#include "service/httpcache/CacheDecisionReason.h"

namespace {

bool HasHeader(const CQelString& head, const CQelString& lower, const char* name) {
    int32_t start = 0, end = 0;
    QelGetHttpHeader(head, lower, name, &start, &end);
    return start != end;
}

CQelString Trimmed(const CQelString& text) {
    return text.Trim(true, true, " \t");
}

CQelString WithoutBlanks(const CQelString& text) {
    std::string out;
    for (char c : text.View())
        if (c != ' ' && c != '\t')
            out.push_back(c);
    return CQelString(out.data(), int32_t(out.size()));
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// Every name that Vary lists is accept-encoding (an empty Vary lists none).
bool VaryOnlyByCoding(const CQelString& lowerVary) {
    std::string_view v = lowerVary.View();
    size_t at = 0;
    while (at <= v.size()) {
        size_t comma = v.find(',', at);
        std::string_view item =
            v.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (!item.empty() && item != "accept-encoding")
            return false;
        if (comma == std::string_view::npos)
            break;
        at = comma + 1;
    }
    return true;
}

} // namespace

bool HttpHeadIsVersion11(const CQelString& head) {
    return StartsNoCase(head.View(), "http/1.1 ");
}

int32_t HttpHeadStatus(const CQelString& head) {
    int32_t status = 0;
    for (int32_t i = 9; i < head.Length() && i < 19 && head[i] >= '0' && head[i] <= '9'; ++i)
        status = status * 10 + (head[i] - '0');
    return status;
}

bool HttpParseDecimal(const CQelString& text, int64_t& value) {
    std::string_view s = text.View();
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    if (i == s.size())
        return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, s[i] - '0', &v))
            return false;
    }
    value = negative ? -v : v;
    return true;
}

bool HttpParseContentRange(const CQelString& text, int64_t& start, int64_t& end, int64_t& total) {
    CQelString t = Trimmed(text);
    if (!StartsNoCase(t.View(), "bytes "))
        return false;
    CQelString rest = Trimmed(t.Mid(6));
    int32_t dash = rest.FindChar('-');
    int32_t slash = rest.FindChar('/');
    if (dash <= 0 || slash <= dash)
        return false;
    return HttpParseDecimal(rest.Left(dash), start) &&
           HttpParseDecimal(rest.Mid(dash + 1, slash - dash - 1), end) &&
           HttpParseDecimal(rest.Mid(slash + 1), total);
}

CQelString HttpHeadAsWhole(const CQelString& head, int64_t total) {
    CQelString h = head;
    int32_t start = 0, end = 0;
    QelGetHttpHeader(h, QelHttpLower(h), "content-range:", &start, &end);
    if (start != end && start >= 2)
        h = h.Left(start - 2) + h.Mid(end);
    start = end = 0;
    QelGetHttpHeader(h, QelHttpLower(h), "content-length:", &start, &end);
    if (start == end)
        return CQelString();
    h = h.Left(start) + CQelString::Format("Content-Length: %D", total) + h.Mid(end);
    int32_t space = h.FindChar(' ');
    int32_t lineEnd = h.Find("\r\n");
    if (space < 0 || lineEnd < space)
        return CQelString();
    return h.Left(space) + " 200 OK" + h.Mid(lineEnd);
}

bool HttpSameVersion(const CQelString& a, const CQelString& b) {
    CQelString la = QelHttpLower(a), lb = QelHttpLower(b);
    CQelString lmA = QelGetHttpHeader(a, la, "last-modified:"),
               lmB = QelGetHttpHeader(b, lb, "last-modified:");
    if (lmA.Length() > 0 && lmA == lmB)
        return true;
    CQelString etA = QelGetHttpHeader(a, la, "etag:"), etB = QelGetHttpHeader(b, lb, "etag:");
    return etA.Length() > 0 && etA == etB && !StartsNoCase(etA.View(), "w/");
}

CHttpCacheResponseHead::CHttpCacheResponseHead(const CQelString& head) {
    CQelString lower = QelHttpLower(head);
    m_LastModified = QelGetHttpHeader(head, lower, "last-modified:");
    m_Date = QelGetHttpHeader(head, lower, "date:");
    m_Expires = QelGetHttpHeader(head, lower, "expires:");
    m_CacheControl = WithoutBlanks(QelGetHttpHeader(head, lower, "cache-control:")).ToLower(1251);
    int32_t maxAge = m_CacheControl.Find("max-age=");
    if (maxAge >= 0) {
        int32_t from = maxAge + 8, to = from;
        while (to < m_CacheControl.Length() && m_CacheControl[to] != ',')
            ++to;
        m_MaxAge = m_CacheControl.Mid(from, to - from);
    }
    m_Pragma = QelGetHttpHeader(head, lower, "pragma:");
    m_Age = QelGetHttpHeader(head, lower, "age:");
    m_Vary = QelGetHttpHeader(head, lower, "vary:").ToLower(1251);
    m_ContentLength = QelGetHttpHeader(head, lower, "content-length:");
    m_ContentRange = QelGetHttpHeader(head, lower, "content-range:");
    m_HasSetCookie = HasHeader(head, lower, "set-cookie:");
    m_HasTransferEncoding = HasHeader(head, lower, "transfer-encoding:");
}

int32_t CHttpCacheResponseHead::Refusal(const CQelString& url) const {
    if (m_CacheControl.Find("no-cache") >= 0) {
        LogPrintf(nullptr, "Cache-Control: no-cache\n");
        return eReasonNoCache;
    }
    if (m_Pragma.ToLower(1251) == "no-cache") {
        LogPrintf(nullptr, "Pragma: no-cache\n");
        return eReasonPragmaNoCache;
    }
    if (m_CacheControl.Find("private") >= 0) {
        LogPrintf(nullptr, "Cache-Control: private\n");
        return eReasonPrivate;
    }
    // A shared cache keeps neither what the server forbids it to store nor
    // what varies by request headers other than the content coding.
    if (m_CacheControl.Find("no-store") >= 0) {
        LogPrintf(nullptr, "Cache-Control: no-store\n");
        return eReasonNoStore;
    }
    if (!VaryOnlyByCoding(m_Vary)) {
        LogPrintf(nullptr, "Vary: %S\n", m_Vary);
        return eReasonVary;
    }
    if (m_HasSetCookie) {
        LogPrintf(nullptr, "Set-Cookie: \n");
        return eReasonSetCookie;
    }
    // A block with a longer URL would make the next load discard the file.
    if (uint32_t(url.Length()) >= kCacheMaxUrlLength) {
        LogPrintf(nullptr, "URL length %d >= %d\n", url.Length(), int32_t(kCacheMaxUrlLength));
        return eReasonUrlTooLong;
    }
    return eReasonNone;
}
