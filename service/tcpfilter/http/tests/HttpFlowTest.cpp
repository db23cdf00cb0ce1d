// The HTTP state machine of a filter pair without sockets: every exchange of
// the table is fed whole, split at every byte, and one byte per call, and
// must give the same bytes to the server, the same bytes to the client and
// the same end each time.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/tcpfilter/FilterMemory.h"
#include "service/tcpfilter/http/HttpFlow.h"
#include "service/tcpfilter/http/tests/MemFlowPair.h"

namespace {
struct Outcome {
    std::string m_ToServer, m_ToClient, m_End;
    bool operator==(const Outcome&) const = default;
};

Outcome Exchange(const std::string& client, const std::string& server, size_t clientCut, size_t serverCut,
                 size_t clientSplit = 0, size_t serverSplit = 0) {
    CZtMemFlowPair p;
    Outcome out;
    try {
        if (clientSplit) {
            p.Feed(p.m_C, client.substr(0, clientSplit), clientCut);
            p.Feed(p.m_C, client.substr(clientSplit), clientCut);
        } else {
            p.Feed(p.m_C, client, clientCut);
        }
        if (serverSplit) {
            p.Feed(p.m_S, server.substr(0, serverSplit), serverCut);
            p.Feed(p.m_S, server.substr(serverSplit), serverCut);
        } else {
            p.Feed(p.m_S, server, serverCut);
        }
        if (p.m_C.IsFinished())
            out.m_End = "finished";
        else if (!p.m_C.m_Requests.empty())
            out.m_End = "waiting " + std::to_string(p.m_C.m_Requests.size());
    } catch (const CZtFlowClosed& e) {
        out.m_End = "closed: " + e.m_Reason;
    }
    out.m_ToServer = p.m_ToServer;
    out.m_ToClient = p.m_ToClient;
    return out;
}

struct FlowCase {
    const char* m_Name;
    std::string m_Client, m_Server;
    std::string m_ToServer, m_ToClient; // "=" for the bytes sent by the other peer
    std::string m_End;
};

const std::string kGet = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
const std::string kChunked =
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n0;e\r\nT: 1\r\n\r\n";
const std::string kBad = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::vector<FlowCase> Cases() {
    std::vector<FlowCase> v = {
        {"one GET", kGet, kOk, "=", "=", ""},
        {"pipelined answers in order", kGet + kGet + kGet, kOk + kChunked + "HTTP/1.1 204 No Content\r\n\r\n",
         "=", "=", ""},
        {"counted request body", "POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789" + kGet,
         kOk + kOk, "=", "=", ""},
        {"GET with a body", "GET /f HTTP/1.1\r\nHost: h\r\nContent-Length:3\r\n\r\nabc" + kGet, kOk + kOk,
         "=", "=", ""},
        {"chunked request body",
         "POST /f HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3;n=v\r\nabc\r\n00\r\nX: "
         "y\r\n\r\n" +
             kGet,
         kOk + kOk, "=", "=", ""},
        {"HEAD answer has no body", "HEAD /a HTTP/1.1\r\nHost: h\r\n\r\n" + kGet,
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n" + kOk, "=", "=", ""},
        {"204 and 304 have no body", kGet + kGet + kGet,
         "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\nHTTP/1.1 304 Not Modified\r\nETag: x\r\n\r\n" +
             kOk,
         "=", "=", ""},
        {"Expect 100-continue",
         "PUT /u HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\nbody",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", "=", "=", ""},
        {"HTTP/1.0 answer ends at its length, then the connection", kGet,
         "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhello and more", "=",
         "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhe", "finished"},
        {"HTTP/1.0 keep-alive answers are each read", kGet + kGet + "HEAD /h HTTP/1.1\r\nHost: h\r\n\r\n",
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nhi"
         "HTTP/1.0 304 Not Modified\r\nConnection: keep-alive\r\n\r\n"
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 9\r\n\r\n",
         "=", "=", ""},
        {"HTTP/1.0 answer without a length runs until close", kGet, "HTTP/1.0 200 OK\r\n\r\nhello and more",
         "=", "=", "waiting 1"},
        {"HTTP/1.0 answer with a transfer coding runs until close", kGet,
         "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc more", "=", "=",
         "waiting 1"},
        {"answer that closes", kGet, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello",
         "=", "=", "finished"},
        {"head lines ended by LF", kGet, "HTTP/1.1 200 OK\nContent-Length: 5\n\nhello", "=", "=", ""},
        {"CONNECT tunnel", "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n\x16\x03\x01 raw client bytes",
         "HTTP/1.1 200 Connection established\r\n\r\n\x16\x03\x03 raw server bytes", "=", "=", "waiting 1"},
        {"101 upgrade tunnel",
         "GET /ws HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n\x81\x05hello",
         "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n\x81\x02hi",
         "=", "=", "waiting 1"},
        {"smuggled CL.TE is refused",
         "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 6\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nG",
         "", "", kBad, "finished"},
        {"refused after an answered request", kGet + "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n" + kGet,
         kOk, kGet, kOk + kBad, "finished"},
        {"version 1.2", "GET / HTTP/1.2\r\nHost: h\r\n\r\n", "", "",
         "HTTP/1.1 505 HTTP Version Not Supported\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
         "finished"},
        {"chunk size overflow closes",
         "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1000000000000000\r\n", "", "", "",
         "closed: Chunk error 1"},
        {"answer without a request", "", "HTTP/1.1 200 OK\r\n\r\n", "", "",
         "closed: Responce with out of request"},
        {"unknown response coding", kGet, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxx", "=",
         "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", "finished"},
        {"response lengths that differ", kGet,
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nxx", "=",
         "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", "finished"},
        {"response chunk error", kGet, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "=", "",
         "closed: Chunk error 3"},
    };
    return v;
}

void Check(const FlowCase& c, const Outcome& got) {
    EXPECT_EQ(got.m_ToServer, c.m_ToServer == "=" ? c.m_Client : c.m_ToServer);
    EXPECT_EQ(got.m_ToClient, c.m_ToClient == "=" ? c.m_Server : c.m_ToClient);
    EXPECT_EQ(got.m_End, c.m_End);
}

TEST(HttpFlow, WholeSplitAndBytewiseAgree) {
    for (const FlowCase& c : Cases()) {
        SCOPED_TRACE(c.m_Name);
        Outcome whole = Exchange(c.m_Client, c.m_Server, 0, 0);
        Check(c, whole);
        // a connection that fails may have passed on different amounts of
        // what came before the fault; its end and its answer agree
        auto same = [&](const Outcome& o) {
            if (whole.m_End.rfind("closed", 0) == 0)
                return o.m_End == whole.m_End;
            return o == whole;
        };
        Outcome bytes = Exchange(c.m_Client, c.m_Server, 1, 1);
        EXPECT_TRUE(same(bytes)) << "one byte per call: " << bytes.m_End;
        size_t most = std::max(c.m_Client.size(), c.m_Server.size());
        for (size_t k = 1; k < most; k++) {
            Outcome split = Exchange(c.m_Client, c.m_Server, 0, 0, k < c.m_Client.size() ? k : 0,
                                     k < c.m_Server.size() ? k : 0);
            EXPECT_TRUE(same(split)) << "split at " << k << ": " << split.m_End;
            if (!same(split))
                break;
        }
    }
}

TEST(HttpFlow, LongHeadsAreRefused) {
    // a request head over the limit gets 431; a response head over it 502
    std::string longLine = "GET / HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n";
    Outcome a = Exchange(longLine, "", 0, 0);
    EXPECT_EQ(a.m_ToServer, "");
    EXPECT_EQ(a.m_ToClient.substr(0, 12), "HTTP/1.1 431");
    EXPECT_EQ(a.m_End, "finished");
    std::string many = "GET / HTTP/1.1\r\n";
    while (many.size() < 70000)
        many += "X-Field: 0123456789\r\n";
    Outcome b = Exchange(many, "", 0, 0);
    for (size_t cut : {size_t(0), size_t(1), size_t(1000)}) {
        Outcome l = Exchange("GET / HTTP/1.1\r\nHost: h\r\nX-Long: " + std::string(70000, 'a') + "\r\n\r\n",
                             "", cut, 0);
        EXPECT_EQ(l.m_ToClient.substr(0, 12), "HTTP/1.1 431") << cut;
        EXPECT_EQ(l.m_End, "finished") << cut;
    }
    EXPECT_EQ(b.m_ToClient.substr(0, 12), "HTTP/1.1 431");
    std::string bigResponse = "HTTP/1.1 200 OK\r\n";
    while (bigResponse.size() < 70000)
        bigResponse += "X-Field: 0123456789\r\n";
    Outcome c = Exchange(kGet, bigResponse, 0, 0);
    EXPECT_EQ(c.m_ToClient, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(c.m_End, "finished");
}

TEST(HttpFlow, HeadsSentAByteAtATime) {
    // a head close to the limit, and one over it, a byte per read: the scan
    // resumes where it stopped, so the ends found are those of the whole head
    std::string near = "GET / HTTP/1.1\r\nHost: h\r\n";
    const size_t most = size_t(CZtHttpFlow::kMaxRequestHead) - 10;
    while (near.size() + 2011 + 2 < most)
        near += "X-Field: " + std::string(2000, 'v') + "\r\n";
    near += "X-Last: " + std::string(most - near.size() - 12, 'v') + "\r\n\r\n";
    ASSERT_EQ(near.size(), most);
    Outcome a = Exchange(near + kGet, kOk + kOk, 1, 0);
    EXPECT_EQ(a.m_ToServer, near + kGet);
    EXPECT_EQ(a.m_ToClient, kOk + kOk);
    std::string line = "GET / HTTP/1.1\r\nX: " + std::string(ZtHttp::kMaxHeaderLine + 1, 'a');
    Outcome b = Exchange(line, "", 1, 0);
    EXPECT_EQ(b.m_ToServer, "");
    EXPECT_EQ(b.m_ToClient.substr(0, 12), "HTTP/1.1 431");
    // a line at the limit (its CR counted), its end sent apart, is no refusal
    std::string fits = "GET / HTTP/1.1\r\nX: " + std::string(ZtHttp::kMaxHeaderLine - 4, 'a') + "\r\n\r\n";
    Outcome c = Exchange(fits, kOk, 1, 0);
    EXPECT_EQ(c.m_ToServer, fits);
    // a head after a body, a byte at a time, starts its own scan
    std::string post = "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n\r\n\n\r\n" + kGet;
    Outcome d = Exchange(post, kOk + kOk, 1, 0);
    EXPECT_EQ(d.m_ToServer, post);
    EXPECT_EQ(d.m_ToClient, kOk + kOk);
}

TEST(HttpFlow, ProxyFormRefusesHostsUnfitForTheRequestLine) {
    struct {
        const char* m_Name;
        std::string m_Request, m_ToServer; // empty: refused with 400
    } cases[] = {
        {"plain host and port", "GET /a HTTP/1.1\r\nHost: h.example:8080\r\n\r\n",
         "GET http://h.example:8080/a HTTP/1.1\r\nHost: h.example:8080\r\n\r\n"},
        {"address literal", "GET /a HTTP/1.1\r\nHost: [::1]:80\r\n\r\n",
         "GET http://[::1]:80/a HTTP/1.1\r\nHost: [::1]:80\r\n\r\n"},
        {"absolute target keeps its own host", "GET http://o/a HTTP/1.1\r\nHost: x y\r\n\r\n",
         "GET http://o/a HTTP/1.1\r\nHost: x y\r\n\r\n"},
        {"blank inside", "GET /a HTTP/1.1\r\nHost: h /b HTTP/1.1\r\n\r\n", ""},
        {"tab inside", "GET /a HTTP/1.1\r\nHost: h\tx\r\n\r\n", ""},
        {"control character", std::string("GET /a HTTP/1.1\r\nHost: h\x01x\r\n\r\n"), ""},
        {"delete character", "GET /a HTTP/1.1\r\nHost: h\x7f\r\n\r\n", ""},
        {"user information", "GET /a HTTP/1.1\r\nHost: allowed@other\r\n\r\n", ""},
        {"a path in the host", "GET /a HTTP/1.1\r\nHost: other/x?\r\n\r\n", ""},
        {"no Host at all", "GET /a HTTP/1.0\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        CZtMemFlowPair p;
        p.m_S.m_Conn.m_bHttpToHttpProxyConverter = true;
        p.Feed(p.m_C, c.m_Request + kGet, 0);
        EXPECT_EQ(p.m_ToServer,
                  c.m_ToServer.empty() ? "" : c.m_ToServer + "GET http://h/a HTTP/1.1\r\nHost: h\r\n\r\n");
        if (c.m_ToServer.empty()) {
            EXPECT_EQ(p.m_ToClient, kBad);
        }
    }
}

TEST(HttpFlow, QueueHoldsAtMostTwentyOneRequests) {
    std::string many;
    for (int i = 0; i < 30; i++)
        many += kGet;
    CZtMemFlowPair p;
    p.Feed(p.m_C, many, 0);
    EXPECT_EQ(p.m_C.m_RequestCount, 21);
    EXPECT_EQ(p.m_ToServer.size(), kGet.size() * 21);
    // the server answers what it has received; the rest follows
    std::string answers;
    for (int i = 0; i < 21; i++)
        answers += kOk;
    p.Feed(p.m_S, answers, 0);
    EXPECT_EQ(p.m_C.m_RequestCount, 9);
    std::string rest;
    for (int i = 0; i < 9; i++)
        rest += kOk;
    p.Feed(p.m_S, rest, 0);
    answers += rest;
    EXPECT_EQ(p.m_ToServer, many);
    EXPECT_EQ(p.m_ToClient, answers);
    EXPECT_EQ(p.m_C.m_RequestCount, 0);
}

TEST(HttpFlow, AnswerBeforeTheBodyKeepsTheFraming) {
    CZtMemFlowPair p;
    p.Feed(p.m_C, "POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n0123456789", 0);
    p.Feed(p.m_S, "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n", 0);
    EXPECT_EQ(p.m_C.m_RequestCount, 0);
    // the rest of the body still goes to the server, never read as a
    // request; the request after it is
    std::string body = std::string(90, 'G') + "GET /x HTTP/1.1\r\n\r\n";
    p.Feed(p.m_C, body.substr(0, 90) + kGet, 0);
    EXPECT_EQ(p.m_ToServer.size(), 51u + 100u + kGet.size());
    EXPECT_EQ(p.m_C.m_RequestCount, 1);
}

TEST(HttpFlow, LargeCountedBodiesPassThroughFullBuffers) {
    std::string body(300000, 'b');
    for (size_t i = 0; i < body.size(); i++)
        body[i] = char('a' + i % 26);
    std::string req = "POST /big HTTP/1.1\r\nHost: h\r\nContent-Length: 300000\r\n\r\n" + body;
    std::string resp = "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + body;
    Outcome o = Exchange(req, resp, 0, 0);
    EXPECT_EQ(o.m_ToServer, req);
    EXPECT_EQ(o.m_ToClient, resp);
    EXPECT_EQ(o.m_End, "");
}

// The buffers hold blocks of the filters' memory only while they hold bytes.
// With room for one block alone, the client's request fills the client
// side's read buffer and the server side's processing finds no block for its
// output: the request waits whole where it is, nothing goes out; once there
// is room the exchange goes on byte for byte, and with the pair gone every
// block is given back.
TEST(HttpFlow, WithoutRoomForItsOutputTheFlowKeepsItsInputUntilThereIsRoom) {
    const int64_t before = CZtFilterMemory::Used();
    {
        CZtMemFlowPair p;
        EXPECT_EQ(CZtFilterMemory::Used(), before); // an idle pair holds no block
        CZtFilterMemory::SetCap(before + CZtBufferBlocks::kSize);
        p.Feed(p.m_C, kGet, 0);
        EXPECT_EQ(p.m_S.m_bWorkWait, 1);
        EXPECT_EQ(p.m_C.m_RLen, int32_t(kGet.size()));
        EXPECT_EQ(std::string(p.m_C.m_RBuf, kGet.size()), kGet);
        EXPECT_EQ(p.m_ToServer, "");
        EXPECT_LE(CZtFilterMemory::Used(), CZtFilterMemory::Cap());
        CZtFilterMemory::SetCap(0);
        p.Run();
        EXPECT_EQ(p.m_S.m_bWorkWait, 0);
        EXPECT_EQ(p.m_ToServer, kGet);
        p.Feed(p.m_S, kOk, 0);
        EXPECT_EQ(p.m_ToClient, kOk);
        EXPECT_EQ(CZtFilterMemory::Used(), before); // all sent: the blocks went back after the round
    }
    EXPECT_EQ(CZtFilterMemory::Used(), before);
}
} // namespace
