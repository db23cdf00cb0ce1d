// A mutation loop for a fixed time over what the HTTP filter reads of pages
// and proxies: HTML pages for the element filter, character references,
// gzip bodies, whole filtered responses, and the answers of a proxy during
// forced NTLM authentication. Under the sanitizer build it finds reads out
// of bounds; here it checks the bounds: the filter never lengthens a page,
// decoding never passes its cap, and a filtered pair never holds more than
// its limits.

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/tcpfilter/http/GzipCoding.h"
#include "service/tcpfilter/http/HtmlElementFilter.h"
#include "service/tcpfilter/http/HtmlEntities.h"
#include "service/tcpfilter/http/HttpFlow.h"
#include "tests/support/Mutator.h"

namespace {
struct CClosed {};

class CFuzzFlow : public CZtHttpFlow {
public:
    explicit CFuzzFlow(bool serverSide, bool ntlm) : CZtHttpFlow(serverSide) {
        m_Conn.m_bForcedNTLMProxyAuth = ntlm ? 1 : 0;
        m_Conn.m_Html.m_MaxDecoded = 1 << 20;
    }
    void FlowSetMode(int32_t) override {}
    [[noreturn]] void FlowClose(const char*) override { throw CClosed{}; }
};

const char* const kPages[] = {
    "<html><head><script type=\"text/javascript\">var q='gsearch';</script></head><body>"
    "<div id=\"banner_top\"><p>ad <img src=x></p></div><div id='quick_search'><div class=banner>k</div></div>"
    "<a HREF=\"/payments.php?a=1\">p</a><a "
    "class=ad_x>t</a>(\xD0\x94\xD0\x95\xD0\xA8\xD0\x95\xD0\x92\xD0\x9E!)"
    "</body></html>",
    "<p>a &amp; b &#233; &#x1F600; &bogus;</p><noscript type=text/javascript>x</noscript><object data=y>",
    "<  / div  ><div id = \"a\" class= 'b' c d=e>text</ DIV><iframe src=\"z\"></iframe><!-- c --></",
};

std::string Mutate(std::string s, std::mt19937& rng) {
    static const ZtMutator mutate{.delimiters = std::string_view("<>/=\"' \t&;#\r\n\0", 14),
                                  .runBytes = "<>a\"' ",
                                  .tokens = {"<div id=banner9><script type=text/javascript>"}};
    return mutate(std::move(s), rng);
}

// Feeds the client's bytes, then the server's, in random pieces.
void RunPair(const std::string& client, const std::string& server, bool ntlm, bool filter,
             std::mt19937& rng) {
    CFuzzFlow s(true, ntlm), c(false, ntlm);
    s.m_Status = 0;
    s.m_pOtherSide = &c;
    c.m_pOtherSide = &s;
    auto feed = [&](CFuzzFlow& side, const std::string& bytes) {
        size_t at = 0;
        int32_t idle = 0;
        while (at < bytes.size() && idle < 3) {
            size_t room = size_t(CZtHttpFlow::kBufSize - side.m_RLen);
            size_t n = std::min({bytes.size() - at, room, size_t(1 + rng() % 3000)});
            std::memcpy(side.m_RBuf + side.m_RLen, bytes.data() + at, n);
            side.m_RLen += int32_t(n);
            at += n;
            idle = n ? 0 : idle + 1;
            for (int32_t i = 0; i < 50; i++) {
                bool a = s.ProcessAll();
                if (filter)
                    for (auto& r : c.m_Requests)
                        r->m_RequestFlags |= 0x1000000;
                s.m_WLen = 0;
                bool b = c.ProcessAll();
                ASSERT_LE(c.m_WLen, CZtHttpFlow::kBufSize);
                ASSERT_LE(c.m_RequestCount, CZtHttpFlow::kMaxQueue + 3);
                ASSERT_LE(c.m_NtlmAnswer.size(), size_t(CZtHttpFlow::kMaxResponseHead) + (1 << 20) + 3000);
                c.m_WLen = 0;
                if (!a && !b)
                    break;
            }
        }
    };
    try {
        feed(c, client);
        feed(s, server);
    } catch (const CClosed&) {
    }
}

std::string Gzip(const std::string& text) {
    std::string out;
    ZtGzipEncode(text, out);
    return out;
}
} // namespace

TEST(HtmlFuzz, MutatedPagesAndAnswersForAFixedTime) {
    const ZtHtmlFilterRules rules = ZtHtmlFilterRules::Defaults();
    std::mt19937 rng(20261215);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int64_t runs = 0;
    const std::string get = "GET http://h/a HTTP/1.1\r\nHost: h\r\n\r\n";
    const std::string post = "POST http://h/a HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nab";
    while (std::chrono::steady_clock::now() < until) {
        std::string page = Mutate(kPages[rng() % std::size(kPages)], rng);
        std::string filtered = ZtFilterHtml(page, rules);
        ASSERT_LE(filtered.size(), page.size());
        CQelString decoded = ZtDecodeHtmlEntities(CQelString(page.data(), int32_t(page.size())));
        ASSERT_LE(size_t(decoded.Length()), page.size());
        std::string coded = Mutate(Gzip(page), rng), out;
        ZtGzipDecode(coded, out, 1 << 16);
        ASSERT_LE(out.size(), size_t(1) << 16);
        // a filtered site's answer, plain or coded, counted or chunked
        std::string body = rng() % 2 ? Gzip(page) : page;
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" +
                             std::string(rng() % 2 ? "Content-Encoding: gzip\r\n" : "") +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        RunPair(get + get, Mutate(answer, rng) + answer, false, true, rng);
        // a proxy's answers during forced NTLM authentication
        std::string challenge = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
                                "Content-Length: 4\r\n\r\nnope"
                                "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM "
                                "TlRMTVNTUAACAAAACQAJAK6qqqoDsgAA0aoKnnkVSUYAAAAAAAA6AFdPUktHUk9VUA==\r\n"
                                "Transfer-Encoding: chunked\r\n\r\n4\r\nnope\r\n0\r\n\r\n"
                                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        RunPair(rng() % 2 ? get : post, Mutate(challenge, rng), true, false, rng);
        runs++;
    }
    EXPECT_GT(runs, 0);
}
