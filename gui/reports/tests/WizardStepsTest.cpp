// The report wizard's steps: the period's quick ranges on fixed clocks (the
// first of a month just after midnight, the turn of a year, the days of the
// daylight-saving changes), the period check, the users step's reply, moves
// and totals, and the table steps' requests, rows, buttons and spans, and
// the top reports opened from a row; the replies to the steps' commands as
// the link's dispatch posts them.
#include <memory>

#include <QCoreApplication>
#include <QDateEdit>
#include <QRadioButton>
#include <QTimeEdit>
#include <gtest/gtest.h>

#include "gui/reports/ReportTexts.h"
#include "gui/reports/SelectDateAndTimePage.h"
#include "gui/reports/SelectUsersPage.h"
#include "gui/reports/SelectYMDHPage.h"
#include "gui/reports/Top30TrafficDlg.h"
#include "gui/reports/TrafficReportSheet.h"
#include "gui/reports/tests/ReportsTestSupport.h"
#include "gui/rulepages/tests/ListPagesTestSupport.h"
#include "gui/shell/GuiLinkCommands.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/ShellHelpers.h"
#include "service/guilink/wire/GuiLinkBlocks.h"

using namespace zt_reports_test;
using namespace zt_test;

namespace {

const char* const kDoc = R"(<ZeltraneConfig>
 <UsersLists><List Name="a"><User Id="5" Login="ann"/><User Id="3" Login="bob"/><User Id="x" Login="nobody"/>
  <User Id="5" Login="second"/></List></UsersLists>
 <Journals><Journal Name="web" Period="300"/></Journals>
</ZeltraneConfig>)";

std::string Span(int64_t start, int64_t end) {
    return Str(QelFormatDateTime(start, 0)) + " - " + Str(QelFormatDateTime(end, 0));
}

struct CWizard {
    CWizard() : doc(Parse(kDoc)), sheet(CQelString("web"), &doc) {
        sheet.resize(800, 600);
        sheet.OnInitDialog();
    }
    CSelectDateAndTimePage& Period() { return *sheet.PeriodPage(); }
    CSelectUsersPage& Users() { return *sheet.UsersPage(); }
    // Step 1 with the period, on to step 2.
    void ToUsers(int64_t start, int64_t end) {
        QelLocalTimeRec a, b;
        a.Set(start);
        b.Set(end);
        Period().m_pStartDate->setDate(QDate(a.m_Tm.tm_year + 1900, a.m_Tm.tm_mon + 1, a.m_Tm.tm_mday));
        Period().m_pStartTime->setTime(QTime(a.m_Tm.tm_hour, a.m_Tm.tm_min, a.m_Tm.tm_sec));
        Period().m_pEndDate->setDate(QDate(b.m_Tm.tm_year + 1900, b.m_Tm.tm_mon + 1, b.m_Tm.tm_mday));
        Period().m_pEndTime->setTime(QTime(b.m_Tm.tm_hour, b.m_Tm.tm_min, b.m_Tm.tm_sec));
        sheet.OnWizardNext();
    }
    void FeedUsers(const std::string& recs) {
        CQelXmlDocument reply =
            Parse(("<JournalsSelectUsersReply ReqId=\"1\">" + recs + "</JournalsSelectUsersReply>").c_str());
        Users().ReadReply(reply.GetRootElement());
    }
    std::vector<std::string> Rows(CSelectUsersListData& d) {
        std::vector<std::string> out;
        for (int r = 0; r < d.GetRowCount(); ++r) {
            std::string line = d.CellText(r, 0);
            for (int c = 1; c < d.GetColumnCount(); ++c)
                line += "|" + d.CellText(r, c);
            out.push_back(line);
        }
        return out;
    }
    CQelXmlDocument doc;
    CTrafficReportSheet sheet;
};

} // namespace

