#include "service/httpcache/HttpCacheHead.h"

#include "foundation/core/QelLogging.h"
#include "foundation/net/QelHttpFields.h"
#include "service/httpcache/CacheBlockHeader.h"
#include "service/httpcache/CacheDecisionReason.h"

namespace {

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

} // namespace

bool HttpVaryOnlyByCoding(const CQelString& vary) {
    bool only = true;
    QelHttpForEachElement(vary.View(), [&](std::string_view name) {
        if (!name.empty() && !QelHttpSameName(name, "accept-encoding"))
            only = false;
    });
    return only;
}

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
    CQelHttpFieldLine line;
    if (QelHttpFindField(h, "content-range", 0, line) && line.m_Start >= 2)
        h = h.Left(line.m_Start - 2) + h.Mid(line.m_End);
    if (!QelHttpFindField(h, "content-length", 0, line))
        return CQelString();
    h = h.Left(line.m_Start) + CQelString::Format("Content-Length: %D", total) + h.Mid(line.m_End);
    int32_t space = h.FindChar(' ');
    int32_t lineEnd = h.Find("\r\n");
    if (space < 0 || lineEnd < space)
        return CQelString();
    return h.Left(space) + " 200 OK" + h.Mid(lineEnd);
}

bool HttpSameVersion(const CQelString& a, const CQelString& b) {
    CQelString lmA = QelHttpField(a, "last-modified"), lmB = QelHttpField(b, "last-modified");
    if (lmA.Length() > 0 && lmA == lmB)
        return true;
    CQelString etA = QelHttpField(a, "etag"), etB = QelHttpField(b, "etag");
    return etA.Length() > 0 && etA == etB && !StartsNoCase(etA.View(), "w/");
}

// The list fields (Cache-Control, Vary) are read from every line that
// carries them: a directive or a name on a second line counts as on the first.
CHttpCacheResponseHead::CHttpCacheResponseHead(const CQelString& head) {
    m_LastModified = QelHttpField(head, "last-modified");
    m_Date = QelHttpField(head, "date");
    m_Expires = QelHttpField(head, "expires");
    m_CacheControl = WithoutBlanks(QelHttpFieldList(head, "cache-control")).ToLower(1251);
    int32_t maxAge = m_CacheControl.Find("max-age=");
    if (maxAge >= 0) {
        int32_t from = maxAge + 8, to = from;
        while (to < m_CacheControl.Length() && m_CacheControl[to] != ',')
            ++to;
        m_MaxAge = m_CacheControl.Mid(from, to - from);
    }
    m_Pragma = QelHttpField(head, "pragma");
    m_Age = QelHttpField(head, "age");
    m_Vary = QelHttpFieldList(head, "vary").ToLower(1251);
    m_ContentLength = QelHttpField(head, "content-length");
    m_ContentRange = QelHttpField(head, "content-range");
    m_HasSetCookie = QelHttpHasField(head, "set-cookie");
    m_HasTransferEncoding = QelHttpHasField(head, "transfer-encoding");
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
    if (!HttpVaryOnlyByCoding(m_Vary)) {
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
