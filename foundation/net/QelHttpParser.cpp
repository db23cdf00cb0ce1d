#include "foundation/net/QelHttpParser.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/core/QelEncoding.h"
#include "foundation/core/QelFormat.h"
#include "foundation/core/QelStringEdit.h"
#include "foundation/net/QelHttpFields.h"

namespace {

constexpr int32_t kMaxChunkLine = 4096;
constexpr uint64_t kBufferRoom = 1024;

[[noreturn]] void Raise(const char* text) {
    throw CQelString(text);
}

// Position of the first CR LF CR LF in data[from, length), or -1.
int64_t FindEmptyLine(const char* data, int64_t length, int64_t from) {
    for (int64_t i = from; i + 3 < length; ++i) {
        const void* cr = std::memchr(data + i, '\r', size_t(length - 3 - i));
        if (!cr)
            return -1;
        i = static_cast<const char*>(cr) - data;
        if (data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n')
            return i;
    }
    return -1;
}

// Position of the first CR LF in data[from, length), or -1.
int64_t FindLineEnd(const char* data, int64_t length, int64_t from) {
    for (int64_t i = from; i + 1 < length; ++i) {
        const void* cr = std::memchr(data + i, '\r', size_t(length - 1 - i));
        if (!cr)
            return -1;
        i = static_cast<const char*>(cr) - data;
        if (data[i + 1] == '\n')
            return i;
    }
    return -1;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool EqualsIgnoringCase(const CQelString& text, const char* wanted) {
    return QelHttpLower(text) == wanted;
}

} // namespace

CQelString QelHttpLower(const CQelString& header) {
    CQelString lower(header.CStr(), header.Length());
    if (lower.Length() == 0)
        return lower;
    char* bytes = lower.MakePrivate();
    for (int32_t i = 0, n = lower.Length(); i < n; ++i)
        if (bytes[i] >= 'A' && bytes[i] <= 'Z')
            bytes[i] = char(bytes[i] - 'A' + 'a');
    return lower;
}

CQelHttpParser::CQelHttpParser(int32_t mode) : m_Mode(mode) {
    m_Pending.emplace(kBufferRoom);
    m_HeaderBuf.emplace(kBufferRoom);
    m_Body.emplace(kBufferRoom);
}

CQelHttpParser::~CQelHttpParser() = default;

// --- the pending bytes ----------------------------------------------------------------
//
// Consumed bytes stay at the front of m_Pending until they are as many as the
// bytes still kept; then the kept ones move to a fresh buffer. Each byte is
// thus copied a bounded number of times however the data is split.

void CQelHttpParser::AppendPending(const char* data, int32_t length) {
    if (length <= 0)
        return;
    int64_t kept = PendingLength();
    if (m_PendingStart > 0 && m_PendingStart >= kept) {
        std::string keep(PendingData(), size_t(kept));
        m_Pending.emplace(uint64_t(kept + length) > kBufferRoom ? uint64_t(kept + length) : kBufferRoom);
        m_Pending->Append(keep.data(), int32_t(kept));
        m_PendingStart = 0;
    }
    m_Pending->Append(data, length);
    if (!m_Pending->IsOk())
        Raise("Memory allocation error");
}

void CQelHttpParser::ConsumePending(int32_t count) {
    m_PendingStart += count;
    if (PendingLength() == 0)
        ClearPending();
}

void CQelHttpParser::ClearPending() {
    if (m_Pending->Length() > 0)
        m_Pending.emplace(kBufferRoom);
    m_PendingStart = 0;
}

// --- parsing ---------------------------------------------------------------------------

int32_t CQelHttpParser::Parse(CQelString& method, const void* data, int32_t length, CQelString& header,
                              CQelString& body, int32_t limit, int32_t& status, CQelString* rest) {
    const char* bytes = static_cast<const char*>(data);
    if (!bytes || length < 0)
        length = 0;
    if (m_Header.Length() == 0) {
        if (PendingLength() > 0) {
            m_HeaderBuf->Append(PendingData(), PendingLength());
            ClearPending();
        }
        m_HeaderBuf->Append(bytes, length);
        if (!m_HeaderBuf->IsOk())
            Raise("Memory allocation error");
        length = 0;
        if (ReadHeader(method, limit)) {
            HandOver(method, header, body, status, rest);
            return 1;
        }
        if (m_Header.Length() == 0)
            return 0;
    }
    AppendPending(bytes, length);
    if (!ReadBody(limit))
        return 0;
    HandOver(method, header, body, status, rest);
    return 1;
}

int32_t CQelHttpParser::Parse(CQelString& method, const void* data, int32_t length, int32_t limit) {
    return Parse(method, data, length, m_ResHeader, m_ResBody, limit, m_ResStatus, &m_ResRest);
}

// Collects the header; interim responses are dropped. True when the message
// ends with its header: the answer to HEAD, 204, 304, and 101 without a body.
bool CQelHttpParser::ReadHeader(const CQelString& method, int32_t limit) {
    for (;;) {
        if (!CompleteHeader(limit))
            return false;
        ReadStatus();
        if (m_Header.Length() > limit)
            throw CQelString::Format("Too long header error (>%d)\n", limit);
        // 101 switches protocols and is handed over; every other 1xx is an
        // interim answer without a body, followed by the real response.
        if (m_Status >= 100 && m_Status <= 199 && m_Status != 101) {
            m_HeaderBuf.emplace(kBufferRoom);
            m_HeaderScan = 0;
            m_Header.Empty();
            m_HeaderLower.Empty();
            m_HeaderBuf->Append(PendingData(), PendingLength());
            ClearPending();
            continue;
        }
        if (EqualsIgnoringCase(method, "head") || m_Status == 204 || m_Status == 304)
            return true;
        return m_Status == 101 && QelHttpField(m_Header, "content-length").Length() == 0 &&
               QelHttpField(m_Header, "transfer-encoding").Length() == 0;
    }
}

bool CQelHttpParser::CompleteHeader(int32_t limit) {
    const char* data = m_HeaderBuf->Data();
    int64_t length = int64_t(m_HeaderBuf->Length());
    int64_t i = FindEmptyLine(data, length, m_HeaderScan);
    if (i <= 0) {
        // A block that begins with the empty line never completes.
        m_HeaderScan = (i == 0 || length < 3) ? 0 : length - 3;
        if (length > limit)
            throw CQelString::Format("Too long header error (>%d)\n", limit);
        return false;
    }
    m_Header = CQelString(data, int32_t(i + 4));
    AppendPending(data + i + 4, int32_t(length - i - 4));
    m_HeaderLower = QelHttpLower(m_Header);
    m_Status = -1;
    return true;
}

// The status line: "http/" in any case, the version's digits and dots, then a
// decimal number read as "%d" reads it.
void CQelHttpParser::ReadStatus() {
    const char* text = m_HeaderLower.CStr();
    int32_t length = m_HeaderLower.Length();
    if (length >= 5 && std::memcmp(text, "http/", 5) == 0) {
        int32_t p = 5;
        while (p < length && ((text[p] >= '0' && text[p] <= '9') || text[p] == '.'))
            ++p;
        while (p < length && IsSpace(text[p]))
            ++p;
        bool negative = p < length && text[p] == '-';
        if (p < length && (text[p] == '-' || text[p] == '+'))
            ++p;
        int64_t value = 0;
        int32_t digits = 0;
        for (; p < length && text[p] >= '0' && text[p] <= '9'; ++p, ++digits)
            if (value <= INT32_MAX)
                value = value * 10 + (text[p] - '0');
        if (digits > 0) {
            if (value > INT32_MAX)
                value = negative ? int64_t(INT32_MAX) + 1 : INT32_MAX;
            m_Status = int32_t(negative ? -value : value);
        }
    }
    if (m_Status == -1)
        Raise("Header error");
}

bool CQelHttpParser::ReadBody(int32_t limit) {
    CQelString coding = QelHttpField(m_Header, "transfer-encoding");
    if (EqualsIgnoringCase(coding, "chunked"))
        return ReadChunkedBody(limit);
    if (m_ContentLength == kLengthUnread)
        m_ContentLength = ReadContentLength();
    if (m_ContentLength >= 0)
        return ReadCountedBody(m_ContentLength, limit);
    m_Body->Append(PendingData(), PendingLength());
    ClearPending();
    if (!m_Body->IsOk())
        Raise("Memory allocation error");
    if (m_Body->Length() > uint64_t(limit))
        throw CQelString::Format("Too long data (>%d)\n", limit);
    return false; // ends with the connection
}

// The body length from every Content-Length line, -1 when there is none. A
// value that is not wholly decimal digits (blanks and tabs around it aside),
// one beyond 63 bits, or lines that give different lengths are refused: a
// lenient reading would let the server's bytes frame another response.
int64_t CQelHttpParser::ReadContentLength() const {
    int64_t length = -1;
    CQelHttpFieldReader reader(m_Header.View());
    CQelHttpFieldLine line;
    while (reader.NextNamed("content-length", line)) {
        const std::string& value = line.m_Value;
        const char* text = value.data();
        int32_t n = int32_t(value.size()), p = 0;
        while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t'))
            --n;
        while (p < n && (text[p] == ' ' || text[p] == '\t'))
            ++p;
        if (p == n)
            Raise("Header error");
        int64_t v = 0;
        for (; p < n; ++p) {
            if (text[p] < '0' || text[p] > '9' || v > (INT64_MAX - (text[p] - '0')) / 10)
                Raise("Header error");
            v = v * 10 + (text[p] - '0');
        }
        if (length >= 0 && v != length)
            Raise("Header error");
        length = v;
    }
    return length;
}

bool CQelHttpParser::ReadCountedBody(int64_t n, int32_t limit) {
    int64_t have = int64_t(m_Body->Length());
    int64_t pending = PendingLength();
    // Bytes of a following message count toward the limit as well.
    if (have + pending > limit)
        throw CQelString::Format("Too long data (>%d)\n", limit);
    int64_t take = n - have > pending ? pending : (n - have > 0 ? n - have : 0);
    m_Body->Append(PendingData(), int32_t(take));
    if (!m_Body->IsOk())
        Raise("Memory allocation error");
    ConsumePending(int32_t(take));
    return int64_t(m_Body->Length()) >= n;
}

// Decodes every whole chunk in the pending bytes. True once the last chunk
// and its trailer are in.
bool CQelHttpParser::ReadChunkedBody(int32_t limit) {
    for (;;) {
        const char* text = PendingData();
        int32_t length = PendingLength();
        int32_t d = 0;
        int64_t size = 0;
        for (; d < length && QelHexDigitValue(text[d]) >= 0; ++d) {
            size = size * 16 + QelHexDigitValue(text[d]);
            if (size > INT32_MAX)
                Raise("Chunk error 1");
        }
        if (d == length)
            return false;
        if (text[d] != ';' && text[d] != '\r' && text[d] != ' ')
            Raise("Chunk error 2");
        if (d == 0)
            Raise("Chunk error 3");
        if (size == 0 && text[1] != '\r')
            Raise("Chunk error 4");
        if (int64_t(m_Body->Length()) + size >= limit)
            throw CQelString::Format("Too long chunked data (>%d)\n", limit);
        int64_t k = FindLineEnd(text, length, d);
        if (k < 0) {
            if (length > kMaxChunkLine)
                throw CQelString::Format("Too long chunk-ext-name(s) (>%d)", kMaxChunkLine);
            return false;
        }
        if (size == 0)
            return ReadLastChunk(int32_t(k), limit);
        if (k + size + 4 > length)
            return false;
        if (text[k + 2 + size] != '\r' || text[k + 3 + size] != '\n')
            Raise("Chunk error 4");
        m_Body->Append(text + k + 2, int32_t(size));
        if (!m_Body->IsOk())
            Raise("Memory allocation error");
        ConsumePending(int32_t(k + size + 4));
    }
}

// The last chunk: its line ends at k; the trailer lines follow up to the empty
// line. The trailer is bounded by the limit like the header it joins.
bool CQelHttpParser::ReadLastChunk(int32_t k, int32_t limit) {
    const char* text = PendingData();
    int32_t length = PendingLength();
    if (k + 4 > length)
        return false;
    int64_t m = k;
    if (std::memcmp(text + k, "\r\n\r\n", 4) != 0) {
        int64_t from = m_TrailerScan > k + 2 ? m_TrailerScan : k + 2;
        m = FindEmptyLine(text, length, from);
        if (m < 0) {
            m_TrailerScan = length - 3 > k + 2 ? length - 3 : k + 2;
            if (int64_t(m_Header.Length()) + length - k > limit)
                throw CQelString::Format("Too long header error (>%d)\n", limit);
            return false;
        }
    }
    RewriteChunkedHeader(text + k + 2, int32_t(m - k));
    ConsumePending(int32_t(m + 4));
    m_TrailerScan = 0;
    return true;
}

// The decoded message's header: the trailer lines join it, every
// Transfer-Encoding and every original Content-Length line goes, and one
// Content-Length line with the decoded body's length ends it.
void CQelHttpParser::RewriteChunkedHeader(const char* trailer, int32_t trailerLength) {
    std::string text(m_Header.CStr(), size_t(m_Header.Length() - 2));
    text.append(trailer, size_t(trailerLength));
    CQelString header(text.data(), int32_t(text.size()));
    for (const char* name : {"transfer-encoding", "content-length"}) {
        CQelHttpFieldLine line;
        while (QelHttpFindField(header, name, 0, line))
            header = header.Left(line.m_Start) + header.Mid(line.m_Next);
    }
    m_Header = header + CQelString::Format("Content-Length: %D\r\n\r\n", int64_t(m_Body->Length()));
    m_HeaderLower = QelHttpLower(m_Header);
}

void CQelHttpParser::HandOver(CQelString& method, CQelString& header, CQelString& body, int32_t& status,
                              CQelString* rest) {
    method.Empty();
    header = m_Header;
    body = m_Body->ToString();
    status = m_Status;
    if (rest)
        *rest = CQelString(PendingData(), PendingLength());
    ResetMessage();
}

void CQelHttpParser::ResetMessage() {
    m_Header.Empty();
    m_HeaderLower.Empty();
    m_HeaderBuf.emplace(kBufferRoom);
    m_Body.emplace(kBufferRoom);
    m_Status = -1;
    m_ContentLength = kLengthUnread;
    m_HeaderScan = 0;
    m_TrailerScan = 0;
}

// The message was delimited by the close when it had a header and neither a
// Content-Length nor the chunked coding framed its body; a counted or
// chunked body cut short is incomplete, however its lines are spelled.
int32_t CQelHttpParser::IsComplete(CQelString& header, CQelString& body, int32_t& status) {
    header = m_Header;
    body = m_Body->ToString();
    status = m_Status;
    bool complete = false;
    if (m_Header.Length() >= 4 && std::memcmp(m_Header.CStr() + m_Header.Length() - 4, "\r\n\r\n", 4) == 0) {
        CQelString coding = QelHttpField(m_Header, "transfer-encoding");
        CQelString contentLength = QelHttpField(m_Header, "content-length");
        complete = !EqualsIgnoringCase(coding, "chunked") && contentLength.Length() == 0;
    }
    ClearPending();
    ResetMessage();
    return complete ? 3 : 2;
}