TEST(ReportPeriod, QuickRangesOnFixedClocks) {
    using P = CSelectDateAndTimePage;
    const struct {
        const char* what;
        int64_t now;
        int choice;
        int64_t start, end;
    } cases[] = {
        {"first of a month, 00:30: today", Local(2024, 3, 1, 0, 30), P::eToday, Local(2024, 3, 1),
         Local(2024, 3, 2) - 1},
        {"yesterday is the last day of February", Local(2024, 3, 1, 0, 30), P::eYesterday, Local(2024, 2, 29),
         Local(2024, 3, 1) - 1},
        {"this month", Local(2024, 3, 1, 0, 30), P::eThisMonth, Local(2024, 3, 1), Local(2024, 4, 1) - 1},
        {"previous month is the whole February", Local(2024, 3, 1, 0, 30), P::ePreviousMonth,
         Local(2024, 2, 1), Local(2024, 3, 1) - 1},
        {"turn of a year: yesterday", Local(2025, 1, 1, 0, 10), P::eYesterday, Local(2024, 12, 31),
         Local(2025, 1, 1) - 1},
        {"turn of a year: previous month", Local(2025, 1, 1, 0, 10), P::ePreviousMonth, Local(2024, 12, 1),
         Local(2025, 1, 1) - 1},
        {"turn of a year: this year", Local(2025, 1, 1, 0, 10), P::eThisYear, Local(2025, 1, 1),
         Local(2026, 1, 1) - 1},
        {"turn of a year: previous year", Local(2025, 1, 1, 0, 10), P::ePreviousYear, Local(2024, 1, 1),
         Local(2025, 1, 1) - 1},
        // the spring change's day has 23 hours, the autumn change's 25
        {"spring change: today", Local(2024, 3, 31, 12), P::eToday, Local(2024, 3, 31),
         Local(2024, 3, 31) + 23 * 3600 - 1},
        {"after the spring change: yesterday", Local(2024, 4, 1, 0, 30), P::eYesterday, Local(2024, 3, 31),
         Local(2024, 4, 1) - 1},
        {"autumn change: today", Local(2024, 10, 27, 12), P::eToday, Local(2024, 10, 27),
         Local(2024, 10, 27) + 25 * 3600 - 1},
        {"after 2038", Local(2040, 3, 1, 0, 30), P::ePreviousMonth, Local(2040, 2, 1), Local(2040, 3, 1) - 1},
    };
    for (const auto& c : cases) {
        int64_t start = 0, end = 0;
        ASSERT_TRUE(P::QuickRange(c.choice, c.now, &start, &end)) << c.what;
        EXPECT_EQ(Span(start, end), Span(c.start, c.end)) << c.what;
        EXPECT_EQ(start, c.start) << c.what;
        EXPECT_EQ(end, c.end) << c.what;
    }
}

TEST(ReportPeriod, PickersNextAndTheChecks) {
    CModalScript script;
    CWizard w;
    EXPECT_EQ(w.sheet.GetActivePage(), &w.Period());
    EXPECT_TRUE(w.Period().m_pRadios[CSelectDateAndTimePage::eThisMonth]->isChecked());
    w.Period().SelectQuick(CSelectDateAndTimePage::eYesterday, Local(2024, 3, 1, 0, 30));
    EXPECT_EQ(w.Period().m_pStartDate->date(), QDate(2024, 2, 29));
    EXPECT_EQ(w.Period().m_pEndTime->time(), QTime(23, 59, 59));
    EXPECT_TRUE(w.Period().m_pRadios[CSelectDateAndTimePage::eYesterday]->isChecked());
    // a picker changed by hand: Custom
    w.Period().m_pEndTime->setTime(QTime(12, 0, 0));
    EXPECT_TRUE(w.Period().m_pRadios[CSelectDateAndTimePage::eCustom]->isChecked());
    EXPECT_FALSE(w.Period().m_pRadios[CSelectDateAndTimePage::eYesterday]->isChecked());
    // start one second after the end is refused; start equal to the end passes
    w.ToUsers(Local(2024, 2, 29, 12, 0, 1), Local(2024, 2, 29, 12, 0, 0));
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0], "Start date+time is after then end date+time.");
    EXPECT_EQ(w.sheet.GetActivePage(), &w.Period());
    w.ToUsers(Local(2024, 2, 29, 12), Local(2024, 2, 29, 12));
    EXPECT_EQ(w.sheet.GetActivePage(), &w.Users());
    EXPECT_EQ(w.sheet.PeriodStart(), Local(2024, 2, 29, 12));
    EXPECT_EQ(w.sheet.PeriodEnd(), Local(2024, 2, 29, 12));
}

