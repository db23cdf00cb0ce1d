// A mutation fuzz run of the request parser for a short fixed time
// (ZT_FUZZ_SECONDS, default 2): every input is parsed whole over a scratch
// site, and fed a byte at a time through the completeness test the frame
// uses; inputs of 1 MB and 10 MB show any rescanning of the buffer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "service/web/WebLogonGuard.h"
#include "service/web/tests/WebFixture.h"
#include "tests/support/Mutator.h"

namespace {

double FuzzSeconds() {
    const char* s = std::getenv("ZT_FUZZ_SECONDS");
    return s && *s ? std::atof(s) : 2.0;
}

const std::vector<std::string> kSeeds = {
    "GET /k.bin HTTP/1.1\r\nHost: gw\r\nRange: bytes=-100\r\n\r\n",
    "HEAD /docs/ HTTP/1.0\r\nConnection: keep-alive\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 "
    "GMT\r\n\r\n",
    "POST /login HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 27\r\n\r\n"
    "Login=alice&Password=secret",
    "GET /login?Login=a%20b&Password=x&Base64Url=aHR0cDovL3gv HTTP/1.1\r\nAuthorization: Basic YTpi\r\n\r\n",
    "GET /private/note.txt HTTP/1.1\r\nHost: shop.example:10000\r\nIf-Unmodified-Since: x\r\n\r\n",
    "DELETE /x HTTP/1.1\r\n\r\n",
};

class WebFuzzTest : public ::testing::Test {
protected:
    WebFuzzTest() : m_Handler(SZwWebSite{m_Site.Root(), "/index.html"}, &m_Users, &m_Guard) {
        m_Handler.SetAddresses(0x0A000002, 1, 0x0A000001, 10000);
        m_Site.Write("ztaccess.txt", "+ip 0.0.0.0-255.255.255.255\nVirtualFolder=v,docs\ncgi=bin,docs\n");
        m_Site.Write("private/ztaccess.txt", "+Basic a:b\n");
        m_Site.Write("private/note.txt", "n");
        m_Site.Write("shop.example/index.html", "shop");
    }
    // Parses every request of the input as the frame would; the answers
    // must be well formed.
    void Feed(const std::string& input) {
        std::string buffer = input;
        for (int i = 0; i < 8 && !buffer.empty(); i++) {
            if (!ZwIsRequestComplete(buffer))
                return;
            SZwWebAnswer a;
            size_t before = buffer.size();
            if (!m_Handler.ParseRequest(buffer, &a))
                return;
            ASSERT_LT(buffer.size(), before); // something was consumed
            ASSERT_TRUE(a.m_Send.rfind("HTTP/1.1 ", 0) == 0 || a.m_Send.rfind("HTTP/1.0 ", 0) == 0)
                << a.m_Send.substr(0, 40);
            size_t headEnd = a.m_Send.find("\r\n\r\n");
            ASSERT_NE(headEnd, std::string::npos);
            // no header line carries a bare line break of the request's
            std::string head = a.m_Send.substr(0, headEnd);
            for (size_t p = head.find('\n'); p != std::string::npos; p = head.find('\n', p + 1))
                ASSERT_EQ(head[p - 1], '\r');
        }
    }
    CWebSite m_Site;
    CFakeUsers m_Users;
    SZwLogonPolicy Quick() {
        SZwLogonPolicy p;
        p.m_DelayMs = 0;
        return p;
    }
    CZwLogonGuard m_Guard{Quick()};
    CZwRequestHandler m_Handler;
};

TEST_F(WebFuzzTest, MutatedRequestsParseWholeAndByteByByte) {
    ZtMutator mutate;
    mutate.delimiters = " \r\n:?&=%/.-,";
    mutate.seeds = &kSeeds;
    mutate.runBytes = "a-%\r\n ";
    mutate.numberLimit = 4000000000u;
    mutate.tokens = {"\r\n\r\n",
                     "Content-Length: ",
                     "Range: bytes=",
                     "%00",
                     "%2e%2e",
                     "Host: ",
                     "..",
                     "Connection: keep-alive\r\n",
                     "Expect: 100-continue\r\n",
                     "\\"};
    std::mt19937 rng(12345);
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(FuzzSeconds());
    int runs = 0;
    while (std::chrono::steady_clock::now() < until) {
        std::string input = mutate(kSeeds[rng() % kSeeds.size()], rng);
        Feed(input);
        // a byte per read: the completeness test answers as it does for the whole
        SZwRequestScan scan;
        std::string grown;
        bool complete = false;
        for (char c : input) {
            grown += c;
            if (ZwIsRequestComplete(grown, &scan)) {
                complete = true;
                break;
            }
        }
        if (!complete) {
            ASSERT_FALSE(ZwIsRequestComplete(input));
        }
        runs++;
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(runs, 100);
}

TEST_F(WebFuzzTest, LargeInputsAreScannedOnce) {
    for (size_t size : {size_t(1) << 20, size_t(10) << 20}) {
        SCOPED_TRACE(size);
        // a POST whose body is still coming, grown in reads of 1000 bytes
        std::string post = "POST /login HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
        SZwRequestScan scan;
        std::string chunk(1000, 'x');
        std::string buffer = post;
        while (buffer.size() < post.size() + size) {
            ASSERT_FALSE(ZwIsRequestComplete(buffer, &scan));
            buffer += chunk.substr(0, std::min(chunk.size(), post.size() + size - buffer.size()));
        }
        EXPECT_TRUE(ZwIsRequestComplete(buffer, &scan));
        Feed(buffer);
        // a head without its end is complete (and refused) past 20480 bytes
        SZwRequestScan headScan;
        std::string head = "GET /";
        bool complete = false;
        while (head.size() < size && !complete) {
            head += chunk;
            complete = ZwIsRequestComplete(head, &headScan);
        }
        EXPECT_TRUE(complete);
        EXPECT_LT(head.size(), 22000u);
        std::string junk(size, 'a');
        Feed(junk);
    }
}

} // namespace
