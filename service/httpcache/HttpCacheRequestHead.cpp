// Comma lists, header-line editing of heads held as text, the rule's
// rewriting of a request head (Referer, User-Agent, Basic credentials), and
// the 206 reply made of a stored reply head for a byte range.
#include "service/httpcache/HttpCacheRequestHead.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/core/QelDateTime.h"

#include "foundation/net/QelHttpFields.h"
#include "service/httpcache/HttpCacheHead.h"
#include "service/httpcache/HttpDiskCache.h"

namespace {

CQelString Blanks() {
    return CQelString(" ");
}

// Walks the items of a comma list; false when the list is used up.
bool NextItem(CQelString& rest, CQelString& item) {
    if (rest.Length() == 0)
        return false;
    int32_t comma = rest.FindChar(',');
    if (comma > 0) {
        item = rest.Left(comma);
        rest = rest.Mid(comma + 1);
    } else {
        item = rest;
        rest = CQelString();
    }
    item = item.Trim(true, true, Blanks());
    rest = rest.Trim(true, true, Blanks());
    return true;
}

// Start and end (after its line end) of the first line of the header name; false when absent.
bool FindLine(const CQelString& head, const char* name, int32_t& start, int32_t& end) {
    CQelHttpFieldLine line;
    if (!QelHttpFindField(head, name, 0, line))
        return false;
    start = line.m_Start;
    end = line.m_Next;
    return true;
}

std::atomic<IZtSeenHostNames*> g_SeenHostNames{nullptr};

} // namespace

void ZtSetSeenHostNames(IZtSeenHostNames* names) {
    g_SeenHostNames.store(names);
}

bool ZtHostSeenForAddress(const CQelString& host, uint32_t ip) {
    IZtSeenHostNames* names = g_SeenHostNames.load();
    return names && host.Length() > 0 && names->HostSeenForAddress(host, ip);
}

int32_t MatchEntityTagList(const CQelString& list, const CQelString& tag) {
    CQelString rest = list.Trim(true, true, Blanks());
    int32_t result = rest.Length() == 0 ? 0 : -1;
    CQelString item;
    while (NextItem(rest, item)) {
        if (item == "*")
            result = 2;
        else if (item.View() == tag.View())
            return 1;
    }
    return result;
}

int32_t FindCodingInList(const CQelString& list, const CQelString& coding) {
    CQelString wanted = coding.Trim(true, true, Blanks());
    if (wanted.Length() == 0)
        return 0;
    CQelString rest = list.Trim(true, true, Blanks());
    CQelString item;
    while (NextItem(rest, item))
        if (item.View() == wanted.View())
            return 1;
    return -1;
}

CQelString HttpHeadRemoveLine(const CQelString& head, const char* name) {
    int32_t start, end;
    if (!FindLine(head, name, start, end))
        return head;
    return head.Left(start) + head.Mid(end);
}

CQelString HttpHeadRemoveAll(const CQelString& head, const char* name) {
    CQelString out = head;
    for (int guard = 0; guard < 1000; ++guard) {
        CQelString next = HttpHeadRemoveLine(out, name);
        if (next.Length() == out.Length())
            break;
        out = next;
    }
    return out;
}

CQelString HttpHeadReplaceLine(const CQelString& head, const char* name, const CQelString& line) {
    int32_t start, end;
    if (!FindLine(head, name, start, end))
        return head;
    return head.Left(start) + line + "\r\n" + head.Mid(end);
}

CQelString HttpHeadInsertAfterFirstLine(const CQelString& head, const CQelString& text) {
    int32_t eol = head.Find("\r\n");
    if (eol < 0)
        return head;
    return head.Left(eol + 2) + text + head.Mid(eol + 2);
}

CQelString HttpHeadValue(const CQelString& head, const char* name) {
    return QelHttpField(head, name);
}

