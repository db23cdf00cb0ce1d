#pragma once
// CQelHttpParser reads HTTP responses that arrive in pieces over one TCP
// connection: it collects the header up to the empty line, reads the status,
// frames the body (none, Content-Length, chunked, or the end of the
// connection), removes the chunked coding and hands over each complete
// message. Bytes behind a message start the next one. Errors are thrown as a
// CQelString holding the message; the caller then closes the connection.
//
// The parser keeps its scan positions between calls, so a response that
// trickles in costs time in proportion to its size, not to its size squared.

#include <cstdint>
#include <optional>

#include "foundation/core/QelBuffer.h"
#include "foundation/core/QelString.h"

// header with its ASCII letters lower-cased; positions in both texts agree.
CQelString QelHttpLower(const CQelString& header);

class CQelHttpParser {
public:
    explicit CQelHttpParser(int32_t mode);
    ~CQelHttpParser();
    CQelHttpParser(const CQelHttpParser&) = delete;
    CQelHttpParser& operator=(const CQelHttpParser&) = delete;

    // Feeds length bytes (0: go on with carried-over bytes). 0: more bytes are
    // needed; 1: a complete message is in the outputs and method is emptied.
    // method names the request the response answers ("HEAD": no body).
    int32_t Parse(CQelString& method, const void* data, int32_t length, CQelString& header, CQelString& body,
                  int32_t limit, int32_t& status, CQelString* rest = nullptr);
    // The same, with the outputs in ResHeader(), ResBody(), ResStatus(), ResRest().
    int32_t Parse(CQelString& method, const void* data, int32_t length, int32_t limit);

    // The connection has ended: hands over what was received and resets the
    // parser. 3 when the message was delimited by the close, else 2.
    int32_t IsComplete(CQelString& header, CQelString& body, int32_t& status);

    const CQelString& ResHeader() const { return m_ResHeader; }
    const CQelString& ResBody() const { return m_ResBody; }
    int32_t ResStatus() const { return m_ResStatus; }
    const CQelString& ResRest() const { return m_ResRest; }

private:
    // Bytes not yet consumed: m_Pending from m_PendingStart on.
    const char* PendingData() const { return m_Pending->Data() + m_PendingStart; }
    int32_t PendingLength() const { return int32_t(m_Pending->Length() - m_PendingStart); }
    void AppendPending(const char* data, int32_t length);
    void ConsumePending(int32_t count);
    void ClearPending();

    bool ReadHeader(const CQelString& method, int32_t limit); // true: the message ends with its header
    bool CompleteHeader(int32_t limit);                       // true: a header is in m_Header
    void ReadStatus();
    bool ReadBody(int32_t limit);
    int64_t ReadContentLength() const; // throws "Header error" for a bad or conflicting length
    bool ReadCountedBody(int64_t length, int32_t limit);
    bool ReadChunkedBody(int32_t limit);
    bool ReadLastChunk(int32_t k, int32_t limit);
    void RewriteChunkedHeader(const char* trailer, int32_t trailerLength);
    void HandOver(CQelString& method, CQelString& header, CQelString& body, int32_t& status,
                  CQelString* rest);
    void ResetMessage();

    std::optional<CQelBuffer> m_Pending;
    std::optional<CQelBuffer> m_HeaderBuf;
    std::optional<CQelBuffer> m_Body;
    CQelString m_Header;
    CQelString m_HeaderLower;
    int32_t m_Status = -1;
    int32_t m_Mode;
    CQelString m_ResHeader;
    CQelString m_ResBody;
    int32_t m_ResStatus = -1;
    CQelString m_ResRest;

    static constexpr int64_t kLengthUnread = -2;
    int64_t m_ContentLength = kLengthUnread; // -1: no Content-Length line

    int64_t m_PendingStart = 0; // consumed bytes at the front of m_Pending
    int64_t m_HeaderScan = 0;   // m_HeaderBuf holds no CR LF CR LF that starts before this
    int64_t m_TrailerScan = 0;  // the last chunk's trailer holds no end before this (from its start)
};
