// The journals page and the journal editor: OK in both modes on fixture
// documents (whole minutes, the billing scheme kept, set or removed, names
// refused), the period texts, sorting by name and by scheme reordering the
// document, removal, and the Report command opening the wizard.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <gtest/gtest.h>

#include "gui/reports/JournalInfoDlg.h"
#include "gui/reports/JournalsListPage.h"
#include "gui/reports/TrafficReportSheet.h"
#include "gui/rulepages/tests/ListPagesTestSupport.h"

using namespace zt_test;

namespace {

const char* const kDoc = R"(<ZeltraneConfig>
 <TrafficCost><Entry Name="cheap"/><Entry Name="dear"/></TrafficCost>
 <Journals>
  <Journal Name="web" Period="300" BillingScheme="dear"/>
  <Journal Name="Web" Period="90" BillingScheme="gone"/>
  <Journal Name="all" Period="30"/>
  <Journal Name="mail"/>
 </Journals>
</ZeltraneConfig>)";

std::string Journals(const CQelXmlDocument& doc) {
    return Children(Path(doc, {"Journals"}));
}

struct CPage {
    explicit CPage(CQelXmlDocument& doc) : page(&doc) {
        page.resize(400, 300);
        page.OnInitDialog();
    }
    std::vector<std::string> Rows() {
        std::vector<std::string> out;
        for (int r = 0; r < page.Data().GetRowCount(); ++r)
            out.push_back((page.Data().CellText(r, 0) + "|" + page.Data().CellText(r, 1) + "|" +
                           page.Data().CellText(r, 2))
                              .toStdString());
        return out;
    }
    CJournalsListPage page;
};

} // namespace

TEST(JournalsPage, ListsTheJournalsWithTheirPeriods) {
    CQelXmlDocument doc = Parse(kDoc);
    CPage p(doc);
    EXPECT_EQ(p.Rows(), (std::vector<std::string>{"web|5 min|dear", "Web|1 min, 30 sec|gone", "all|1 min|",
                                                  "mail|1 min|"}));
    EXPECT_EQ(Str(p.page.Data().GetColumnTitle(1)), "Time interval");
    // a page filled, or filled again from a new document, holds no edit
    p.page.OnDocumentListsChanged();
    QApplication::processEvents();
    EXPECT_EQ(p.page.IsModified(), 0);
}

TEST(JournalsPage, EditorOkInBothModes) {
    const struct {
        const char* what;
        int32_t mode;
        const char* journal; // the edited journal; null: a new one
        const char* name;
        const char* interval;
        int billing; // item index: 0 "Free"
        bool accepted;
        const char* message; // the start of the message shown, or null
        const char* after;   // the journals afterwards
    } cases[] = {
        {"new with the defaults", 0, nullptr, "new", nullptr, -1, true, nullptr,
         "Journal Name=web Period=300 BillingScheme=dear|Journal Name=Web Period=90 BillingScheme=gone|"
         "Journal Name=all Period=30|Journal Name=mail|Journal Name=new Period=300"},
        {"new with a scheme and 15 minutes", 0, nullptr, "x", "15", 2, true, nullptr,
         "Journal Name=web Period=300 BillingScheme=dear|Journal Name=Web Period=90 BillingScheme=gone|"
         "Journal Name=all Period=30|Journal Name=mail|Journal Name=x Period=900 BillingScheme=dear"},
        {"new, a number that is none counts as one minute", 0, nullptr, "y", "abc", 0, true, nullptr,
         "Journal Name=web Period=300 BillingScheme=dear|Journal Name=Web Period=90 BillingScheme=gone|"
         "Journal Name=all Period=30|Journal Name=mail|Journal Name=y Period=60"},
        {"duplicate name", 0, nullptr, "web", "5", 0, false, "Journal name \"web\" is already used.",
         nullptr},
        {"empty name", 0, nullptr, "", "5", 0, false, "Can't create journal \"\".", nullptr},
        {"a path for a name", 0, nullptr, "../etc", "5", 0, false, "Can't create journal \"../etc\".",
         nullptr},
        {"a slash", 0, nullptr, "a/b", "5", 0, false, "Can't create journal \"a/b\".", nullptr},
        {"a backslash", 0, nullptr, "a\\b", "5", 0, false, "Can't create journal \"a\\b\".", nullptr},
        {"an absolute path", 0, nullptr, "/abs", "5", 0, false, "Can't create journal \"/abs\".", nullptr},
        {"dots alone", 0, nullptr, "..", "5", 0, false, "Can't create journal \"..\".", nullptr},
        {"names differing in case are distinct", 0, nullptr, "MAIL", "1", 0, true, nullptr,
         "Journal Name=web Period=300 BillingScheme=dear|Journal Name=Web Period=90 BillingScheme=gone|"
         "Journal Name=all Period=30|Journal Name=mail|Journal Name=MAIL Period=60"},
        {"edit keeps the scheme", 1, "web", nullptr, nullptr, -1, true, nullptr,
         "Journal Name=web Period=300 BillingScheme=dear|Journal Name=Web Period=90 BillingScheme=gone|"
         "Journal Name=all Period=30|Journal Name=mail"},
        {"edit: a gone scheme shows Free and goes; 90 s becomes a minute", 1, "Web", nullptr, nullptr, -1,
         true, nullptr,
         "Journal Name=web Period=300 BillingScheme=dear|Journal Name=Web Period=60|"
         "Journal Name=all Period=30|Journal Name=mail"},
        {"edit sets a scheme; zero minutes is one", 1, "mail", nullptr, "0", 1, true, nullptr,
         "Journal Name=web Period=300 BillingScheme=dear|Journal Name=Web Period=90 BillingScheme=gone|"
         "Journal Name=all Period=30|Journal Name=mail Period=60 BillingScheme=cheap"},
        {"edit removes a scheme", 1, "web", nullptr, "-4", 0, true, nullptr,
         "Journal Name=web Period=60|Journal Name=Web Period=90 BillingScheme=gone|"
         "Journal Name=all Period=30|Journal Name=mail"},
    };
    for (const auto& c : cases) {
        CQelXmlDocument doc = Parse(kDoc);
        CModalScript script;
        CPage p(doc);
        int row = -1;
        for (int r = 0; c.journal != nullptr && r < p.page.Data().GetRowCount(); ++r)
            if (p.page.Data().CellText(r, 0) == c.journal)
                row = r;
        script.Expect<CJournalInfoDlg>([&](CJournalInfoDlg& d) {
            if (c.name != nullptr)
                d.m_pName->setText(QString::fromUtf8(c.name));
            if (c.interval != nullptr)
                d.m_pInterval->setEditText(QString::fromUtf8(c.interval));
            if (c.billing >= 0)
                d.m_pBilling->setCurrentIndex(c.billing);
        });
        p.page.DoCommand(c.mode == 0 ? CJournalsListPage::eCmdCreate : CJournalsListPage::eCmdEdit, row);
        if (c.message != nullptr) {
            ASSERT_EQ(script.messages.size(), 1u) << c.what;
            EXPECT_EQ(script.messages[0].rfind(c.message, 0), 0u) << c.what << ": " << script.messages[0];
            EXPECT_EQ(Journals(doc), Journals(Parse(kDoc))) << c.what;
            EXPECT_EQ(p.page.Data().GetRowCount(), 4) << c.what;
            continue;
        }
        EXPECT_TRUE(script.messages.empty()) << c.what;
        EXPECT_EQ(Journals(doc), c.after) << c.what;
        EXPECT_EQ(p.page.IsModified(), c.accepted ? 1 : 0) << c.what;
        if (c.mode == 0) {
            EXPECT_EQ(p.page.Data().GetRowCount(), 5) << c.what;
        }
    }
}

