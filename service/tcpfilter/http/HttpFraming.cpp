#include "service/tcpfilter/http/HttpFraming.h"

#include <algorithm>
#include <cstring>

#include "foundation/net/QelHttpFields.h"

namespace {
using std::string_view;

// The field syntax is the shared reader's: the request and response heads
// here and the caches' reads of the same heads agree on every name and value.
bool IsTokenChar(unsigned char c) {
    return QelHttpIsTokenChar(c);
}

bool SameText(string_view a, string_view b) {
    return QelHttpSameName(a, b);
}

string_view TrimOws(string_view v) {
    return QelHttpTrimOws(v);
}

template <class F> void ForEachElement(string_view list, F f) {
    QelHttpForEachElement(list, f);
}

// A Content-Length element: 1 to 18 digits and nothing else.
bool ReadLength(string_view v, int64_t* out) {
    if (v.empty() || v.size() > 18)
        return false;
    int64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    *out = n;
    return true;
}

void Refuse(ZtRequestHead& head, int32_t status, const char* reason) {
    if (head.m_Verdict == 0) {
        head.m_Verdict = status;
        head.m_Reason = reason;
    }
}

// Splits the request line; false when it is malformed.
bool ReadRequestLine(string_view line, ZtRequestHead& head) {
    size_t b1 = line.find(' ');
    if (b1 == string_view::npos || b1 == 0)
        return false;
    size_t b2 = line.find(' ', b1 + 1);
    if (b2 == string_view::npos || b2 == b1 + 1)
        return false;
    head.m_Method = line.substr(0, b1);
    head.m_Url = line.substr(b1 + 1, b2 - b1 - 1);
    head.m_Version = line.substr(b2 + 1);
    for (char c : head.m_Method)
        if (!IsTokenChar(static_cast<unsigned char>(c)))
            return false;
    for (char c : head.m_Url)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            return false;
    return true;
}

// "HTTP/" (any case) then digits '.' digits; the number goes to m_VersionNumber.
bool ReadVersion(ZtRequestHead& head) {
    string_view v = head.m_Version;
    if (v.size() < 5 || !SameText(v.substr(0, 5), "HTTP/"))
        return false;
    string_view n = v.substr(5);
    size_t dot = n.find('.');
    if (n.empty() || dot == string_view::npos || dot == 0 || dot + 1 == n.size() ||
        n.find('.', dot + 1) != string_view::npos)
        return false;
    for (char c : n)
        if (c != '.' && (c < '0' || c > '9'))
            return false;
    head.m_VersionNumber = n;
    return true;
}
} // namespace

string_view ZtRequestHead::Field(string_view name) const {
    for (const ZtHttpField& f : m_Fields)
        if (SameText(f.m_Name, name))
            return f.m_Value;
    return {};
}

void ZtParseRequestHead(const char* text, int32_t length, ZtRequestHead& head) {
    head = ZtRequestHead();
    string_view all(text, size_t(length));
    // every line ends with CR LF; a CR or LF anywhere else splits lines
    // differently for different readers
    for (size_t i = 0; i < all.size(); i++) {
        if (all[i] == '\r' && (i + 1 >= all.size() || all[i + 1] != '\n'))
            return Refuse(head, 400, "bare CR");
        if (all[i] == '\n' && (i == 0 || all[i - 1] != '\r'))
            return Refuse(head, 400, "bare LF");
        if (all[i] == '\0')
            return Refuse(head, 400, "zero byte");
    }
    size_t eol = all.find("\r\n");
    if (eol == string_view::npos)
        return Refuse(head, 400, "no request line");
    if (eol > size_t(ZtHttp::kMaxHeaderLine))
        return Refuse(head, 414, "request line too long");
    if (!ReadRequestLine(all.substr(0, eol), head))
        return Refuse(head, 400, "malformed request line");
    if (!ReadVersion(head))
        return Refuse(head, 400, "malformed version");
    size_t pos = eol + 2;
    int32_t lines = 0;
    while (pos < all.size()) {
        size_t end = all.find("\r\n", pos);
        if (end == string_view::npos)
            return Refuse(head, 400, "unterminated line");
        if (end == pos)
            break; // the empty line
        string_view line = all.substr(pos, end - pos);
        pos = end + 2;
        if (line.size() > size_t(ZtHttp::kMaxHeaderLine) || ++lines > ZtHttp::kMaxHeaderLines)
            return Refuse(head, 431, "header too large");
        if (line[0] == ' ' || line[0] == '\t')
            return Refuse(head, 400, "folded header line");
        string_view name, value;
        if (!QelHttpSplitFieldLine(line, name, value) || name.empty())
            return Refuse(head, 400, "header line without name");
        for (char c : name)
            if (!IsTokenChar(static_cast<unsigned char>(c)))
                return Refuse(head, 400, "bad header name");
        head.m_Fields.push_back({name, value});
    }
    if (head.m_VersionNumber != "1.1" && head.m_VersionNumber != "1.0")
        return Refuse(head, 505, "version not supported");

    int32_t hosts = 0, lengthLines = 0, codingLines = 0;
    bool badLength = false;
    std::vector<string_view> codings;
    for (const ZtHttpField& f : head.m_Fields) {
        if (SameText(f.m_Name, "Host")) {
            hosts++;
        } else if (SameText(f.m_Name, "Content-Length")) {
            lengthLines++;
            ForEachElement(f.m_Value, [&](string_view e) {
                int64_t n;
                if (!ReadLength(e, &n))
                    badLength = true;
                else if (head.m_ContentLength >= 0 && head.m_ContentLength != n)
                    badLength = true;
                else
                    head.m_ContentLength = n;
            });
        } else if (SameText(f.m_Name, "Transfer-Encoding")) {
            codingLines++;
            ForEachElement(f.m_Value, [&](string_view e) { codings.push_back(e); });
        }
    }
    if (hosts > 1)
        return Refuse(head, 400, "more than one Host");
    if (badLength)
        return Refuse(head, 400, "bad Content-Length");
    if (codingLines > 0) {
        if (lengthLines > 0)
            return Refuse(head, 400, "Content-Length with Transfer-Encoding");
        if (head.m_VersionNumber == "1.0")
            return Refuse(head, 400, "Transfer-Encoding in HTTP/1.0");
        size_t chunked = 0;
        for (string_view c : codings)
            if (SameText(c, "chunked"))
                chunked++;
        if (codings.empty() || chunked != 1 || !SameText(codings.back(), "chunked"))
            return Refuse(head, 400, "transfer coding not chunked");
        head.m_bChunked = true;
        head.m_ContentLength = -1;
    }
    head.m_Host = head.Field("Host");
    head.m_Authorization = head.Field("Authorization");
    head.m_Referer = head.Field("Referer");
    head.m_UserAgent = head.Field("User-Agent");
    head.m_Connection = head.Field("Connection");
    head.m_Upgrade = head.Field("Upgrade");
}