TEST(ReportUsers, ReplyMovesAndTotals) {
    CModalScript script;
    CWizard w;
    w.ToUsers(Local(2024, 3, 1), Local(2024, 4, 1) - 1);
    ASSERT_EQ(w.sheet.GetActivePage(), &w.Users());
    // the request carries the period as the whole number
    EXPECT_EQ(Attrs(w.Users().BuildCommand().Element()),
              "JournalsSelectUsers Journal=web StartTime=" + std::to_string(Local(2024, 3, 1)) +
                  " EndTime=" + std::to_string(Local(2024, 4, 1) - 1));
    w.FeedUsers(
        "<rec Id=\"5\" In=\"2000000\" Out=\"5\"/><rec Id=\"-1\" In=\"1\"/><rec Id=\"3\" In=\"x\" Out=\"7\"/>"
        "<rec Id=\"42\" In=\"10\" Out=\"20\"/><rec In=\"99\"/>");
    EXPECT_EQ(w.Rows(w.Users().AllUsers()),
              (std::vector<std::string>{"Anonymous", "bob", "ann", "User Id=42"}));
    EXPECT_EQ(w.Users().AllUsers().GetCurSel(), -1);
    EXPECT_EQ(w.sheet.m_nWizardButtons, 1); // Back alone: nobody selected
    // a middle row: the row that moves into its place is selected
    w.Users().AllUsers().SetCurSel(1, false);
    w.Users().OnAdd();
    EXPECT_EQ(w.Rows(w.Users().AllUsers()), (std::vector<std::string>{"Anonymous", "ann", "User Id=42"}));
    EXPECT_EQ(w.Users().AllUsers().GetCurSel(), 1);
    EXPECT_EQ(w.Rows(w.Users().Selected()), (std::vector<std::string>{"bob|0|7|7"}));
    EXPECT_EQ(w.sheet.m_nWizardButtons, 3);
    // the last row: no selection stays
    w.Users().AllUsers().SetCurSel(2, false);
    w.Users().OnAdd();
    EXPECT_EQ(w.Users().AllUsers().GetCurSel(), -1);
    w.Users().OnAddAll();
    EXPECT_EQ(w.Rows(w.Users().Selected()),
              (std::vector<std::string>{"Anonymous|1|0|1", "bob|0|7|7", "ann|2,000,000|5|2,000,005",
                                        "User Id=42|10|20|30"}));
    EXPECT_EQ(w.Users().AllUsers().GetRowCount(), 0);
    w.Users().OnAddAll(); // nothing left: only the buttons
    EXPECT_EQ(w.Users().Selected().GetRowCount(), 4);
    w.Users().OnRemoveAll();
    EXPECT_EQ(w.Users().Selected().GetRowCount(), 0);
    EXPECT_EQ(w.sheet.m_nWizardButtons, 1);
    w.sheet.OnWizardNext();
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0], "Select users to view its report");
    EXPECT_EQ(w.sheet.GetActivePage(), &w.Users());
}

