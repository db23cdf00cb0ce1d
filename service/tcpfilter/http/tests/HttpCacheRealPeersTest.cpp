// The HTTP filter with a disk cache through the loopback stand-in of the
// engine, against a private nginx whose access log counts what reached it:
// a repeated GET answered from the cache, byte ranges from the cache,
// revalidation by If-None-Match (304) and by HEAD (If-Match,
// If-Unmodified-Since), the client's own If-Modified-Since, a download cut
// short and resumed with wget -c that is then served whole from the cache,
// and a reply from a resource file whose macros carry the URL escaped.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/core/QelXmlDocument.h"
#include "service/httpcache/ConfigHttpCaches.h"
#include "service/httpcache/HttpDiskCache.h"
#include "service/tcpfilter/http/HttpAccessLogEntry.h"
#include "service/tcpfilter/http/HttpSeenHostNames.h"
#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"
#include "tests/support/WebPeers.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScratchFolder.h"

namespace {
using namespace std::chrono_literals;

// Equal texts, shown by their lengths and first difference when not.
::testing::AssertionResult Same(const std::string& a, const std::string& b) {
    if (a == b)
        return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        i++;
    return ::testing::AssertionFailure()
           << "lengths " << a.size() << " and " << b.size() << ", first difference at " << i;
}

class HttpCachePeers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ZtHaveProgram("nginx") || !ZtHaveProgram("curl"))
            GTEST_SKIP() << "nginx or curl is not installed";
        m_Root = m_Scratch.File("www");
        std::filesystem::create_directories(m_Root + "/fresh");
        std::filesystem::create_directories(m_Root + "/plain");
        std::filesystem::create_directories(m_Root + "/shared");
        m_Small = ZtPattern(10240, 7);
        m_Big = ZtPattern(3 << 20, 8);
        m_Huge = ZtPattern(24 << 20, 9);
        std::ofstream(m_Root + "/fresh/small.bin", std::ios::binary) << m_Small;
        std::ofstream(m_Root + "/fresh/big.bin", std::ios::binary) << m_Big;
        std::ofstream(m_Root + "/fresh/huge.bin", std::ios::binary) << m_Huge;
        std::ofstream(m_Root + "/plain/page.html", std::ios::binary) << m_Small;
        std::ofstream(m_Root + "/shared/s.bin", std::ios::binary) << m_Small;
        std::ofstream(m_Root + "/shared/v.bin", std::ios::binary) << m_Small;
        // the cache keeps only objects last modified well before their Date
        for (const char* f : {"/fresh/small.bin", "/fresh/big.bin", "/fresh/huge.bin", "/plain/page.html",
                              "/shared/s.bin", "/shared/v.bin"})
            std::filesystem::last_write_time(m_Root + f, std::filesystem::file_time_type::clock::now() - 48h);
        std::ofstream(m_Scratch.File("blocked.html"), std::ios::binary)
            << "HTTP/1.1 403 Forbidden\r\nContent-Type: %\r\nContent-Length: %\r\n\r\n"
               "<p>{URL} is blocked</p>";

        const std::string prefix = m_Scratch.Path();
        m_nNginx = ZtFreeLoopbackPort();
        const std::string port = std::to_string(m_nNginx);
        m_pNginx = std::make_unique<CZtNginx>(
            prefix, "  access_log " + prefix + "/access.log;\n  server { listen 127.0.0.1:" + port +
                        "; listen 127.0.0.2:" + port + "; root " + m_Root +
                        ";\n    location /fresh/ { expires 1h; } location /shared/ { expires 1h; }\n"
                        "    location /user/ { expires 1h; default_type text/plain;"
                        " return 200 \"auth=$http_authorization\\n\"; }\n"
                        "    location /lang/ { expires 1h; default_type text/plain;"
                        " add_header Vary Accept-Encoding; add_header Vary X-Lang;"
                        " return 200 \"lang=$http_x_lang\\n\"; } }\n");
        ASSERT_TRUE(ZtAwaitLoopbackBound(m_nNginx)) << ZtReadWholeFile(m_pNginx->ErrorLog());

        const std::string cache =
            "<Cache Name=\"c1\" FileName=\"cache1.dat\" Size=\"64\"><UrlList UseCache=\"SubstWithMacros\" "
            "SubstResFile=\"blocked.html\"><Url Mask=\"*/blocked/*\"/></UrlList>"
            "<UrlList UseCache=\"true\" IgnoreServerIp=\"true\"><Url Mask=\"*/shared/*\"/>"
            "</UrlList>"
            "<UrlList UseCache=\"true\"><Url Mask=\"*\"/></UrlList></Cache>";
        ASSERT_TRUE(m_CacheDoc.Parse(CQelString(cache.c_str())));
        m_pCache = new CHttpDiskCache(m_CacheDoc.GetRootElement());
        ZtSetHttpCacheLookup([this](const CQelString& name) -> CHttpDiskCacheBase* {
            if (!(name == "c1"))
                return nullptr;
            m_pCache->AddRef();
            return m_pCache;
        });
        ASSERT_TRUE(m_RuleDoc.Parse("<HTTP><Cache Name=\"missing\"/><Cache Name=\"c1\"/></HTTP>"));
        m_Engine.m_nRemoveAgeMs = 0;
        ASSERT_TRUE(m_Engine.Start());
        m_Rule.RuleName = "HTTP rule";
        m_Rule.Filter = "HTTP";
        m_Rule.FilterData = m_RuleDoc.GetRootElement();
        m_nRoute = m_Engine.AddRoute(m_nNginx, m_Rule);
        ASSERT_GT(m_nRoute, 0);
        m_Base = "http://127.0.0.1:" + std::to_string(m_nRoute);
    }
    void TearDown() override {
        m_Engine.Stop();
        ZtSetHttpCacheLookup(nullptr);
        if (m_pCache)
            m_pCache->Release();
        CHttpAccessLogEntry::CloseFile();
    }
    // curl with its arguments; the output (body to file, -w text to out).
    int Curl(std::vector<std::string> args, std::string* out) {
        args.insert(args.begin(), {"curl", "-s", "-S", "--max-time", "30"});
        return ZtRunProgram(args, out, 60, true);
    }
    // nginx's log lines naming the request line's start, e.g. "GET /fresh/small.bin".
    int Reached(const std::string& request) {
        std::istringstream in(ZtReadWholeFile(m_Scratch.Path() + "/access.log"));
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find("\"" + request + " ") != std::string::npos)
                n++;
        return n;
    }
    // nginx writes its log line after it has sent the answer, so the client
    // may hold the answer before the line is there: wait a while for the
    // count to come up to the one expected.
    ::testing::AssertionResult ReachedTimes(const std::string& request, int expected) {
        int n = Reached(request);
        for (int i = 0; n < expected && i < 100; i++) {
            std::this_thread::sleep_for(20ms);
            n = Reached(request);
        }
        if (n == expected)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << request << " reached nginx " << n << " times, not " << expected;
    }
    std::string NginxStatuses(const std::string& request) {
        std::istringstream in(ZtReadWholeFile(m_Scratch.Path() + "/access.log"));
        std::string all;
        for (std::string line; std::getline(in, line);) {
            size_t at = line.find("\"" + request + " ");
            if (at == std::string::npos)
                continue;
            size_t q = line.find('"', at + 1);
            all += line.substr(q + 2, 3) + " ";
        }
        return all;
    }
    bool AllGone() {
        for (int i = 0; i < 300; i++) {
            m_Engine.Reap();
            if (m_Engine.RecordCount() == 0)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    CScratchFolder m_Scratch{CScratchFolder::eHome, "zt-httpcache"};
    std::string m_Root, m_Small, m_Big, m_Huge, m_Base;
    int m_nNginx = 0;
    int32_t m_nRoute = 0;
    std::unique_ptr<CZtNginx> m_pNginx;
    CQelXmlDocument m_CacheDoc, m_RuleDoc;
    CHttpDiskCache* m_pCache = nullptr;
    CZtLoopbackEngine m_Engine;
    RuleMatchInfo m_Rule;
};

TEST_F(HttpCachePeers, RepeatedGetAndRangesComeFromTheCache) {
    const std::string out = m_Scratch.File("out");
    std::string text;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(Curl({"-o", out, "-w", "%{http_code}", m_Base + "/fresh/small.bin"}, &text), 0) << text;
        EXPECT_EQ(text, "200");
        EXPECT_TRUE(Same(ZtReadWholeFile(out), m_Small));
    }
    EXPECT_TRUE(ReachedTimes("GET /fresh/small.bin", 1));
    // byte ranges of the stored object
    ASSERT_EQ(Curl({"-r", "100-199", "-o", out, "-w", "%{http_code}", m_Base + "/fresh/small.bin"}, &text),
              0);
    EXPECT_EQ(text, "206");
    EXPECT_TRUE(Same(ZtReadWholeFile(out), m_Small.substr(100, 100)));
    ASSERT_EQ(Curl({"-r", "-100", "-o", out, "-w", "%{http_code}", m_Base + "/fresh/small.bin"}, &text), 0);
    EXPECT_EQ(text, "206");
    EXPECT_TRUE(Same(ZtReadWholeFile(out), m_Small.substr(m_Small.size() - 100)));
    ASSERT_EQ(Curl({"-r", "10240-", "-o", out, "-w", "%{http_code}", m_Base + "/fresh/small.bin"}, &text), 0);
    EXPECT_EQ(text, "416"); // beyond the object: nginx says so
    EXPECT_TRUE(ReachedTimes("GET /fresh/small.bin", 2));
    // keep-alive: a hit between two misses on one connection, answers in order
    ASSERT_EQ(
        Curl({"-o", out + "1", m_Base + "/plain/page.html", "-o", out + "2", m_Base + "/fresh/small.bin",
              "-o", out + "3", m_Base + "/fresh/big.bin", "-w", "%{num_connects}"},
             &text),
        0);
    EXPECT_EQ(text, "100");
    EXPECT_TRUE(Same(ZtReadWholeFile(out + "1"), m_Small));
    EXPECT_TRUE(Same(ZtReadWholeFile(out + "2"), m_Small));
    EXPECT_TRUE(Same(ZtReadWholeFile(out + "3"), m_Big));
    ASSERT_EQ(Curl({"-o", out, m_Base + "/fresh/big.bin"}, &text), 0);
    EXPECT_TRUE(Same(ZtReadWholeFile(out), m_Big));
    EXPECT_TRUE(ReachedTimes("GET /fresh/big.bin", 1));
    EXPECT_TRUE(AllGone());
    EXPECT_EQ(m_pCache->HandleCount(), 0u);
}

