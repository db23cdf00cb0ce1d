// Filtered HTML responses through the HTTP state machine without sockets:
// a page of a filtered site, chunked or counted, plain or gzip-coded, reaches
// the client rewritten under a new Content-Length; pages that are not HTML,
// coded otherwise, damaged, or that decode past the cap pass as collected;
// answers keep their order; debug copies are written only when asked for.

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "service/tcpfilter/FilterMemory.h"
#include "service/tcpfilter/http/GzipCoding.h"
#include "service/tcpfilter/http/HtmlElementFilter.h"
#include "service/tcpfilter/http/HttpFlow.h"
#include "service/tcpfilter/http/tests/MemFlowPair.h"
#include "tests/support/ScratchFolder.h"

namespace {
// A pair whose every request is marked for filtering.
struct CMemPair : CZtMemFlowPair {
    void AfterServerSide() override {
        for (auto& r : m_C.m_Requests)
            r->m_RequestFlags |= 0x1000000;
    }
};

const std::string kGet = "GET /p HTTP/1.1\r\nHost: h\r\n\r\n";
const std::string kPage = "<html><body>news<div id=\"banner_top\"><p>ad</p></div> end</body></html>";
const std::string kFiltered = "<html><body>news end</body></html>";

std::string Gzip(const std::string& text) {
    std::string out;
    EXPECT_EQ(ZtGzipEncode(text, out), eGzipOk);
    return out;
}

std::string Chunked(const std::string& body) {
    std::string out;
    for (size_t at = 0; at < body.size(); at += 7) {
        std::string piece = body.substr(at, 7);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        out += std::string(size) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

std::string Counted(const std::string& extra, const std::string& body) {
    return "HTTP/1.1 200 OK\r\n" + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// The client's bytes split into head and body after the first empty line.
std::pair<std::string, std::string> Split(const std::string& answer) {
    size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos)
        return {answer, ""};
    return {answer.substr(0, end + 4), answer.substr(end + 4)};
}

std::string Answer(const std::string& server, size_t cut, ZtHtmlFilterSettings settings = {},
                   int32_t gets = 1) {
    CMemPair p;
    p.m_C.m_Conn.m_Html = settings;
    std::string client;
    for (int32_t i = 0; i < gets; i++)
        client += kGet;
    try {
        p.Feed(p.m_C, client, 0);
        p.Feed(p.m_S, server, cut);
    } catch (const CZtFlowClosed& e) {
        return "closed: " + e.m_Reason;
    }
    if (!p.m_C.m_Requests.empty())
        return "waiting: " + p.m_ToClient;
    return p.m_ToClient;
}
} // namespace

TEST(HtmlResponse, FilteredWholeSplitAndBytewise) {
    const std::string html = "Content-Type: text/html; charset=utf-8\r\n";
    struct {
        const char* m_Name;
        std::string m_Server;
        bool m_bGzip;
    } cases[] = {
        {"counted plain", Counted(html, kPage), false},
        {"chunked plain",
         "HTTP/1.1 200 OK\r\nContent-Type: TEXT/HTML\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(kPage),
         false},
        {"counted gzip", Counted(html + "Content-Encoding: gzip\r\n", Gzip(kPage)), true},
        {"chunked gzip",
         "HTTP/1.1 200 OK\r\n" + html + "Content-Encoding:  GZIP \r\nTransfer-Encoding: chunked\r\n\r\n" +
             Chunked(Gzip(kPage)),
         true},
        // fields spelt without a blank after the colon, in lower case
        {"spelt tightly",
         "HTTP/1.1 200 OK\r\ncontent-type:text/html\r\ncontent-encoding:gzip\r\ncontent-length:" +
             std::to_string(Gzip(kPage).size()) + "\r\n\r\n" + Gzip(kPage),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        for (size_t cut : {size_t(0), size_t(1), size_t(5)}) {
            SCOPED_TRACE(cut);
            auto [head, body] = Split(Answer(c.m_Server, cut));
            std::string page = body;
            if (c.m_bGzip) {
                ASSERT_EQ(ZtGzipDecode(body, page, 1 << 20), eGzipOk);
                std::string lower = head;
                for (char& ch : lower)
                    ch = char(std::tolower(static_cast<unsigned char>(ch)));
                EXPECT_NE(lower.find("content-encoding"), std::string::npos);
            }
            EXPECT_EQ(page, kFiltered);
            EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
                      std::string::npos)
                << head;
            EXPECT_EQ(head.find("chunked"), std::string::npos) << head;
            // one length only: the server's own line went
            EXPECT_EQ(head.find("ength:", head.find("ength:") + 1), std::string::npos) << head;
        }
    }
}

TEST(HtmlResponse, PassedAsCollected) {
    const std::string png = Counted("Content-Type: image/png\r\n", kPage);
    EXPECT_EQ(Answer(png, 0), png);
    const std::string deflate = Counted("Content-Type: text/html\r\nContent-Encoding: deflate\r\n", kPage);
    EXPECT_EQ(Answer(deflate, 0), deflate);
    const std::string damaged =
        Counted("Content-Type: text/html\r\nContent-Encoding: gzip\r\n", Gzip(kPage).substr(0, 20));
    EXPECT_EQ(Answer(damaged, 0), damaged);
    const std::string empty = Counted("Content-Type: text/html\r\n", "");
    EXPECT_EQ(Answer(empty, 0), empty);
}

TEST(HtmlResponse, BombPassesUnfiltered) {
    // 64 MiB of markup codes to a few tens of kilobytes; the cap stops decoding at 1 MiB
    std::string big(64 << 20, ' ');
    std::memcpy(big.data(), kPage.data(), kPage.size());
    const std::string coded = Gzip(big);
    big.clear();
    big.shrink_to_fit();
    ASSERT_LT(coded.size(), size_t(1) << 20);
    std::string decoded;
    EXPECT_EQ(ZtGzipDecode(coded, decoded, 1 << 20), eGzipTooLong);
    EXPECT_TRUE(decoded.empty());
    ZtHtmlFilterSettings settings;
    settings.m_MaxDecoded = 1 << 20;
    const std::string answer = Counted("Content-Type: text/html\r\nContent-Encoding: gzip\r\n", coded);
    EXPECT_EQ(Answer(answer, 0, settings), answer);
}

TEST(HtmlResponse, AnswersKeepTheirOrder) {
    const std::string second = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
    std::string got = Answer(Counted("Content-Type: text/html\r\n", kPage) + second, 1, {}, 2);
    ASSERT_GE(got.size(), second.size());
    EXPECT_EQ(got.substr(got.size() - second.size()), second);
    EXPECT_NE(got.find(kFiltered), std::string::npos);
    EXPECT_EQ(got.find("banner"), std::string::npos);
}

TEST(HtmlResponse, FaultyMessageCloses) {
    EXPECT_EQ(
        Answer("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcdeXX",
               0),
        "closed: Chunk error 4");
}

TEST(HtmlResponse, TooLongPageClosesAtOnce) {
    // a page past the collection limit ends the connection before the rest is read
    CMemPair p;
    p.Feed(p.m_C, kGet, 0);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 20000000\r\n\r\n";
    std::string reason;
    size_t fed = 0;
    try {
        p.Feed(p.m_S, head, 0);
        const std::string piece(1 << 20, 'x');
        for (; fed < 20; fed++)
            p.Feed(p.m_S, piece, 0);
    } catch (const CZtFlowClosed& e) {
        reason = e.m_Reason;
    }
    EXPECT_EQ(reason, "CZTHttpFilter::ProcessServer(): Data parsing error");
    EXPECT_LE(fed, 11u);
    EXPECT_TRUE(p.m_ToClient.empty());
}

TEST(HtmlResponse, APageThatWouldPassTheFiltersMemoryCapClosesAndGivesItBack) {
    const int64_t before = CZtFilterMemory::Used();
    // beside the collected page the pair holds the blocks of the server
    // side's read buffer and of both outputs (each side's processing takes
    // its own) while a piece goes
    const int64_t buffers = 3 * CZtBufferBlocks::kSize;
    CZtFilterMemory::SetCap(before + buffers + 100000);
    std::string reason;
    size_t fed = 0;
    {
        CMemPair p;
        p.Feed(p.m_C, kGet, 0);
        try {
            p.Feed(p.m_S, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1000000\r\n\r\n", 0);
            const std::string piece(30000, 'x');
            for (; fed < 30; fed++)
                p.Feed(p.m_S, piece, 0);
        } catch (const CZtFlowClosed& e) {
            reason = e.m_Reason;
        }
        EXPECT_LE(CZtFilterMemory::Used(), before + buffers + 100000);
    }
    EXPECT_EQ(reason, "CZTHttpFilter::ProcessServer(): Data parsing error");
    EXPECT_EQ(fed, 3u); // the fourth piece would pass the cap
    EXPECT_EQ(CZtFilterMemory::Used(), before);
    CZtFilterMemory::SetCap(0);
}

TEST(HtmlResponse, DebugCopiesOnlyWhenAsked) {
    CScratchFolder scratch(CScratchFolder::eHome, "zt-html");
    const std::string answer = Counted("Content-Type: text/html\r\n", kPage);
    Answer(answer, 0);
    EXPECT_FALSE(std::filesystem::exists(scratch.File("Filtered")));
    ZtHtmlFilterSettings settings;
    settings.m_bSavePages = 1;
    Answer(Counted("Content-Type: text/html\r\n", "<p>nothing to cut</p>"), 0, settings);
    EXPECT_FALSE(std::filesystem::exists(scratch.File("Filtered")));
    Answer(answer, 0, settings);
    const int32_t n = CZtHtmlResponse::s_nChangedPages.load();
    char name[32];
    std::snprintf(name, sizeof name, "Filtered/%04d_src.htm", n);
    EXPECT_EQ(scratch.ReadFile(name), kPage);
    std::snprintf(name, sizeof name, "Filtered/%04d_dst.htm", n);
    EXPECT_EQ(scratch.ReadFile(name), kFiltered);
    // the copies are bounded in number
    CZtHtmlResponse::s_nChangedPages = CZtHtmlResponse::kMaxSavedPages;
    Answer(answer, 0, settings);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.File("Filtered")), {}), 2);
}

TEST(HtmlResponse, MarkedByPageMasks) {
    ZtHtmlFilterRules rules = ZtHtmlFilterRules::Defaults();
    rules.m_PageMasks = {"http://h/*"};
    ZtSetHtmlFilterRules(rules);
    CZtMemFlow s(true), c(false);
    s.m_Status = 0;
    s.m_pOtherSide = &c;
    c.m_pOtherSide = &s;
    const std::string req = kGet + "GET /q HTTP/1.1\r\nHost: other\r\n\r\n";
    ASSERT_TRUE(c.m_RBuf.Take()); // no cap is set: a block is there
    std::memcpy(c.m_RBuf, req.data(), req.size());
    c.m_RLen = int32_t(req.size());
    s.ProcessAll();
    ZtSetHtmlFilterRules(ZtHtmlFilterRules::Defaults());
    ASSERT_EQ(c.m_Requests.size(), 2u);
    EXPECT_TRUE(c.m_Requests[0]->m_RequestFlags & 0x1000000);
    EXPECT_FALSE(c.m_Requests[1]->m_RequestFlags & 0x1000000);
}
