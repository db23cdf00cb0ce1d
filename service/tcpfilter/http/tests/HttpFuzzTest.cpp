// A mutation loop over the request and response parsers for a fixed time:
// seeds of real requests and responses are damaged (bits flipped, bytes
// inserted, removed, repeated, pieces spliced) and fed to the head parsers,
// the chunk reader and a whole filter pair in pieces of random size. Run
// under the sanitizer build it finds reads out of bounds and overflows; here
// it checks that nothing grows past the buffers and that every refusal ends
// the intake. Every seed is also fed whole and a byte per call, which must
// agree, and uploads, answers and heads of 1 MiB and 10 MiB are fed whole
// and in segments with their output checked: rescans and quadratic work show
// there as time.

#include <algorithm>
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

// What a pair gave each peer and how it ended, for inputs fed in pieces of
// cut bytes (0: as much as fits).
struct Outcome {
    std::string m_ToServer, m_ToClient, m_End;
    bool operator==(const Outcome&) const = default;
};

Outcome Exchange(const std::string& client, const std::string& server, size_t cut) {
    CFuzzPair p;
    Outcome o;
    try {
        p.Feed(p.m_C, client, cut);
        p.Feed(p.m_S, server, cut);
        o.m_End = p.m_C.IsFinished() ? "finished" : "waiting " + std::to_string(p.m_C.m_Requests.size());
    } catch (const CZtFlowClosed& e) {
        o.m_End = "closed: " + e.m_Reason;
    }
    o.m_ToServer = std::move(p.m_ToServer);
    o.m_ToClient = std::move(p.m_ToClient);
    return o;
}

std::string Repeat(const std::string& piece, size_t size) {
    std::string s;
    s.reserve(size + piece.size());
    while (s.size() < size)
        s += piece;
    return s;
}

TEST(HttpFuzz, EverySeedWholeAndAByteAtATime) {
    // every request seed against every response seed: a byte per call must
    // end as the whole feed does, with the same bytes to both peers unless
    // the connection failed
    for (const char* req : kRequests) {
        for (const char* resp : kResponses) {
            SCOPED_TRACE(std::string(req).substr(0, 30) + " / " + std::string(resp).substr(0, 30));
            Outcome whole = Exchange(req, resp, 0), bytes = Exchange(req, resp, 1);
            EXPECT_EQ(bytes.m_End, whole.m_End);
            if (whole.m_End.rfind("closed", 0) != 0) {
                EXPECT_EQ(bytes.m_ToServer, whole.m_ToServer);
                EXPECT_EQ(bytes.m_ToClient, whole.m_ToClient);
            }
        }
    }
}