bool HttpCacheParseDate(const CQelString& text, int64_t& t) {
    std::string s(text.View());
    std::string weekday, rest;
    size_t comma = s.find(',');
    std::vector<std::string> words;
    auto split = [&words](const std::string& part) {
        size_t p = 0;
        while (p < part.size()) {
            size_t e = part.find(' ', p);
            if (e == std::string::npos)
                e = part.size();
            if (e > p)
                words.push_back(part.substr(p, e - p));
            p = e + 1;
        }
    };
    if (comma == std::string::npos) {
        // asctime: "Sun Nov  6 08:49:37 1994" as day, month, year, clock
        split(s);
        if (words.size() != 5)
            return false;
        weekday = words[0];
        words = {words[2], words[1], words[4], words[3]};
    } else {
        weekday = s.substr(0, comma);
        std::string part = s.substr(comma + 1);
        size_t first = part.find_first_not_of(' ');
        size_t end = first == std::string::npos ? first : part.find(' ', first);
        // RFC 850: "06-Nov-94"
        std::string date = first == std::string::npos ? std::string() : part.substr(first, end - first);
        if (std::count(date.begin(), date.end(), '-') == 2) {
            std::replace(date.begin(), date.end(), '-', ' ');
            part = date + (end == std::string::npos ? std::string() : part.substr(end));
        }
        split(part);
    }
    auto digits = [](const std::string& w) {
        return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (words.size() >= 3 && words[2].size() == 2 && digits(words[2])) {
        int year = std::stoi(words[2]);
        words[2] = std::to_string(year > 68 ? 1900 + year : 2000 + year);
    }
    // a clock without seconds
    if (words.size() >= 4 && std::count(words[3].begin(), words[3].end(), ':') == 1 && words[3].back() != ':')
        words[3] += ":00";
    std::string joined = weekday + ",";
    for (const std::string& w : words)
        joined += " " + w;
    return QelParseHttpDate(joined.c_str(), t);
}

CQelString HttpHtmlEscape(const CQelString& text) {
    std::string out;
    out.reserve(size_t(text.Length()));
    for (char c : text.View()) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out.empty() ? CQelString("") : CQelString(out.data(), int32_t(out.size()));
}

namespace {

// The first line of the header name is kept or replaced by line (an empty
// line keeps it); every later line of that name is dropped.
CQelString OneLineOf(const CQelString& head, const char* name, const CQelString& line) {
    int32_t start, end;
    if (!FindLine(head, name, start, end))
        return head;
    CQelString first = line.Length() > 0 ? line + "\r\n" : head.Mid(start, end - start);
    // the rest starts a line: the search for CR LF + name must see it too
    CQelString tail = HttpHeadRemoveAll(CQelString("\r\n") + head.Mid(end), name).Mid(2);
    return head.Left(start) + first + tail;
}

} // namespace

void CHttpDiskCache::RewriteRequestForRule(const CQelString& url, CQelString& head,
                                           CHttpCacheRequestState* entry) {
    if (!entry)
        return;
    if (entry->m_BlockReferer.Length() > 0) {
        CQelString root;
        if (url.Left(7).ToLower(1251) == "http://") {
            int32_t slash = url.FindCharFrom(7, '/');
            root = slash < 0 ? url.ToLower(1251) + "/" : url.Left(slash + 1).ToLower(1251);
        }
        CQelHttpFieldLine line;
        if (QelHttpFindField(head, "referer", 0, line)) {
            const CQelString value(line.m_Value.data(), int32_t(line.m_Value.size()));
            bool keep = false;
            if (root.Length() > 0) {
                CQelString lv = value.ToLower(1251);
                keep = lv.Left(root.Length()).View() == root.View() ||
                       lv.View() == root.Left(root.Length() - 1).View();
            }
            head = OneLineOf(head, "referer",
                             keep ? CQelString() : CQelString("Referer: ") + entry->m_BlockReferer);
        }
    }
    if (entry->m_BlockUserAgent.Length() > 0)
        head = OneLineOf(head, "user-agent", CQelString("User-Agent: ") + entry->m_BlockUserAgent);
    if (entry->m_BasicCredentials.Length() > 0) {
        int32_t s, e;
        if (!FindLine(head, "authorization", s, e) && head.Length() >= 2) {
            head = head.Left(head.Length() - 2) + "Authorization: Basic " + entry->m_BasicCredentials +
                   "\r\n" + head.Right(2);
            entry->m_RequestFlags |= CHttpCacheRequestState::kAddedAuthorization;
        }
    }
}

bool CHttpDiskCache::MakeRangeReply(CQelString& reply, int32_t& handle, int64_t a, int64_t b) {
    CQelHttpFieldLine length;
    const bool hasLength = QelHttpFindField(reply, "content-length", 0, length);
    const int32_t s = length.m_Start, e = length.m_End;
    const CQelString value(length.m_Value.data(), int32_t(length.m_Value.size()));
    int64_t n = 0;
    if (!hasLength || QelHttpHasField(reply, "transfer-encoding") || !HttpParseDecimal(value, n) ||
        (a < 0 && b < 0) || a < -1)
        return false;
    if (b == -1)
        b = n - 1;
    if (a == -1) {
        a = n - b;
        b = n - 1;
    }
    int32_t eol = reply.Find("\r\n");
    if (a >= 0 && a < n && a <= b && b < n && eol > 0 && SetRange(handle, a, b + 1)) {
        reply =
            CQelString("HTTP/1.1 206 Partial Content") + reply.Mid(eol, s - eol) +
            CQelString::Format("Content-Length: %D\r\nContent-Range: bytes %D-%D/%D", b - a + 1, a, b, n) +
            reply.Mid(e);
        return true;
    }
    CloseByHandler(handle);
    handle = -1;
    return false;
}
