// The HTML element filter as a table of pages and rules, and the decoding of
// HTML character references in the match keys of a request.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/QelXmlDocument.h"

#include "service/tcpfilter/http/HtmlElementFilter.h"
#include "service/tcpfilter/http/HtmlEntities.h"
#include "service/tcpfilter/http/HttpRequestInfo.h"

namespace {
struct FilterCase {
    const char* m_Name;
    std::string m_Page, m_Expected;
};

ZtHtmlFilterRules Configured() {
    ZtHtmlFilterRules r = ZtHtmlFilterRules::Defaults();
    r.m_Replacements.push_back({"games.example/dl/", "xxxxx/xxxxx/"});
    r.m_Replacements.push_back({"games.example", "xxxxx"});
    r.m_AdLinkHosts = {"http://ads.example/*", "https://ads.example/*"};
    r.m_AdImageHosts = {"http://img.ads.example/*"};
    r.m_AdNetworks = {"adnet*"};
    r.m_AdScriptHosts = {"http://count.example/*"};
    r.m_BannerFiles = {"*banner.swf"};
    r.m_AdFrameHosts = {"http://frame.ads.example/*"};
    return r;
}

std::vector<FilterCase> Cases() {
    const std::string tail = "<p>after</p></body>";
    return {
        {"nothing to do", "<html><body><p class=x>text</p></body></html>",
         "<html><body><p class=x>text</p></body></html>"},
        {"div banner_top with its content", "<body>before<div id=\"banner_top\"><p>ad</p></div>" + tail,
         "<body>before" + tail},
        {"quick_search keeps a banner div inside",
         "<div id='quick_search'><div class=\"banner\">x</div></div>" + tail,
         "<div id='quick_search'><div class=\"banner\">x</div></div>" + tail},
        {"a later div rule overrides the keep", "<div id=\"searchFilters\" class=\"left_box\">x</div>" + tail,
         tail},
        {"script of type text/javascript is cut",
         "<head><script type=\"text/javascript\">track();</script></head>", "<head></head>"},
        {"script with gsearch stays", "<script type=\"text/javascript\">var a='gsearch';</script>",
         "<script type=\"text/javascript\">var a='gsearch';</script>"},
        {"script with postIt stays", "<script type=text/javascript>postIt(1)</script>",
         "<script type=text/javascript>postIt(1)</script>"},
        {"script with type and src is not a script check",
         "<script type=\"text/javascript\" src=\"/app.js\"></script>",
         "<script type=\"text/javascript\" src=\"/app.js\"></script>"},
        {"advertising script host", "<script src=\"http://count.example/c.js\"></script>" + tail, tail},
        {"unclosed image cut to its parent's end",
         "<body><div><img src=\"http://img.ads.example/b.gif\"><b>x</b></div>" + tail, "<body><div>" + tail},
        {"A in capitals with payments href", "<p><A HREF=\"/Payments.php?x\">pay</A></p>", "<p></p>"},
        {"class AD_box matches no rule", "<a class=\"AD_box\" href=\"/x\">x</a>",
         "<a class=\"AD_box\" href=\"/x\">x</a>"},
        {"class ad_box and ad_ wildcard", "<a class=ad_box>1</a><a class='ad_top'>2</a>|", "|"},
        {"advertising link host", "<a href=\"HTTP://ADS.example/x\">ad</a>|", "|"},
        {"div id of an advertising network and daos", "<div id=adnet7>x</div><div id=daos>y</div>|", "|"},
        {"object banner and iframe",
         "<object data=\"/f/top_banner.swf\"></object><iframe src=\"http://frame.ads.example/\"></iframe>|",
         "|"},
        {"replacement rows, first occurrence only",
         "<p>(\xD0\x94\xD0\x95\xD0\xA8\xD0\x95\xD0\x92\xD0\x9E!) and "
         "(\xD0\x94\xD0\x95\xD0\xA8\xD0\x95\xD0\x92"
         "\xD0\x9E!)</p>",
         "<p> and (\xD0\x94\xD0\x95\xD0\xA8\xD0\x95\xD0\x92\xD0\x9E!)</p>"},
        {"configured site rows", "<p>get games.example/dl/a.zip at games.example</p>",
         "<p>get xxxxx/xxxxx/a.zip at xxxxx</p>"},
        {"text after the last tag is not replaced", "<p></p>games.example", "<p></p>games.example"},
        {"windows-1251 row", "<b>\xD7\xF2\xEE \xFD\xF2\xEE?</b>", "<b></b>"},
        {"marked element never closed is dropped to the end", "<p>keep</p><div id=banner>open",
         "<p>keep</p>"},
        {"unmatched closing tag is copied", "a</span>b<div id=\"banner\">x</i></div>c", "a</span>bc"},
        {"unterminated tag runs to the end", "<p>x</p><div id=banner class=\"a", "<p>x</p>"},
        {"unterminated value is not unquoted", "<p>x</p><div id=\"banner", "<p>x</p><div id=\"banner"},
        {"nested divs close the marked one", "<div id=banner><div>in</div>still</div>out", "out"},
    };
}
} // namespace

