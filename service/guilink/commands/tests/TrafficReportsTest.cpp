// The traffic reports from the daily logs, on day files written into a
// scratch program folder in the forms the service writes them: reading the
// TCP, HTTP and access lines, the period overlap, the top lists' order, the
// HTTP requests of a listed connection (capped per file, found on the next
// day), and the access-log report's journal check.

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelXmlDocument.h"
#include "platform/Clock.h"
#include "service/accounts/Journals.h"
#include "service/guilink/commands/tests/GuiCommandsFake.h"
#include "tests/support/LogLines.h"
#include "tests/support/ScratchFolder.h"

namespace {

int64_t Local(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
    tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = second, tm.tm_isdst = -1;
    return QelMakeLocalTime(&tm);
}

std::string Stamp(int64_t t) {
    QelLocalTimeRec r;
    r.Set(t);
    char b[64];
    snprintf(b, sizeof b, "%02d:%02d:%02d %2d.%02d.%d", r.m_Tm.tm_hour, r.m_Tm.tm_min, r.m_Tm.tm_sec,
             r.m_Tm.tm_mday, r.m_Tm.tm_mon + 1, r.m_Tm.tm_year + 1900);
    return b;
}

struct Conn {
    int64_t from, to;
    int user = 1;
    std::string journal = "web";
    std::string client = "10.0.0.2:40000", server = "93.184.216.34:80";
    long long counts[4] = {100, 10, 90, 9};
};

std::string TcpLine(const Conn& c) {
    char b[1024];
    snprintf(b, sizeof b,
             "%s - %s, user%d [%d], %s, %s --> 10.77.2.2:80 | 10.77.2.1:5000 --> %s, %lld %lld | %lld %lld, "
             "HTTP, rule, HTTP\r\n",
             Stamp(c.from).c_str(), Stamp(c.to).c_str(), c.user, c.user, c.journal.c_str(), c.client.c_str(),
             c.server.c_str(), c.counts[0], c.counts[1], c.counts[2], c.counts[3]);
    return b;
}

std::string HttpLine(int64_t t, const Conn& c, const std::string& url) {
    char b[1024];
    snprintf(b, sizeof b, "%s %s user%d [%d] 1000 200 GET %s %s - -\r\n", Stamp(t).c_str(), c.client.c_str(),
             c.user, c.user, c.server.c_str(), url.c_str());
    return b;
}

TEST(TrafficLogLines, TcpLinesGiveTimesUserJournalKeyAndCounters) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    Conn c{Local(2026, 12, 5, 23, 59, 0), Local(2026, 12, 6, 0, 1, 30)};
    TrafficLogRecord r;
    ZtReadTcpLogLine(CQelString(TcpLine(c).c_str()), r);
    EXPECT_EQ(r.m_Kind, 1);
    EXPECT_EQ(r.m_TimeFrom, c.from);
    EXPECT_EQ(r.m_TimeTo, c.to);
    EXPECT_EQ(r.m_UserId, 1);
    EXPECT_EQ(r.m_Journal, "web");
    EXPECT_EQ(r.m_ConnKey, "10.0.0.2:40000-->93.184.216.34:80|user1 [1]");
    const int64_t counts[6] = {100, 10, 90, 9, 100, 10};
    for (int k = 0; k < 6; k++)
        EXPECT_EQ(r.m_Counters[k], counts[k]) << k;

