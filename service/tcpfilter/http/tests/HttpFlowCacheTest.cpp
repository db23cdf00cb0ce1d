// The HTTP state machine of a filter pair with a disk cache, without
// sockets: revalidation with If-None-Match answered by 304 or by a new
// object, HEAD revalidation served from the cache, passed on or answered
// with 412, a chunked response stored through a temporary file and served
// back, and the client's own conditional requests. Server answers are fed
// whole and byte by byte.

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/QelXmlDocument.h"
#include "platform/Clock.h"
#include "service/httpcache/ConfigHttpCaches.h"
#include "service/httpcache/HttpDiskCache.h"
#include "service/tcpfilter/http/HttpFlow.h"
#include "service/tcpfilter/http/tests/MemFlowPair.h"
#include "tests/support/ScratchFolder.h"

namespace {

std::string D(int64_t t) {
    return QelFormatHttpDate(t).CStr();
}

class FlowCache : public ::testing::TestWithParam<size_t>, public CZtMemFlowPair {
protected:
    void SetUp() override {
        const std::string cache =
            "<Cache Name=\"c1\" FileName=\"cache1.dat\" Size=\"4\"><UrlList UseCache=\"RedirectToIpPort\" "
            "RedirectToIpPort=\"127.0.0.1:8080\">"
            "<Url Mask=\"http://moved/*\"/></UrlList>"
            "<UrlList UseCache=\"BasicAthorization\" User=\"proxyuser\" Password=\"s3cret\">"
            "<Url Mask=\"http://auth/*\"/></UrlList>"
            "<UrlList UseCache=\"true\"><Url Mask=\"*\"/></UrlList></Cache>";
        ASSERT_TRUE(m_CacheDoc.Parse(CQelString(cache.c_str())));
        m_pCache = new CHttpDiskCache(m_CacheDoc.GetRootElement());
        ZtSetHttpCacheLookup([this](const CQelString& name) -> CHttpDiskCacheBase* {
            if (!(name == "c1"))
                return nullptr;
            m_pCache->AddRef();
            return m_pCache;
        });
        ASSERT_TRUE(m_RuleDoc.Parse("<HTTP><Cache Name=\"c1\"/></HTTP>"));
        for (CZtMemFlow* f : {&m_S, &m_C}) {
            f->m_Conn.m_FilterData = m_RuleDoc.GetRootElement();
            f->m_Conn.m_ServerIp = 0x0A000001;
            f->m_Conn.m_ServerPort = 80;
        }
    }
    void TearDown() override {
        m_C.m_Requests.clear();
        m_C.m_Cache.CloseAll();
        ZtSetHttpCacheLookup(nullptr);
        EXPECT_EQ(m_pCache->HandleCount(), 0u);
        m_pCache->Release();
    }
    // The client's request, then (when given) the server's answer; what went
    // to the server and to the client in between.
    void Step(const std::string& client, const std::string& server = "") {
        m_ToServer.clear();
        m_ToClient.clear();
        Feed(m_C, client, 0);
        if (!server.empty())
            Feed(m_S, server, GetParam());
    }
    static std::string Get(const std::string& path, const std::string& extra = "") {
        return "GET " + path + " HTTP/1.1\r\nHost: h\r\n" + extra + "\r\n";
    }
    std::string Ok(const std::string& body, const std::string& extra = "", int64_t lastModified = 0) {
        return "HTTP/1.1 200 OK\r\nDate: " + D(m_Now) +
               "\r\nLast-Modified: " + D(lastModified ? lastModified : m_Lm) + "\r\n" + extra +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    static std::string BodyOf(const std::string& response) {
        size_t at = response.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : response.substr(at + 4);
    }

    CScratchFolder m_Home{CScratchFolder::eHome, "zt-flowcache"};
    CQelXmlDocument m_CacheDoc, m_RuleDoc;
    CHttpDiskCache* m_pCache = nullptr;
    const int64_t m_Now = PlatformTimeNow();
    const int64_t m_Lm = PlatformTimeNow() - 172800;
};

TEST_P(FlowCache, RevalidatedByEntityTag) {
    Step(Get("/a"), Ok("hello", "ETag: \"v1\"\r\n"));
    EXPECT_EQ(BodyOf(m_ToClient), "hello");
    // no expiry: the stored object is revalidated; a 304 lets it be served
    Step(Get("/a"), "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n");
    EXPECT_NE(m_ToServer.find("\r\nIf-None-Match: \"v1\"\r\n"), std::string::npos) << m_ToServer;
    EXPECT_EQ(m_ToClient.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(m_ToClient.find("Content-Length: 5\r\n"), std::string::npos);
    EXPECT_EQ(m_ToClient.find("304"), std::string::npos);
    EXPECT_EQ(BodyOf(m_ToClient), "hello");
    // a full answer replaces the stored object
    Step(Get("/a"), Ok("world", "ETag: \"v2\"\r\n"));
    EXPECT_EQ(BodyOf(m_ToClient), "world");
    Step(Get("/a"), "HTTP/1.1 304 Not Modified\r\n\r\n");
    EXPECT_NE(m_ToServer.find("If-None-Match: \"v2\""), std::string::npos) << m_ToServer;
    EXPECT_EQ(BodyOf(m_ToClient), "world");
    EXPECT_TRUE(m_C.m_Requests.empty());
}

TEST_P(FlowCache, HeadRevalidation) {
    const std::string expires = "Expires: " + D(m_Now + 3600) + "\r\n";
    Step(Get("/b"), Ok("hello", expires));
    const std::string condition = "If-Unmodified-Since: " + D(m_Lm) + "\r\n";
    // the same Last-Modified: the stored object, the HEAD answer unseen
    Step(Get("/b", condition),
         "HTTP/1.1 200 OK\r\nLast-Modified: " + D(m_Lm) + "\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(m_ToServer.substr(0, 8), "HEAD /b ");
    EXPECT_EQ(m_ToServer.find("If-Unmodified-Since"), std::string::npos);
    EXPECT_EQ(BodyOf(m_ToClient), "hello");
    EXPECT_TRUE(m_C.m_Requests.empty());
    // a newer one: the client's request goes on to the server and gets its answer
    Step(Get("/b", condition),
         "HTTP/1.1 200 OK\r\nLast-Modified: " + D(m_Lm + 100) + "\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(m_ToClient, "");
    EXPECT_NE(m_ToServer.find("GET /b HTTP/1.1\r\n"), std::string::npos) << m_ToServer;
    m_ToClient.clear();
    Feed(m_S, "HTTP/1.1 412 Precondition Failed\r\nContent-Length: 4\r\n\r\nnope", GetParam());
    EXPECT_EQ(BodyOf(m_ToClient), "nope");
    EXPECT_TRUE(m_C.m_Requests.empty());
    // an older one: the 412 reply of the filter
    Step(Get("/b", condition),
         "HTTP/1.1 200 OK\r\nLast-Modified: " + D(m_Lm - 100) + "\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(m_ToClient.substr(0, 32), "HTTP/1.1 412 Precondition Failed");
    EXPECT_NE(BodyOf(m_ToClient).find("earlier than Last-Modified date in the cache"), std::string::npos);
    EXPECT_TRUE(m_C.m_Requests.empty());
}

TEST_P(FlowCache, ChunkedResponseStoredThroughTemporaryFile) {
    std::string chunked;
    for (int i = 0; i < 300; i++)
        chunked += "3e8\r\n" + std::string(1000, char('a' + i % 26)) + "\r\n";
    chunked += "0\r\n\r\n";
    const std::string head = "HTTP/1.1 200 OK\r\nDate: " + D(m_Now) + "\r\nLast-Modified: " + D(m_Lm) +
                             "\r\nExpires: " + D(m_Now + 3600) + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    Step(Get("/c"), head + chunked);
    EXPECT_EQ(m_ToClient.size(), head.size() + chunked.size());
    EXPECT_TRUE(m_C.m_Requests.empty());
    // served back from the cache: its chunked text as received
    Step(Get("/c"));
    EXPECT_EQ(m_ToServer, "");
    EXPECT_TRUE(BodyOf(m_ToClient) == chunked) << m_ToClient.size();
    EXPECT_NE(m_ToClient.find("Transfer-Encoding: chunked"), std::string::npos);
    for (auto& e : std::filesystem::directory_iterator(m_Home.Path()))
        EXPECT_EQ(e.path().extension(), ".dat") << e.path();
}

TEST_P(FlowCache, ClientsOwnConditionalRequests) {
    Step(Get("/d"), Ok("hello", "ETag: \"v1\"\r\n"));
    const std::string ims = "If-Modified-Since: " + D(m_Lm) + "\r\n";
    // forwarded as sent; a 304 goes to the client and the object stays
    Step(Get("/d", ims), "HTTP/1.1 304 Not Modified\r\n\r\n");
    EXPECT_EQ(m_ToServer, Get("/d", ims));
    EXPECT_EQ(m_ToClient, "HTTP/1.1 304 Not Modified\r\n\r\n");
    Step(Get("/d"), "HTTP/1.1 304 Not Modified\r\n\r\n");
    EXPECT_NE(m_ToServer.find("If-None-Match"), std::string::npos);
    EXPECT_EQ(BodyOf(m_ToClient), "hello");
    // a full answer to it replaces the object (and is stored in its place)
    Step(Get("/d", "If-None-Match: \"v0\"\r\n"), Ok("other", "ETag: \"v3\"\r\n"));
    EXPECT_EQ(BodyOf(m_ToClient), "other");
    Step(Get("/d"), "HTTP/1.1 304 Not Modified\r\n\r\n");
    EXPECT_NE(m_ToServer.find("If-None-Match: \"v3\""), std::string::npos) << m_ToServer;
    EXPECT_EQ(BodyOf(m_ToClient), "other");
    // a HEAD of the client opens no store
    Step("HEAD /e HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 200 OK\r\nDate: " + D(m_Now) +
                                                    "\r\nLast-Modified: " + D(m_Lm) +
                                                    "\r\nContent-Length: 5\r\n\r\n");
    Step(Get("/e"), Ok("fresh"));
    EXPECT_EQ(m_ToServer, Get("/e"));
}

TEST_P(FlowCache, ConnectionEndsAfterTheWholeServedObject) {
    const std::string big(200000, 'z');
    Step(Get("/big"), Ok(big, "ETag: \"b\"\r\n"));
    ASSERT_TRUE(BodyOf(m_ToClient) == big);
    // revalidated; the 304 ends the connection, the stored object goes out whole first
    Step(Get("/big"), "HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n");
    EXPECT_NE(m_ToClient.find("Connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(BodyOf(m_ToClient) == big) << m_ToClient.size();
    EXPECT_TRUE(m_C.IsFinished());
}

TEST_P(FlowCache, RedirectingRuleSendsTheConnectionElsewhere) {
    Step("GET /a HTTP/1.1\r\nHost: moved\r\n\r\n");
    Step("POST /f HTTP/1.1\r\nHost: moved\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(m_S.m_Redirects, (std::vector<std::string>{"127.0.0.1:8080", "127.0.0.1:8080"}));
    Step(Get("/a"), Ok("hello"));
    EXPECT_EQ(m_S.m_Redirects.size(), 2u);
}

std::vector<std::string>& Logged() {
    static std::vector<std::string> lines;
    return lines;
}

// A rule's Basic credentials go to the server in the request, never into a log line.
TEST_P(FlowCache, RuleCredentialsReachTheServerButNoLog) {
    Logged().clear();
    QelSetLogSink([](CProtocolListData*, const CQelString& line) {
        Logged().push_back(line.CStr());
        return 0;
    });
    const std::string basic = CQelString("proxyuser:s3cret").ToBase64().CStr();
    Step("GET /a HTTP/1.1\r\nHost: auth\r\n\r\n", Ok("hello"));
    QelSetLogSink(nullptr);
    EXPECT_EQ(m_ToServer, "GET /a HTTP/1.1\r\nHost: auth\r\nAuthorization: Basic " + basic + "\r\n\r\n");
    EXPECT_EQ(BodyOf(m_ToClient), "hello");
    ASSERT_FALSE(Logged().empty());
    for (const std::string& line : Logged()) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find(basic), std::string::npos) << line;
    }
}

TEST_P(FlowCache, ProxyFormOfRequestLines) {
    m_S.m_Conn.m_bHttpToHttpProxyConverter = true;
    // a relative target leaves absolute; the cache keys the object by it
    Step(Get("/p"), Ok("proxy", "Expires: " + D(m_Now + 3600) + "\r\n"));
    EXPECT_EQ(m_ToServer, "GET http://h/p HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(BodyOf(m_ToClient), "proxy");
    Step(Get("http://h/p"));
    EXPECT_EQ(m_ToServer, "");
    EXPECT_EQ(BodyOf(m_ToClient), "proxy");
    // an absolute target of another host than Host, and other methods too
    Step(Get("http://other/p"), Ok("x"));
    EXPECT_EQ(m_ToServer, Get("http://other/p"));
    Step("POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nab", Ok("y"));
    EXPECT_EQ(m_ToServer, "POST http://h/f HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nab");
}

INSTANTIATE_TEST_SUITE_P(Cuts, FlowCache, ::testing::Values(size_t(0), size_t(1), size_t(777)));

} // namespace