bool ZtHostFitsUrl(std::string_view host) {
    if (host.empty())
        return false;
    for (char ch : host) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c <= ' ' || c == 0x7F || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\')
            return false;
    }
    return true;
}

void ZtParseResponseHead(const char* text, int32_t length, ZtResponseHead& head) {
    head = ZtResponseHead();
    string_view all(text, size_t(length));
    size_t pos = 0;
    bool first = true;
    bool badLength = false;
    while (pos < all.size()) {
        size_t lf = all.find('\n', pos);
        if (lf == string_view::npos)
            lf = all.size();
        string_view line = all.substr(pos, lf - pos);
        pos = lf + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > size_t(ZtHttp::kMaxHeaderLine))
            head.m_bLineTooLong = true;
        if (first) {
            first = false;
            size_t blank = line.find(' ');
            head.m_Version = line.substr(0, blank == string_view::npos ? line.size() : blank);
            head.m_bHttp11 = line.size() >= 9 && SameText(line.substr(0, 9), "HTTP/1.1 ");
            if (blank != string_view::npos && line.size() >= blank + 4 && line.size() >= 5 &&
                SameText(line.substr(0, 5), "HTTP/")) {
                int32_t s = 0, digits = 0;
                for (size_t i = blank + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 3;
                     i++, digits++)
                    s = s * 10 + (line[i] - '0');
                if (digits == 3)
                    head.m_Status = s;
            }
            continue;
        }
        if (line.empty())
            break;
        string_view name, value;
        if (!QelHttpSplitFieldLine(line, name, value))
            continue;
        name = TrimOws(name);
        if (SameText(name, "Content-Length")) {
            head.m_ContentLengthCount++;
            ForEachElement(value, [&](string_view e) {
                int64_t n;
                if (!ReadLength(e, &n) || (head.m_ContentLength >= 0 && head.m_ContentLength != n))
                    badLength = true;
                else
                    head.m_ContentLength = n;
            });
        } else if (SameText(name, "Transfer-Encoding")) {
            head.m_TransferEncodingCount++;
            ForEachElement(value, [&](string_view e) {
                if (!head.m_TransferEncoding.empty())
                    head.m_TransferEncoding += ", ";
                head.m_TransferEncoding += e;
                head.m_bChunked = SameText(e, "chunked");
            });
        } else if (SameText(name, "Connection") || SameText(name, "Proxy-Connection")) {
            ForEachElement(value, [&](string_view e) {
                if (SameText(e, "close"))
                    head.m_bClose = true;
                else if (SameText(e, "keep-alive"))
                    head.m_bKeepAlive = true;
            });
        }
    }
    if (badLength)
        head.m_ContentLength = -2;
}

int32_t ZtFindHeadEnd(const char* text, int32_t length, bool lenient) {
    for (int32_t i = 0; i + 1 < length; i++) {
        if (text[i] != '\n')
            continue;
        if (text[i + 1] == '\n' && lenient)
            return i + 2;
        if (text[i + 1] == '\r' && i + 2 < length && text[i + 2] == '\n')
            return i + 3;
    }
    return 0;
}