TEST_F(HttpCachePeers, RevalidationByConditionalAndHeadRequests) {
    const std::string out = m_Scratch.File("out");
    std::string text;
    // no expiry: the second GET is revalidated with If-None-Match, nginx says 304
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(Curl({"-o", out, "-w", "%{http_code}", m_Base + "/plain/page.html"}, &text), 0);
        EXPECT_EQ(text, "200");
        EXPECT_TRUE(Same(ZtReadWholeFile(out), m_Small));
    }
    EXPECT_EQ(NginxStatuses("GET /plain/page.html"), "200 304 ");
    // the client's own If-Modified-Since goes to nginx, its 304 to the client
    ASSERT_EQ(Curl({"-z", "Sat, 01 Jan 2100 00:00:00 GMT", "-o", out, "-w", "%{http_code}",
                    m_Base + "/plain/page.html"},
                   &text),
              0);
    EXPECT_EQ(text, "304");
    // the stored object's validators
    ASSERT_EQ(Curl({"-I", m_Base + "/fresh/small.bin"}, &text), 0);
    ASSERT_EQ(Curl({"-o", out, m_Base + "/fresh/small.bin"}, &text), 0);
    ASSERT_EQ(Curl({"-o", "/dev/null", "-D", "-", m_Base + "/fresh/small.bin"}, &text), 0);
    auto header = [&](const std::string& name) {
        size_t at = text.find(name + ": ");
        if (at == std::string::npos)
            return std::string();
        size_t e = text.find("\r\n", at);
        return text.substr(at + name.size() + 2, e - at - name.size() - 2);
    };
    const std::string etag = header("ETag"), lastModified = header("Last-Modified");
    ASSERT_FALSE(etag.empty()) << text;
    // If-Match with the stored ETag: a HEAD to nginx first, then the stored body
    ASSERT_EQ(Curl({"-H", "If-Match: " + etag, "-o", out, "-w", "%{http_code}", m_Base + "/fresh/small.bin"},
                   &text),
              0);
    EXPECT_EQ(text, "200");
    EXPECT_TRUE(Same(ZtReadWholeFile(out), m_Small));
    // If-Unmodified-Since equal to the stored Last-Modified: the same by date
    ASSERT_EQ(Curl({"-H", "If-Unmodified-Since: " + lastModified, "-o", out, "-w", "%{http_code}",
                    m_Base + "/fresh/small.bin"},
                   &text),
              0);
    EXPECT_EQ(text, "200");
    EXPECT_TRUE(Same(ZtReadWholeFile(out), m_Small));
    EXPECT_TRUE(ReachedTimes("HEAD /fresh/small.bin", 3)); // curl -I and the two revalidations
    EXPECT_TRUE(ReachedTimes("GET /fresh/small.bin", 1));
    EXPECT_TRUE(AllGone());
    EXPECT_EQ(m_pCache->HandleCount(), 0u);
}

