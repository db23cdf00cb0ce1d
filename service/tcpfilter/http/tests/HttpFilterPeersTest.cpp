// The HTTP filter's rewriting through the loopback stand-in of the engine
// with real peers: gzip-coded HTML pages from nginx decoded, filtered and
// coded again for curl, other pages passed unchanged, a gzip bomb passed
// unfiltered; forced NTLM authentication toward an upstream Squid whose
// NTLM helper accepts any credentials, with no 407 ever reaching the client.

#include <chrono>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "foundation/core/QelXmlDocument.h"
#include "service/tcpfilter/http/GzipCoding.h"
#include "service/tcpfilter/http/HtmlElementFilter.h"
#include "service/tcpfilter/http/HttpAccessLogEntry.h"
#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"
#include "tests/support/Background.h"
#include "tests/support/LogLines.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WebPeers.h"

namespace {
using namespace std::chrono_literals;

// The status codes of the answers in a file of headers that curl wrote, in order ("200 200"); the
// codes alone, since a date or an entity tag may hold any digits
std::string StatusCodes(const std::string& headers) {
    std::string codes;
    std::istringstream lines(headers);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("HTTP/", 0) != 0)
            continue;
        const size_t space = line.find(' ');
        codes += (codes.empty() ? "" : " ") + line.substr(space + 1, 3);
    }
    return codes;
}

