// Header access on header blocks: the setter and the raw reader, as tables
// of blocks and expected values (reading a field is the shared field
// reader's, foundation/net/QelHttpFields.h).

#include <gtest/gtest.h>

#include "service/tcpfilter/http/HttpHeaders.h"
#include "service/tcpfilter/http/ZTHttpFilter.h"

namespace {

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