TEST(JournalsPage, EditorShowsTheJournal) {
    CQelXmlDocument doc = Parse(kDoc);
    const CQelXmlNode web = Path(doc, {"Journals"}).FindChild("Journal").GetNextSibling();
    CJournalInfoDlg d(doc, web, CJournalInfoDlg::eModeModify);
    d.OnInitDialog();
    EXPECT_EQ(d.windowTitle().toStdString(), "Modifying journal's settings");
    EXPECT_EQ(d.m_pName->text().toStdString(), "Web");
    EXPECT_TRUE(d.m_pName->isReadOnly());
    EXPECT_EQ(d.m_pInterval->currentText().toStdString(), "1");
    EXPECT_EQ(d.m_pBilling->currentText().toStdString(), "Free");
    EXPECT_EQ(d.m_pBilling->count(), 3);
    CQelXmlNode fresh = doc.CreateElement("Journal");
    CJournalInfoDlg n(doc, fresh, CJournalInfoDlg::eModeCreate);
    n.OnInitDialog();
    EXPECT_EQ(n.windowTitle().toStdString(), "Creating journal...");
    EXPECT_EQ(n.m_pInterval->currentText().toStdString(), "5");
    EXPECT_FALSE(n.m_pName->isReadOnly());
}

TEST(JournalsPage, SortingReordersTheDocument) {
    const struct {
        int column;
        const char* order;
    } cases[] = {
        {0, "Web,all,mail,web"}, // bytes: capitals first
        {2, "all,mail,web,Web"}, // absent schemes first, then dear before gone
        {1, "web,Web,all,mail"}, // the interval column does not sort
    };
    for (const auto& c : cases) {
        CQelXmlDocument doc = Parse(kDoc);
        CPage p(doc);
        p.page.Data().SetCurSel(1, false); // "Web"
        p.page.Data().OnColumnClick(c.column);
        std::string order;
        for (CQelXmlNode j = Path(doc, {"Journals"}).FindChild("Journal"); !j.IsNull();
             j = j.NextWithSameName())
            order += (order.empty() ? "" : ",") + Str(j.GetAttribute("Name"));
        EXPECT_EQ(order, c.order) << c.column;
        std::string rows;
        for (int r = 0; r < p.page.Data().GetRowCount(); ++r)
            rows += (rows.empty() ? "" : ",") + p.page.Data().CellText(r, 0).toStdString();
        EXPECT_EQ(rows, c.order) << c.column;
        EXPECT_EQ(p.page.Data().CellText(p.page.Data().GetCurSel(), 0).toStdString(), "Web") << c.column;
    }
}

TEST(JournalsPage, RemoveAndReport) {
    CQelXmlDocument doc = Parse(kDoc);
    CModalScript script;
    CPage p(doc);
    p.page.DoCommand(CJournalsListPage::eCmdRemove, 1);
    EXPECT_EQ(Journals(doc),
              "Journal Name=web Period=300 BillingScheme=dear|Journal Name=all Period=30|Journal Name=mail");
    EXPECT_EQ(p.page.Data().CellText(1, 0).toStdString(), "all");
    EXPECT_EQ(p.page.MenuForRow(-1).size(), 1u);
    EXPECT_EQ(p.page.MenuForRow(0).size(), 6u);
    static std::string s_Journal;
    g_ZtTrafficReportRunner = [](CTrafficReportSheet& sheet) { s_Journal = Str(sheet.GetJournalName()); };
    p.page.DoCommand(CJournalsListPage::eCmdReport, 2);
    g_ZtTrafficReportRunner = nullptr;
    EXPECT_EQ(s_Journal, "mail");
}