TEST(ReportTables, StepsFromYearsToHoursWithTheirSpansAndRows) {
    CModalScript script;
    CWizard w;
    // a period after 2038: its times travel whole
    const int64_t start = Local(2040, 2, 10, 6), end = Local(2041, 1, 20) - 1;
    w.ToUsers(start, end);
    w.FeedUsers("<rec Id=\"5\" In=\"1\"/><rec Id=\"3\" In=\"1\"/><rec Id=\"-1\" In=\"1\"/>");
    w.Users().OnAddAll();
    w.sheet.OnWizardNext();
    CSelectYMDHPage& years = *w.sheet.TablePage('y');
    ASSERT_EQ(w.sheet.GetActivePage(), &years);
    EXPECT_EQ(w.sheet.SelectedIds(), (std::vector<int32_t>{-1, 3, 5}));
    EXPECT_EQ(years.SpanStart(), start);
    EXPECT_EQ(years.SpanEnd(), end);
    EXPECT_EQ(years.Data().GetColumnCount(), 13);
    EXPECT_EQ(Str(years.Data().GetColumnTitle(1)), "Anonymous: Ip");
    EXPECT_EQ(Str(years.Data().GetColumnTitle(12)), "ann: Total");
    const CGuiCommand command = years.BuildCommand();
    EXPECT_EQ(Attrs(const_cast<CGuiCommand&>(command).Element()),
              "JournalsSelectYMDH Journal=web Mode=y StartTime=" + std::to_string(start) +
                  " EndTime=" + std::to_string(end));
    EXPECT_GT(start, int64_t(INT32_MAX));
    EXPECT_EQ(w.sheet.m_nWizardButtons, 1);
    CQelXmlDocument reply =
        Parse(("<JournalsSelectYMDHReply ReqId=\"1\"><rec t=\"" + std::to_string(Local(2040, 1, 1)) +
               "\" Id=\"5\" Ip=\"10.0.0.3\" In=\"2000000\" Out=\"1\"/><rec t=\"" +
               std::to_string(Local(2041, 1, 1)) +
               "\" Id=\"3\" In=\"5\" Out=\"5\"/>"
               "<rec t=\"0\" Id=\"5\" In=\"2000000\" Out=\"1\"/><rec t=\"0\" Id=\"3\" In=\"5\" Out=\"5\"/>"
               "</JournalsSelectYMDHReply>")
                  .c_str());
    years.ReadReply(reply.GetRootElement());
    ASSERT_EQ(years.Data().GetRowCount(), 3);
    EXPECT_EQ(years.Data().GetCellText(0, 0, nullptr), "2040");
    EXPECT_EQ(years.Data().GetCellText(0, 10, nullptr), "2,000,000");
    EXPECT_EQ(years.Data().GetCellText(2, 0, nullptr), "Total:");
    EXPECT_EQ(w.sheet.m_nWizardButtons, 1); // nothing selected yet
    // the total row offers no Next and no top reports
    years.Data().SetCurSel(2, false);
    years.UpdateWizardButtons();
    EXPECT_EQ(w.sheet.m_nWizardButtons, 1);
    EXPECT_EQ(years.MenuForRow(2).size(), 7u);
    years.OpenTop30Report(); // nothing: no dialog is expected
    years.Data().SetCurSel(0, false);
    years.UpdateWizardButtons();
    EXPECT_EQ(w.sheet.m_nWizardButtons, 3);
    EXPECT_EQ(years.MenuForRow(0).size(), 9u);
    // the top report of the row: the row's year within the page's span, the users' names
    script.Expect<CTop30TrafficDlg>(
        [&](CTop30TrafficDlg& d) {
            EXPECT_EQ(Attrs(d.BuildCommand().Element()),
                      "Top30Traffic Journal=web StartTime=" + std::to_string(start) +
                          " EndTime=" + std::to_string(Local(2041, 1, 1) - 1));
            CQelXmlDocument none = Parse("<Top30TrafficReply ReqId=\"1\"/>");
            d.OnReply(none.GetRootElement());
            EXPECT_EQ(d.Data().CellText(0, 0), "Users: Anonymous, bob, ann");
        },
        false);
    years.OpenTop30Report();
    // Next: the month page gets the row's year cut to the period
    w.sheet.OnWizardNext();
    CSelectYMDHPage& months = *w.sheet.TablePage('m');
    ASSERT_EQ(w.sheet.GetActivePage(), &months);
    EXPECT_EQ(months.SpanStart(), start);
    EXPECT_EQ(months.SpanEnd(), Local(2041, 1, 1) - 1);
    EXPECT_EQ(w.sheet.m_nWizardButtons, 1);
    // Back marks the page: shown again, it asks again (its table is rebuilt)
    w.sheet.OnWizardBack();
    EXPECT_EQ(w.sheet.GetActivePage(), &years);
    EXPECT_EQ(years.Data().GetRowCount(), 3); // the page gone back to keeps its table
    // the last step offers Back and Finish, never Next
    CSelectYMDHPage& periods = *w.sheet.TablePage('.');
    w.sheet.SetActivePage(&periods, -1);
    EXPECT_EQ(w.sheet.m_nWizardButtons, 1 | 4);
    EXPECT_EQ(periods.MenuForRow(0).size(), 7u);
}

