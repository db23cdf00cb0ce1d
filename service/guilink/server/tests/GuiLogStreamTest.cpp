#include <iconv.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/QelWin32Locker.h"
#include "foundation/core/QelXmlDocument.h"
#include "service/guilink/server/GuiLogDocuments.h"
#include "service/guilink/server/tests/GuiServerFixture.h"
#include "service/tcpfilter/http/HttpFlow.h"

namespace {

using namespace std::chrono_literals;

class GuiLogStreamTest : public GuiServerFixture {};

int32_t FirstNumber(const CZtLogWindow<CDnsLogRow>& list) {
    CQelGlobalHold hold("test");
    return list.GetRowNumberBase();
}

TEST_F(GuiLogStreamTest, ANewGuiGetsEveryRowStillHeldInOrderWithoutGapsInBudgetedBlocks) {
    for (int i = 0; i < 15000; i++) {
        CDnsLogRow row;
        row.Name = CQelString::Format("host%d.example", i);
        row.SourceIp = 0x0A4D0102;
        g_DnsLog.AddRec(row);
    }
    Start();
    const int32_t first = FirstNumber(g_DnsLog);
    CGuiTestClient c(m_Port, 0x7F000001, kTestSecret);
    Open(c);
    std::vector<int32_t> got;
    int blocks = 0;
    std::string body;
    while (got.size() < 10000 && c.ReadType(eGuiBlockDnsLog, &body, 5000)) {
        std::vector<int32_t> rows = RowNumbers(body);
        ASSERT_FALSE(rows.empty()) << "an empty document was sent";
        // a block holds the budget's worth of rows and at most one more
        EXPECT_LT(body.size(), size_t(CGuiConn::kLogBudget) + 4096);
        got.insert(got.end(), rows.begin(), rows.end());
        blocks++;
    }
    ASSERT_EQ(got.size(), 10000u);
    EXPECT_GE(blocks, 2);
    for (size_t i = 0; i < got.size(); i++)
        ASSERT_EQ(got[i], first + int32_t(i)) << i;
    EXPECT_NE(body.find("SourceIp=\"10.77.1.2\""), std::string::npos);
    // with no new rows no further DNS block comes
    EXPECT_FALSE(c.ReadType(eGuiBlockDnsLog, &body, 1500));
}

TEST_F(GuiLogStreamTest, CommonLogRowsArriveInOrderAndAnOpenRowWaitsForItsLineEnd) {
    Start();
    CGuiTestClient c(m_Port, 0x7F000001, kTestSecret);
    Open(c);
    g_ProtocolLog.AddStringEx("first line\n");
    g_ProtocolLog.AddStringEx("second ");
    std::string all, body;
    while (all.find("first line") == std::string::npos && c.ReadType(eGuiBlockCommonLog, &body, 3000))
        all += body;
    ASSERT_NE(all.find("text=\"first line\""), std::string::npos) << all;
    EXPECT_EQ(all.find("second"), std::string::npos);
    g_ProtocolLog.AddStringEx("half\n");
    while (all.find("second half") == std::string::npos && c.ReadType(eGuiBlockCommonLog, &body, 3000))
        all += body;
    EXPECT_NE(all.find("text=\"second half\""), std::string::npos) << all;
    std::vector<int32_t> rows = RowNumbers(all);
    for (size_t i = 1; i < rows.size(); i++)
        EXPECT_EQ(rows[i], rows[i - 1] + 1);
}

TEST_F(GuiLogStreamTest, HttpRowsGoOutWholeOnceAndChangesAfterwardsAsUpdates) {
    Start();
    CGuiTestClient c(m_Port, 0x7F000001, kTestSecret);
    Open(c);
    CHttpLogRow row;
    row.Method = "GET";
    row.Url = "/first";
    row.Host = "one.example";
    row.Version = "HTTP/1.1";
    int32_t n;
    {
        // added and changed before the next pass: sent once, whole
        CQelGlobalHold hold("test");
        n = g_HttpLog.AddRec(row);
        CHttpLogRow u;
        u.StatusCode = 204;
        g_HttpLog.UpdateRec(n, u, 0x1, 1);
    }
    std::string body, all;
    while (RowNumbers(all).empty() && c.ReadType(eGuiBlockHttpLog, &body, 3000))
        all += body;
    ASSERT_EQ(RowNumbers(all), std::vector<int32_t>{n}) << all;
    EXPECT_NE(all.find("StatusCode=\"204\""), std::string::npos) << all;
    EXPECT_EQ(all.find("Authorization"), std::string::npos) << "an empty value has no attribute";
    EXPECT_FALSE(c.ReadType(eGuiBlockHttpUpdateLog, &body, 1200)) << body;
    {
        CQelGlobalHold hold("test");
        CHttpLogRow u;
        u.StatusCode = 404;
        g_HttpLog.UpdateRec(n, u, 0x1, 2);
    }
    ASSERT_TRUE(c.ReadType(eGuiBlockHttpUpdateLog, &body, 3000));
    EXPECT_EQ(RowNumbers(body), std::vector<int32_t>{n});
    EXPECT_NE(body.find("StatusCode=\"404\""), std::string::npos) << body;
    for (const char* absent : {"Url=", "Host=", "Authorization="})
        EXPECT_EQ(body.find(absent), std::string::npos) << absent;
}

// The element of row n in a log document, empty when it has none.
std::string RowElement(const std::string& doc, int32_t n) {
    const size_t at = doc.find("<row row=\"" + std::to_string(n) + "\"");
    return at == std::string::npos ? std::string() : doc.substr(at, doc.find("/>", at) - at);
}

// One side of an HTTP filter pair in memory.
class CMemHttpFlow : public CZtHttpFlow {
public:
    explicit CMemHttpFlow(bool serverSide) : CZtHttpFlow(serverSide) {}
    void FlowSetMode(int32_t) override {}
    [[noreturn]] void FlowClose(const char* reason) override { throw std::string(reason); }
};

// A request through the HTTP filter while a GUI watches: its row goes out
// when it is read, before its sizes are known; they are known only when its
// answer has gone, and follow as a changed row with the row's current
// values, the answer's status with them.
TEST_F(GuiLogStreamTest, AnHttpRequestsSizesKnownAtItsEndReachTheGuiAsAChangedRow) {
    Start();
    CGuiTestClient c(m_Port, 0x7F000001, kTestSecret);
    Open(c);
    CMemHttpFlow server(true), client(false);
    server.m_Status = 0;
    server.m_pOtherSide = &client;
    client.m_pOtherSide = &server;
    const std::string req = "PUT /doc HTTP/1.1\r\nHost: files.lab\r\nContent-Length: 4\r\n\r\nbody";
    ASSERT_TRUE(client.m_RBuf.Take());
    std::memcpy(client.m_RBuf, req.data(), req.size());
    client.m_RLen = int32_t(req.size());
    server.ProcessAll();
    ASSERT_EQ(client.m_Requests.size(), 1u);
    const int32_t n = client.m_Requests.front()->m_LogRow;
    ASSERT_GE(n, 0);
    std::string body, added;
    while (RowElement(added, n).empty() && c.ReadType(eGuiBlockHttpLog, &body, 3000))
        added += body;
    const std::string first = RowElement(added, n);
    ASSERT_NE(first, "") << added;
    EXPECT_NE(first.find("SizeReq=\"-1\" Size=\"-1\""), std::string::npos) << first;

    const std::string answer = "HTTP/1.1 201 Created\r\nContent-Length: 7\r\n\r\nstored.";
    ASSERT_TRUE(server.m_RBuf.Take());
    std::memcpy(server.m_RBuf, answer.data(), answer.size());
    server.m_RLen = int32_t(answer.size());
    client.ProcessAll();
    ASSERT_TRUE(client.m_Requests.empty());
    std::string changed;
    while (RowElement(changed, n).empty() && c.ReadType(eGuiBlockHttpUpdateLog, &body, 3000))
        changed += body;
    const std::string update = RowElement(changed, n);
    ASSERT_NE(update, "") << changed;
    const std::string sizes =
        "SizeReq=\"" + std::to_string(req.size()) + "\" Size=\"" + std::to_string(answer.size()) + "\"";
    EXPECT_NE(update.find(sizes), std::string::npos) << update;
    EXPECT_NE(update.find("StatusCode=\"201\""), std::string::npos) << update;
    EXPECT_NE(update.find("Method=\"PUT\""), std::string::npos) << update;
}

TEST(GuiLogDocuments, RowsCarryTheirAttributesInTheDocumentsOrder) {
    CFtpLogRow f;
    f.time = 0x100000005LL; // the low 32 bits
    f.Cmd = "RETR";
    f.Param = "a&b.txt";
    f.SourceIp = 0x0A4D0102;
    f.DestinIp = int32_t(0x0A4D0202);
    f.DestinPort = 21;
    const CQelString doc = ZtGuiLogDocument("FtpLog", {ZtGuiFtpLogRow(7, f)});
    const std::string text(doc.View());
    const char* order[] = {"row=\"7\"",
                           "time=\"5\"",
                           "Cmd=\"RETR\"",
                           "Param=\"a&amp;b.txt\"",
                           "Id=\"-1\"",
                           "SourceIp=\"10.77.1.2\"",
                           "DestinIp=\"10.77.2.2\"",
                           "DestinPort=\"21\""};
    size_t at = 0;
    for (const char* part : order) {
        const size_t next = text.find(part, at);
        ASSERT_NE(next, std::string::npos) << part << " in " << text;
        at = next;
    }
    EXPECT_NE(text.find("<FtpLog"), std::string::npos);
    CHttpLogRow h;
    h.Authorization = "Basic user";
    EXPECT_EQ(ZtGuiHttpLogRow(1, h).back().first, std::string("Authorization"));
    EXPECT_EQ(ZtGuiHttpUpdateLogRow(1, h).size() + 3, ZtGuiHttpLogRow(1, h).size());
}

// Whether the text is valid UTF-8, by the C library's converter.
bool ValidUtf8(const std::string& text) {
    iconv_t cd = iconv_open("UTF-8", "UTF-8");
    if (cd == iconv_t(-1))
        return false;
    std::string in = text, out(text.size() * 4 + 16, '\0');
    char* from = in.data();
    char* to = out.data();
    size_t left = in.size(), room = out.size();
    const size_t n = iconv(cd, &from, &left, &to, &room);
    iconv_close(cd);
    return n != size_t(-1) && left == 0;
}

// Names from the network hold any bytes: the log documents stay the UTF-8
// they declare, a byte that is not UTF-8 or a control byte becomes "?", and
// valid sequences pass whole.
TEST(GuiLogDocuments, NetworkTextsAreWrittenAsValidUtf8) {
    struct Case {
        const char* m_What;
        std::string m_Name, m_Shown;
    };
    const Case cases[] = {
        {"a lone byte 0xEA",
         "a\xEA"
         "b.example",
         "a?b.example"},
        {"a sequence cut short", "x\xE2\x82", "x??"},
        {"an overlong slash", "\xC0\xAF", "??"},
        {"a surrogate", "\xED\xA0\x80", "???"},
        {"control bytes and the zero byte", std::string("a\x01\x1F", 3) + std::string(1, '\0') + "z",
         "a???z"},
        {"valid UTF-8 passes", "caf\xC3\xA9.\xE2\x82\xAC.\xF0\x9F\x98\x80",
         "caf\xC3\xA9.\xE2\x82\xAC.\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_What);
        CDnsLogRow d;
        d.Name = CQelString(c.m_Name.data(), int32_t(c.m_Name.size()));
        CFtpLogRow f;
        f.Param = d.Name;
        for (const CQelString& doc : {ZtGuiLogDocument("DnsLog", {ZtGuiDnsLogRow(1, d)}),
                                      ZtGuiLogDocument("FtpLog", {ZtGuiFtpLogRow(1, f)})}) {
            const std::string text(doc.View());
            EXPECT_TRUE(ValidUtf8(text)) << text;
            CQelXmlDocument parsed;
            ASSERT_TRUE(parsed.Parse(doc)) << text;
            EXPECT_NE(text.find("=\"" + c.m_Shown + "\""), std::string::npos) << text;
        }
    }
}

} // namespace
