// Forced NTLM authentication through the HTTP state machine without sockets,
// against a scripted proxy: what the proxy sees in order (method and the kind
// of NTLM message it carries) and what the client receives, for a GET, a
// body request, CONNECT, chunked challenges, proxies that do not ask or ask
// otherwise, and a proxy of another HTTP version.

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/QelString.h"
#include "service/tcpfilter/http/HttpFlow.h"
#include "foundation/core/QelWin32Locker.h"
#include "service/loglists/LogLists.h"

namespace {
struct CClosed {
    std::string m_Reason;
};

class CMemFlow : public CZtHttpFlow {
public:
    explicit CMemFlow(bool serverSide) : CZtHttpFlow(serverSide) {
        m_Conn.m_bForcedNTLMProxyAuth = 1;
        m_Conn.m_NtlmHost = CQelString("WS");
        m_Conn.m_NtlmDomain = CQelString("DOM");
        m_Conn.m_NtlmUser = CQelString("user");
        m_Conn.m_NtlmPassword = CQelString("secret");
    }
    void FlowSetMode(int32_t) override {}
    [[noreturn]] void FlowClose(const char* reason) override { throw CClosed{reason}; }
};

// The challenge of the published protocol examples (target information included).
const char* kChallengeHex = "4e544c4d53535000020000000c000c003800000033828ae20123456789abcdef"
                            "00000000000000002400240044000000060070170000000f5300650072007600"
                            "6500720002000c0044006f006d00610069006e0001000c005300650072007600"
                            "6500720000000000";

std::string Challenge() {
    std::string raw;
    for (size_t i = 0; kChallengeHex[i]; i += 2)
        raw += char(std::stoi(std::string(kChallengeHex + i, 2), nullptr, 16));
    return CQelString(raw.data(), int32_t(raw.size())).ToBase64(0).CStr();
}

// One request as the proxy saw it.
struct Seen {
    std::string m_Method, m_Auth, m_Body; // m_Auth: "", "negotiate", "authenticate" or "other"
};

struct Proxy {
    bool m_bAsks = true;       // demands NTLM
    bool m_bOffersNtlm = true; // its 407 offers NTLM
    bool m_bChunked = false;   // its 407 answers are chunked
    bool m_bHttp10 = false;    // speaks HTTP/1.0
    bool m_bConnectAtOnce = false;
    bool m_bAuthed = false; // NTLM authenticates the connection
    std::vector<Seen> m_Seen;