// The table page's exports: a given name gets its extension unless it has
// it in any case, a chosen name is written as typed, a cancelled chooser
// writes nothing, and a failure is shown with the file's error.
TEST(ReportTables, ExportNamesChooserAndFailures) {
    CModalScript script;
    CWizard w;
    w.ToUsers(Local(2024, 1, 1), Local(2025, 1, 1) - 1);
    w.FeedUsers("<rec Id=\"5\" In=\"1\"/>");
    w.Users().OnAddAll();
    w.sheet.OnWizardNext();
    CSelectYMDHPage& years = *w.sheet.TablePage('y');
    CQelXmlDocument reply =
        Parse(("<JournalsSelectYMDHReply><rec t=\"" + std::to_string(Local(2024, 1, 1)) +
               "\" Id=\"5\" In=\"7\" Out=\"8\"/><rec t=\"0\" Id=\"5\" In=\"7\" Out=\"8\"/>"
               "</JournalsSelectYMDHReply>")
                  .c_str());
    years.ReadReply(reply.GetRootElement());
    CScratch dir;
    const QString base = QString::fromStdString(dir.m_Path);
    EXPECT_TRUE(years.ExportText(0, base + "/a"));
    EXPECT_FALSE(ReadFile(dir.File("a.txt")).empty());
    EXPECT_TRUE(years.ExportText(1, base + "/B.TXT"));
    EXPECT_FALSE(ReadFile(dir.File("B.TXT")).empty());
    EXPECT_TRUE(years.ExportExcel(base + "/c"));
    EXPECT_EQ(ReadFile(dir.File("c.xlsx")).substr(0, 2), "PK");
    // the chooser: its default name and filters, its answer used as typed
    static CFileChooserRequest s_Asked;
    static QString s_Answer;
    const QelFileChooser saved = g_FileChooser;
    g_FileChooser = [](QWidget*, const CFileChooserRequest& request, QString& chosen) {
        s_Asked = request;
        chosen = s_Answer;
        return !s_Answer.isEmpty();
    };
    s_Answer = base + "/typed";
    EXPECT_TRUE(years.ExportText(2, QString()));
    EXPECT_FALSE(ReadFile(dir.File("typed")).empty());
    EXPECT_EQ(
        s_Asked.startName.toStdString(),
        "Report  1.01.2024 00_00_00 - 31.12.2024 23_59_59 (comma delimiters and zero traffic show).txt");
    EXPECT_EQ(s_Asked.filters.value(1).toStdString(), "Text files (*.txt)");
    s_Answer.clear(); // cancelled: nothing written, nothing said
    EXPECT_FALSE(years.ExportExcel(QString()));
    EXPECT_EQ(s_Asked.startName.toStdString(),
              "Traffic report  1.01.2024 00_00_00 - 31.12.2024 23_59_59.xlsx");
    g_FileChooser = saved;
    EXPECT_TRUE(script.messages.empty());
    // a folder that does not exist: the file layer's error in a message box
    EXPECT_FALSE(years.ExportText(0, base + "/missing/x"));
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_NE(script.messages[0].find("missing/x.txt"), std::string::npos) << script.messages[0];
}

namespace {

// The commands the report pages send, taken in place of the link; their
// replies then come through the link's own block dispatch, and only posted
// events are delivered (QCoreApplication::sendPostedEvents runs no timer), so
// a reply that reaches a page was pushed to it, not polled for.
struct CSentCommands {
    CSentCommands() {
        ZtSetReportCommandSender([this](const CGuiCommand& c) {
            texts.push_back(Str(c.Text()));
            return true;
        });
    }
    ~CSentCommands() {
        ZtSetReportCommandSender(nullptr);
        {
            CGuiDataLock hold("test");
            GuiFailWaitingReplies();
        }
        QCoreApplication::sendPostedEvents();
    }
    // The last command's request id.
    std::string ReqId() const {
        CQelXmlDocument doc = Parse(texts.back().c_str());
        return Str(doc.GetRootElement().GetFirstChild().GetAttribute("ReqId"));
    }
    static void Reply(const std::string& xml) { ASSERT_TRUE(GuiDispatchBlock(eGuiBlockCommandReply, xml)); }
    static void EndLink() {
        CGuiDataLock hold("test");
        GuiFailWaitingReplies();
    }
    std::vector<std::string> texts;
};

} // namespace

