// The HTTP log list for the GUI: what the masks copy, set and add, the
// update limit, the bound on rows, and the rows that requests leave through
// the HTTP state machine.

#include <cstring>

#include <gtest/gtest.h>

#include "service/tcpfilter/http/HttpFlow.h"
#include "service/tcpfilter/http/HttpProtocolListData.h"

namespace {
class CMemFlow : public CZtHttpFlow {
public:
    explicit CMemFlow(bool serverSide) : CZtHttpFlow(serverSide) {}
    void FlowSetMode(int32_t) override {}
    [[noreturn]] void FlowClose(const char* reason) override { throw std::string(reason); }
};
} // namespace

TEST(HttpLogRows, MasksCopySetAndAdd) {
    CHttpProtocolListData list;
    HttpRequestRecord r;
    r.Init();
    EXPECT_EQ(r.m_Status, -1);
    EXPECT_EQ(r.m_Age, -1);
    r.m_Method = CQelString("GET");
    const int32_t id = list.AddRec(r, 1000);
    HttpRequestRecord u;
    u.m_Status = 200;
    u.m_Bytes = 10;
    u.m_Saved[0] = 3;
    u.m_Saved[1] = 4;
    u.m_Age = 60;
    u.m_Method = CQelString("NTLM AUTH");
    EXPECT_EQ(list.UpdateRec(id, u, 0x1 | 0x8, 1000), 0);
    EXPECT_EQ(list.UpdateRec(id, u, 0x200 | 0x400, 1000), 0);
    EXPECT_EQ(list.UpdateRec(id, u, 0x200, 1000), 0);
    EXPECT_EQ(list.UpdateRec(id, u, 0, 1000), -2);
    EXPECT_EQ(list.UpdateRec(id + 1, u, 0x1, 1000), -2);
    HttpRequestRecord got;
    ASSERT_TRUE(list.GetRec(id, &got));
    EXPECT_EQ(got.m_Status, 200);
    EXPECT_EQ(got.m_Bytes, 20);
    EXPECT_EQ(got.m_Saved[0], 6);
    EXPECT_EQ(got.m_Saved[1], 8);
    EXPECT_EQ(got.m_Age, -1); // not masked
    EXPECT_EQ(got.m_Method.View(), "GET");
    EXPECT_EQ(got.m_Flags, 0x1u | 0x8 | 0x200 | 0x400 | 0x4);
    std::vector<int32_t> added, updated;
    list.TakeChanges(&added, &updated);
    EXPECT_EQ(added, std::vector<int32_t>{id});
    EXPECT_EQ(updated, std::vector<int32_t>{id});
    list.TakeChanges(&added, &updated);
    EXPECT_TRUE(added.empty() && updated.empty());
}

TEST(HttpLogRows, UpdateLimitAndBound) {
    CHttpProtocolListData list;
    list.SetUpdateLimit(true);
    HttpRequestRecord r;
    r.Init();
    const int32_t id = list.AddRec(r, 50000);
    EXPECT_EQ(list.UpdateRec(id, r, 0x1, 50000), 0); // the first update passes
    EXPECT_EQ(list.UpdateRec(id, r, 0x1, 53999), -1);
    EXPECT_EQ(list.UpdateRec(id, r, 0x1, 54000), 0);
    list.SetUpdateLimit(false);
    EXPECT_EQ(list.UpdateRec(id, r, 0x1, 54001), 0);
    for (int32_t i = 0; i < CHttpProtocolListData::kMaxRows; i++)
        list.AddRec(r, 0);
    HttpRequestRecord got;
    EXPECT_FALSE(list.GetRec(id, &got)); // the oldest row has gone
    EXPECT_TRUE(list.GetRec(id + CHttpProtocolListData::kMaxRows, &got));
}

TEST(HttpLogRows, RequestsLeaveRows) {
    CMemFlow s(true), c(false);
    s.m_Status = 0;
    s.m_pOtherSide = &c;
    c.m_pOtherSide = &s;
    s.m_Conn.m_ServerPort = 8080;
    const std::string req = "POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nAuthorization: Basic "
                            "dXNlcjpwYXNz\r\n\r\nabc";
    std::memcpy(c.m_RBuf, req.data(), req.size());
    c.m_RLen = int32_t(req.size());
    s.ProcessAll();
    ASSERT_EQ(c.m_Requests.size(), 1u);
    const int32_t id = c.m_Requests.front()->m_LogRow;
    const std::string answer = "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok";
    std::memcpy(s.m_RBuf, answer.data(), answer.size());
    s.m_RLen = int32_t(answer.size());
    c.ProcessAll();
    EXPECT_TRUE(c.m_Requests.empty());
    HttpRequestRecord got;
    ASSERT_TRUE(ZtHttpLog().GetRec(id, &got));
    EXPECT_EQ(got.m_Method.View(), "POST");
    EXPECT_EQ(got.m_Url.View(), "/f");
    EXPECT_EQ(got.m_Host.View(), "h");
    EXPECT_EQ(got.m_Version.View(), "HTTP/1.1");
    EXPECT_EQ(got.m_ServerPort, 8080);
    EXPECT_EQ(got.m_UserName.View(), "user"); // never the password
    EXPECT_EQ(got.m_Length, 3);
    EXPECT_EQ(got.m_Status, 201);
    EXPECT_EQ(got.m_Bytes, 2);
}