TEST_F(HttpCachePeers, DownloadCutShortResumedThenServedWhole) {
    if (!ZtHaveProgram("wget"))
        GTEST_SKIP() << "wget is not installed";
    const std::string out = m_Scratch.File("huge.bin");
    std::string text;
    // about 2 MB arrive in two seconds, then curl gives up; the socket
    // buffers between hold a few more, far from the whole object
    Curl({"--limit-rate", "1M", "--max-time", "2", "-o", out, m_Base + "/fresh/huge.bin"}, &text);
    const size_t got = ZtReadWholeFile(out).size();
    ASSERT_GT(got, 0u);
    ASSERT_LT(got, m_Huge.size());
    EXPECT_TRUE(AllGone());
    ASSERT_EQ(ZtRunProgram({"wget", "-q", "-c", "-T", "30", "-O", out, m_Base + "/fresh/huge.bin"}, &text, 60,
                           true),
              0)
        << text;
    EXPECT_TRUE(Same(ZtReadWholeFile(out), m_Huge));
    EXPECT_EQ(NginxStatuses("GET /fresh/huge.bin"), "200 206 ");
    EXPECT_TRUE(AllGone());
    // the two pieces make the whole object: served from the cache
    ASSERT_EQ(Curl({"-o", out, "-w", "%{http_code}", m_Base + "/fresh/huge.bin"}, &text), 0);
    EXPECT_EQ(text, "200");
    EXPECT_TRUE(Same(ZtReadWholeFile(out), m_Huge));
    EXPECT_TRUE(ReachedTimes("GET /fresh/huge.bin", 2));
}

