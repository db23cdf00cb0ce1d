#include "foundation/core/QelFileFinder.h"

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/core/QelFile.h"
#include "foundation/core/tests/QelFileScratch.h"

namespace {

std::string Str(const CQelString& s) {
    return std::string(s.View());
}

class FinderTest : public QelFileScratch {
protected:
    void SetUp() override {
        QelFileScratch::SetUp();
        ASSERT_TRUE(CQelFile::MkDirs(CQelString("top/a/b")));
        Put("top/a.txt", "1");
        Put("top/b.log", "22");
        Put("top/a/x.txt", "333");
        Put("top/a/b/y.TXT", "4444");
    }

    std::vector<std::string> MatchAll(CQelFileFinder& finder) {
        std::vector<std::string> paths;
        CQelFileFinder::Entry e;
        while (finder.Match(e))
            paths.push_back(Str(e.m_Path));
        return paths;
    }
};

using Paths = std::vector<std::string>;

Paths Sorted(Paths p) {
    std::sort(p.begin(), p.end());
    return p;
}

TEST_F(FinderTest, OneFolderWithPatterns) {
    struct Case {
        const char* pattern;
        uint32_t typeMask;
        Paths paths;
    } cases[] = {
        {"*.txt", 0xFFFFFFFF, {"top/a.txt"}},
        {"*.*", 0xFFFFFFFF, {"top/.", "top/..", "top/a", "top/a.txt", "top/b.log"}},
        {"*.*", ~0x6u, {"top/a", "top/a.txt", "top/b.log"}},
        {"*.*", 1u << 4, {"top/a.txt", "top/b.log"}},
        {"A.TXT", 0xFFFFFFFF, {"top/a.txt"}},
        {"*.none", 0xFFFFFFFF, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        CQelFileFinder finder(CQelString("top"), CQelString(c.pattern), 1);
        finder.m_FileTypeMask = c.typeMask;
        EXPECT_EQ(Sorted(MatchAll(finder)), c.paths);
    }
}

TEST_F(FinderTest, RecursiveListsEachFolderBeforeItsContents) {
    CQelFileFinder finder(CQelString("top"), CQelString("*.*"), -1);
    finder.m_FileTypeMask = ~0x6u;
    Paths paths = MatchAll(finder);
    EXPECT_EQ(Sorted(paths),
              (Paths{"top/a", "top/a.txt", "top/a/b", "top/a/b/y.TXT", "top/a/x.txt", "top/b.log"}));
    auto at = [&](const char* p) { return std::find(paths.begin(), paths.end(), p) - paths.begin(); };
    EXPECT_LT(at("top/a"), at("top/a/x.txt"));
    EXPECT_LT(at("top/a"), at("top/a/b"));
    EXPECT_LT(at("top/a/b"), at("top/a/b/y.TXT"));

    CQelFileFinder texts(CQelString("top"), CQelString("*.txt"), -1);
    EXPECT_EQ(Sorted(MatchAll(texts)), (Paths{"top/a.txt", "top/a/b/y.TXT", "top/a/x.txt"}));
    CQelFileFinder twoLevels(CQelString("top"), CQelString("*.txt"), 2);
    EXPECT_EQ(Sorted(MatchAll(twoLevels)), (Paths{"top/a.txt", "top/a/x.txt"}));
}

TEST_F(FinderTest, PathFormAndEntries) {
    CQelFileFinder finder(CQelString("top\\a\\*.txt"), 1);
    CQelFileFinder::Entry e;
    ASSERT_TRUE(finder.Match(e));
    EXPECT_EQ(Str(e.m_Path), "top/a/x.txt");
    EXPECT_EQ(Str(CQelFileFinder::GetEntryName(e)), "x.txt");
    EXPECT_EQ(e.m_Type, CQelFileFinder::eTypeFile);
    EXPECT_EQ(e.m_Size, 3);
    EXPECT_FALSE(finder.Match(e));

    CQelFile::SetFileTimeUnix(CQelString("top/a.txt"), 1500000000, 42);
    CQelFileFinder here(CQelString("top/a.txt"), 1);
    ASSERT_TRUE(here.Match(e));
    EXPECT_EQ(e.m_WriteTime, 1500000000);
    EXPECT_EQ(e.m_FileTime, ((1500000000LL + 11644473600LL) * 1000000 + 42) * 10);

    ASSERT_EQ(chdir("top"), 0);
    CQelFileFinder bare(CQelString("*.log"), 1);
    ASSERT_TRUE(bare.Match(e));
    EXPECT_EQ(Str(e.m_Path), "./b.log");
    CQelFileFinder none(CQelString("missing/*.*"), 1);
    EXPECT_FALSE(none.Next(e));
}

TEST_F(FinderTest, LinkedFoldersAreNotEntered) {
    ASSERT_EQ(symlink("..", (m_Home + "/top/a/up").c_str()), 0);
    CQelFileFinder finder(CQelString("top"), CQelString("*.txt"), -1);
    EXPECT_EQ(Sorted(MatchAll(finder)), (Paths{"top/a.txt", "top/a/b/y.TXT", "top/a/x.txt"}));
}

} // namespace

namespace {

TEST(FilePathCaseTest, UpperAndLowerPaths) {
    // UTF-8 aware above 0, the byte table otherwise.
    EXPECT_EQ(Str(CQelFile::UpperPath(CQelString("\xD1\x91/a.txt"), 1)), "\xD0\x81/A.TXT");
    EXPECT_EQ(Str(CQelFile::UpperPath(CQelString("\xD1\x91/a.txt"), 1251)), "\xD0\x81/A.TXT");
    EXPECT_EQ(Str(CQelFile::LowerPath(CQelString("\xD0\x81/A.TXT"), 1)), "\xD1\x91/a.txt");
    EXPECT_EQ(Str(CQelFile::UpperPath(CQelString("\xB8x"), 0)), "\xA8X");
    EXPECT_EQ(Str(CQelFile::LowerPath(CQelString("\xA8X"), 0)), "\xB8x");
}

TEST_F(FinderTest, MatchIgnoresCaseOfCyrillicNames) {
    Put("top/\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B.txt", "5"); // ФАЙЛ.txt
    CQelFileFinder finder(CQelString("top"), CQelString("\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.*"), 1); // файл.*
    EXPECT_EQ(MatchAll(finder), (Paths{"top/\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B.txt"}));
}

} // namespace
