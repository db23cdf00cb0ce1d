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
#include "service/tcpfilter/http/tests/MemFlowPair.h"
#include "tests/support/Mutator.h"

namespace {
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

// A pair whose checks of the client-facing side run after every round; with
// filter set, every request is marked as one whose answer is filtered.
class CFuzzPair : public CZtMemFlowPair {
public:
    CFuzzPair(bool ntlm, bool filter) : m_Filter(filter) {
        for (CZtMemFlow* f : {&m_S, &m_C}) {
            f->m_Conn.m_bForcedNTLMProxyAuth = ntlm ? 1 : 0;
            f->m_Conn.m_Html.m_MaxDecoded = 1 << 20;
        }
    }

private:
    void AfterServerSide() override {
        if (m_Filter)
            for (auto& r : m_C.m_Requests)
                r->m_RequestFlags |= 0x1000000;
    }
    void AfterRound() override {
        ASSERT_LE(m_C.m_WLen, CZtHttpFlow::kBufSize);
        ASSERT_LE(m_C.m_RequestCount, CZtHttpFlow::kMaxQueue + 3);
        ASSERT_LE(m_C.m_NtlmAnswer.size(), size_t(CZtHttpFlow::kMaxResponseHead) + (1 << 20) + 3000);
    }
    bool m_Filter;
};

// Feeds the client's bytes, then the server's, in random pieces.
void RunPair(const std::string& client, const std::string& server, bool ntlm, bool filter,
             std::mt19937& rng) {
    CFuzzPair p(ntlm, filter);
    const std::function<size_t()> piece = [&rng] { return size_t(1 + rng() % 3000); };
    try {
        p.Feed(p.m_C, client, piece);
        p.Feed(p.m_S, server, piece);
    } catch (const CZtFlowClosed&) {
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