TEST(HtmlElementFilter, PagesAndRules) {
    const ZtHtmlFilterRules rules = Configured();
    for (const FilterCase& c : Cases()) {
        SCOPED_TRACE(c.m_Name);
        EXPECT_EQ(ZtFilterHtml(c.m_Page, rules), c.m_Expected);
    }
}

std::string Repeat(const std::string& piece, size_t times) {
    std::string s;
    s.reserve(piece.size() * times);
    for (size_t i = 0; i < times; i++)
        s += piece;
    return s;
}

// Pages built to make the filter's work grow faster than the page: unmatched
// closing tags over a deep stack of open elements, elements closed far below
// the top, and a replacement in every text. Each is about a megabyte; the
// output is checked whole, and the time they take shows in the benchmark.
TEST(HtmlElementFilter, HostilePagesGiveTheirOutput) {
    const ZtHtmlFilterRules rules = Configured();
    const std::string dashes = "(\xD0\x94\xD0\x95\xD0\xA8\xD0\x95\xD0\x92\xD0\x9E!)";
    const size_t n = 120000;
    std::string names;
    for (size_t i = 0; names.size() < (1u << 20); i++)
        names += "<e" + std::to_string(i) + ">";
    const FilterCase cases[] = {
        {"line breaks, then closings that match nothing", Repeat("<br>", n) + Repeat("</p>", n),
         Repeat("<br>", n) + Repeat("</p>", n)},
        {"a banner closed under a deep stack of unclosed tags",
         "<div id=banner>" + Repeat("<br>", n) + "</div>after", "after"},
        {"nested divs around a banner", Repeat("<div>", n) + "<div id=banner>x" + Repeat("</div>", n + 1),
         Repeat("<div>", n) + Repeat("</div>", n)},
        {"closings of names opened deep down, the stack unwinding once each",
         Repeat("<b>" + Repeat("<i>", 50), n / 50) + Repeat("</b>", n / 50),
         Repeat("<b>" + Repeat("<i>", 50), n / 50) + Repeat("</b>", n / 50)},
        {"a replacement in every text", Repeat("<b>" + dashes + " x</b>", n / 2), Repeat("<b> x</b>", n / 2)},
        {"two rows in every text, the second over the first's output",
         Repeat("<p>get games.example/dl/ or games.example</p>", n / 4),
         Repeat("<p>get xxxxx/xxxxx/ or xxxxx</p>", n / 4)},
        {"a marked script holding the page",
         "<script type=\"text/javascript\">" + Repeat("<i>x", n) + "</script>|", "|"},
        {"every name different", names, names},
        {"a banner never closed swallows the rest", "<p>k</p><div id=banner>" + Repeat("<br>text", n),
         "<p>k</p>"},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        std::string got = ZtFilterHtml(c.m_Page, rules);
        EXPECT_EQ(got.size(), c.m_Expected.size());
        EXPECT_TRUE(got == c.m_Expected);
    }
}