    static std::string Counted(const std::string& status, const std::string& extra, const std::string& body) {
        return "HTTP/1.1 " + status + "\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    }
    // the answer to HEAD carries no body, whatever its head announces
    std::string Answer407(const std::string& offer, bool head) {
        std::string extra = offer + "Proxy-Connection: keep-alive\r\n";
        if (m_bChunked)
            return "HTTP/1.1 407 Proxy Authentication Required\r\n" + extra +
                   "Transfer-Encoding: chunked\r\n\r\n" + (head ? "" : "6\r\ndenied\r\n0\r\n\r\n");
        std::string a = Counted("407 Proxy Authentication Required", extra, "denied");
        return head ? a.substr(0, a.size() - 6) : a;
    }
    std::string Answer(const Seen& s) {
        if (m_bHttp10)
            return "HTTP/1.0 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n";
        m_bAuthed = m_bAuthed || s.m_Auth == "authenticate";
        bool ok = !m_bAsks || m_bAuthed || (s.m_Method == "CONNECT" && m_bConnectAtOnce);
        if (ok) {
            if (s.m_Method == "CONNECT")
                return "HTTP/1.1 200 Connection established\r\n\r\n";
            if (s.m_Method == "HEAD")
                return "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
            return Counted("200 OK", "", "ok " + s.m_Method + " " + s.m_Body);
        }
        if (!m_bOffersNtlm)
            return Answer407("Proxy-Authenticate: Basic realm=\"x\"\r\n", s.m_Method == "HEAD");
        if (s.m_Auth == "negotiate")
            return Answer407("Proxy-Authenticate: NTLM " + Challenge() + "\r\n", s.m_Method == "HEAD");
        return Answer407("Proxy-Authenticate: Basic realm=\"x\"\r\nProxy-Authenticate: NTLM\r\n",
                         s.m_Method == "HEAD");
    }
};

struct Outcome {
    std::vector<Seen> m_Seen;
    std::string m_ToClient, m_End;
    int32_t m_Phase = 0;
};

// Runs the pair until nothing moves; the proxy answers each request it has read whole.
Outcome Converse(const std::string& client, Proxy proxy, const std::string& tunnelBytes = "") {
    CMemFlow s(true), c(false);
    s.m_Status = 0;
    s.m_pOtherSide = &c;
    c.m_pOtherSide = &s;
    std::string wire; // bytes that reached the proxy, not yet read by it
    Outcome o;
    auto feed = [](CMemFlow& side, const std::string& bytes) {
        EXPECT_TRUE(side.m_RBuf.Take()); // no cap is set: a block is there
        std::memcpy(side.m_RBuf + side.m_RLen, bytes.data(), bytes.size());
        side.m_RLen += int32_t(bytes.size());
    };
    try {
        feed(c, client);
        for (int32_t round = 0; round < 50; round++) {
            bool a = s.ProcessAll();
            wire.append(s.m_WBuf, size_t(s.m_WLen));
            s.m_WLen = 0;
            bool b = c.ProcessAll();
            o.m_ToClient.append(c.m_WBuf, size_t(c.m_WLen));
            c.m_WLen = 0;
            size_t end = wire.find("\r\n\r\n");
            if (end != std::string::npos && proxy.m_Seen.size() < 10) {
                std::string head = wire.substr(0, end + 4);
                size_t cl = head.find("Content-Length: ");
                size_t length = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 16));
                if (wire.size() >= end + 4 + length) {
                    Seen seen;
                    seen.m_Method = head.substr(0, head.find(' '));
                    seen.m_Body = wire.substr(end + 4, length);
                    size_t pa = head.find("Proxy-Authorization: ");
                    if (pa != std::string::npos) {
                        std::string v = head.substr(pa + 21, head.find("\r\n", pa) - pa - 21);
                        seen.m_Auth = v.rfind("NTLM TlRMTVNTUAAB", 0) == 0   ? "negotiate"
                                      : v.rfind("NTLM TlRMTVNTUAAD", 0) == 0 ? "authenticate"
                                                                             : "other";
                    }
                    if (seen.m_Method != "CONNECT" || proxy.m_Seen.empty() || !c.m_Requests.empty())
                        feed(s, proxy.Answer(seen));
                    proxy.m_Seen.push_back(seen);
                    wire.erase(0, end + 4 + length);
                    continue;
                }
            }
            if (!a && !b)
                break;
        }
        if (!tunnelBytes.empty()) {
            feed(c, tunnelBytes);
            s.ProcessAll();
            wire.append(s.m_WBuf, size_t(s.m_WLen));
            o.m_End = wire == tunnelBytes ? "tunnel" : "tunnel broken: " + wire;
        } else {
            o.m_End = c.m_Requests.empty() ? "" : "waiting " + std::to_string(c.m_Requests.size());
        }
    } catch (const CClosed& e) {
        o.m_End = "closed: " + e.m_Reason;
    }
    o.m_Seen = proxy.m_Seen;
    o.m_Phase = c.m_NtlmPhase;
    return o;
}

std::string Seq(const std::vector<Seen>& v) {
    std::string r;
    for (const Seen& s : v)
        r += (r.empty() ? "" : ", ") + s.m_Method + (s.m_Auth.empty() ? "" : " " + s.m_Auth);
    return r;
}

const std::string kGet = "GET http://h/a HTTP/1.1\r\nHost: h\r\nProxy-Authorization: Basic dTpw\r\n\r\n";
const std::string kPost = "POST http://h/f HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nbody";
const std::string kPut = "PUT http://h/f HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nbody";
const std::string kConnect = "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n";
} // namespace

