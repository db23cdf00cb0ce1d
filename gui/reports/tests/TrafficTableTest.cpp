// The traffic table of the report wizard: rows over the span in every mode,
// the cells and their kinds, the three text exports against golden files,
// the comma-separated exports and the workbook read back by Python's own
// readers, and the exports' failures leaving the old file as it was.
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "gui/reports/ReportTexts.h"
#include "gui/reports/SelectYMDHListData.h"
#include "gui/reports/tests/ReportsTestSupport.h"

using namespace zt_reports_test;

namespace {

using CKey = CSelectYMDHListData::CKey;
using CData = CSelectYMDHListData::CData;

std::vector<std::string> Column0(const CSelectYMDHListData& d) {
    std::vector<std::string> out;
    for (int r = 0; r < d.GetRowCount(); ++r)
        out.push_back(d.GetCellText(r, 0, nullptr));
    return out;
}

// The export fixture: a day table of March 2024 with three users, whose
// names hold a non-ASCII letter, a comma and quotes, and a formula's start.
void FillExportFixture(CSelectYMDHListData& d) {
    d.SetUserColumns({1, 2, 3}, {"J\xc3\xbcrgen", "bob, \"jr\"", "=HYPERLINK(1)"});
    const int64_t day5 = Local(2024, 3, 5), day12 = Local(2024, 3, 12);
    d.AddRecord(CKey{day5, 1}, CData{0x0A000003, 2000000, 1500});
    d.AddRecord(CKey{day5, 2}, CData{0, 7, 70});
    d.AddRecord(CKey{day12, 3}, CData{0x0A000009, 1, 0});
    d.AddRecord(CKey{0, 1}, CData{0x0A000003, 2000000, 1500});
    d.AddRecord(CKey{0, 2}, CData{0, 7, 70});
    d.AddRecord(CKey{0, 3}, CData{0x0A000009, 1, 0});
    d.BuildRows(Local(2024, 3, 1), Local(2024, 4, 1) - 1);
}

} // namespace

TEST(TrafficTable, RowsOnlyForPeriodsWithRecordsInEveryMode) {
    const struct {
        char mode;
        int64_t start, end;
        std::vector<int64_t> times; // records of user 1 (user 9 is not selected)
        std::vector<std::string> rows;
    } cases[] = {
        {'y',
         Local(2023, 6, 1),
         Local(2025, 4, 1) - 1,
         {Local(2023, 1, 1), Local(2025, 1, 1)},
         {"2023", "2025", "Total:"}},
        {'m',
         Local(2024, 1, 1),
         Local(2025, 1, 1) - 1,
         {Local(2024, 2, 1), Local(2024, 11, 1)},
         {"02.2024", "11.2024", "Total:"}},
        // the blank-padded day, and the last day of the month of the spring change
        {'d',
         Local(2024, 3, 1),
         Local(2024, 4, 1) - 1,
         {Local(2024, 3, 5), Local(2024, 3, 31)},
         {" 5.03.2024", "31.03.2024", "Total:"}},
        // the spring change's day has no 02:00: the walk goes from 01:00 to 03:00
        {'h',
         Local(2024, 3, 31),
         Local(2024, 4, 1) - 1,
         {Local(2024, 3, 31, 1), Local(2024, 3, 31, 3)},
         {"01:00:00", "03:00:00", "Total:"}},
        // the autumn change's repeated hour is one unit each time
        {'h',
         Local(2024, 10, 27),
         Local(2024, 10, 28) - 1,
         {Local(2024, 10, 27, 2), Local(2024, 10, 27, 2) + 3600},
         {"02:00:00", "02:00:00", "Total:"}},
        {'.',
         Local(2024, 3, 5, 10),
         Local(2024, 3, 5, 11) - 1,
         {Local(2024, 3, 5, 10, 5), Local(2024, 3, 5, 10, 50)},
         {"10:05:00", "10:50:00", "Total:"}},
        // records outside the span or of users not selected give no row and no total
        {'d', Local(2024, 3, 1), Local(2024, 3, 2) - 1, {Local(2024, 3, 2)}, {}},
    };
    for (const auto& c : cases) {
        CSelectYMDHListData d(c.mode);
        d.SetUserColumns({1, 2}, {"ann", "bob"});
        for (int64_t t : c.times)
            d.AddRecord(CKey{t, 1}, CData{0, 10, 20});
        d.AddRecord(CKey{c.start, 9}, CData{0, 1, 1});
        d.AddRecord(CKey{0, 1}, CData{0, 10, 20});
        d.BuildRows(c.start, c.end);
        EXPECT_EQ(Column0(d), c.rows) << c.mode << " " << c.start;
        EXPECT_EQ(d.GetColumnCount(), 9);
        if (!c.rows.empty()) {
            EXPECT_EQ(d.RowTime(int(c.rows.size()) - 1), 0);
        }
    }
}