    struct Case {
        const char* line;
        int64_t from;
        int32_t user;
        const char* journal;
        int64_t counter0;
    } cases[] = {
        // the twelve time numbers are missing: nothing more is read
        {"12:00:00 5.12.2026, user [3], web, a --> b, 1 2 | 3 4, x", 0, -2, "", -1},
        // a missing comma stops the reading there
        {"12:00:00  5.12.2026 - 12:00:01  5.12.2026, user [3], web", Local(2026, 12, 5, 12, 0, 0), 3, "", -1},
        // counters must start with a digit
        {"12:00:00 15.12.2026 - 12:00:01 15.12.2026, u [4], j, a --> b, -1 2 | 3 4, x",
         Local(2026, 12, 15, 12, 0, 0), 4, "j", -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        ZtReadTcpLogLine(CQelString(k.line), r);
        EXPECT_EQ(r.m_TimeFrom, k.from);
        EXPECT_EQ(r.m_UserId, k.user);
        EXPECT_EQ(r.m_Journal, k.journal);
        EXPECT_EQ(r.m_Counters[0], k.counter0);
    }
}

TEST(TrafficLogLines, HttpLinesOfEveryDayOfTheMonthGiveTheConnectionKey) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    Conn c;
    for (int day : {5, 15}) {
        SCOPED_TRACE(day);
        int64_t t = Local(2026, 12, day, 8, 0, 0);
        TrafficLogRecord r;
        ZtReadHttpLogLine(CQelString(HttpLine(t, c, "http://example.com/").c_str()), r);
        EXPECT_EQ(r.m_Kind, 2);
        EXPECT_EQ(r.m_TimeFrom, t);
        EXPECT_EQ(r.m_TimeTo, t);
        EXPECT_EQ(r.m_ConnKey, "10.0.0.2:40000-->93.184.216.34:80|user1 [1]");
        EXPECT_EQ(r.m_Counters[4], 1000);
        EXPECT_EQ(r.m_Counters[5], 200);
    }
}

TEST(TrafficLogLines, AccessLogTimes) {
    struct Case {
        const char* text;
        int64_t t;
    } cases[] = {
        {"10/Feb/2016:12:00:00 +0300", 1455094800}, // 09:00:00 UTC
        {"10/Feb/2016:12:00:00 -0130", 1455094800 + 16200},
        {"10/Feb/2016:12:00:00 +0000", 1455094800 + 10800},
        {"10/feb/2016:12:00:00 +0300", -1},
        {"10/Feb/2016:12:00:00  +0300", -1},
        {"10/Feb/2016 12:00:00 +0300", -1},
        {"1x/Feb/2016:12:00:00 +0300", -1},
        {"", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZtAccessLogTime(CQelString(c.text)), c.t) << c.text;
}

class TrafficReports : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override { g_pJournals = nullptr; }

    void Append(const std::string& folder, int64_t day, const std::string& text) {
        QelLocalTimeRec r;
        r.Set(day);
        char rel[256];
        snprintf(rel, sizeof rel, "%s/%04d/%02d/%02d.txt", folder.c_str(), r.m_Tm.tm_year + 1900,
                 r.m_Tm.tm_mon + 1, r.m_Tm.tm_mday);
        std::filesystem::create_directories(std::filesystem::path(m_Home.File(rel)).parent_path());
        std::ofstream(m_Home.File(rel), std::ios::app | std::ios::binary) << text;
    }
    CQelXmlElement Run(const std::string& command, CQelXmlDocument& doc) {
        m_Scene.m_Link.m_Blocks.clear();
        m_Scene.Run("<GuiCommands>" + command + "</GuiCommands>");
        EXPECT_EQ(m_Scene.m_Link.m_Blocks.size(), 1u);
        if (m_Scene.m_Link.m_Blocks.empty())
            return CQelXmlElement();
        EXPECT_EQ(m_Scene.m_Link.m_Blocks[0].first, 52u);
        return m_Scene.m_Link.Reply(0, doc);
    }
    static std::vector<std::string> Raw(const CQelXmlElement& root, const char* name) {
        std::vector<std::string> out;
        for (CQelXmlNode n = root.FindChild(name); !n.IsNull(); n = n.NextWithSameName())
            out.push_back(n.GetAttribute("RawData").CStr());
        return out;
    }
    static std::string Top30(int64_t start, int64_t end, const std::string& users = "<user Id=\"1\"/>") {
        return "<Top30Traffic Journal=\"web\" StartTime=\"" + std::to_string(start) + "\" EndTime=\"" +
               std::to_string(end) + "\" ReqId=\"T\">" + users + "</Top30Traffic>";
    }

    CScratchFolder m_Home;
    CGuiCommandScene m_Scene;
};