// IgnoreServerIp: an object is shared between server addresses only under
// a name the engine's DNS responder gave for the address it came from, so a
// client's Host header cannot file a server's answer under another site.
TEST_F(HttpCachePeers, SharedAcrossAddressesOnlyUnderNamesTheDnsGave) {
    CZtEngineSeenHostNames seen(&m_Engine);
    ZtSetSeenHostNames(&seen);
    m_Engine.m_DnsNames[0x7f000001] = "Site.Test.";
    m_Engine.m_DnsNames[0x7f000002] = "site.test";
    const int32_t other = m_Engine.AddRoute(m_nNginx, m_Rule, 0x7f000002);
    ASSERT_GT(other, 0);
    const std::string viaOther = "http://127.0.0.1:" + std::to_string(other);
    const std::string out = m_Scratch.File("out");
    std::string text;
    auto get = [&](const std::string& base, const std::string& host, const std::string& path) {
        EXPECT_EQ(Curl({"-H", "Host: " + host, "-o", out, base + path}, &text), 0) << text;
        EXPECT_TRUE(Same(ZtReadWholeFile(out), m_Small));
    };
    get(m_Base, "site.test", "/shared/s.bin");
    get(viaOther, "site.test", "/shared/s.bin"); // the DNS gave site.test for both addresses
    EXPECT_TRUE(ReachedTimes("GET /shared/s.bin", 1));
    // a Host the DNS never gave for the first address is kept under that address alone
    get(m_Base, "victim.test", "/shared/v.bin");
    m_Engine.m_DnsNames[0x7f000002] = "victim.test";
    get(viaOther, "victim.test", "/shared/v.bin");
    EXPECT_TRUE(ReachedTimes("GET /shared/v.bin", 2));
    EXPECT_TRUE(AllGone());
    ZtSetSeenHostNames(nullptr);
}

