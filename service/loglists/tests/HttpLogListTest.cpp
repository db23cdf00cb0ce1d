// The HTTP request log: rows merged by their update flags, in-progress rows
// kept past the window and aged out, the SuppressLog stamp shared by adds
// and updates, the daily file line, and what of an Authorization value a
// row may keep.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/loglists/HttpProtocolListData.h"
#include "service/loglists/tests/FakeLogListHost.h"

namespace {

CHttpLogRow Request(const char* url) {
    CHttpLogRow row;
    row.time = 1700000000;
    row.Method = "GET";
    row.Url = url;
    row.Version = "HTTP/1.1";
    row.Host = "example.lab";
    row.SourceIp = 0x0A000002;
    row.SourcePort = 40000;
    row.Id = 3;
    row.DestinIp = 0x0A000101;
    row.DestinPort = 80;
    row.Authorization = "Basic anna";
    return row;
}

TEST(HttpProtocolListData, UpdatesMergeTheFieldsTheirFlagsName) {
    CFakeLogListHost host;
    CHttpProtocolListData list;
    const int32_t n = list.AddRec(Request("/a"));
    EXPECT_EQ(n, 0);
    CHttpLogRow u;
    u.EconomySend = 10;
    EXPECT_EQ(list.UpdateRec(n, u, 0x200, host.m_Tick), 1);
    u.EconomySend = 20;
    EXPECT_EQ(list.UpdateRec(n, u, 0x200, host.m_Tick), 1);
    EXPECT_EQ(list.Row(n)->EconomySend, 30);
    EXPECT_EQ(list.Row(n)->Flags, 0x200 | 0x4);
    u.StatusCode = 404;
    u.ObjectLength = 5;
    EXPECT_EQ(list.UpdateRec(n, u, 0x1 | 0x400, host.m_Tick), 1);
    EXPECT_EQ(list.Row(n)->StatusCode, 404);
    EXPECT_EQ(list.Row(n)->ObjectLength, 5);
    EXPECT_EQ(list.Row(n)->Flags & 0x8, 0x8);
    // a full replace keeps the stored Url and Authorization
    CHttpLogRow whole = Request("/other");
    whole.Method = "POST";
    whole.Authorization = "Bearer";
    EXPECT_EQ(list.UpdateRec(n, whole, -1, host.m_Tick), 1);
    EXPECT_STREQ(list.Row(n)->Method.CStr(), "POST");
    EXPECT_STREQ(list.Row(n)->Url.CStr(), "/a");
    EXPECT_STREQ(list.Row(n)->Authorization.CStr(), "Basic anna");
    // flags 0 change nothing, but the change is still announced; so is an unknown row
    host.m_Notices.clear();
    EXPECT_EQ(list.UpdateRec(n, u, 0, host.m_Tick), 0);
    EXPECT_EQ(list.UpdateRec(77, u, 0x1, host.m_Tick), 0);
    EXPECT_EQ(host.m_Notices, (std::vector<std::pair<int32_t, int32_t>>{{8, n}, {8, 77}}));
}

TEST(HttpProtocolListData, AnInProgressRowOutlivesTheWindowUntilItAges) {
    CFakeLogListHost host;
    CHttpProtocolListData list;
    const int32_t n = list.AddRec(Request("/slow"));
    CHttpLogRow u;
    u.ObjectLength = 1;
    ASSERT_EQ(list.UpdateRec(n, u, 0x400, host.m_Tick), 1);
    const int32_t quiet = list.AddRec(Request("/quiet")); // never updated
    for (int i = 0; i < 10000; i++)
        list.AddRec(Request("/newer"));
    EXPECT_EQ(list.GetRowNumberBase(), 2);
    EXPECT_EQ(list.Row(quiet), nullptr);
    ASSERT_NE(list.Row(n), nullptr);
    EXPECT_EQ(list.UpdateRec(n, u, 0x400, host.m_Tick), 1);
    EXPECT_EQ(list.Row(n)->ObjectLength, 2);
    // 119 s without an update: kept; 120 s: it goes, and with it the row
    host.m_Tick += 119000;
    list.Age(-1);
    EXPECT_TRUE(list.InProgress(n));
    host.m_Tick += 1000;
    EXPECT_TRUE(list.Age(-1));
    EXPECT_FALSE(list.InProgress(n));
    EXPECT_EQ(list.Row(n), nullptr);
    EXPECT_EQ(list.UpdateRec(n, u, 0x400, host.m_Tick), 0);
}

TEST(HttpProtocolListData, AgeingTrimsToTheLowMarkOnce9000AreInProgress) {
    CFakeLogListHost host;
    CHttpProtocolListData list;
    CHttpLogRow u;
    for (int i = 0; i < 9500; i++) {
        list.AddRecOrig(Request("/r"));
        host.m_Tick += 1;
        list.UpdateRec(i, u, 0x10, host.m_Tick);
    }
    EXPECT_TRUE(list.Age(-2)); // 9,000 or more in progress: the add's ageing runs
    EXPECT_EQ(list.InProgressCount(), CHttpProtocolListData::kLowMark);
    // the 2,500 least recently updated went; the window still holds their rows
    EXPECT_FALSE(list.InProgress(2499));
    EXPECT_TRUE(list.InProgress(2500));
    EXPECT_NE(list.Row(0), nullptr);
    EXPECT_FALSE(list.Age(-2)); // below 9,000 nothing is walked
}

// A busy filter keeps every request in progress: with the list full, the
// trim must leave room for many requests before the next one, not trim
// again on each add.
TEST(HttpProtocolListData, AFullListTrimsOncePerManyRequestsNotOnEach) {
    CFakeLogListHost host;
    CHttpProtocolListData list;
    CHttpLogRow u;
    std::vector<int32_t> counts; // in progress after each request
    for (int i = 0; i < 3 * CHttpProtocolListData::kKept; i++) {
        const int32_t n = list.AddRec(Request("/busy"));
        host.m_Tick += 1;
        ASSERT_EQ(list.UpdateRec(n, u, 0x1, host.m_Tick), 1);
        counts.push_back(list.InProgressCount());
    }
    int trims = 0;
    for (size_t i = 1; i < counts.size(); i++)
        if (counts[i] <= counts[i - 1]) {
            trims++;
            EXPECT_EQ(counts[i], CHttpProtocolListData::kLowMark + 1) << "request " << i;
        }
    // 27,000 requests: the first trim at 9,000, then one per 2,000
    const int room = CHttpProtocolListData::kKept - CHttpProtocolListData::kLowMark;
    EXPECT_EQ(trims, (3 * CHttpProtocolListData::kKept - CHttpProtocolListData::kKept) / room);
    EXPECT_LT(*std::max_element(counts.begin(), counts.end()), CHttpProtocolListData::kKept + 1);
}

TEST(HttpProtocolListData, SuppressLogSharesOneStampBetweenAddsAndUpdates) {
    CFakeLogListHost host;
    host.m_bSuppress = true;
    CHttpProtocolListData list;
    const int32_t n = list.AddRec(Request("/a"));
    EXPECT_GE(n, 0);
    host.m_Tick += 1000;
    CHttpLogRow u;
    EXPECT_EQ(list.UpdateRec(n, u, 0x1, host.m_Tick), -1);
    EXPECT_EQ(list.AddRec(Request("/b")), -1);
    host.m_Tick += 3000;
    EXPECT_EQ(list.UpdateRec(n, u, 0x1, host.m_Tick), 1);
}

TEST(HttpProtocolListData, EachRowMakesADailyFileLine) {
    setenv("TZ", "UTC", 1);
    tzset();
    CFakeLogListHost host;
    CHttpProtocolListData list;
    list.AddRec(Request("/index.html"));
    // the user's name is asked when the text is taken, under the global lock
    // the taker holds, not by the add
    host.m_Names[3] = "anna";
    EXPECT_STREQ(list.TakeFileText().CStr(),
                 "22:13:20 14.11.2023 10.0.0.2:40000 anna [3] -1 -1 GET 10.0.1.1:80 "
                 "example.lab /index.html HTTP/1.1\r\n");
    EXPECT_EQ(host.m_Notices.back(), std::make_pair(7, 0));
}

TEST(HttpProtocolListData, AnAuthorizationKeepsItsSchemeAndUserNameOnly) {
    struct Case {
        const char* value;
        const char* kept;
    } cases[] = {
        {"Basic YW5uYTpzZWNyZXQ=", "Basic anna"}, // anna:secret
        {"basic   YW5uYTpzZWNyZXQ=", "basic anna"},
        {"Basic YW5uYQ==", "Basic anna"}, // no password at all
        {"Basic !!!", "Basic"},           // not Base64
        {"Bearer eyJhbGciOi.secret.sig", "Bearer"},
        {"NTLM TlRMTVNTUAADAAAA", "NTLM"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(ZtHttpLogAuthorization(c.value).CStr(), c.kept);
    }
}

} // namespace