TEST_F(TrafficReports, Top30CountsTheLinesThatOverlapThePeriod) {
    const int64_t s = Local(2026, 12, 10, 12, 0, 0), e = Local(2026, 12, 10, 13, 0, 0);
    struct Line {
        Conn conn;
        bool counts;
    } lines[] = {
        {{s - 600, e + 600}, true},        // spans the period
        {{s - 600, s}, true},              // ends exactly at its start
        {{e, e + 5}, true},                // starts exactly at its end
        {{s - 600, s - 1}, false},         // ends before it
        {{s + 5, s + 6, 2}, false},        // a user not asked for
        {{s + 5, s + 6, 1, "Web"}, false}, // another journal (case counts)
        {{s + 10, s + 20, 3}, true},       // the second requested user
    };
    std::string text;
    for (Line& l : lines) {
        l.conn.counts[0] = 1000 + (&l - lines);
        text += TcpLine(l.conn);
    }
    text += "garbage line without times\r\n";
    Append("Logs/Tcp", s, text);

    CQelXmlDocument doc;
    CQelXmlElement root = Run(Top30(s, e, "<user Id=\"1\"/><user Id=\"3\"/><user Id=\"x\"/>"), doc);
    ASSERT_FALSE(root.IsNull());
    EXPECT_EQ(root.GetName(), "Top30TrafficReply");
    EXPECT_EQ(root.GetAttribute("ReqId"), "T");
    EXPECT_EQ(m_Scene.m_Host.m_Calls, std::vector<std::string>{"flush 3000"});
    std::vector<std::string> incoming = Raw(root, "Incoming");
    std::vector<std::string> expected;
    for (int i : {6, 2, 1, 0}) // by received bytes, largest first
        expected.push_back(TcpLine(lines[i].conn).substr(0, TcpLine(lines[i].conn).size() - 2));
    EXPECT_EQ(incoming, expected);
    EXPECT_EQ(Raw(root, "Outgoing").size(), 4u);
    CQelXmlNode total = root.FindChild("Total");
    EXPECT_EQ(total.GetAttribute("ConnCount"), "4");
    EXPECT_EQ(total.GetAttribute("Count0"), std::to_string(1000 * 4 + 6 + 2 + 1 + 0).c_str());
    EXPECT_EQ(total.GetAttribute("Count1"), "40");
    EXPECT_EQ(total.GetAttribute("t0"), std::to_string(s).c_str());

    // no users asked: empty lists and zero totals
    CQelXmlDocument none;
    CQelXmlElement empty = Run(Top30(s, e, ""), none);
    EXPECT_TRUE(empty.FindChild("Incoming").IsNull());
    EXPECT_EQ(empty.FindChild("Total").GetAttribute("ConnCount"), "0");
}

TEST_F(TrafficReports, Top30KeepsTheFirstOfEqualsAheadAndAtMostThirty) {
    const int64_t s = Local(2026, 12, 10, 12, 0, 0);
    std::string text;
    std::vector<std::string> order;
    for (int i = 0; i < 40; i++) {
        Conn c{s + i, s + i + 1};
        c.counts[0] = i < 35 ? 500 : 900;
        c.counts[1] = 7;
        c.client = "10.0.0.2:" + std::to_string(30000 + i);
        text += TcpLine(c);
        order.push_back(c.client);
    }
    Append("Logs/Tcp", s, text);
    CQelXmlDocument doc;
    CQelXmlElement root = Run(Top30(s, s + 100), doc);
    std::vector<std::string> in = Raw(root, "Incoming");
    ASSERT_EQ(in.size(), 30u);
    for (int i = 0; i < 30; i++) {
        int line = i < 5 ? 35 + i : i - 5; // the five larger ones, then the equals in file order
        EXPECT_NE(in[size_t(i)].find(order[size_t(line)] + " -->"), std::string::npos) << i;
    }
    std::vector<std::string> out = Raw(root, "Outgoing");
    ASSERT_EQ(out.size(), 30u);
    EXPECT_NE(out[0].find(order[0] + " -->"), std::string::npos);
    EXPECT_EQ(root.FindChild("Total").GetAttribute("ConnCount"), "40");
}

