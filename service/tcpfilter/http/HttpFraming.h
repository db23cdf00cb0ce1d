#pragma once
// Framing of HTTP/1.1 messages for the HTTP filter: the reading of a request
// head into the values the filter needs and a verdict, the fields of a
// response head, and a streaming reader of chunked bodies. The filter and
// the origin server must agree on where each message ends, so a request
// head whose framing is ambiguous (Content-Length and Transfer-Encoding
// together, Content-Length values that differ or are not plain digits, a
// transfer coding other than a final "chunked", white space before a colon,
// folded lines, bare CR or LF) is refused, never guessed at.
//
// Limits: a header line holds at most kMaxHeaderLine bytes, a head at most
// kMaxHeaderLines lines; a chunk size line or a trailer line at most
// kMaxChunkLine bytes, a trailer section at most kMaxTrailer bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ZtHttp {
constexpr int32_t kMaxHeaderLine = 16384;
constexpr int32_t kMaxHeaderLines = 256;
constexpr int32_t kMaxChunkLine = 4096;
constexpr int32_t kMaxTrailer = 65536;
} // namespace ZtHttp

// One header field of a head: the name as sent and the value without the
// white space around it.
struct ZtHttpField {
    std::string_view m_Name;
    std::string_view m_Value;
};

// What a request head says. m_Verdict is 0 for a head the filter forwards,
// else the status of the answer that refuses it (400, 431, 505); m_Reason
// tells why in a few words.
struct ZtRequestHead {
    int32_t m_Verdict = 0;
    const char* m_Reason = "";
    std::string_view m_Method, m_Url, m_Version, m_VersionNumber;
    std::vector<ZtHttpField> m_Fields;
    int64_t m_ContentLength = -1; // -1 none
    bool m_bChunked = false;
    std::string_view m_Host, m_Authorization, m_Referer, m_UserAgent, m_Connection, m_Upgrade;

    // The value of the first field of that name (any case), empty when absent.
    std::string_view Field(std::string_view name) const;
};

// Reads the request head of length bytes at text (the request line through
// the empty line that ends the head).
void ZtParseRequestHead(const char* text, int32_t length, ZtRequestHead& head);

// True when a Host value can stand as the authority of a URL the filter
// builds from it: not empty, and without blanks, control characters or the
// characters that end an authority or start user information ("/?#@\\"),
// so that the request line made with it reads the same to every reader.
bool ZtHostFitsUrl(std::string_view host);

// What a response head says; lenient on spacing and line ends, since the
// head is forwarded as it came. m_Status -1 when the status line is not
// "HTTP/x.y nnn"; m_bHttp11 for "HTTP/1.1 ".
struct ZtResponseHead {
    int32_t m_Status = -1;
    bool m_bHttp11 = false;
    std::string_view m_Version;
    int32_t m_ContentLengthCount = 0;
    int64_t m_ContentLength = -1; // -1 none; -2 unreadable, negative or values that differ
    int32_t m_TransferEncodingCount = 0;
    std::string m_TransferEncoding; // the codings of every line, joined with ", "
    bool m_bChunked = false;        // the last coding is chunked
    bool m_bClose = false;          // Connection or Proxy-Connection holds "close"
    bool m_bKeepAlive = false;      // Connection or Proxy-Connection holds "keep-alive"
    bool m_bLineTooLong = false;
};

// Reads a response head (status line through the empty line; lines may end
// with CR LF or a bare LF).
void ZtParseResponseHead(const char* text, int32_t length, ZtResponseHead& head);

// Where the head that starts at text ends: the length through its empty
// line (CR LF CR LF, or LF LF when lenient), 0 when it has not ended yet.
int32_t ZtFindHeadEnd(const char* text, int32_t length, bool lenient);

// The length of the longest line among the length bytes at text, counting a
// last line without its end.
int32_t ZtLongestLine(const char* text, int32_t length);

// The search for the end of a head that arrives in pieces: Scan reads the
// bytes of the head not yet read (the text holds the head from its first
// byte) and answers where the head ends as ZtFindHeadEnd does, keeping the
// longest line so far, so that a head sent a byte at a time costs no more
// than one sent whole.
struct ZtHeadScan {
    int32_t m_Scanned = 0;   // bytes of the head read so far
    int32_t m_LineStart = 0; // where the line under way starts
    int32_t m_Longest = 0;   // the longest line ended so far
    int32_t Scan(const char* text, int32_t length, bool lenient);
    // The longest line of the length bytes read, counting a last line
    // without its end.
    int32_t LongestLine() const {
        return m_Longest > m_Scanned - m_LineStart ? m_Longest : m_Scanned - m_LineStart;
    }
    void Reset() { *this = ZtHeadScan(); }
};

// A streaming reader of a chunked body: Feed takes bytes and answers how
// many of them belong to the body (it stops after the last byte of the
// trailer section). Sizes beyond 60 bits, characters out of place and lines
// over the limits are errors; the reader then takes nothing more.
class CZtChunkReader {
public:
    enum : int32_t {
        eOk = 0,
        eSizeOverflow = 1, // "Chunk error 1"
        eBadSizeEnd = 2,   // "Chunk error 2"
        eNoDigits = 3,     // "Chunk error 3"
        eBadLineEnd = 4,   // "Chunk error 4"
        eLineTooLong = 5,  // "Too long chunk-ext-name(s) (>4096)"
    };

    void Reset() { *this = CZtChunkReader(); }
    int32_t Feed(const char* data, int32_t length);
    bool IsDone() const { return m_State == eDone; }
    int32_t Error() const { return m_Error; }
    // The reason text of the error, as the filter logs it.
    const char* ErrorText() const;
    int64_t DataBytes() const { return m_DataBytes; } // chunk data bytes so far

private:
    enum State : int32_t {
        eSize,
        eSizeBlank,
        eExt,
        eSizeLf,
        eData,
        eDataCr,
        eDataLf,
        eTrailer,
        eTrailerLf,
        eDone
    };
    bool Fail(int32_t error) {
        m_Error = error;
        return false;
    }
    bool Step(char c);

    State m_State = eSize;
    int32_t m_Error = eOk;
    int32_t m_Digits = 0;
    int32_t m_LineLength = 0;
    int64_t m_Size = 0;
    int64_t m_Left = 0;
    int64_t m_DataBytes = 0;
    int32_t m_TrailerBytes = 0;
};
