#include "foundation/core/QelMemoryAccessLog.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

// Points the program folder at a scratch folder for one test.
class QelMemoryAccessLogTest : public testing::Test {
protected:
    std::string ReadLog() { return m_Home.ReadFile("logs/memory_access.txt"); }
    CScratchFolder m_Home{CScratchFolder::eHome, "zt-memlog"};
};

} // namespace

TEST_F(QelMemoryAccessLogTest, EachReportAppendsOneLineUnderTheLogsFolder) {
    int probe = 0;
    QelLogMemoryAccessError(&probe, -1, "__is_bad_string_ptr()", "QelFormat.cpp", 120);
    QelLogMemoryAccessError(nullptr, 16, "__is_bad_read_ptr()", "unknown", -1);
    std::string log = ReadLog();
    std::regex line(R"([ 0-9]\d\.\d\d\.\d{4} \d\d:\d\d:\d\d: (\S+): memory access error at ptr=(\S+), )"
                    R"(len=(-?\d+), SrcFile=(\S+), SrcLine=(-?\d+)\n)");
    auto it = std::sregex_iterator(log.begin(), log.end(), line);
    std::vector<std::smatch> lines(it, std::sregex_iterator());
    ASSERT_EQ(lines.size(), 2u) << log;
    EXPECT_EQ(lines[0][1], "__is_bad_string_ptr()");
    EXPECT_EQ(lines[0][3], "-1");
    EXPECT_EQ(lines[0][4], "QelFormat.cpp");
    EXPECT_EQ(lines[0][5], "120");
    EXPECT_EQ(lines[1][1], "__is_bad_read_ptr()");
    EXPECT_EQ(lines[1][3], "16");
    EXPECT_EQ(lines[1][5], "-1");
    std::ostringstream ptr;
    ptr << static_cast<void*>(&probe);
    EXPECT_EQ(lines[0][2], ptr.str());
    EXPECT_EQ(lines[0].length() + lines[1].length(), log.size()); // nothing else in the file
}

TEST_F(QelMemoryAccessLogTest, AnUnwritableLogIsSkippedQuietly) {
    std::ofstream(m_Home.File("logs")) << "a file where the folder should be";
    QelLogMemoryAccessError(nullptr, 1, nullptr, nullptr, 0);
    EXPECT_TRUE(fs::is_regular_file(m_Home.File("logs")));
}