// The users step waits for its reply with a busy cursor and takes it when
// the link's dispatch posts it (a reply of another request is left); the
// link's end ends the wait with a message that says so; leaving the page
// cancels its request, so that a late reply changes nothing.
TEST(ReportReplies, UsersStepTakesItsPostedReplyAndHearsTheLinksEnd) {
    CModalScript script;
    CSentCommands sent;
    CWizard w;
    w.ToUsers(Local(2024, 3, 1), Local(2024, 4, 1) - 1);
    ASSERT_EQ(sent.texts.size(), 1u);
    EXPECT_TRUE(w.Users().Waiting());
    EXPECT_EQ(w.Users().cursor().shape(), Qt::BusyCursor);
    EXPECT_EQ(GuiWaitingReplies(), 1);

    sent.Reply("<JournalsSelectUsersReply ReqId=\"someone-else\"><rec Id=\"3\"/></JournalsSelectUsersReply>");
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(w.Users().Waiting());
    EXPECT_EQ(w.Users().AllUsers().GetRowCount(), 0);

    sent.Reply("<JournalsSelectUsersReply ReqId=\"" + sent.ReqId() +
               "\"><rec Id=\"5\" In=\"1\"/><rec Id=\"3\" Out=\"2\"/></JournalsSelectUsersReply>");
    EXPECT_EQ(w.Users().AllUsers().GetRowCount(), 0); // posted, not yet delivered
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(w.Users().Waiting());
    EXPECT_NE(w.Users().cursor().shape(), Qt::BusyCursor);
    EXPECT_EQ(w.Rows(w.Users().AllUsers()), (std::vector<std::string>{"bob", "ann"}));
    EXPECT_EQ(GuiWaitingReplies(), 0);
    EXPECT_TRUE(script.messages.empty());

    // asked again, then the link ends before the answer
    w.Users().RequestUsers();
    ASSERT_EQ(sent.texts.size(), 2u);
    EXPECT_TRUE(w.Users().Waiting());
    CSentCommands::EndLink();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(w.Users().Waiting());
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0], "Error: the link to the service ended before its answer came.");

    // asked again and the page left: the reply that still comes is dropped
    w.Users().RequestUsers();
    const std::string late = sent.ReqId();
    w.Users().OnKillActive();
    EXPECT_FALSE(w.Users().Waiting());
    sent.Reply("<JournalsSelectUsersReply ReqId=\"" + late + "\"><rec Id=\"5\"/></JournalsSelectUsersReply>");
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(w.Users().AllUsers().GetRowCount(), 0);
    EXPECT_EQ(script.messages.size(), 1u);
}

// The top-30 report sends its request when it opens and fills its rows from
// the reply the dispatch posts; a dialog closed first gets no call.
TEST(ReportReplies, TopReportTakesItsPostedReply) {
    CModalScript script;
    CSentCommands sent;
    const int64_t start = Local(2024, 3, 5, 12), end = Local(2024, 3, 5, 12, 59, 59);
    {
        CTop30TrafficDlg dialog(nullptr, nullptr, start, end);
        dialog.OnInitDialog();
        ASSERT_EQ(sent.texts.size(), 1u);
        EXPECT_TRUE(dialog.Waiting());
        EXPECT_EQ(dialog.cursor().shape(), Qt::BusyCursor);
        EXPECT_EQ(dialog.Data().GetRowCount(), 0);
        sent.Reply("<Top30TrafficReply ReqId=\"" + sent.ReqId() +
                   "\"><Incoming/><Outgoing/><Total Count0=\"1500\" ConnCount=\"2\"/></Top30TrafficReply>");
        QCoreApplication::sendPostedEvents();
        EXPECT_FALSE(dialog.Waiting());
        EXPECT_GT(dialog.Data().GetRowCount(), 2); // the headings and the groups
        EXPECT_EQ(dialog.Data().CellText(0, 0), "Users:");
    }
    {
        auto dialog = std::make_unique<CTop30TrafficDlg>(nullptr, nullptr, start, end);
        dialog->OnInitDialog();
        const std::string id = sent.ReqId();
        dialog.reset();
        sent.Reply("<Top30TrafficReply ReqId=\"" + id + "\"/>");
        QCoreApplication::sendPostedEvents();
    }
    EXPECT_TRUE(script.messages.empty());
}