TEST(TrafficTable, CellsAndKindsOfARowWithAndWithoutRecords) {
    CSelectYMDHListData d('d');
    FillExportFixture(d);
    ASSERT_EQ(Column0(d), (std::vector<std::string>{" 5.03.2024", "12.03.2024", "Total:"}));
    const struct {
        int row, column;
        const char* text;
        int kind;
    } cases[] = {
        {0, 0, " 5.03.2024", CSelectYMDHListData::eKindTime},
        {0, 1, "10.0.0.3", CSelectYMDHListData::eKindAddress},
        {0, 2, "2,000,000", CSelectYMDHListData::eKindNumber},
        {0, 3, "1,500", CSelectYMDHListData::eKindNumber},
        {0, 4, "2,001,500", CSelectYMDHListData::eKindNumber},
        {0, 5, "", CSelectYMDHListData::eKindAddress}, // a record without an address
        {0, 8, "77", CSelectYMDHListData::eKindNumber},
        {0, 9, "", CSelectYMDHListData::eKindAddress}, // no record: empty cells
        {0, 10, "", CSelectYMDHListData::eKindEmptyNumber},
        {2, 0, "Total:", CSelectYMDHListData::eKindLabel},
        {2, 12, "1", CSelectYMDHListData::eKindNumber},
        {0, 13, "", CSelectYMDHListData::eKindNone}, // outside the groups
    };
    for (const auto& c : cases) {
        int kind = -9;
        EXPECT_EQ(d.GetCellText(c.row, c.column, &kind), c.text) << c.row << "," << c.column;
        EXPECT_EQ(kind, c.kind) << c.row << "," << c.column;
    }
    EXPECT_EQ(d.GetColumnTitle(5), "bob, \"jr\": Ip");
    EXPECT_EQ(d.GetExportColumnTitle(5, 1), "bob_ \"jr\": Ip");
    EXPECT_EQ(d.GetExportColumnTitle(5, 0), "bob, \"jr\": Ip");
    int kind = 0;
    EXPECT_EQ(d.GetExportCellText(0, 2, 1, &kind), "2000000");
    EXPECT_EQ(d.GetExportCellText(0, 10, 2, &kind), "0");
    EXPECT_EQ(kind, CSelectYMDHListData::eKindNumber);
    EXPECT_EQ(d.GetExportCellText(0, 9, 2, &kind), ""); // an address stays empty
}

TEST(TrafficTable, NoSelectedUsersGiveTheHeaderLineOnly) {
    CScratch dir;
    CSelectYMDHListData d('y');
    d.SetUserColumns({}, {});
    d.AddRecord(CKey{Local(2024, 1, 1), 1}, CData{0, 1, 1});
    d.BuildRows(Local(2024, 1, 1), Local(2025, 1, 1) - 1);
    EXPECT_EQ(d.GetRowCount(), 0);
    EXPECT_EQ(d.GetColumnCount(), 1);
    std::string error;
    ASSERT_TRUE(d.WriteText(0, dir.File("a.txt"), &error)) << error;
    EXPECT_EQ(ReadFile(dir.File("a.txt")), "\xEF\xBB\xBFYear\r\n");
}