TEST_F(TrafficReports, Top30ListsAConnectionsHttpRequestsCappedPerFileAndOnTheNextDay) {
    const int64_t from = Local(2026, 12, 10, 23, 0, 0), to = Local(2026, 12, 11, 0, 10, 0);
    Conn busy{from, to};
    Append("Logs/Tcp", from, TcpLine(busy));
    std::string day1;
    for (int i = 0; i < 250; i++)
        day1 += HttpLine(from + i, busy, "http://a/" + std::to_string(i));
    Conn other = busy;
    other.client = "10.0.0.9:1";
    day1 += HttpLine(from + 300, other, "http://other/");
    day1 += HttpLine(from - 1, busy, "http://before/");
    Append("Logs/Http", from, day1);
    Append("Logs/Http", to,
           HttpLine(to - 60, busy, "http://after-midnight/") + HttpLine(to + 1, busy, "late"));

    CQelXmlDocument doc;
    CQelXmlElement root = Run(Top30(from, to), doc);
    CQelXmlNode incoming = root.FindChild("Incoming");
    ASSERT_FALSE(incoming.IsNull());
    std::vector<std::string> http = Raw(incoming, "http");
    ASSERT_EQ(http.size(), 201u);
    EXPECT_NE(http[0].find("http://a/0 "), std::string::npos);
    EXPECT_NE(http[199].find("http://a/199 "), std::string::npos);
    EXPECT_NE(http[200].find("http://after-midnight/"), std::string::npos);
    EXPECT_EQ(Raw(root.FindChild("Outgoing"), "http").size(), 201u);
}