TEST_F(HttpCachePeers, SubstitutedReplyWithEscapedMacros) {
    std::string text;
    ASSERT_EQ(Curl({"-D", "-", m_Base + "/blocked/a?q=<script>x</script>"}, &text), 0) << text;
    EXPECT_EQ(text.substr(0, 22), "HTTP/1.1 403 Forbidden");
    EXPECT_NE(text.find("Content-Type: text/html"), std::string::npos) << text;
    const std::string body = "<p>http://127.0.0.1:" + std::to_string(m_nRoute) +
                             "/blocked/a?q=&lt;script&gt;x&lt;/script&gt; is blocked</p>";
    EXPECT_NE(text.find("Content-Length: " + std::to_string(body.size())), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - body.size()), body);
    EXPECT_TRUE(ReachedTimes("GET /blocked", 0));
    EXPECT_TRUE(AllGone());
}

// Credentials in any spelling make the answer the user's own: it is neither
// served from the cache nor kept for the next client; and a response that
// varies by a header named on its second Vary line is not kept either.
TEST_F(HttpCachePeers, PerUserAnswersStayWithTheirUser) {
    std::string text;
    int n = 0;
    for (const char* credentials : {"Authorization:Basic dTE6cA==", "authorization:\tBasic dTE6cA=="}) {
        SCOPED_TRACE(credentials);
        const std::string path = "/user/" + std::to_string(n++) + ".txt";
        ASSERT_EQ(Curl({"-H", credentials, m_Base + path}, &text), 0) << text;
        EXPECT_NE(text.find("Basic dTE6cA==\n"), std::string::npos) << text;
        ASSERT_EQ(Curl({m_Base + path}, &text), 0) << text;
        EXPECT_EQ(text, "auth=\n");
        EXPECT_TRUE(ReachedTimes("GET " + path, 2));
    }
    for (const char* lang : {"a", "b"}) {
        ASSERT_EQ(Curl({"-H", std::string("X-Lang: ") + lang, m_Base + "/lang/page.txt"}, &text), 0) << text;
        EXPECT_EQ(text, std::string("lang=") + lang + "\n");
    }
    EXPECT_TRUE(ReachedTimes("GET /lang/page.txt", 2));
    EXPECT_TRUE(AllGone());
    EXPECT_EQ(m_pCache->HandleCount(), 0u);
}

} // namespace
