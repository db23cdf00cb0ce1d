// A mutation loop over the request and response parsers for a fixed time:
// seeds of real requests and responses are damaged (bits flipped, bytes
// inserted, removed, repeated, pieces spliced) and fed to the head parsers,
// the chunk reader and a whole filter pair in pieces of random size. Run
// under the sanitizer build it finds reads out of bounds and overflows; here
// it checks that nothing grows past the buffers and that every refusal ends
// the intake.

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/tcpfilter/http/tests/MemFlowPair.h"
#include "tests/support/Mutator.h"

namespace {

const char* const kRequests[] = {
    "GET /index.html HTTP/1.1\r\nHost: example.org\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n",
    "GET http://example.org/a?b=c HTTP/1.1\r\nHost: example.org\r\nProxy-Connection: keep-alive\r\n"
    "Referer: http://example.org/\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n",
    "POST /form HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
    "7\r\n\r\n"
    "a=1&b=2",
    "PUT /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n"
    "4;ext=1\r\nWiki\r\n5\r\npedia\r\n0\r\nX-Trailer: 1\r\n\r\n",
    "HEAD / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
    "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n\r\n\x16\x03\x01\x02\x00",
    "GET /chat HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
};

const char* const kResponses[] = {
    "HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nContent-Type: text/html\r\nContent-Length: 12\r\n"
    "Connection: keep-alive\r\nETag: \"6390-5f\"\r\n\r\nhello world\n",
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\nMozilla\r\n9;a=b\r\nDeveloper\r\n0\r\n\r\n",
    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n",
    "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n",
    "HTTP/1.0 200 OK\r\nServer: SimpleHTTP/0.6 Python/3.11.2\r\nContent-Length: 5\r\n\r\nhello",
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n\x81\x02hi",
    "HTTP/1.1 200 Connection established\r\n\r\n\x16\x03\x03",
    "HTTP/1.1 404 Not Found\nContent-Length: 3\n\nno\n",
};

std::string Mutate(std::string s, std::mt19937& rng, const std::vector<std::string>& seeds) {
    const ZtMutator mutate{.delimiters = std::string_view("\r\n:; \t0fF,-+\0", 13),
                           .seeds = &seeds,
                           .longestPiece = 40,
                           .runBytes = "af0\r\n X",
                           .longestRun = 70000,
                           .tokens = {"ffffffffffffffffff"}};
    return mutate(std::move(s), rng);
}

// A pair whose checks of the client-facing side run after every round.
class CFuzzPair : public CZtMemFlowPair {
    void AfterRound() override {
        ASSERT_LE(m_C.m_WLen, CZtHttpFlow::kBufSize);
        ASSERT_LE(m_C.m_RequestCount, CZtHttpFlow::kMaxQueue + 2);
        ASSERT_LE(m_C.m_ServerHdr.size(), size_t(CZtHttpFlow::kMaxResponseHead) + 3000);
    }
};

// Feeds the client's bytes, then the server's, in random pieces.
void RunPair(const std::string& client, const std::string& server, std::mt19937& rng) {
    CFuzzPair p;
    const std::function<size_t()> piece = [&rng] { return size_t(1 + rng() % 3000); };
    try {
        p.Feed(p.m_C, client, piece);
        p.Feed(p.m_S, server, piece);
    } catch (const CZtFlowClosed&) {
    }
}

TEST(HttpFuzz, MutatedRequestsAndResponsesForAFixedTime) {
    std::vector<std::string> seeds(std::begin(kRequests), std::end(kRequests));
    seeds.insert(seeds.end(), std::begin(kResponses), std::end(kResponses));
    std::mt19937 rng(20261215);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    int64_t runs = 0;
    while (std::chrono::steady_clock::now() < until) {
        std::string req = Mutate(kRequests[rng() % std::size(kRequests)], rng, seeds);
        std::string resp = Mutate(kResponses[rng() % std::size(kResponses)], rng, seeds);
        ZtRequestHead h;
        ZtParseRequestHead(req.data(), int32_t(req.size()), h);
        ZtResponseHead r;
        ZtParseResponseHead(resp.data(), int32_t(resp.size()), r);
        CZtChunkReader chunks;
        chunks.Feed(resp.data(), int32_t(resp.size()));
        RunPair(req + Mutate(kRequests[rng() % std::size(kRequests)], rng, seeds), resp, rng);
        runs++;
    }
    EXPECT_GT(runs, 0);
}
} // namespace