TEST_F(TrafficReports, Top50ReadsOnlyAConfiguredJournalsAccessLogs) {
    // a journal "web" of the configuration
    class CEnv : public IZtJournalEnv {
    public:
        CEnv(const std::string& home) : m_Home(home.c_str()) { ZtSetJournalEnv(this); }
        ~CEnv() override { ZtSetJournalEnv(nullptr); }
        void GetTrafficCost(const CQelString&, int64_t, int64_t*, double* in, double* out) override {
            *in = *out = 0;
        }
        CQelString ProgramFolder() override { return m_Home; }
        int64_t TimeNow() override { return 1455094800; }
        CQelString m_Home;
    } env(m_Home.Path());
    CJournals journals;
    ASSERT_TRUE(journals.Create("web", 300));
    g_pJournals = &journals;

    const int64_t day = Local(2016, 2, 10, 12, 0, 0);
    const std::string lines =
        "10.0.0.2 - 1 [10/Feb/2016:12:00:00 +0300] \"GET http://a/ HTTP/1.1\" 200 500 \"-\" \"agent\"\n"
        "\n"
        "10.0.0.2 - 1 [10/Feb/2016:12:00:01 +0300] \"GET http://b/ HTTP/1.1\" 304 - \"-\" \"agent\"\n"
        "10.0.0.2 - 1 [10/Feb/2016:12:00:02 +0300] \"GET http://c/ HTTP/1.1\" 206 900 \"-\" \"agent\"\n"
        "10.0.0.3 - 2 [10/Feb/2016:12:00:03 +0300] \"GET http://d/ HTTP/1.1\" 200 9999 \"-\" \"agent\"\n"
        "10.0.0.2 - 1 [10/Feb/2016:13:00:00 +0300] \"GET http://late/ HTTP/1.1\" 200 7777 \"-\" \"agent\"\n"
        "10.0.0.2 - 1 [10/Feb/2016:12:00:04 +0300] \"GET http://e/ HTTP/1.1\" 200 500 \"-\" \"agent\"\n";
    Append("Logs/ApacheFormatted/web", day, lines);
    Append("Secret", day, lines); // what a path outside the journals' folder would reach
    const std::string period = "StartTime=\"1455094800\" EndTime=\"1455094810\"";

    CZtLogLines::Start();
    CQelXmlDocument doc;
    CQelXmlElement root = Run("<Top50HttpTraffic Journal=\"web\" " + period +
                                  " ReqId=\"H\"><user Id=\"1\"/></Top50HttpTraffic>",
                              doc);
    QelSetLogSink(nullptr);
    ASSERT_FALSE(root.IsNull());
    EXPECT_EQ(root.GetName(), "Top50HttpTrafficReply");
    std::vector<std::string> rows = Raw(root, "ApacheHttpLog");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_NE(rows[0].find("http://c/"), std::string::npos); // 900
    EXPECT_NE(rows[1].find("http://a/"), std::string::npos); // 500, the first of two
    EXPECT_NE(rows[2].find("http://e/"), std::string::npos);
    EXPECT_NE(rows[3].find("http://b/"), std::string::npos); // "-" is 0
    CQelXmlNode total = root.FindChild("Total");
    EXPECT_EQ(total.GetAttribute("Requests"), "4");
    EXPECT_EQ(total.GetAttribute("Total"), "1900");
    EXPECT_EQ(CZtLogLines::Count("Processing "), 1);
    EXPECT_EQ(CZtLogLines::Count("206 : 1455094800 1455094802 1455094810 <= <="), 1);

    const char* refused[] = {"../../Secret", "..", "web/../web", "/tmp", "nosuch", ""};
    for (const char* journal : refused) {
        SCOPED_TRACE(journal);
        CQelXmlDocument d;
        CQelXmlElement r = Run(std::string("<Top50HttpTraffic Journal=\"") + journal + "\" " + period +
                                   "><user Id=\"1\"/></Top50HttpTraffic>",
                               d);
        EXPECT_TRUE(r.FindChild("ApacheHttpLog").IsNull());
        EXPECT_EQ(r.FindChild("Total").GetAttribute("Requests"), "0");
        EXPECT_EQ(r.GetAttribute("Journal"), journal);
    }

    // a configured journal whose folder does not exist yet
    ASSERT_TRUE(journals.Create("mail", 300));
    CQelXmlDocument d;
    CQelXmlElement r =
        Run("<Top50HttpTraffic Journal=\"mail\" " + period + "><user Id=\"1\"/></Top50HttpTraffic>", d);
    EXPECT_EQ(r.FindChild("Total").GetAttribute("Requests"), "0");
}

} // namespace

// Spans after January 2038 are read as the whole 64-bit number: the reply
// echoes them and finds the connections of that day; a span below 2^31 reads
// as before.
TEST_F(TrafficReports, Top30ReadsSpansBeyond2038) {
    CPlatformFakeClock clock;
    PlatformSetClock(&clock);
    for (const int year : {2026, 2040, 2107}) {
        const int64_t s = Local(year, 3, 10, 12, 0, 0), e = Local(year, 3, 10, 13, 0, 0);
        clock.m_Wall = e + 7200;
        Conn conn{s + 60, s + 120};
        conn.counts[0] = 5000;
        Append("Logs/Tcp", s, TcpLine(conn));
        CQelXmlDocument doc;
        CQelXmlElement root = Run(Top30(s, e), doc);
        ASSERT_FALSE(root.IsNull()) << year;
        EXPECT_EQ(root.GetAttribute("StartTime"), std::to_string(s).c_str()) << year;
        EXPECT_EQ(root.GetAttribute("EndTime"), std::to_string(e).c_str()) << year;
        EXPECT_EQ(Raw(root, "Incoming").size(), 1u) << year;
        EXPECT_EQ(root.FindChild("Total").GetAttribute("t0"), std::to_string(s).c_str()) << year;
    }
    PlatformSetClock(nullptr);
}
