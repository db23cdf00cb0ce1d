// Field patterns, whole items in local time, and the catch-up look-back,
// also past 2038.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "foundation/core/QelXmlDocument.h"
#include "service/cron/CronTab.h"

namespace {

struct FieldCase {
    const char* pattern;
    std::vector<int> matches;
};

TEST(CronField, PatternsMatchTheirValues) {
    const FieldCase cases[] = {
        {"*/15", {0, 15, 30, 45}},
        {"10-20/5", {10, 15, 20}},
        {"5", {5}},
        {"1,3,50-52", {1, 3, 50, 51, 52}},
        {"58-", {58, 59}},
        {"*", {}}, // every value: checked below
        {"abc", {}},
        {"", {}},
        {"*/0", {}},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        for (int v = 0; v < 60; v++) {
            bool expected = std::string(c.pattern) == "*" ||
                            std::find(c.matches.begin(), c.matches.end(), v) != c.matches.end();
            EXPECT_EQ(CronFieldMatches(c.pattern, v), expected) << "value " << v;
        }
    }
}

class CronItem : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    CQelXmlNode Item(const char* minute, const char* hour, const char* dom, const char* month,
                     const char* dow) {
        std::string text = std::string("<Item Minute=\"") + minute + "\" Hour=\"" + hour +
                           "\" DayOfMonth=\"" + dom + "\" Month=\"" + month + "\" DayOfWeek=\"" + dow +
                           "\"/>";
        EXPECT_TRUE(m_Doc.Parse(text.c_str()));
        return m_Doc.GetRootElement();
    }
    CQelXmlDocument m_Doc;
};

// Sunday 17 March 2024 10:30 UTC, and a Monday.
constexpr int64_t kSunday = 1710671400;
constexpr int64_t kMonday = kSunday + 86400;

TEST_F(CronItem, DayOfWeekSevenAndZeroAreSunday) {
    for (const char* dow : {"7", "0", "0-6", "*"}) {
        SCOPED_TRACE(dow);
        EXPECT_TRUE(CronItemMatches(Item("30", "10", "*", "*", dow), kSunday));
    }
    EXPECT_FALSE(CronItemMatches(Item("30", "10", "*", "*", "7"), kMonday));
    EXPECT_TRUE(CronItemMatches(Item("30", "10", "*", "*", "1"), kMonday));
    EXPECT_FALSE(CronItemMatches(Item("31", "10", "*", "*", "*"), kSunday));
    EXPECT_TRUE(CronItemMatches(Item("30", "10", "17", "3", "*"), kSunday));
    EXPECT_FALSE(CronItemMatches(Item("30", "10", "17", "4", "*"), kSunday));
}

TEST_F(CronItem, LastMatchLooksBackAtMostAYear) {
    CQelXmlNode daily = Item("0", "3", "*", "*", "*");
    int64_t three = kSunday - 7.5 * 3600; // 03:00 that day
    EXPECT_EQ(CronLastMatchTime(daily, kSunday, kSunday - 86400), three);
    EXPECT_EQ(CronLastMatchTime(daily, kSunday, three), 0) << "the run at lastTime itself is not missed";
    EXPECT_EQ(CronLastMatchTime(daily, three + 59, three - 1), three) << "the minute of now counts";
    // 29 February: within the year in March 2024, over a year ago in March 2025
    CQelXmlNode leap = Item("0", "0", "29", "2", "*");
    EXPECT_EQ(CronLastMatchTime(leap, kSunday, 0), 1709164800) << "29 February 2024";
    EXPECT_EQ(CronLastMatchTime(leap, kSunday + 366 * 86400LL, 0), 0) << "a missed run over a year ago";
}

TEST_F(CronItem, TimesPast2038CompareAsSixtyFourBits) {
    // 1 January 2040 00:00 UTC, a Sunday
    const int64_t t2040 = 2208988800;
    CQelXmlNode item = Item("0", "0", "1", "1", "*");
    EXPECT_TRUE(CronItemMatches(item, t2040));
    EXPECT_EQ(CronLastMatchTime(item, t2040 + 3600, t2040 - 3600), t2040);
    EXPECT_EQ(CronLastMatchTime(item, t2040 + 3600, t2040), 0);
}

} // namespace
