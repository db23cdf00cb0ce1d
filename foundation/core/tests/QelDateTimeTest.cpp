#include "foundation/core/QelDateTime.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "foundation/core/tests/PythonOracle.h"

namespace {

// Sets the process's zone for the duration of a test.
class CZoneScope {
public:
    explicit CZoneScope(const char* zone) {
        const char* old = getenv("TZ");
        m_Had = old != nullptr;
        if (old)
            m_Old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~CZoneScope() {
        if (m_Had)
            setenv("TZ", m_Old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_Had = false;
    std::string m_Old;
};

std::tm Reading(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return tm;
}

struct ZoneCase {
    const char* m_Zone;
    std::vector<std::tm> m_Readings; // around the zone's changes
};

std::vector<ZoneCase> Zones() {
    return {
        {"Europe/Berlin",
         {Reading(2024, 3, 31, 1, 59, 59), Reading(2024, 3, 31, 2, 0, 0), Reading(2024, 3, 31, 2, 30, 0),
          Reading(2024, 3, 31, 3, 0, 0), Reading(2024, 10, 27, 1, 59, 59), Reading(2024, 10, 27, 2, 0, 0),
          Reading(2024, 10, 27, 2, 30, 0), Reading(2024, 10, 27, 3, 0, 0), Reading(2024, 12, 31, 23, 59, 59),
          Reading(2024, 1, 31, 12, 0, 0), Reading(2024, 12, 15, 8, 0, 0)}},
        {"America/Sao_Paulo",
         {Reading(2018, 11, 3, 23, 59, 59), Reading(2018, 11, 4, 0, 0, 0), Reading(2018, 11, 4, 0, 30, 0),
          Reading(2018, 11, 4, 1, 0, 0), Reading(2018, 11, 4, 12, 0, 0), Reading(2018, 2, 17, 22, 59, 59),
          Reading(2018, 2, 17, 23, 0, 0), Reading(2018, 2, 17, 23, 30, 0), Reading(2018, 2, 18, 0, 0, 0),
          Reading(2018, 12, 1, 0, 0, 0)}},
        {"Asia/Kolkata",
         {Reading(2024, 3, 7, 14, 5, 9), Reading(2024, 12, 31, 23, 59, 59), Reading(2024, 2, 29, 0, 0, 0)}},
        {"America/St_Johns",
         {Reading(2024, 3, 10, 1, 59, 59), Reading(2024, 3, 10, 2, 0, 0), Reading(2024, 3, 10, 2, 30, 0),
          Reading(2024, 3, 10, 3, 0, 0), Reading(2024, 11, 3, 0, 59, 59), Reading(2024, 11, 3, 1, 0, 0),
          Reading(2024, 11, 3, 1, 30, 0), Reading(2024, 11, 3, 2, 0, 0), Reading(2024, 1, 1, 0, 0, 0)}},
    };
}

std::string ReadingText(const std::tm& tm) {
    char text[64];
    snprintf(text, sizeof text, "%d %d %d %d %d %d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
    return text;
}

} // namespace

// Every local-time operation, across the daylight-saving changes of four
// zones (a midnight change, a half-hour zone, a half-hour zone with daylight
// saving), against Python's zoneinfo.
TEST(QelDateTimeTest, LocalTimeAgreesWithZoneinfo) {
    const char units[] = {'.', 'h', 'd', 'm', 'y'};
    const int64_t deltas[] = {0, -1, 1, 1799, 3600, 5400, 86399, -86400};
    for (const ZoneCase& zone : Zones()) {
        SCOPED_TRACE(zone.m_Zone);
        CZoneScope scope(zone.m_Zone);
        std::vector<std::string> queries, ours;
        std::vector<int64_t> instants;
        for (const std::tm& r : zone.m_Readings) {
            queries.push_back("make " + ReadingText(r));
            int64_t t = QelMakeLocalTime(&r);
            ours.push_back(std::to_string(t));
            for (int64_t d : deltas)
                instants.push_back(t + d);
        }
        for (int64_t t : instants) {
            for (char u : units) {
                int64_t down = t, next = t;
                ASSERT_TRUE(QelTimeRoundDown(down, u));
                ASSERT_TRUE(QelTimeNextUnit(next, u));
                queries.push_back(std::string("round ") + u + " " + std::to_string(t));
                ours.push_back(std::to_string(down));
                queries.push_back(std::string("next ") + u + " " + std::to_string(t));
                ours.push_back(std::to_string(next));
            }
            queries.push_back("mail " + std::to_string(t));
            ours.push_back(std::string(QelFormatMailDate(t).View()));
            queries.push_back("log " + std::to_string(t));
            ours.push_back(std::string(QelFormatLogTime(t).View()));
        }
        std::vector<std::string> expected =
            RunPythonOracle("foundation/core/tests/tz_oracle.py", {zone.m_Zone}, queries);
        ASSERT_EQ(expected.size(), queries.size()) << "the zoneinfo oracle did not answer";
        for (size_t i = 0; i < queries.size(); ++i)
            EXPECT_EQ(ours[i], expected[i]) << queries[i];
    }
}

TEST(QelDateTimeTest, RoundingEdges) {
    {
        // Clocks went forward at midnight: the day starts at 01:00.
        CZoneScope scope("America/Sao_Paulo");
        std::tm noon = Reading(2018, 11, 4, 12, 0, 0);
        int64_t t = QelMakeLocalTime(&noon);
        ASSERT_TRUE(QelTimeRoundDown(t, 'd'));
        EXPECT_EQ(QelFormatDateTime(t, 2), "04.11.2018 01:00:00");
    }
    {
        // A reading inside the repeated hour is its earlier instant.
        CZoneScope scope("Europe/Berlin");
        std::tm repeated = Reading(2024, 10, 27, 2, 30, 0);
        EXPECT_EQ(QelFormatMailDate(QelMakeLocalTime(&repeated)), "Sun, 27 Oct 2024 02:30:00 +0200");
        std::tm leapEnd = Reading(2024, 12, 31, 18, 0, 0);
        int64_t t = QelMakeLocalTime(&leapEnd);
        ASSERT_TRUE(QelTimeRoundDown(t, 'y'));
        EXPECT_EQ(QelFormatDateTime(t, 47), "2024/01/01 00:00:00");
        std::tm jan31 = Reading(2024, 1, 31, 10, 0, 0), dec15 = Reading(2024, 12, 15, 10, 0, 0);
        int64_t a = QelMakeLocalTime(&jan31), b = QelMakeLocalTime(&dec15);
        ASSERT_TRUE(QelTimeNextUnit(a, 'm'));
        ASSERT_TRUE(QelTimeNextUnit(b, 'm'));
        EXPECT_EQ(QelFormatDateTime(a, 2), "01.02.2024 00:00:00");
        EXPECT_EQ(QelFormatDateTime(b, 2), "01.01.2025 00:00:00");
        // An unknown unit changes nothing.
        int64_t w = a;
        EXPECT_FALSE(QelTimeRoundDown(w, 'w'));
        EXPECT_FALSE(QelTimeNextUnit(w, 'w'));
        EXPECT_EQ(w, a);
        // Stepping through the autumn night by hours and by minutes moves
        // forward every time, through both passes of the repeated hour.
        std::tm midnight = Reading(2024, 10, 27, 0, 0, 0);
        for (char u : {'h', '.'}) {
            int64_t step = u == 'h' ? 3600 : 60, at = QelMakeLocalTime(&midnight);
            for (int i = 0; i < 6 * 3600 / step; ++i) {
                int64_t next = at;
                ASSERT_TRUE(QelTimeNextUnit(next, u));
                ASSERT_EQ(next, at + step) << QelFormatMailDate(at).View();
                at = next;
            }
        }
        QelLocalTimeRec rec;
        ASSERT_TRUE(rec.Set(b + 3725));
        ASSERT_TRUE(rec.RoundDown('h'));
        EXPECT_EQ(rec.m_Time, b + 3600);
        EXPECT_EQ(rec.m_Tm.tm_hour, 1);
    }
}

TEST(QelDateTimeTest, MakeLocalTimeInputs) {
    CZoneScope scope("Europe/Berlin");
    EXPECT_EQ(QelMakeLocalTime(nullptr), -1);
    // Out-of-range fields are carried into the next field: 31 February is 2 March.
    std::tm feb31 = Reading(2023, 2, 31, 0, 0, 0), mar3 = Reading(2023, 3, 3, 0, 0, 0);
    EXPECT_EQ(QelMakeLocalTime(&feb31), QelMakeLocalTime(&mar3));
    // A definite flag is the runtime's own conversion.
    std::tm winter = Reading(2024, 1, 10, 12, 0, 0);
    winter.tm_isdst = 0;
    EXPECT_EQ(QelMakeLocalTime(&winter), 1704884400);
}

TEST(QelDateTimeTest, ParsesHttpDatesAndLogTimes) {
    struct Case {
        const char* m_Text;
        bool m_Log;         // an access-log time, else an HTTP date
        int64_t m_Expected; // -1: fails
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", false, 784111777},
        {"Sun,6 Nov 1994 08:49:37", false, 784111777},
        {"Sun, 06 Nov 1994 08: 49: 37 GMT", false, 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", false, -1},
        {"Sun Nov  6 08:49:37 1994", false, -1},
        {"06 Nov 1994", false, -1},
        {", 06 Nov 1994 08:49:37 GMT", false, -1},
        {"Sun, 06 nov 1994 08:49:37 GMT", false, -1},
        {"Sun, 06 Nov 94 08:49:37 GMT", false, -1},
        {"Sun, 06 Nov 1994", false, -1},
        {"Sun, 06 Nov 1994 08:49", false, -1},
        {"06/Nov/1994:11:49:37 +0300", true, 784111777},
        {"06/Nov/1994:05:19:37 -0330", true, 784111777},
        {"06/Nov/1994:11:49:37 +03:00", true, -1},
        {"06/Nov/1994:11:49:37 03000", true, -1},
        {"06/nov/1994:11:49:37 +0300", true, -1},
        {"06/Nov/1994:11:49 +0300", true, -1},
        {"06/Nov/1994:11:49:37 +03a0", true, -1},
        {" 06/Nov/1994:11:49:37", true, -1},
        {"/Nov/1994:11:49:37 +0300", true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Text);
        int64_t t = 42;
        bool ok = c.m_Log ? QelParseLogTime(c.m_Text, t) : QelParseHttpDate(c.m_Text, t);
        EXPECT_EQ(ok, c.m_Expected != -1);
        EXPECT_EQ(t, ok ? c.m_Expected : 42);
    }
}

TEST(QelDateTimeTest, WritesDateTexts) {
    {
        CZoneScope scope("UTC");
        const int64_t t = 1709820309; // 2024-03-07 14:05:09 UTC, a Thursday
        EXPECT_EQ(QelFormatDateIso(t), "2024\\03\\07");
        EXPECT_EQ(QelFormatDate(t, 0), " 7.03.2024");
        EXPECT_EQ(QelFormatDate(t, 2), "07.03.2024");
        EXPECT_EQ(QelFormatDate(t, '/'), "2024/03/07");
        EXPECT_EQ(QelFormatDate(t, 1), "7.03.2024");
        EXPECT_EQ(QelFormatTime(t), "14:05:09");
        EXPECT_EQ(QelFormatDateTime(t, 2), "07.03.2024 14:05:09");
        EXPECT_EQ(QelFormatMailDate(t), "Thu, 7 Mar 2024 14:05:09 +0000");
        EXPECT_EQ(QelFormatLogTime(t), "07/Mar/2024:14:05:09 +0000");
        EXPECT_EQ(QelFormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
        // Beyond the calendar of the runtime: the error texts.
        const int64_t huge = int64_t(1) << 62;
        EXPECT_EQ(QelFormatDate(huge, 2), "error_getting_date");
        EXPECT_EQ(QelFormatDateIso(huge), "error_getting_date");
        EXPECT_EQ(QelFormatTime(huge), "error_getting_time");
        EXPECT_EQ(QelFormatDateTime(huge, 2), "error_getting_date error_getting_time");
        EXPECT_EQ(QelFormatHttpDate(huge), "gmtime(0) returns NULL");
        EXPECT_EQ(QelFormatMailDate(huge), "Sun, 0 Jan 1900 00:00:00 +0000");
    }
    {
        CZoneScope scope("Asia/Kolkata");
        EXPECT_EQ(QelFormatMailDate(1709820309), "Thu, 7 Mar 2024 19:35:09 +0530");
        int64_t back = 0;
        ASSERT_TRUE(QelParseLogTime(QelFormatLogTime(1709820309), back));
        EXPECT_EQ(back, 1709820309);
    }
    {
        CZoneScope scope("America/St_Johns");
        EXPECT_EQ(QelFormatLogTime(1709820309), "07/Mar/2024:10:35:09 -0330");
        int64_t back = 0;
        ASSERT_TRUE(QelParseHttpDate(QelFormatHttpDate(1709820309), back));
        EXPECT_EQ(back, 1709820309);
    }
}
