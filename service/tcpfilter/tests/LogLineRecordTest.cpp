// Log lines read back into records: a table of connection-log and HTTP-log
// lines, malformed ones included, and a bounded mutation run over good lines.

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "service/tcpfilter/LogLineRecord.h"

namespace {
const char kConnLine[] = "09:05:01  7.03.2026 - 10:06:02 17.03.2026, alice [12], journal1, "
                         "10.0.0.2:40000 --> 93.184.216.34:80 | 10.0.0.1:40000 --> 93.184.216.34:80, "
                         "12 34 | 56 78, TCP proxy, Web rule, HTTP";
const char kHttpLine[] = "09:05:01  7.03.2026 10.0.0.2:40000 alice [12] 100 2000 GET 93.184.216.34:80 "
                         "http://example.com/ HTTP/1.1 200";

int64_t Local(int h, int mi, int s, int d, int mo, int y) {
    std::tm t{};
    t.tm_hour = h, t.tm_min = mi, t.tm_sec = s, t.tm_mday = d, t.tm_mon = mo - 1, t.tm_year = y - 1900;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

std::string F(const CLogLineRecord& r, int i) {
    return std::string(r.m_Fields[i].View());
}

TEST(LogLineRecord, ConnectionLineFields) {
    CLogLineRecord r;
    r.Parse(1, CQelString(kConnLine));
    EXPECT_EQ(r.m_Kind, 1);
    EXPECT_EQ(r.m_Start, Local(9, 5, 1, 7, 3, 2026));
    EXPECT_EQ(r.m_End, Local(10, 6, 2, 17, 3, 2026));
    EXPECT_EQ(F(r, 0), "alice [12]");
    EXPECT_EQ(F(r, 1), "journal1");
    EXPECT_EQ(F(r, 2), "10.0.0.2:40000 --> 93.184.216.34:80 | 10.0.0.1:40000 --> 93.184.216.34:80");
    EXPECT_EQ(F(r, 3), "12 34 | 56 78");
    EXPECT_EQ(F(r, 4), "TCP proxy");
    EXPECT_EQ(F(r, 5), "10.0.0.2:40000-->93.184.216.34:80|alice [12]");
    EXPECT_EQ(F(r, 6), "TCP proxy, Web rule, HTTP");
    EXPECT_EQ(r.m_UserId, 12);
    const int64_t want[6] = {12, 34, 56, 78, 56, 78};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(r.m_Numbers[i], want[i]) << i;
}

TEST(LogLineRecord, HttpLineFields) {
    for (const char* line : {kHttpLine, "09:05:01 17.03.2026 10.0.0.2:40000 alice [12] 100 2000 GET "
                                        "93.184.216.34:80 http://example.com/ HTTP/1.1 200"}) {
        SCOPED_TRACE(line);
        CLogLineRecord r;
        r.Parse(2, CQelString(line));
        EXPECT_NE(r.m_Start, 0);
        EXPECT_EQ(r.m_Start, r.m_End);
        EXPECT_EQ(F(r, 0), "alice [12]");
        EXPECT_EQ(r.m_Numbers[4], 100);
        EXPECT_EQ(r.m_Numbers[5], 2000);
        EXPECT_EQ(r.m_Numbers[0], -1);
        EXPECT_EQ(F(r, 6), "GET http://example.com/ HTTP/1.1 200");
        EXPECT_EQ(F(r, 5), "10.0.0.2:40000-->93.184.216.34:80|alice [12]");
        EXPECT_EQ(r.m_UserId, -2);
    }
}

// What a malformed line keeps: the fields and numbers reached, nothing else.
struct BadCase {
    int32_t kind;
    const char* line;
    bool times;
    const char* user;
    int32_t userId;
    int64_t n0, n4;
    const char* key;
};

const BadCase kBadCases[] = {
    // times in another form: fields and numbers still read
    {1, "9h05, bob [3], j, 1.1.1.1:1 --> 2.2.2.2:2 | 3.3.3.3:3 --> 4.4.4.4:4, 1 2 | 3 4, f, r, p", false,
     "bob [3]", 3, 1, 3, "1.1.1.1:1-->4.4.4.4:4|bob [3]"},
    // user without brackets
    {1, "09:05:01 7.03.2026 - 10:06:02 17.03.2026, bob, j, a b, 1 2 | 3 4, f", true, "bob", -2, 1, 3,
     "a-->b|bob"},
    // counts that begin with a non-digit
    {1, "09:05:01 7.03.2026 - 10:06:02 17.03.2026, bob [x], j, a, x12 34, f", true, "bob [x]", -2, -1, -1,
     ""},
    // too few commas
    {1, "09:05:01 7.03.2026 - 10:06:02 17.03.2026, bob [3]", true, "", -2, -1, -1, ""},
    {1, "", false, "", -2, -1, -1, ""},
    {1, ",,,,,,,,", false, "", -2, -1, -1, ""},
    // counts too large for 64 bits stop the reading
    {1, "x, u [1], j, a b, 99999999999999999999 1 | 2 3, f", false, "u [1]", 1, -1, -1, "a-->b|u [1]"},
    // HTTP line cut off before the ']'
    {2, "09:05:01  7.03.2026 10.0.0.2:40000 alice [12", true, "", -2, -1, -1, ""},
    {2, "09:05:01 17.03.2026", true, "", -2, -1, -1, ""},
    {2, "", false, "", -2, -1, -1, ""},
    // unknown kind
    {3, kConnLine, false, "", -2, -1, -1, ""},
};

TEST(LogLineRecord, MalformedLinesTable) {
    for (const BadCase& c : kBadCases) {
        SCOPED_TRACE(c.line);
        CLogLineRecord r;
        r.m_UserId = 77;
        r.Parse(c.kind, CQelString(c.line));
        EXPECT_EQ(r.m_Kind, c.kind);
        EXPECT_EQ(r.m_Start != 0, c.times);
        EXPECT_EQ(F(r, 0), c.user);
        EXPECT_EQ(r.m_UserId, c.userId);
        EXPECT_EQ(r.m_Numbers[0], c.n0);
        if (c.kind == 1) {
            EXPECT_EQ(r.m_Numbers[4], c.n4);
        }
        EXPECT_EQ(F(r, 5), c.key);
    }
}

TEST(LogLineRecord, ParseClearsTheRecordFirst) {
    CLogLineRecord r;
    r.Parse(1, CQelString(kConnLine));
    r.Parse(2, CQelString("garbage"));
    EXPECT_EQ(r.m_Start, 0);
    EXPECT_EQ(r.m_UserId, -2);
    for (int i = 0; i < 7; i++)
        EXPECT_TRUE(r.m_Fields[i].View().empty()) << i;
    for (int64_t n : r.m_Numbers)
        EXPECT_EQ(n, -1);
}

// Mutations of good lines (bytes replaced, inserted, cut) never crash the
// parser and keep every result within the line.
TEST(LogLineRecord, MutationRun) {
    std::mt19937 rng(1234);
    const char alphabet[] = " ,:.[]|->0123456789abc\r\n\t";
    for (int round = 0; round < 20000; round++) {
        std::string line = round % 2 ? kConnLine : kHttpLine;
        int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits && !line.empty(); e++) {
            size_t at = rng() % line.size();
            switch (rng() % 4) {
            case 0:
                line[at] = alphabet[rng() % (sizeof alphabet - 1)];
                break;
            case 1:
                line.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
                break;
            case 2:
                line.erase(at, 1 + rng() % 8);
                break;
            default:
                line.resize(at);
                break;
            }
        }
        CLogLineRecord r;
        r.Parse(1 + round % 2, CQelString(line.data(), int32_t(line.size())));
        for (int i = 0; i < 7; i++)
            ASSERT_LE(size_t(r.m_Fields[i].Length()), line.size() * 2 + 8);
    }
}
} // namespace