TEST(HttpFuzz, SlowHeadsAndLargeInputs) {
    const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const std::string refused =
        "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string badGateway =
        "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // a head just under the limit a byte per call, then the limit passed
    std::string slow = "GET / HTTP/1.1\r\nHost: h\r\n";
    while (slow.size() + 1002 < size_t(CZtHttpFlow::kMaxRequestHead) - 2)
        slow += "X: " + std::string(997, 'x') + "\r\n";
    slow += "\r\n";
    EXPECT_EQ(Exchange(slow + get, ok + ok, 1), (Outcome{slow + get, ok + ok, "waiting 0"}));
    EXPECT_EQ(Exchange(slow.substr(0, slow.size() - 2) + std::string(2000, 'x'), "", 1),
              (Outcome{"", refused, "finished"}));
    for (size_t mib : {1, 10}) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        const size_t size = mib << 20;
        const std::string body = Repeat("0123456789abcdef", size);
        const std::string chunked = Repeat("400\r\n" + std::string(1024, 'c') + "\r\n", size) + "0\r\n\r\n";
        const std::string counted =
            "POST /u HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
            body;
        const std::string upload =
            "POST /u HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked;
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        const std::string answer10 =
            "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        const std::string chunkedAnswer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked;
        const struct {
            const char* m_Name;
            std::string m_Client, m_Server;
            Outcome m_Want;
        } cases[] = {
            {"counted upload", counted + get, ok + ok, {counted + get, ok + ok, "waiting 0"}},
            {"chunked upload", upload + get, ok + ok, {upload + get, ok + ok, "waiting 0"}},
            {"counted answers", get + get, answer + answer, {get + get, answer + answer, "waiting 0"}},
            {"chunked answer", get + get, chunkedAnswer + ok, {get + get, chunkedAnswer + ok, "waiting 0"}},
            {"kept-alive HTTP/1.0 answers",
             get + get,
             answer10 + answer10,
             {get + get, answer10 + answer10, "waiting 0"}},
            {"a head that never ends", "GET / HTTP/1.1\r\nX: " + body, "", {"", refused, "finished"}},
            {"a head of short lines",
             Repeat("GET / HTTP/1.1\r\n", 1) + Repeat("X: y\r\n", size),
             "",
             {"", refused, "finished"}},
            {"empty lines before a request", Repeat("\r\n", size) + get, ok, {get, ok, "waiting 0"}},
            {"an answer head that never ends",
             get,
             "HTTP/1.1 200 OK\r\nX: " + body,
             {get, badGateway, "finished"}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.m_Name);
            // segments of a packet at 1 MiB; 10 MiB whole, to keep the
            // sanitizer run short
            for (size_t cut : {size_t(0), size_t(mib == 1 ? 1460 : 0)}) {
                Outcome got = Exchange(c.m_Client, c.m_Server, cut);
                EXPECT_EQ(got.m_End, c.m_Want.m_End) << cut;
                EXPECT_TRUE(got.m_ToServer == c.m_Want.m_ToServer) << cut << ": " << got.m_ToServer.size();
                EXPECT_TRUE(got.m_ToClient == c.m_Want.m_ToClient) << cut << ": " << got.m_ToClient.size();
            }
        }
        // the parsers alone: a head of many lines, one line, and a chunked
        // body
        const std::string lines = "GET / HTTP/1.1\r\n" + Repeat("X: y\r\n", size) + "\r\n";
        ZtRequestHead h;
        ZtParseRequestHead(lines.data(), int32_t(lines.size()), h);
        EXPECT_EQ(h.m_Verdict, 431);
        const std::string line = "GET / HTTP/1.1\r\nX: " + body + "\r\n\r\n";
        ZtParseRequestHead(line.data(), int32_t(line.size()), h);
        EXPECT_EQ(h.m_Verdict, 431);
        ZtResponseHead r;
        const std::string longAnswer = "HTTP/1.1 200 OK\r\nX: " + body + "\r\n\r\n";
        ZtParseResponseHead(longAnswer.data(), int32_t(longAnswer.size()), r);
        EXPECT_TRUE(r.m_bLineTooLong);
        CZtChunkReader chunks;
        size_t taken = 0;
        const size_t step = mib == 1 ? 1 : 65536; // a byte per call at 1 MiB
        for (size_t i = 0; i < chunked.size() && !chunks.IsDone(); i += step)
            taken += size_t(chunks.Feed(chunked.data() + i, int32_t(std::min(step, chunked.size() - i))));
        EXPECT_TRUE(chunks.IsDone());
        EXPECT_EQ(taken, chunked.size());
        EXPECT_EQ(chunks.DataBytes(), int64_t((chunked.size() - 5) / 1031 * 1024));
        ZtHeadScan scan;
        int32_t end = 0;
        const std::string head = "GET / HTTP/1.1\r\nX: " + std::string(60000, 'x') + "\r\n\r\nnext";
        for (int32_t n = 1; n <= int32_t(head.size()) && end == 0; n++)
            end = scan.Scan(head.data(), n, false);
        EXPECT_EQ(end, int32_t(head.size() - 4));
        EXPECT_EQ(scan.LongestLine(), 60004);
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