class HttpFilterPeers : public ::testing::Test {
protected:
    void SetUp() override {
        m_Engine.m_nRemoveAgeMs = 0;
        ASSERT_TRUE(m_Engine.Start());
        m_Rule.RuleName = "HTTP rule";
        m_Rule.Filter = "HTTP";
    }
    void TearDown() override {
        QelSetLogSink(nullptr);
        CHttpAccessLogEntry::CloseFile();
        ZtSetHtmlFilterRules(ZtHtmlFilterRules::Defaults());
    }
    void SetRuleElement(const std::string& xml) {
        ASSERT_TRUE(m_Doc.Parse(CQelString(xml.c_str())));
        m_Rule.FilterData = m_Doc.GetRootElement();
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
    std::string Curl(std::vector<std::string> args) {
        std::vector<std::string> argv{"curl", "-s", "-S", "--max-time", "30"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string text;
        EXPECT_EQ(ZtRunProgram(argv, &text, 60, true), 0) << text;
        return text;
    }
    CScratchFolder m_Scratch{CScratchFolder::eHome, "zt-httpf"};
    CZtLoopbackEngine m_Engine;
    RuleMatchInfo m_Rule;
    CQelXmlDocument m_Doc;
};

// The page with advertising blocks, and the same page as the filter leaves it.
std::string Page(bool filtered) {
    std::string p = "<html><head><title>t</title>";
    if (!filtered)
        p += "<script type=\"text/javascript\">track();</script>";
    p += "</head><body>\n";
    for (int i = 0; i < 200; i++) {
        p += "<p>article " + std::to_string(i) + "</p>";
        if (!filtered)
            p += "<div id=\"banner_" + std::to_string(i) + "\"><img src=\"/ad.gif\"></div>";
        p += "\n";
    }
    return p + "</body></html>\n";
}

TEST_F(HttpFilterPeers, GzipHtmlFromNginxIsFilteredAndCodedAgain) {
    if (!ZtHaveProgram("nginx") || !ZtHaveProgram("curl"))
        GTEST_SKIP() << "nginx or curl is not installed";
    const std::string root = m_Scratch.File("www");
    std::filesystem::create_directories(root + "/bomb");
    std::ofstream(root + "/page.html", std::ios::binary) << Page(false);
    std::ofstream(root + "/page.txt", std::ios::binary) << Page(false);
    std::ofstream(root + "/data.bin", std::ios::binary) << ZtPattern(300000, 3);
    // a bomb: 64 MiB of markup in a small gzip text, sent as a coded HTML page
    std::string bomb;
    {
        std::string big(64 << 20, ' ');
        std::string head = "<html><div id=\"banner\">x</div>";
        big.replace(0, head.size(), head);
        ASSERT_EQ(ZtGzipEncode(big, bomb), eGzipOk);
        std::ofstream(root + "/bomb/b.html", std::ios::binary) << bomb;
    }
    const int port = ZtFreeLoopbackPort();
    CZtNginx nginx(
        m_Scratch.File("ngx"),
        "  access_log off; types { text/html html; text/plain txt; application/octet-stream bin; }\n"
        "  gzip on; gzip_min_length 0; gzip_types text/plain application/octet-stream;\n"
        "  server { listen 127.0.0.1:" +
            std::to_string(port) + "; root " + root +
            ";\n    location /bomb/ { gzip off; add_header Content-Encoding gzip; } }\n");
    ASSERT_TRUE(ZtAwaitLoopbackBound(port)) << ZtReadWholeFile(nginx.ErrorLog());
    SetRuleElement("<Rule HtmlFilterMaxDecodedSize=\"4194304\"/>");
    ZtHtmlFilterRules rules = ZtHtmlFilterRules::Defaults();
    rules.m_PageMasks = {"http://127.0.0.1:*"};
    ZtSetHtmlFilterRules(rules);
    const int32_t route = m_Engine.AddRoute(port, m_Rule);
    const std::string base = "http://127.0.0.1:" + std::to_string(route);
    const std::string out = m_Scratch.File("out");

    // the HTML page, twice on one connection: coded, filtered and coded again
    std::string meta = Curl({"--compressed", "-D", out + "h", "-o", out + "1", base + "/page.html", "-o",
                             out + "2", base + "/page.html", "-w", "%{num_connects} %{size_download}\\n"});
    EXPECT_EQ(ZtReadWholeFile(out + "1"), Page(true));
    EXPECT_EQ(ZtReadWholeFile(out + "2"), Page(true));
    const std::string heads = ZtReadWholeFile(out + "h");
    EXPECT_NE(heads.find("Content-Encoding: gzip"), std::string::npos) << heads;
    EXPECT_EQ(heads.find("chunked"), std::string::npos) << heads; // nginx chunks; the filter counts
    EXPECT_EQ(meta.substr(0, 2), "1 ") << meta;
    // the coded body on the wire has the announced length and decodes to the filtered page
    Curl({"-H", "Accept-Encoding: gzip", "-D", out + "h3", "-o", out + "3", base + "/page.html"});
    std::string wire = ZtReadWholeFile(out + "3"), decoded;
    ASSERT_EQ(ZtGzipDecode(wire, decoded, 1 << 20), eGzipOk);
    EXPECT_EQ(decoded, Page(true));
    EXPECT_NE(ZtReadWholeFile(out + "h3").find("Content-Length: " + std::to_string(wire.size()) + "\r\n"),
              std::string::npos);
    // a page without gzip is filtered as well
    Curl({"-o", out + "4", base + "/page.html"});
    EXPECT_EQ(ZtReadWholeFile(out + "4"), Page(true));
    // pages that are not HTML pass unchanged, coded or not
    Curl({"--compressed", "-o", out + "5", base + "/page.txt", "-o", out + "6", base + "/data.bin"});
    EXPECT_EQ(ZtReadWholeFile(out + "5"), Page(false));
    EXPECT_EQ(ZtReadWholeFile(out + "6"), ZtPattern(300000, 3));
    // the bomb passes unfiltered: the client gets the coded bytes as sent
    Curl({"-D", out + "h7", "-o", out + "7", base + "/bomb/b.html"});
    EXPECT_EQ(ZtReadWholeFile(out + "7"), bomb);
    EXPECT_NE(ZtReadWholeFile(out + "h7").find("Content-Encoding: gzip"), std::string::npos);
    EXPECT_TRUE(AllGone());
    EXPECT_FALSE(std::filesystem::exists(m_Scratch.File("Filtered")));
}

TEST_F(HttpFilterPeers, ForcedNtlmThroughSquid) {
    const char* helper = "/usr/lib/squid/ntlm_fake_auth";
    if (!ZtHaveProgram("nginx") || !ZtHaveProgram("curl") || !ZtHaveProgram("squid") ||
        !std::filesystem::exists(helper))
        GTEST_SKIP() << "nginx, curl, squid or its ntlm_fake_auth helper is not installed";
    const std::string root = m_Scratch.File("www");
    std::filesystem::create_directories(root);
    const std::string page = ZtPattern(30000, 5);
    std::ofstream(root + "/page.html", std::ios::binary) << page;
    const int port = ZtFreeLoopbackPort();
    CZtNginx nginx(m_Scratch.File("ngx"),
                   "  access_log off; server { listen 127.0.0.1:" + std::to_string(port) + "; root " + root +
                       "; location /up { return 200 \"stored\\n\"; } }\n");
    ASSERT_TRUE(ZtAwaitLoopbackBound(port));
    const std::string sq = m_Scratch.File("squid");
    const int squidPort = ZtFreeLoopbackPort();
    CZtSquid squid(sq, "http_port 127.0.0.1:" + std::to_string(squidPort) + "\nauth_param ntlm program " +
                           helper +
                           "\nauth_param ntlm children 2\nacl authed proxy_auth REQUIRED\n"
                           "http_access allow authed\nhttp_access deny all\ncache deny all\ncache_mem 8 MB\n"
                           "access_log " +
                           sq + "/access.log\n");
    ASSERT_TRUE(ZtAwaitLoopbackBound(squidPort, 30000)) << ZtReadWholeFile(squid.CacheLog());
    const std::string target = "http://127.0.0.1:" + std::to_string(port);
    const std::string out = m_Scratch.File("out");
    // without the filter's authentication Squid demands it
    EXPECT_EQ(Curl({"-o", "/dev/null", "-w", "%{http_code}", "-x",
                    "http://127.0.0.1:" + std::to_string(squidPort), target + "/page.html"}),
              "407");
    SetRuleElement("<Rule><ForcedNTLMProxyAuth HostName=\"WS\" Domain=\"DOM\" UserName=\"ntlmuser\" "
                   "Password=\"secret\"/></Rule>");
    CZtLogLines::Start();
    const int32_t route = m_Engine.AddRoute(squidPort, m_Rule);
    const std::string proxy = "http://127.0.0.1:" + std::to_string(route);
    // a GET twice on one connection, then a POST on a new one
    std::string codes = Curl({"-x", proxy, "-D", out + "h", "-o", out + "1", target + "/page.html", "-o",
                              out + "2", target + "/page.html", "-w", "%{http_code} %{num_connects}\\n"});
    EXPECT_EQ(codes, "200 1\n200 0\n");
    EXPECT_TRUE(ZtReadWholeFile(out + "1") == page);
    EXPECT_TRUE(ZtReadWholeFile(out + "2") == page);
    EXPECT_EQ(StatusCodes(ZtReadWholeFile(out + "h")), "200 200") << ZtReadWholeFile(out + "h");
    codes = Curl({"-x", proxy, "-D", out + "hp", "--data-binary", "0123456789", "-o", out + "3",
                  target + "/up", "-w", "%{http_code}"});
    EXPECT_EQ(codes, "200");
    EXPECT_EQ(ZtReadWholeFile(out + "3"), "stored\n");
    EXPECT_EQ(StatusCodes(ZtReadWholeFile(out + "hp")), "200") << ZtReadWholeFile(out + "hp");
    // a tunnel: the CONNECT is authenticated, then the bytes pass raw
    codes = Curl(
        {"-p", "-x", proxy, "-D", out + "hc", "-o", out + "4", target + "/page.html", "-w", "%{http_code}"});
    EXPECT_EQ(codes, "200");
    EXPECT_TRUE(ZtReadWholeFile(out + "4") == page);
    EXPECT_EQ(StatusCodes(ZtReadWholeFile(out + "hc")), "200 200") << ZtReadWholeFile(out + "hc");
    EXPECT_TRUE(AllGone());
    // Squid logged the requests under the user that the filter authenticated as
    const std::string log = ZtReadWholeFile(sq + "/access.log");
    EXPECT_NE(log.find("ntlmuser"), std::string::npos) << log;
    // the password never reaches the service's log
    EXPECT_GT(CZtLogLines::Count("Forced NTLM Authentification req 1"), 0);
    EXPECT_EQ(CZtLogLines::Count("secret"), 0);
}

TEST_F(HttpFilterPeers, TrafficRecordedOnlyWhenTheRuleAsks) {
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    CZtTestServer server([&](int fd) {
        std::string got;
        char buf[4096];
        while (got.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, size_t(n));
        }
        ZtSendAll(fd, answer);
        ::close(fd);
    });
    auto fetch = [&](int32_t route, const std::string& request) {
        int fd = ZtConnectLoopback(route);
        EXPECT_GE(fd, 0);
        ZtSendAll(fd, request);
        std::string got = ZtRecvAll(fd);
        ::close(fd);
        return got;
    };
    const std::string request = "GET /r HTTP/1.1\r\nHost: h\r\n\r\n";
    const int32_t plain = m_Engine.AddRoute(server.m_nPort, m_Rule);
    EXPECT_EQ(fetch(plain, request), answer);
    ASSERT_TRUE(AllGone());
    EXPECT_FALSE(std::filesystem::exists(m_Scratch.File("RecordTraffic")));
    CZtLogLines::Start();
    SetRuleElement("<Rule RecordTraffic=\"true\"/>");
    const int32_t recorded = m_Engine.AddRoute(server.m_nPort, m_Rule);
    EXPECT_EQ(fetch(recorded, request), answer);
    EXPECT_EQ(fetch(recorded, request), answer);
    ASSERT_TRUE(AllGone());
    std::string day;
    for (auto& e : std::filesystem::recursive_directory_iterator(m_Scratch.File("RecordTraffic/http")))
        if (e.is_regular_file() && e.path().filename() == "0001_2s.txt")
            day = e.path().parent_path().parent_path().string();
    ASSERT_FALSE(day.empty());
    for (const char* n : {"0001", "0002"}) {
        SCOPED_TRACE(n);
        const std::string base = day + "/0000/" + n;
        EXPECT_EQ(ZtReadWholeFile(base + "_2s.txt"), request); // to the server
        EXPECT_EQ(ZtReadWholeFile(base + "_2r.txt"), answer);  // from the server
        EXPECT_EQ(ZtReadWholeFile(base + "_1r.txt"), request); // from the client
        EXPECT_EQ(ZtReadWholeFile(base + "_1s.txt"), answer);  // to the client
    }
    // each side's end dumps the pair's state after the callback's trace text
    const std::string log = CZtLogLines::All();
    EXPECT_NE(log.find(" c:0x"), std::string::npos) << log;
    EXPECT_NE(log.find("\n  s:"), std::string::npos) << log;
}

TEST_F(HttpFilterPeers, HtmlUntilCloseFromPythonIsFiltered) {
    // python's http.server answers HTTP/1.0: the body ends when the server closes
    if (!ZtHaveProgram("python3") || !ZtHaveProgram("curl"))
        GTEST_SKIP() << "python3 or curl is not installed";
    const std::string root = m_Scratch.File("py");
    std::filesystem::create_directories(root);
    std::ofstream(root + "/page.html", std::ios::binary) << Page(false);
    const int port = ZtFreeLoopbackPort();
    CZtBackground py({"python3", "-m", "http.server", "-b", "127.0.0.1", "-d", root, std::to_string(port)});
    ASSERT_TRUE(ZtAwaitLoopbackBound(port));
    // the pages to filter named by the rule's own element
    SetRuleElement("<Rule><HtmlFilter><Page Mask=\"http://127.0.0.1:*/page.html\"/></HtmlFilter></Rule>");
    const int32_t route = m_Engine.AddRoute(port, m_Rule);
    const std::string out = m_Scratch.File("got");
    CZtLogLines::Start();
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        std::filesystem::remove(out);
        Curl({"-D", out + "h", "-o", out, "http://127.0.0.1:" + std::to_string(route) + "/page.html"});
        EXPECT_TRUE(ZtReadWholeFile(out) == Page(true));
        EXPECT_NE(ZtReadWholeFile(out + "h").find("Content-Length: " + std::to_string(Page(true).size())),
                  std::string::npos)
            << ZtReadWholeFile(out + "h");
    }
    EXPECT_TRUE(AllGone());
    if (HasFailure())
        std::cerr << "the filters' log lines:\n" << CZtLogLines::All();
}
} // namespace