TEST(HtmlElementFilter, BuiltInRulesNameNoOutsideSite) {
    // without configuration the host rules match nothing
    const std::string page = "<a href=\"http://ads.example/x\">ad</a><img src=\"http://img.ads.example/b\">";
    EXPECT_EQ(ZtFilterHtml(page, ZtHtmlFilterRules::Defaults()), page);
    EXPECT_EQ(
        ZtFilterHtml(
            "<p>$_\xD0\xA0\xD0\xB5\xD0\xBA\xD0\xBE\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xB4\xD1\x83\xD1\x8E_$</p>",
            ZtHtmlFilterRules::Defaults()),
        "<p>...add doc...</p>");
}

TEST(HtmlElementFilter, RulesFromTheRuleElement) {
    CQelXmlDocument doc;
    ASSERT_TRUE(doc.Parse(CQelString("<Rule><HtmlFilter><Page Mask=\"http://site.example/*\"/>"
                                     "<Replace Search=\"games.example\" With=\"xxxxx\"/><Replace With=\"x\"/>"
                                     "<AdLink Mask=\"http://ads.example/*\"/><AdFrame Mask=\"\"/>"
                                     "<Unknown Mask=\"z\"/></HtmlFilter></Rule>")));
    ZtHtmlFilterRules rules;
    ASSERT_TRUE(ZtReadHtmlFilterRules(doc.GetRootElement(), rules));
    EXPECT_EQ(rules.m_PageMasks, std::vector<std::string>{"http://site.example/*"});
    EXPECT_EQ(rules.m_AdLinkHosts, std::vector<std::string>{"http://ads.example/*"});
    EXPECT_TRUE(rules.m_AdFrameHosts.empty());
    ASSERT_EQ(rules.m_Replacements.size(), ZtHtmlFilterRules::Defaults().m_Replacements.size() + 1);
    EXPECT_EQ(rules.m_Replacements.back().first, "games.example");
    EXPECT_TRUE(ZtHtmlPageFiltered("HTTP://SITE.example/a", &rules));
    EXPECT_FALSE(ZtHtmlPageFiltered("http://other.example/a", &rules));
    EXPECT_EQ(ZtFilterHtml("<a href=\"http://ads.example/1\">ad</a><p>games.example</p>", rules),
              "<p>xxxxx</p>");
    CQelXmlDocument none;
    ASSERT_TRUE(none.Parse(CQelString("<Rule/>")));
    EXPECT_FALSE(ZtReadHtmlFilterRules(none.GetRootElement(), rules));
}

TEST(HtmlEntities, DecodedOrKept) {
    struct {
        const char* m_In;
        const char* m_Out;
    } cases[] = {
        {"/a?x=1&amp;y=2", "/a?x=1&y=2"},
        {"&lt;&gt;&quot;&apos;", "<>\"'"},
        {"caf&eacute; &#233; &#xE9; &#XE9;", "caf\xC3\xA9 \xC3\xA9 \xC3\xA9 \xC3\xA9"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"a&b", "a&b"},
        {"&unknown; &#; &#xZZ; &#0; &#xD800; &#x110000;", "&unknown; &#; &#xZZ; &#0; &#xD800; &#x110000;"},
        {"&amp", "&amp"},
        {"&&amp;", "&&"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_In);
        EXPECT_EQ(ZtDecodeHtmlEntities(CQelString(c.m_In)).View(), c.m_Out);
    }
}

TEST(HtmlEntities, WideMatchKeysAreDecoded) {
    CHttpRequestInfo r(nullptr);
    r.SetMatchKeys(CQelString("http://h/a%20b?x=&amp;Y"), CQelString("H&#46;example"));
    EXPECT_EQ(r.m_MatchKeys[0].View(), "http://h/a b?x=&amp;Y");
    EXPECT_EQ(r.m_MatchKeys[1].View(), "http://h/a b?x=&amp;y");
    EXPECT_EQ(CQelString::UnicodeToUtf8(r.m_MatchKeys[2], true).View(), "http://h/a b?x=&Y");
    EXPECT_EQ(CQelString::UnicodeToUtf8(r.m_MatchKeys[3], true).View(), "http://h/a b?x=&y");
    EXPECT_EQ(r.m_MatchKeys[4].View(), "H&#46;example");
    EXPECT_EQ(CQelString::UnicodeToUtf8(r.m_MatchKeys[6], true).View(), "H.example");
    EXPECT_EQ(CQelString::UnicodeToUtf8(r.m_MatchKeys[7], true).View(), "h.example");
}
