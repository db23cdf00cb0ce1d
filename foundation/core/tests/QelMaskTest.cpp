// File-name masks.

#include <string>

#include <gtest/gtest.h>

#include "foundation/core/QelMask.h"
#include "foundation/core/QelString.h"

TEST(QelMask, MatchesNamesLikeTheCommandLine) {
    struct Case {
        const char* name;
        const char* mask;
        bool caseSensitive;
        bool matches;
    } cases[] = {
        {"readme", "*.*", true, true},
        {"readme", "*.", true, true},
        {"readme.txt", "*.*", true, true},
        {"readme.txt", "*.", true, false},
        {"dir.d/readme", "*.", true, true},
        {"dir/readme.txt", "*.", true, false},
        {".profile", "*.", true, false},
        {"README.TXT", "*.txt", false, true},
        {"README.TXT", "*.txt", true, false},
        {"axyb", "a**b", true, true},
        {"ab", "a**b", true, true},
        {"axyb", "a*.**.*b", true, true},
        {"ФАЙЛ.TXT", "файл.*", false, true},
        {"ФАЙЛ.TXT", "файл.*", true, false},
        {"Ёж.log", "ё?.LOG", false, true},
        {"дом", "д?м", true, true},
        {"log1.txt", "log?.txt", true, true},
        {"log12.txt", "log?.txt", true, false},
        {"", "*", true, true},
        {"a", "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " against " + c.mask);
        EXPECT_EQ(QelMatchFileMask(CQelString(c.name), CQelString(c.mask), c.caseSensitive), c.matches);
        EXPECT_EQ(CQelString(c.name).MatchMask(CQelString(c.mask), c.caseSensitive ? 1 : 0), c.matches);
    }
}

TEST(QelMask, CaseSensitiveOnlyAboveZero) {
    CQelString name("Data.BIN");
    EXPECT_TRUE(name.MatchMask(CQelString("data.bin"), 0));
    EXPECT_TRUE(name.MatchMask(CQelString("data.bin"), -1));
    EXPECT_FALSE(name.MatchMask(CQelString("data.bin"), 1));
    EXPECT_FALSE(name.MatchMask(CQelString("data.bin"), 2));
    EXPECT_EQ(name, "Data.BIN");
}
