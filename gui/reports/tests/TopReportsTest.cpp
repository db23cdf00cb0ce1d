// The top-30 connections and top-50 HTTP connections reports: their log
// lines as tables of cases, the rows of a reply, the size texts, the dialog's
// layout, the default names, and the workbooks read back by Python.
#include <algorithm>

#include <QCoreApplication>
#include <QPushButton>
#include <gtest/gtest.h>

#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/reports/ReportTexts.h"
#include "gui/reports/Top30HttpTrafficDlg.h"
#include "gui/reports/Top30TrafficDlg.h"
#include "gui/reports/tests/ReportsTestSupport.h"

using namespace zt_reports_test;

namespace {

std::vector<std::string> Texts(const CTopRecord& r) {
    std::vector<std::string> out;
    for (int c = 0; c < 5; ++c)
        out.push_back(r.Text(c));
    return out;
}

std::vector<std::string> Rows(CTopReportListData& d) {
    std::vector<std::string> out;
    for (int r = 0; r < d.GetRowCount(); ++r) {
        std::string line = d.IsTopLevel(r) ? "" : "  ";
        for (int c = 0; c < 5; ++c)
            line += (c ? "|" : "") + d.CellText(r, c);
        out.push_back(line);
    }
    return out;
}

CQelXmlDocument Parse(const std::string& xml) {
    CQelXmlDocument doc;
    EXPECT_TRUE(doc.Parse(CQelString(xml.c_str()))) << xml;
    return doc;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

const char* const kConn = "12:00:00  5.03.2024 - 12:10:00  5.03.2024, 20000 [7], web, 10.77.1.2:40000 "
                          "10.77.2.2:80, 1500 200 | 300 50, x, y, z";
const char* const kHttp = "12:00:05  5.03.2024 10.77.1.2:40000 John Smith [2] 1500 200 GET 10.77.2.2:80 "
                          "www.zeltrane.lab /index.html HTTP/1.1";

} // namespace

TEST(TopReports, ConnectionLines) {
    const struct {
        const char* line;
        std::vector<std::string> texts;
        bool timed;
    } cases[] = {
        {kConn, {"12:00:00  5.03.2024 - 12:10:00  5.03.2024", "1,500", "200", "20000 [7]", "x, y, z"}, true},
        {"01:02:03 15.11.2024 - 01:02:04 15.11.2024, demo [1], web, a b, 100 200 | 300 50, r",
         {"01:02:03 15.11.2024 - 01:02:04 15.11.2024", "300", "200", "demo [1]", "r"},
         true},
        // the counts begin with a blank: none is read
        {"01:02:03 15.11.2024 - 01:02:04 15.11.2024, demo [1], web, a b,  100 200 300 50, r",
         {"01:02:03 15.11.2024 - 01:02:04 15.11.2024", "-1", "-1", "demo [1]", "r"},
         true},
        // two counts only: the missing ones stay -1
        {"01:02:03 15.11.2024 - 01:02:04 15.11.2024, demo [1], web, a b, 100 200, r",
         {"01:02:03 15.11.2024 - 01:02:04 15.11.2024", "100", "200", "demo [1]", "r"},
         true},
        // commas missing: the later texts stay empty
        {"01:02:03 15.11.2024 - 01:02:04 15.11.2024, demo [1], web",
         {"01:02:03 15.11.2024 - 01:02:04 15.11.2024", "-1", "-1", "demo [1]", ""},
         true},
        // no twelve numbers: nothing read but the text before the first comma
        {"garbage, demo [1], web, a, 1 2 3 4, r", {"garbage", "-1", "-1", "", ""}, false},
        {"no comma at all", {"", "-1", "-1", "", ""}, false},
    };
    for (const auto& c : cases) {
        const CTop30TrafficDlg::CData d(1, c.line);
        EXPECT_EQ(Texts(d), c.texts) << c.line;
        EXPECT_EQ(d.m_nStart != 0, c.timed) << c.line;
        int columns = 1, rows = 1;
        d.Span(0, &columns, &rows);
        EXPECT_EQ(columns, 1) << "a connection row has no spans";
    }
    const CTop30TrafficDlg::CData d(1, kConn);
    EXPECT_EQ(d.m_nStart, Local(2024, 3, 5, 12, 0, 0));
    EXPECT_EQ(d.m_nEnd, Local(2024, 3, 5, 12, 10, 0));
    EXPECT_EQ(d.m_c[0], 1500);
    EXPECT_EQ(d.m_c[3], 50);
}

TEST(TopReports, RequestLines) {
    const struct {
        const char* line;
        std::vector<std::string> texts;
    } cases[] = {
        {kHttp,
         {"12:00:05  5.03.2024", "1,500", "200", "John Smith [2]",
          "GET www.zeltrane.lab /index.html HTTP/1.1"}},
        // as the service's HTTP log writes it
        {"12:06:43 19.12.2026 10.77.1.2:35622 demo [1] 52027 83 GET 10.77.2.2:80 10.77.2.2 /index.html "
         "HTTP/1.1",
         {"12:06:43 19.12.2026", "52,027", "83", "demo [1]", "GET 10.77.2.2 /index.html HTTP/1.1"}},
        {"23:59:59 15.11.2024 10.0.0.1:1 demo [1] 7 8 POST 10.0.0.2:80 h /u HTTP/1.0",
         {"23:59:59 15.11.2024", "7", "8", "demo [1]", "POST h /u HTTP/1.0"}},
        // counts that are no numbers stay empty; no server word: no resource
        {"23:59:59 15.11.2024 10.0.0.1:1 demo [1] x y GET", {"23:59:59 15.11.2024", "", "", "demo [1]", ""}},
        {"23:59:59 15.11.2024 10.0.0.1:1 demo 1", {"23:59:59 15.11.2024", "", "", "", ""}},
        {"no time here", {"", "", "", "", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Texts(CTop30TrafficDlg::CData(2, c.line)), c.texts) << c.line;
    const CTop30TrafficDlg::CData d(2, kHttp);
    EXPECT_EQ(d.m_nStart, Local(2024, 3, 5, 12, 0, 5));
    int columns = 0, rows = 0;
    d.Span(1, &columns, &rows);
    EXPECT_EQ(columns, 2); // the received count across both count columns
    d.Span(2, &columns, &rows);
    EXPECT_EQ(columns, -1);
}

TEST(TopReports, AccessLogLines) {
    const CTop30HttpTrafficDlg::CData::NameOf names = [](int32_t id) {
        return id == 1 ? std::string("demo") : "User Id=" + std::to_string(id);
    };
    const struct {
        const char* line;
        std::vector<std::string> texts;
    } cases[] = {
        {R"(10.77.1.2 - 1 [10/Oct/2024:13:55:36 +0200] "GET /index.html HTTP/1.1" 200 2048 "-" "curl/7.88")",
         {"10.10.2024", "13:55:36", "demo", "2,048", "/index.html"}},
        // a request word with one blank: no URL; an unknown user
        {R"(10.77.1.2 - 5 [10/Oct/2024:13:55:36 +0200] "GET /index.html" 200 7 "-" "x")",
         {"10.10.2024", "13:55:36", "User Id=5", "7", ""}},
        // no user id and no time: -2 and the first second of 1970 in local time
        {R"(10.77.1.2 - - [bad time] "GET / HTTP/1.0" 200 x)",
         {" 1.01.1970", "01:00:00", "User Id=-2", "", "/"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Texts(CTop30HttpTrafficDlg::CData(1, c.line, names)), c.texts) << c.line;
    CTop30HttpTrafficDlg::CData total(10, "");
    total.m_nRequests = 1234;
    total.m_nTotal = 5000000;
    EXPECT_EQ(total.Text(0), "1,234 requests, 5,000,000 bytes");
}

TEST(TopReports, SizeTextsOfTheWorkbook) {
    const struct {
        const char* text;
        const char* size;
    } cases[] = {
        {"1,048,575", "1024.00 KB"}, {"1,048,576", "1.00 MB"},     {"1023", "1023"}, {"-5000", "-5000"},
        {"1536", "1.50 KB"},         {"1,073,741,824", "1.00 GB"}, {"12a", "12a"},   {"", ""},
        {"1,2,3,4", "1.21 KB"}, // the commas are only removed
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZtSizeText(c.text, "Top30TrafficDlg"), c.size) << c.text;
}

TEST(TopReports, DefaultNamesAndExtensions) {
    EXPECT_EQ(ZtReportFileName("Top 30 connections report %1.%2.%3 %4_%5_%6 - %7.%8.%9 %10_%11_%12.xlsx",
                               Local(2024, 3, 5, 8, 0, 0), Local(2024, 12, 31, 23, 59, 59))
                  .toStdString(),
              "Top 30 connections report  5.03.2024 08_00_00 - 31.12.2024 23_59_59.xlsx");
    const struct {
        const char* name;
        const char* extension;
        const char* result;
    } cases[] = {{"r", ".xlsx", "r.xlsx"},
                 {"R.XLSX", ".xlsx", "R.XLSX"},
                 {"r.txt", ".xlsx", "r.txt.xlsx"},
                 {"a.TXT", ".txt", "a.TXT"},
                 {"a", ".txt", "a.txt"}};
    for (const auto& c : cases)
        EXPECT_EQ(ZtWithExtension(c.name, c.extension).toStdString(), c.result);
}

class TopDialogs : public ::testing::Test {
protected:
    const int64_t m_Start = Local(2024, 3, 5, 12, 0, 0), m_End = Local(2024, 3, 5, 12, 59, 59);
};

TEST_F(TopDialogs, Top30RowsOfAReplyAndItsWorkbook) {
    CTop30TrafficDlg dialog(nullptr, nullptr, m_Start, m_End);
    dialog.OnInitDialog(); // no link: titles and no rows, no timer
    EXPECT_EQ(dialog.Data().GetRowCount(), 0);
    EXPECT_FALSE(dialog.Waiting());
    EXPECT_EQ(dialog.Data().GetColumnTitle(0), "Category/Time");
    EXPECT_EQ(dialog.Data().GetColumnWidth(4), 700);
    const std::string reply = std::string("<Top30TrafficReply ReqId=\"1\"><Incoming RawData=\"") + kConn +
                              "\"><http RawData=\"" + kHttp + "\"/></Incoming><Outgoing RawData=\"" + kConn +
                              "\"/><Total Count0=\"1500\" Count1=\"200\" Count2=\"300\" Count3=\"50\" "
                              "Count4=\"1500\" Count5=\"200\" ConnCount=\"2\"/></Top30TrafficReply>";
    CQelXmlDocument doc = Parse(reply);
    dialog.OnReply(doc.GetRootElement());
    const std::vector<std::string> rows = Rows(dialog.Data());
    const std::vector<std::string> expected = {
        "Users:||||",
        "Time:  5.03.2024 12:00:00 -  5.03.2024 12:59:59||||",
        "Incoming||||",
        "  12:00:00  5.03.2024 - 12:10:00  5.03.2024|1,500|200|20000 [7]|x, y, z",
        "  12:00:05  5.03.2024|1,500|200|John Smith [2]|GET www.zeltrane.lab /index.html HTTP/1.1",
        "Outgoing||||",
        "  12:00:00  5.03.2024 - 12:10:00  5.03.2024|1,500|200|20000 [7]|x, y, z",
        "Total TCP:||||",
        "  12:00:00  5.03.2024 - 12:59:59  5.03.2024|1,500|200||Connections: 2",
    };
    EXPECT_EQ(rows, expected);
    // a group row spans all five columns
    int columns = 0, spanRows = 0;
    dialog.Data().GetUnionRectOffset(2, 0, &columns, &spanRows);
    EXPECT_EQ(columns, 5);
    dialog.Data().GetUnionRectOffset(2, 3, &columns, &spanRows);
    EXPECT_EQ(columns, -3);

    CScratch dir;
    std::string error;
    ASSERT_TRUE(dialog.WriteWorkbook(dir.File("t30.xlsx"), &error)) << error;
    const std::vector<std::string> lines = ReadBack("xlsx", dir.File("t30.xlsx"));
    const std::vector<std::string> want = {
        R"(cell A1 s bold:Arial:10 - "Top 30 connections")",
        R"(cell A2 s bold:Arial:10 - "Users:")",
        R"(cell B2 n bold:Arial:10 - "")", // the empty cells of a top-level row keep the format
        R"(cell A4 s bold:Arial:10 - "Category/Time")",
        R"(cell E4 s bold:Arial:10 - "Resource")",
        R"(cell A5 s bold:Arial:10 - "Incoming")",
        R"(cell B6 s plain - "1.46 KB")",
        R"(cell C6 s plain - "200")",
        R"(cell D6 s plain - "20000 [7]")",
        R"(cell B7 s plain - "1.46 KB")",
        R"(cell C7 s plain - "200")",
        R"(cell D7 s plain - "John Smith [2]")",
        R"(cell A11 s plain - "12:00:00  5.03.2024 - 12:59:59  5.03.2024")",
        R"(cell E11 s plain - "Connections: 2")",
        "col 1 1 39",
        "col 2 2 16.28515625",
        "col 5 5 16.28515625",
    };
    for (const std::string& w : want)
        EXPECT_TRUE(Has(lines, w)) << w;
    EXPECT_TRUE(Starting(lines, "cell A3 ").size() == 1 &&
                Starting(lines, "cell A3 ")[0].find("Time:") != std::string::npos);
}

TEST_F(TopDialogs, Top50RowsOfAReplyAndItsWorkbook) {
    CTop30HttpTrafficDlg dialog(nullptr, nullptr, m_Start, m_End);
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.Data().GetColumnWidth(4), 1000);
    std::string reply = "<Top50HttpTrafficReply ReqId=\"1\">";
    for (int n = 0; n < 50; ++n)
        reply += "<ApacheHttpLog RawData='10.77.1.2 - 20000 [05/Mar/2024:12:00:0" + std::to_string(n % 10) +
                 " +0100] \"GET /p" + std::to_string(n) + " HTTP/1.1\" 200 " + std::to_string(4096 - n) +
                 " \"-\" \"x\"'/>";
    reply += "<Total Requests=\"1234\" Total=\"5000000\"/></Top50HttpTrafficReply>";
    CQelXmlDocument doc = Parse(reply);
    dialog.OnReply(doc.GetRootElement());
    const std::vector<std::string> rows = Rows(dialog.Data());
    ASSERT_EQ(rows.size(), 2u + 1 + 50 + 1 + 1);
    EXPECT_EQ(rows[2], "HTTP traffic||||");
    // the reply's order, no re-sorting
    EXPECT_EQ(rows[3], "   5.03.2024|12:00:00|User Id=20000|4,096|/p0");
    EXPECT_EQ(rows[52], "   5.03.2024|12:00:09|User Id=20000|4,047|/p49");
    EXPECT_EQ(rows[53], "Total:||||");
    EXPECT_EQ(rows[54], "  1,234 requests, 5,000,000 bytes||||");

    CScratch dir;
    std::string error;
    ASSERT_TRUE(dialog.WriteWorkbook(dir.File("t50.xlsx"), &error)) << error;
    const std::vector<std::string> lines = ReadBack("xlsx", dir.File("t50.xlsx"));
    const std::vector<std::string> want = {
        R"(cell A1 s bold:Arial:10 - "Top 50 HTTP connections")",
        R"(cell A4 s bold:Arial:10 - "HTTP traffic")",
        R"(cell A5 s bold:Arial:10 - "Date")",
        R"(cell D5 s bold:Arial:10 - "Length")",
        // a user named by digits stays its text; only the length becomes a size
        R"(cell C6 s plain - "User Id=20000")",
        R"(cell D6 s plain - "4.00 KB")",
        R"(cell E6 s plain - "/p0")",
        R"(cell A57 s plain - "1,234 requests, 5,000,000 bytes")",
    };
    for (const std::string& w : want)
        EXPECT_TRUE(Has(lines, w)) << w;
}

TEST_F(TopDialogs, ButtonsKeepTheirCornerWhenTheDialogGrows) {
    CTop30TrafficDlg dialog(nullptr, nullptr, m_Start, m_End);
    dialog.OnInitDialog();
    dialog.show();
    for (const QSize size : {QSize(900, 500), QSize(1200, 800)}) {
        dialog.resize(size);
        QCoreApplication::processEvents();
        const QRect c = dialog.CloseButton()->geometry(), e = dialog.ExportButton()->geometry();
        EXPECT_EQ(c.right() + 1, size.width() - 5);
        EXPECT_EQ(c.bottom() + 1, size.height() - 5);
        EXPECT_EQ(e.right() + 1, c.left() - 5);
        EXPECT_EQ(e.height(), c.height());
        EXPECT_EQ(dialog.List()->geometry(), QRect(0, 0, size.width(), size.height() - c.height() - 10));
    }
}