int32_t ZtLongestLine(const char* text, int32_t length) {
    int32_t longest = 0, start = 0;
    for (int32_t i = 0; i <= length; i++) {
        if (i == length || text[i] == '\n') {
            if (i - start > longest)
                longest = i - start;
            start = i + 1;
        }
    }
    return longest;
}

int32_t ZtHeadScan::Scan(const char* text, int32_t length, bool lenient) {
    if (length < m_Scanned)
        Reset(); // a shorter text is another head
    // an end that starts up to two bytes before the new ones was not yet
    // seen whole
    const int32_t from = m_Scanned > 2 ? m_Scanned - 2 : 0;
    int32_t end = ZtFindHeadEnd(text + from, length - from, lenient);
    if (end > 0)
        end += from;
    const int32_t upTo = end > 0 ? end : length;
    for (int32_t i = m_Scanned; i < upTo; i++) {
        if (text[i] == '\n') {
            m_Longest = std::max(m_Longest, i - m_LineStart);
            m_LineStart = i + 1;
        }
    }
    m_Scanned = std::max(m_Scanned, upTo);
    return end;
}

// ---- chunked bodies

const char* CZtChunkReader::ErrorText() const {
    switch (m_Error) {
    case eSizeOverflow:
        return "Chunk error 1";
    case eBadSizeEnd:
        return "Chunk error 2";
    case eNoDigits:
        return "Chunk error 3";
    case eBadLineEnd:
        return "Chunk error 4";
    case eLineTooLong:
        return "Too long chunk-ext-name(s) (>4096)";
    default:
        return "";
    }
}

int32_t CZtChunkReader::Feed(const char* data, int32_t length) {
    int32_t i = 0;
    while (i < length && m_State != eDone && m_Error == eOk) {
        if (m_State == eData) {
            int64_t take = m_Left < int64_t(length - i) ? m_Left : int64_t(length - i);
            m_Left -= take;
            m_DataBytes += take;
            i += int32_t(take);
            if (m_Left == 0)
                m_State = eDataCr;
            continue;
        }
        if (!Step(data[i]))
            break;
        i++;
    }
    return i;
}

bool CZtChunkReader::Step(char c) {
    auto hex = [](char x) -> int32_t {
        if (x >= '0' && x <= '9')
            return x - '0';
        if ((x | 0x20) >= 'a' && (x | 0x20) <= 'f')
            return (x | 0x20) - 'a' + 10;
        return -1;
    };
    if (m_State == eSize || m_State == eSizeBlank || m_State == eExt || m_State == eTrailer) {
        if (++m_LineLength > ZtHttp::kMaxChunkLine)
            return Fail(eLineTooLong);
    }
    switch (m_State) {
    case eSize: {
        int32_t d = hex(c);
        if (d >= 0) {
            if (++m_Digits > 15)
                return Fail(eSizeOverflow);
            m_Size = m_Size * 16 + d;
            return true;
        }
        if (m_Digits == 0)
            return Fail(eNoDigits);
        if (c == '\r') {
            m_State = eSizeLf;
            return true;
        }
        if (c == ';') {
            m_State = eExt;
            return true;
        }
        if (c == ' ' || c == '\t') {
            m_State = eSizeBlank;
            return true;
        }
        return Fail(eBadSizeEnd);
    }
    case eSizeBlank:
        if (c == ' ' || c == '\t')
            return true;
        if (c == ';') {
            m_State = eExt;
            return true;
        }
        if (c == '\r') {
            m_State = eSizeLf;
            return true;
        }
        return Fail(eBadSizeEnd);
    case eExt:
        if (c == '\r')
            m_State = eSizeLf;
        else if (c == '\n' || c == '\0')
            return Fail(eBadLineEnd);
        return true;
    case eSizeLf:
        if (c != '\n')
            return Fail(eBadLineEnd);
        m_LineLength = 0;
        if (m_Size == 0) {
            m_State = eTrailer;
        } else {
            m_Left = m_Size;
            m_State = eData;
        }
        return true;
    case eDataCr:
        if (c != '\r')
            return Fail(eBadLineEnd);
        m_State = eDataLf;
        return true;
    case eDataLf:
        if (c != '\n')
            return Fail(eBadLineEnd);
        m_State = eSize;
        m_Digits = 0;
        m_Size = 0;
        m_LineLength = 0;
        return true;
    case eTrailer:
        if (++m_TrailerBytes > ZtHttp::kMaxTrailer)
            return Fail(eLineTooLong);
        if (c == '\r') {
            m_State = eTrailerLf;
            return true;
        }
        if (c == '\n')
            return Fail(eBadLineEnd);
        return true;
    case eTrailerLf:
        if (c != '\n')
            return Fail(eBadLineEnd);
        // an empty line (only its CR counted) ends the trailer section
        m_State = m_LineLength == 1 ? eDone : eTrailer;
        m_LineLength = 0;
        return true;
    default:
        return false;
    }
}