// The three text exports of the fixture, byte for byte.
TEST(TrafficTable, TextExportsMatchTheirGoldenFiles) {
    CScratch dir;
    CSelectYMDHListData d('d');
    FillExportFixture(d);
    for (const char* name : {"aligned.txt", "comma.txt", "comma_zero.txt"}) {
        const int mode = name[0] == 'a' ? 0 : (name[5] == '.' ? 1 : 2);
        std::string error;
        ASSERT_TRUE(d.WriteText(mode, dir.File(name), &error)) << error;
        const std::string golden = std::string(ZT_REPORTS_GOLDEN) + "/" + name;
        if (std::getenv("ZT_REPORTS_WRITE_GOLDEN") != nullptr)
            WriteFile(golden, ReadFile(dir.File(name)));
        EXPECT_EQ(ReadFile(dir.File(name)), ReadFile(golden)) << name;
    }
}

TEST(TrafficTable, CommaExportsReadBackByPythonsCsvModule) {
    CScratch dir;
    CSelectYMDHListData d('d');
    FillExportFixture(d);
    std::string error;
    ASSERT_TRUE(d.WriteText(2, dir.File("z.txt"), &error)) << error;
    const std::vector<std::string> rows = ReadBack("csv", dir.File("z.txt"));
    ASSERT_EQ(rows.size(), 4u);
    // titles: the comma of a name becomes "_", its quotes stay, a formula's
    // start gets an apostrophe
    EXPECT_EQ(rows[0],
              R"(["Day", "Jürgen: Ip", "Jürgen: In", "Jürgen: Out", "Jürgen: Total", "bob_ \"jr\": Ip", )"
              R"("bob_ \"jr\": In", "bob_ \"jr\": Out", "bob_ \"jr\": Total", "'=HYPERLINK(1): Ip", )"
              R"("'=HYPERLINK(1): In", "'=HYPERLINK(1): Out", "'=HYPERLINK(1): Total"])");
    EXPECT_EQ(
        rows[1],
        R"([" 5.03.2024", "10.0.0.3", "2000000", "1500", "2001500", "", "7", "70", "77", "", "0", "0", "0"])");
    EXPECT_EQ(rows[2], R"(["12.03.2024", "", "0", "0", "0", "", "0", "0", "0", "10.0.0.9", "1", "0", "1"])");
    EXPECT_EQ(
        rows[3],
        R"(["Total:", "10.0.0.3", "2000000", "1500", "2001500", "", "7", "70", "77", "10.0.0.9", "1", "0", "1"])");
    // mode 1 leaves the fields of missing records empty
    ASSERT_TRUE(d.WriteText(1, dir.File("c.txt"), &error)) << error;
    EXPECT_EQ(ReadBack("csv", dir.File("c.txt"))[2],
              R"(["12.03.2024", "", "", "", "", "", "", "", "", "10.0.0.9", "1", "0", "1"])");
}

