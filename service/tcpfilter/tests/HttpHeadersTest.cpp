// Header access on header blocks: the block getter and setter and the raw
// reader, as tables of blocks and expected values.

#include <gtest/gtest.h>

#include "foundation/core/QelEncoding.h"
#include "service/tcpfilter/http/HttpHeaders.h"
#include "service/tcpfilter/http/ZTHttpFilter.h"

namespace {
CQelString Lower(const CQelString& s) {
    return s.ToLower(g_QelCp1251CodePage);
}

struct GetCase {
    const char* block;
    const char* name;
    const char* value;
    int32_t start; // expected start of the header line, -1: not found
};

const GetCase kGetCases[] = {
    {"GET / HTTP/1.1\r\nHost: example.com\r\n\r\n", "Host: ", "example.com", 16},
    {"GET / HTTP/1.1\r\nhOsT: Example.COM\r\n\r\n", "HOST: ", "Example.COM", 16},
    {"GET / HTTP/1.1\r\nHost:example.com\r\n\r\n", "Host: ", "", -1},
    {"Host: first-line\r\nX: y\r\n\r\n", "Host: ", "", -1},
    {"GET / HTTP/1.1\r\nX-A: one\r\n\tpart two\r\n part three\r\nY: z\r\n\r\n",
     "X-A: ", "onepart twopart three", 16},
    {"GET / HTTP/1.1\r\nRange:   bytes=0-10  \r\n\r\n", "Range: ", "bytes=0-10", 16},
    {"GET / HTTP/1.1\r\nRange: \r\n\r\n", "Range: ", "", 16},
    {"GET / HTTP/1.1\r\nA: 1\r\nA: 2\r\n\r\n", "A: ", "1", 16},
    {"GET / HTTP/1.1\r\nHost: no-end", "Host: ", "", 16},
    {"GET / HTTP/1.1\r\nContent-Length: 5\r\nLength: 7\r\n\r\n", "Length: ", "7", 35},
    {"", "Host: ", "", -1},
};

TEST(HttpHeaders, GetHttpHeaderTable) {
    for (const GetCase& c : kGetCases) {
        SCOPED_TRACE(c.block);
        CQelString block(c.block);
        int32_t start = 0, end = -7;
        CQelString v = GetHttpHeader(block, Lower(block), CQelString(c.name), &start, &end);
        EXPECT_EQ(std::string(v.View()), c.value);
        if (c.start < 0) {
            EXPECT_EQ(start, 0);
            EXPECT_EQ(end, 0);
        } else {
            EXPECT_EQ(start, c.start);
        }
    }
}

TEST(HttpHeaders, GetHttpHeaderEndsAtLastFoldedLineAndSearchesOn) {
    CQelString block("GET / HTTP/1.1\r\nA: 1\r\n 2\r\nA: 3\r\n\r\n");
    CQelString lower = Lower(block);
    int32_t start = 0, end = 0;
    EXPECT_EQ(GetHttpHeader(block, lower, CQelString("A: "), &start, &end), "12");
    EXPECT_EQ(start, 16);
    EXPECT_EQ(end, block.Find("\r\nA: 3"));
    int32_t again = end, end2 = 0;
    EXPECT_EQ(GetHttpHeader(block, lower, CQelString("A: "), &again, &end2), "3");
    EXPECT_EQ(again, end + 2);
}

struct SetCase {
    const char* block;
    const char* name;
    const char* text;
    bool noInsert;
    const char* result;
};

const SetCase kSetCases[] = {
    {"GET / HTTP/1.1\r\nconnection: close\r\nHost: h\r\n\r\n", "Connection: ", "Connection: Keep-Alive\r\n",
     false, "GET / HTTP/1.1\r\nConnection: Keep-Alive\r\nHost: h\r\n\r\n"},
    {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", "Connection: ", "Connection: Keep-Alive\r\n", false,
     "GET / HTTP/1.1\r\nConnection: Keep-Alive\r\nHost: h\r\n\r\n"},
    {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", "Connection: ", "Connection: Keep-Alive\r\n", true,
     "GET / HTTP/1.1\r\nHost: h\r\n\r\n"},
    {"GET / HTTP/1.1\r\nX-A: one\r\n\tpart two\r\n part three\r\nHost: h\r\n\r\n", "X-A: ", "", false,
     "GET / HTTP/1.1\r\nHost: h\r\n\r\n"},
    {"no line break", "Host: ", "Host: x\r\n", false, "no line break"},
    // any spelling, and every line of the field
    {"HTTP/1.1 200 OK\r\ncontent-length:5\r\nX: y\r\n\r\n", "Content-Length: ", "Content-Length: 9\r\n",
     false, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nX: y\r\n\r\n"},
    {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX: y\r\nCONTENT-LENGTH : 6\r\n\r\n", "Content-Length: ",
     "Content-Length: 9\r\n", false, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nX: y\r\n\r\n"},
    {"GET / HTTP/1.1\r\nProxy-Authorization:Basic a\r\nHost: h\r\nproxy-authorization: Basic b\r\n\r\n",
     "Proxy-Authorization: ", "", true, "GET / HTTP/1.1\r\nHost: h\r\n\r\n"},
    {"\r\nHost: h\r\n", "Via: ", "Via: x\r\n", false, "\r\nHost: h\r\n"},
};

TEST(HttpHeaders, SetHttpHeaderTable) {
    for (const SetCase& c : kSetCases) {
        SCOPED_TRACE(c.block);
        CQelString r = SetHttpHeader(CQelString(c.block), CQelString(c.name), CQelString(c.text), c.noInsert);
        EXPECT_EQ(std::string(r.View()), c.result);
    }
}

struct RawCase {
    const char* headers;
    const char* name;
    const char* value;
    int32_t count;
};

const RawCase kRawCases[] = {
    {"Host: example.com\r\n\r\n", "host: ", "example.com", 1},
    {"Transfer-Encoding: chunked\r\nX: y\r\ntransfer-encoding: gzip\r\n\r\n",
     "Transfer-Encoding: ", "chunked", 2},
    {"X-A: one\r\n\tpart two\r\n part three\r\n\r\n", "X-A: ", "onepart twopart three", 1},
    {"Range:   bytes=0-10  \r\n\r\n", "Range: ", "bytes=0-10", 1},
    {"Host:example.com\r\n\r\n", "Host: ", "", 0},
    {"A: 1\r\n\r\nA: 2\r\n", "A: ", "1", 1},
    {"Other: 1\nHost: lf-only\n\n", "HOST: ", "lf-only", 1},
    {"Host: no end", "Host: ", "no end", 1},
    {"", "Host: ", "", 0},
};

TEST(HttpHeaders, GetHeaderValueTable) {
    for (const RawCase& c : kRawCases) {
        SCOPED_TRACE(c.headers);
        CQelString out("stale");
        int32_t count = -5;
        CZTHttpFilter::GetHeaderValue(out, c.headers, c.name, &count);
        EXPECT_EQ(std::string(out.View()), c.value);
        EXPECT_EQ(count, c.count);
        CQelString first;
        CZTHttpFilter::GetHeaderValue(first, c.headers, c.name, nullptr);
        EXPECT_EQ(std::string(first.View()), c.value);
    }
}
} // namespace
