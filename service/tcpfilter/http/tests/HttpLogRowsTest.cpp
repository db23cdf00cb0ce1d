// The rows that requests leave in the HTTP log list through the HTTP state
// machine: the request's fields when it is read, its status, byte count and
// sizes when its answer has gone (its sizes alone when its connection ended
// first), never a password.

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "service/tcpfilter/http/HttpFlow.h"
#include "foundation/core/QelWin32Locker.h"
#include "service/loglists/LogLists.h"

namespace {
class CMemFlow : public CZtHttpFlow {
public:
    explicit CMemFlow(bool serverSide) : CZtHttpFlow(serverSide) {}
    void FlowSetMode(int32_t) override {}
    [[noreturn]] void FlowClose(const char* reason) override { throw std::string(reason); }
};
} // namespace

TEST(HttpLogRows, RequestsLeaveRows) {
    CMemFlow s(true), c(false);
    s.m_Status = 0;
    s.m_pOtherSide = &c;
    c.m_pOtherSide = &s;
    s.m_Conn.m_ServerPort = 8080;
    const std::string req = "POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nAuthorization: Basic "
                            "dXNlcjpwYXNz\r\n\r\nabc";
    ASSERT_TRUE(c.m_RBuf.Take()); // no cap is set: a block is there
    std::memcpy(c.m_RBuf, req.data(), req.size());
    c.m_RLen = int32_t(req.size());
    s.ProcessAll();
    ASSERT_EQ(c.m_Requests.size(), 1u);
    const int32_t id = c.m_Requests.front()->m_LogRow;
    const std::string answer = "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok";
    ASSERT_TRUE(s.m_RBuf.Take()); // no cap is set: a block is there
    std::memcpy(s.m_RBuf, answer.data(), answer.size());
    s.m_RLen = int32_t(answer.size());
    c.ProcessAll();
    EXPECT_TRUE(c.m_Requests.empty());
    CQelWin32Locker locker(g_QelGlobalLock, "HttpLogRows");
    locker.Lock(-1);
    const CHttpLogRow* got = g_HttpLog.Row(id);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->Method.View(), "POST");
    EXPECT_EQ(got->Url.View(), "/f");
    EXPECT_EQ(got->Host.View(), "h");
    EXPECT_EQ(got->Version.View(), "HTTP/1.1");
    EXPECT_EQ(got->DestinPort, 8080);
    EXPECT_EQ(got->Authorization.View(), "Basic user"); // never the password
    EXPECT_EQ(got->StatusCode, 201);
    EXPECT_EQ(got->ObjectLength, 2);
    EXPECT_EQ(got->Flags, 0x1 | 0x2 | 0x8);
    locker.UnLock();
}

// The daily file line of a request carries the bytes read from the client
// (head and body) and the bytes given to it (head and body), in the line's
// "[user] Size SizeReq" fields, once the request's answer has gone; the
// row takes the same sizes, and the line is the one its whole row makes.
TEST(HttpLogRows, TheDailyFileLineAndTheRowCarryTheRequestsAndTheAnswersSizes) {
    CMemFlow s(true), c(false);
    s.m_Status = 0;
    s.m_pOtherSide = &c;
    c.m_pOtherSide = &s;
    s.m_Conn.m_UserId = 5;
    {
        CQelWin32Locker locker(g_QelGlobalLock, "HttpLogRows");
        locker.Lock(-1);
        g_HttpLog.TakeFileText(); // what earlier tests left
        locker.UnLock();
    }
    const std::string req = "POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello";
    ASSERT_TRUE(c.m_RBuf.Take());
    std::memcpy(c.m_RBuf, req.data(), req.size());
    c.m_RLen = int32_t(req.size());
    s.ProcessAll();
    ASSERT_EQ(c.m_Requests.size(), 1u);
    const int32_t id = c.m_Requests.front()->m_LogRow;
    CHttpLogRow running;
    ASSERT_TRUE(g_HttpLog.CopyRow(id, running));
    EXPECT_EQ(running.SizeReq, -1) << "the sizes are known at the end";
    EXPECT_EQ(running.Size, -1);
    const std::string answer = "HTTP/1.1 100 Continue\r\n\r\n"
                               "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world";
    ASSERT_TRUE(s.m_RBuf.Take());
    std::memcpy(s.m_RBuf, answer.data(), answer.size());
    s.m_RLen = int32_t(answer.size());
    c.ProcessAll();
    EXPECT_TRUE(c.m_Requests.empty());
    CQelWin32Locker locker(g_QelGlobalLock, "HttpLogRows");
    locker.Lock(-1);
    const std::string text(g_HttpLog.TakeFileText().View());
    CHttpLogRow ended;
    ASSERT_TRUE(g_HttpLog.CopyRow(id, ended));
    CHttpProtocolListData whole;
    whole.AddRec(ended);
    const std::string wholeText(whole.TakeFileText().View());
    locker.UnLock();
    const std::string sizes =
        " [5] " + std::to_string(answer.size()) + " " + std::to_string(req.size()) + " POST ";
    EXPECT_NE(text.find(sizes), std::string::npos) << text;
    EXPECT_EQ(text.find(" -1 "), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(ended.SizeReq, int64_t(req.size()));
    EXPECT_EQ(ended.Size, int64_t(answer.size()));
    EXPECT_EQ(ended.StatusCode, 200);
    EXPECT_EQ(text, wholeText) << "the line the whole row makes";
}

// A request whose connection ends before its answer leaves its row the
// bytes read from the client and none given, without an answer's status.
TEST(HttpLogRows, ARequestCutOffBeforeItsAnswerLeavesItsRowTheBytesRead) {
    int32_t id = -1;
    const std::string req = "GET /never HTTP/1.1\r\nHost: h\r\n\r\n";
    {
        CMemFlow s(true), c(false);
        s.m_Status = 0;
        s.m_pOtherSide = &c;
        c.m_pOtherSide = &s;
        ASSERT_TRUE(c.m_RBuf.Take());
        std::memcpy(c.m_RBuf, req.data(), req.size());
        c.m_RLen = int32_t(req.size());
        s.ProcessAll();
        ASSERT_EQ(c.m_Requests.size(), 1u);
        id = c.m_Requests.front()->m_LogRow;
    }
    CHttpLogRow ended;
    ASSERT_TRUE(g_HttpLog.CopyRow(id, ended));
    EXPECT_EQ(ended.SizeReq, int64_t(req.size()));
    EXPECT_EQ(ended.Size, 0);
    EXPECT_EQ(ended.Flags, 0);
    EXPECT_EQ(ended.StatusCode, 0);
}