TEST(HttpNtlm, Exchanges) {
    Proxy asks, quiet, basicOnly, chunked, http10, connectAtOnce;
    quiet.m_bAsks = false;
    basicOnly.m_bOffersNtlm = false;
    chunked.m_bChunked = true;
    http10.m_bHttp10 = true;
    connectAtOnce.m_bConnectAtOnce = true;
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    struct {
        const char* m_Name;
        std::string m_Client;
        Proxy m_Proxy;
        std::string m_Seen, m_ClientStarts, m_End;
        int32_t m_Phase;
    } cases[] = {
        {"GET", kGet, asks, "GET, GET negotiate, GET authenticate", ok, "", -11},
        {"POST", kPost, asks, "HEAD, HEAD negotiate, POST authenticate", ok, "", -11},
        {"GET, chunked challenges", kGet, chunked, "GET, GET negotiate, GET authenticate", ok, "", -11},
        {"POST, chunked challenges", kPost, chunked, "HEAD, HEAD negotiate, POST authenticate", ok, "", -11},
        {"PUT, chunked challenges", kPut, chunked, "HEAD, HEAD negotiate, HEAD authenticate, PUT", ok, "",
         -10},
        {"proxy that does not ask", kGet, quiet, "GET", ok, "", -11},
        {"a later request passes alone", kGet + "GET http://h/b HTTP/1.1\r\nHost: h\r\n\r\n", asks,
         "GET, GET negotiate, GET authenticate, GET", ok, "", -11},
        {"407 without NTLM to the copy is delivered", kGet, basicOnly, "GET",
         "HTTP/1.1 407 Proxy Authentication Required\r\n", "", -100},
        {"407 without NTLM to the HEAD gives up", kPost, basicOnly, "HEAD, POST",
         "HTTP/1.1 407 Proxy Authentication Required\r\n", "", -100},
        {"HTTP/1.0 proxy", kGet, http10, "GET", "",
         "closed: Error: forced NTLM authorization is supported for HTTP/1.1 proxy only", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        Outcome o = Converse(c.m_Client, c.m_Proxy);
        EXPECT_EQ(Seq(o.m_Seen), c.m_Seen);
        EXPECT_EQ(o.m_ToClient.substr(0, c.m_ClientStarts.size()), c.m_ClientStarts) << o.m_ToClient;
        EXPECT_EQ(o.m_End, c.m_End);
        EXPECT_EQ(o.m_Phase, c.m_Phase);
        if (c.m_ClientStarts == ok) {
            // the client sees one answer per request of its own, never a 407
            EXPECT_EQ(o.m_ToClient.find("407"), std::string::npos) << o.m_ToClient;
        }
        for (const Seen& s : o.m_Seen)
            EXPECT_NE(s.m_Auth, "other"); // the client's own credentials never pass
    }
}

TEST(HttpNtlm, ExtraRequestHasItsLogRow) {
    CMemFlow s(true), c(false);
    s.m_Status = 0;
    s.m_pOtherSide = &c;
    c.m_pOtherSide = &s;
    ASSERT_TRUE(c.m_RBuf.Take()); // no cap is set: a block is there
    std::memcpy(c.m_RBuf, kGet.data(), kGet.size());
    c.m_RLen = int32_t(kGet.size());
    s.ProcessAll();
    ASSERT_EQ(c.m_Requests.size(), 2u);
    CQelWin32Locker locker(g_QelGlobalLock, "HttpNtlm");
    locker.Lock(-1);
    const CHttpLogRow* row = g_HttpLog.Row(c.m_Requests[0]->m_LogRow);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Method.View(), "NTLM AUTH");
    EXPECT_EQ(row->Url.View(), "http://h/");
    locker.UnLock();
    EXPECT_EQ(c.m_Requests[0]->m_Method.View(), "GET");
}

TEST(HttpNtlm, BodyRequestGoesOutWhole) {
    Outcome o = Converse(kPost, Proxy());
    ASSERT_EQ(o.m_Seen.size(), 3u);
    EXPECT_EQ(o.m_Seen[2].m_Body, "body");
    EXPECT_EQ(o.m_ToClient, Proxy::Counted("200 OK", "", "ok POST body"));
}

TEST(HttpNtlm, ConnectTunnels) {
    Outcome o = Converse(kConnect, Proxy(), "\x16\x03\x01 raw");
    EXPECT_EQ(Seq(o.m_Seen), "CONNECT negotiate, CONNECT authenticate");
    EXPECT_EQ(o.m_ToClient, "HTTP/1.1 200 Connection established\r\n\r\n");
    EXPECT_EQ(o.m_End, "tunnel");
    Proxy atOnce;
    atOnce.m_bConnectAtOnce = true;
    o = Converse(kConnect, atOnce, "\x16\x03\x01 raw");
    EXPECT_EQ(Seq(o.m_Seen), "CONNECT negotiate");
    EXPECT_EQ(o.m_ToClient, "HTTP/1.1 200 Connection established\r\n\r\n");
    EXPECT_EQ(o.m_End, "tunnel");
    EXPECT_EQ(o.m_Phase, -1);
}
