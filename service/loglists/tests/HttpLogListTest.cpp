// The HTTP request log: rows merged by their update flags, in-progress rows
// kept past the window and aged out, the SuppressLog stamp shared by adds
// and updates, the daily file line, the end of a request whose sizes come
// last, and what of an Authorization value a row may keep.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

// The daily file line as written by hand from the row's fields (the time
// in UTC), a model independent of the list's formatting.
std::string ModelLine(const CHttpLogRow& r, const char* user) {
    const std::time_t t = std::time_t(r.time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    auto ip = [](uint32_t a) {
        return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." +
               std::to_string(a >> 8 & 255) + "." + std::to_string(a & 255);
    };
    char head[64];
    std::snprintf(head, sizeof head, "%02d:%02d:%02d %2d.%02d.%d ", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    return head + ip(r.SourceIp) + ":" + std::to_string(r.SourcePort) + " " + user + " [" +
           std::to_string(r.Id) + "] " + std::to_string(r.Size) + " " + std::to_string(r.SizeReq) + " " +
           std::string(r.Method.View()) + " " + ip(r.DestinIp) + ":" + std::to_string(r.DestinPort) + " " +
           std::string(r.Host.View()) + " " + std::string(r.Url.View()) + " " +
           std::string(r.Version.View()) + "\r\n";
}

// A request's row is added without its daily file line; at its end the
// line, made from what the request kept of the row, is byte for byte the
// line the whole row with those sizes makes, and the row takes the sizes.
TEST(HttpProtocolListData, TheEndOfARequestWritesTheWholeRowsLineAndGivesTheRowItsSizes) {
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        int64_t time;
        const char* method;
        const char* url;
        const char* host;
        const char* version;
        int32_t id, destinPort;
        int64_t sizeReq, size;
    } cases[] = {
        {1700000000, "GET", "/index.html", "example.lab", "HTTP/1.1", 3, 80, 78, 1234},
        {1704067199, "POST", "/up?a=%20b&c=%d", "h", "HTTP/1.0", -1, 8080, 0, 0},       // one-digit day
        {1700000000, "CONNECT", "", "", "", 0, 443, 5000000000LL, 9000000000LL},        // empty texts
        {0, "NTLM AUTH", "http://proxy.lab/", "proxy.lab", "HTTP/1.1", 7, 3128, 1, -1}, // the epoch
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CFakeLogListHost host;
        host.m_Names[c.id] = "anna";
        CHttpLogRow row = Request(c.url);
        row.time = c.time, row.Method = c.method, row.Host = c.host, row.Version = c.version;
        row.Id = c.id, row.DestinPort = c.destinPort;
        CHttpProtocolListData running;
        const int32_t n = running.AddRecWithoutFileLine(row);
        ASSERT_GE(n, 0);
        EXPECT_STREQ(running.TakeFileText().CStr(), "") << "no line before the request ends";
        CHttpFileLine line(row);
        line.SizeReq = c.sizeReq, line.Size = c.size;
        EXPECT_EQ(running.EndRequest(n, CHttpLogRow(), 0, line, host.m_Tick), 1);
        const std::string ended(running.TakeFileText().View());

        row.SizeReq = c.sizeReq, row.Size = c.size;
        CHttpProtocolListData whole;
        whole.AddRec(row);
        EXPECT_EQ(ended, std::string(whole.TakeFileText().View()));
        EXPECT_EQ(ended, ModelLine(row, "anna"));
        ASSERT_NE(running.Row(n), nullptr);
        EXPECT_EQ(running.Row(n)->SizeReq, c.sizeReq);
        EXPECT_EQ(running.Row(n)->Size, c.size);
    }
}

// The end of a request merges its answer as an update does, stores its
// sizes without a flag of their own (the GUIs get the row whole), and
// announces the change; a row that is gone or an end the SuppressLog limit
// drops still leaves the daily file line.
TEST(HttpProtocolListData, TheEndOfARequestIsOneUpdateWithItsSizes) {
    CFakeLogListHost host;
    CHttpProtocolListData list;
    const int32_t answered = list.AddRecWithoutFileLine(Request("/answered"));
    const int32_t cut = list.AddRecWithoutFileLine(Request("/cut"));
    CHttpLogRow answer;
    answer.StatusCode = 200, answer.CacheStatus = 1, answer.ObjectLength = 1000;
    CHttpFileLine line(Request("/answered"));
    line.SizeReq = 80, line.Size = 1100;
    host.m_Notices.clear();
    host.m_Tick += 50;
    EXPECT_EQ(list.EndRequest(answered, answer, 0x1 | 0x2 | 0x8, line, host.m_Tick), 1);
    const CHttpLogRow* r = list.Row(answered);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->StatusCode, 200);
    EXPECT_EQ(r->CacheStatus, 1);
    EXPECT_EQ(r->ObjectLength, 1000);
    EXPECT_EQ(r->SizeReq, 80);
    EXPECT_EQ(r->Size, 1100);
    EXPECT_EQ(r->Flags, 0x1 | 0x2 | 0x8) << "no flag names the sizes";
    EXPECT_TRUE(list.InProgress(answered));
    // a request whose connection ended before its answer: only its sizes
    line.SizeReq = 40, line.Size = 0;
    EXPECT_EQ(list.EndRequest(cut, answer, 0, line, host.m_Tick), 1);
    r = list.Row(cut);
    EXPECT_EQ(r->SizeReq, 40);
    EXPECT_EQ(r->Size, 0);
    EXPECT_EQ(r->StatusCode, 0);
    EXPECT_EQ(r->Flags, 0);
    // a row that is gone
    EXPECT_EQ(list.EndRequest(77, answer, 0x1, line, host.m_Tick), 0);
    EXPECT_EQ(host.m_Notices, (std::vector<std::pair<int32_t, int32_t>>{{8, answered}, {8, cut}, {8, 77}}));
    // SuppressLog: the row keeps its values, nobody is told, the line stays
    host.m_bSuppress = true;
    host.m_Tick += 5000;
    const int32_t quiet = list.AddRecWithoutFileLine(Request("/quiet"));
    host.m_Notices.clear();
    EXPECT_EQ(list.EndRequest(quiet, answer, 0x1, line, host.m_Tick + 10), -1);
    EXPECT_EQ(list.Row(quiet)->SizeReq, -1);
    EXPECT_EQ(list.Row(quiet)->StatusCode, 0);
    EXPECT_TRUE(host.m_Notices.empty());
    const std::string text(list.TakeFileText().View());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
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
