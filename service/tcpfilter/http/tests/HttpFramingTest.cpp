// Request framing as a table of raw heads (the classic smuggling forms with
// the verdict each gets), response heads, and the chunked-body reader.

#include <string>

#include <gtest/gtest.h>

#include "service/tcpfilter/http/HttpFraming.h"

namespace {
struct RequestCase {
    const char* m_Name;
    const char* m_Fields; // header lines after "POST /x HTTP/1.1\r\nHost: h\r\n"
    int32_t m_Verdict;
    int64_t m_Length; // the body's Content-Length when accepted, -1 none
    bool m_bChunked;
};

const RequestCase kRequests[] = {
    {"plain length", "Content-Length: 5\r\n", 0, 5, false},
    {"no blank after the colon", "Content-Length:5\r\n", 0, 5, false},
    {"blanks and tabs around the value", "Content-Length: \t5 \t\r\n", 0, 5, false},
    {"CL.TE", "Content-Length: 6\r\nTransfer-Encoding: chunked\r\n", 400, -1, false},
    {"TE.CL", "Transfer-Encoding: chunked\r\nContent-Length: 6\r\n", 400, -1, false},
    {"TE.TE unknown coding", "Transfer-Encoding: xchunked\r\n", 400, -1, false},
    {"TE.TE blank before the colon", "Transfer-Encoding : chunked\r\n", 400, -1, false},
    {"TE.TE second line identity", "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", 400, -1,
     false},
    {"TE.TE chunked twice", "Transfer-Encoding: chunked, chunked\r\n", 400, -1, false},
    {"TE.TE folded value", "Transfer-Encoding:\r\n chunked\r\n", 400, -1, false},
    {"TE.TE vertical tab",
     "Transfer-Encoding:\x0b"
     "chunked\r\n",
     400, -1, false},
    {"TE.TE upper case", "Transfer-Encoding: CHUNKED\r\n", 0, -1, true},
    {"TE after a tab", "Transfer-Encoding:\tchunked\r\n", 0, -1, true},
    {"TE gzip then chunked", "Transfer-Encoding: gzip, chunked\r\n", 0, -1, true},
    {"TE chunked then gzip", "Transfer-Encoding: chunked, gzip\r\n", 400, -1, false},
    {"CL with a plus sign", "Content-Length: +5\r\n", 400, -1, false},
    {"CL negative", "Content-Length: -5\r\n", 400, -1, false},
    {"CL hexadecimal", "Content-Length: 0x10\r\n", 400, -1, false},
    {"CL too large", "Content-Length: 99999999999999999999\r\n", 400, -1, false},
    {"CL list of one value", "Content-Length: 5, 5\r\n", 0, 5, false},
    {"CL list of two values", "Content-Length: 5, 6\r\n", 400, -1, false},
    {"CL two lines that agree", "Content-Length: 5\r\nContent-Length: 5\r\n", 0, 5, false},
    {"CL two lines that differ", "Content-Length: 5\r\nContent-Length: 6\r\n", 400, -1, false},
    {"CL empty", "Content-Length: \r\n", 400, -1, false},
    {"two Host lines", "Host: other\r\n", 400, -1, false},
    {"bare LF inside the head", "X-A: 1\nContent-Length: 5\r\n", 400, -1, false},
    {"bare CR inside the head", "X-A: 1\rContent-Length: 5\r\n", 400, -1, false},
    {"line without a colon", "Garbage\r\n", 400, -1, false},
    {"long line", nullptr, 431, -1, false},
};

TEST(HttpFraming, RequestHeadVerdicts) {
    for (const RequestCase& c : kRequests) {
        SCOPED_TRACE(c.m_Name);
        std::string fields = c.m_Fields ? c.m_Fields : "X-Long: " + std::string(20000, 'a') + "\r\n";
        std::string text = "POST /x HTTP/1.1\r\nHost: h\r\n" + fields + "\r\n";
        ZtRequestHead h;
        ZtParseRequestHead(text.data(), int32_t(text.size()), h);
        EXPECT_EQ(h.m_Verdict, c.m_Verdict) << h.m_Reason;
        if (c.m_Verdict == 0) {
            EXPECT_EQ(h.m_ContentLength, c.m_Length);
            EXPECT_EQ(h.m_bChunked, c.m_bChunked);
            EXPECT_EQ(h.m_Host, "h");
        }
    }
}

TEST(HttpFraming, RequestLines) {
    struct {
        const char* m_Line;
        int32_t m_Verdict;
    } cases[] = {
        {"GET /a HTTP/1.1", 0},     {"GET /a HTTP/1.0", 0},   {"get /a http/1.1", 0},
        {"GET /a HTTP/1.2", 505},   {"GET /a HTTP/2.0", 505}, {"GET /a HTTP/1", 400},
        {"GET /a HTTP/1.1.1", 400}, {"GET /a HTTP/1.", 400},  {"GET /a FTP/1.1", 400},
        {"GET  /a HTTP/1.1", 400},  {"/a HTTP/1.1", 400},     {"GET /a", 400},
        {"G(T /a HTTP/1.1", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Line);
        std::string text = std::string(c.m_Line) + "\r\nHost: h\r\n\r\n";
        ZtRequestHead h;
        ZtParseRequestHead(text.data(), int32_t(text.size()), h);
        EXPECT_EQ(h.m_Verdict, c.m_Verdict) << h.m_Reason;
    }
}

TEST(HttpFraming, ResponseHeads) {
    struct {
        const char* m_Head;
        int32_t m_Status;
        bool m_b11;
        int64_t m_Length;
        bool m_bChunked;
        bool m_bClose;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", 200, true, 12, false, false},
        {"HTTP/1.1 200 OK\nContent-Length: 12\nConnection: close\n\n", 200, true, 12, false, true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 12\r\n\r\n", 200, true, 12, true,
         false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1, 2\r\n\r\n", 200, true, -2, false, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", 200, true, -2, false, false},
        {"HTTP/1.0 404 Not Found\r\nProxy-Connection: keep-alive, close\r\n\r\n", 404, false, -1, false,
         true},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", 101, true, -1, false, false},
        {"ICY 200 OK\r\n\r\n", -1, false, -1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Head);
        ZtResponseHead h;
        ZtParseResponseHead(c.m_Head, int32_t(std::char_traits<char>::length(c.m_Head)), h);
        EXPECT_EQ(h.m_Status, c.m_Status);
        EXPECT_EQ(h.m_bHttp11, c.m_b11);
        EXPECT_EQ(h.m_ContentLength, c.m_Length);
        EXPECT_EQ(h.m_bChunked, c.m_bChunked);
        EXPECT_EQ(h.m_bClose, c.m_bClose);
    }
}

TEST(HttpFraming, ChunkedBodies) {
    struct {
        const char* m_Name;
        std::string m_Body;
        bool m_bDone;
        int32_t m_Error;
        int64_t m_Data;
    } cases[] = {
        {"one chunk", "5\r\nhello\r\n0\r\n\r\n", true, 0, 5},
        {"last chunk with an extension", "5\r\nhello\r\n0;ext=1\r\n\r\n", true, 0, 5},
        {"last chunk 00", "00\r\n\r\n", true, 0, 0},
        {"size with extension and blanks", "5 ;a=\"b\"\r\nhello\r\n0\r\n\r\n", true, 0, 5},
        {"upper-case hexadecimal", "A\r\n0123456789\r\n0\r\n\r\n", true, 0, 10},
        {"trailer lines", "0\r\nX-Sum: 1\r\nX-B: 2\r\n\r\n", true, 0, 0},
        {"size past 32 bits is not cut", "100000010\r\n0123456789abcdef\r\n0\r\n\r\n", false, 0, 37},
        {"size of 16 digits overflows", "1000000000000000\r\n", false, 1, 0},
        {"no digits", "g\r\n", false, 3, 0},
        {"junk after the digits", "5x\r\nhello\r\n", false, 2, 0},
        {"data without its CRLF", "5\r\nhelloXX", false, 4, 5},
        {"bare LF after the size", "5\nhello\r\n", false, 2, 0},
        {"extension over the limit", "5;" + std::string(5000, 'e') + "\r\n", false, 5, 0},
        {"message followed by more", "0\r\n\r\nGET", true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        for (int32_t step : {0, 1}) {
            CZtChunkReader r;
            int32_t used = 0;
            if (step == 0) {
                used = r.Feed(c.m_Body.data(), int32_t(c.m_Body.size()));
            } else {
                for (size_t i = 0; i < c.m_Body.size() && !r.IsDone() && !r.Error(); i++)
                    used += r.Feed(c.m_Body.data() + i, 1);
            }
            EXPECT_EQ(r.IsDone(), c.m_bDone);
            EXPECT_EQ(r.Error(), c.m_Error);
            if (c.m_Data != 37) {
                EXPECT_EQ(r.DataBytes(), c.m_Data);
            } else {
                EXPECT_EQ(r.DataBytes(), 23); // every byte is still inside the 4 GiB chunk
            }
            if (c.m_bDone) {
                EXPECT_EQ(
                    c.m_Body.compare(0, size_t(used), c.m_Body.substr(0, c.m_Body.find("\r\n\r\n") + 4)), 0);
            }
        }
    }
}
} // namespace