TEST(TrafficTable, CsvFieldRule) {
    const struct {
        const char* text;
        bool number;
        const char* field;
    } cases[] = {
        {"plain", false, "plain"},
        {"a,b", false, "\"a,b\""},
        {"say \"hi\"", false, "\"say \"\"hi\"\"\""},
        {"two\nlines", false, "\"two\nlines\""},
        {"=1+2", false, "'=1+2"},
        {"+31", false, "'+31"},
        {"-x", false, "'-x"},
        {"@sum", false, "'@sum"},
        {"\tx", false, "'\tx"},
        {"\rx", false, "\"'\rx\""},
        {"=a,b", false, "\"'=a,b\""},
        {"-5", true, "-5"}, // a number keeps its sign
        {"", false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZtCsvField(c.text, c.number), c.field) << c.text;
}

TEST(TrafficTable, WorkbookReadsBackWithItsCellsFormatsAndWidths) {
    CScratch dir;
    CSelectYMDHListData d('d');
    FillExportFixture(d);
    std::string error;
    ASSERT_TRUE(
        d.WriteWorkbook(dir.File("t.xlsx"), "Time:  1.03.2024 00:00:00 - 31.03.2024 23:59:59", &error))
        << error;
    const std::vector<std::string> lines = ReadBack("xlsx", dir.File("t.xlsx"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "sheets 1 Sheet1");
    const std::vector<std::string> cols = Starting(lines, "col ");
    // 4000/256 = 15.625 characters: 109 pixels of the format's 7-pixel
    // digit, stored with its 5 pixels of padding as (109 + 5) / 7
    ASSERT_EQ(cols.size(), 13u);
    for (size_t c = 0; c < cols.size(); ++c)
        EXPECT_EQ(cols[c], "col " + std::to_string(c + 1) + " " + std::to_string(c + 1) + " 16.28515625");
    const std::vector<std::string> expected = {
        R"(cell A1 s bold:Arial:10 - "Time:  1.03.2024 00:00:00 - 31.03.2024 23:59:59")",
        R"(cell A2 s bold:Arial:10 - "Day")",
        R"(cell F2 s bold:Arial:10 - "bob, \"jr\": Ip")",
        R"(cell J2 s bold:Arial:10 - "=HYPERLINK(1): Ip")",
        R"(cell A3 s plain FF00FF00 " 5.03.2024")",
        R"(cell B3 s plain - "10.0.0.3")",
        R"(cell C3 n plain - "2000000")",
        R"(cell E3 n plain - "2001500")",
        R"(cell A4 s plain FF00FF00 "12.03.2024")",
        R"(cell A5 s plain FF00FF00 "Total:")",
        R"(cell F5 n plain FF00FF00 "")", // an empty cell of the total row keeps the fill
        R"(cell M5 n plain FF00FF00 "1")",
    };
    for (const std::string& e : expected)
        EXPECT_NE(std::find(lines.begin(), lines.end(), e), lines.end()) << e;
    EXPECT_TRUE(Starting(lines, "cell F3 ").empty()); // no empty cell outside column 0 and the total row
    for (const std::string& l : lines)
        EXPECT_EQ(l.find(" formula "), std::string::npos) << l;
    // a year is a number cell
    CSelectYMDHListData y('y');
    y.SetUserColumns({1}, {"a"});
    y.AddRecord(CKey{Local(2024, 1, 1), 1}, CData{0, 1, 2});
    y.AddRecord(CKey{0, 1}, CData{0, 1, 2});
    y.BuildRows(Local(2024, 1, 1), Local(2025, 1, 1) - 1);
    ASSERT_TRUE(y.WriteWorkbook(dir.File("y.xlsx"), "h", &error)) << error;
    const std::vector<std::string> yl = ReadBack("xlsx", dir.File("y.xlsx"));
    EXPECT_NE(std::find(yl.begin(), yl.end(), R"(cell A3 n plain FF00FF00 "2024")"), yl.end());
}

// A writer's failure is reported and leaves the old file (or what stands at
// the path) as it was; no temporary file stays behind.
TEST(TrafficTable, FailedExportsKeepTheOldFile) {
    CScratch dir;
    CSelectYMDHListData d('d');
    FillExportFixture(d);
    std::string error;
    // a folder at the path: the rename fails
    const std::string folder = dir.File("taken.txt");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    EXPECT_FALSE(d.WriteText(0, folder, &error));
    EXPECT_NE(error.find("taken.txt"), std::string::npos) << error;
    // a missing folder: the temporary file cannot be made
    error.clear();
    EXPECT_FALSE(d.WriteText(1, dir.File("missing/x.txt"), &error));
    EXPECT_FALSE(error.empty());
    // a text longer than a workbook cell holds: the writer's own error
    WriteFile(dir.File("old.xlsx"), "old contents");
    CSelectYMDHListData big('d');
    big.SetUserColumns({1}, {std::string(40000, 'n')});
    error.clear();
    EXPECT_FALSE(big.WriteWorkbook(dir.File("old.xlsx"), "h", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadFile(dir.File("old.xlsx")), "old contents");
    // a good export replaces the old file
    ASSERT_TRUE(d.WriteWorkbook(dir.File("old.xlsx"), "h", &error)) << error;
    EXPECT_EQ(ReadFile(dir.File("old.xlsx")).substr(0, 2), "PK");
    const std::string left = "ls -a '" + dir.m_Path + "' | grep -q tmp";
    EXPECT_NE(std::system(left.c_str()), 0); // grep finds no temporary file
}
