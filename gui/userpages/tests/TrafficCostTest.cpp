// The billing schemes page and its entry dialog: every record form through
// the dialog and back, the order checks and the cost amounts refused,
// duplicate names refused, renames and removals reaching the journals, the
// records list's menu and moves, and sorting by name.
#include "gui/userpages/TrafficCostPage.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <gtest/gtest.h>

#include "gui/userpages/TrafficCostDlg.h"
#include "gui/userpages/tests/UserPagesTestSupport.h"

using namespace zt_test;

namespace {

const char* const kDoc = R"(<ZeltraneConfig>
 <TrafficCost>
  <Entry Name="b"><Item Dates="Mon,Fri" Times="08:00:00-17:30:00" In="1.500000" Out="0.250000"/><Note/></Entry>
  <Entry Name="C"/>
  <Entry Name="a"><Item/><Item/><Item/></Entry>
 </TrafficCost>
 <Journals><Journal Name="j1" BillingScheme="b"/><Journal Name="j2" BillingScheme="a"/><Journal Name="j3" BillingScheme="b"/></Journals>
</ZeltraneConfig>)";

CQelXmlNode Entry(const CQelXmlDocument& doc, const char* name) {
    return Path(doc, {"TrafficCost"})
        .FindChildByAttribute(CQelString("Entry"), CQelString("Name"), CQelString(name));
}

std::string Journals(const CQelXmlDocument& doc) {
    std::string out;
    for (CQelXmlNode j = Path(doc, {"Journals"}).FindChild(CQelString("Journal")); !j.IsNull();
         j = j.NextWithSameName())
        out += Attrs(j) + ";";
    return out;
}

struct Opened {
    Opened(CQelXmlDocument& doc, const CQelXmlNode& entry, int32_t mode) : dialog(doc, entry, mode) {
        dialog.setResult(1);
        dialog.OnInitDialog();
    }
    // Loads the row into the controls, as a click on it does.
    void Select(int row) {
        dialog.Records().SetCurSel(row, false);
        dialog.OnRecordSelected();
    }
    std::string Row(int row) {
        std::string out;
        for (int c = 0; c < 4; ++c)
            out += (c ? "|" : "") + dialog.Records().CellText(row, c).toStdString();
        return out;
    }
    CTrafficCostDlg dialog;
};

} // namespace

TEST(TrafficCostDialog, EveryRecordFormRoundTripsThroughTheControls) {
    const struct {
        const char* dates;
        int mode;
        const char* times;
    } cases[] = {
        {"05.03", CTrafficCostDlg::eDate, "00:00:00-23:59:59"},
        {"05.03.2024", CTrafficCostDlg::eDate, "08:00:00-17:30:00"},
        {"01.02-03.04", CTrafficCostDlg::eDateRange, "00:00:01-00:00:02"},
        {"01.02.2024-03.04.2025", CTrafficCostDlg::eDateRange, "12:00:00-12:00:00"},
        {"29.02.2024", CTrafficCostDlg::eDate, "00:00:00-23:59:59"},
        {"Sun,Mon,Tue,Wed,Thu,Fri,Sat", CTrafficCostDlg::eDaysOfWeek, "00:00:00-23:59:59"},
        {"Mon,Fri", CTrafficCostDlg::eDaysOfWeek, "00:00:00-23:59:59"},
        {"", CTrafficCostDlg::eDaysOfWeek, "00:00:00-23:59:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dates);
        CQelXmlDocument doc = Parse("<ZeltraneConfig><TrafficCost/></ZeltraneConfig>");
        CQelXmlNode entry = doc.CreateElement(CQelString("Entry"));
        CQelXmlNode item = doc.CreateElement(CQelString("Item"));
        item.SetAttribute(CQelString("Dates"), CQelString(c.dates));
        item.SetAttribute(CQelString("Times"), CQelString(c.times));
        item.SetAttribute(CQelString("In"), CQelString("1.123456"));
        item.SetAttribute(CQelString("Out"), CQelString("2"));
        entry.AppendChild(item);
        Opened o(doc, entry, CTrafficCostDlg::eModeEdit);
        o.Select(0);
        EXPECT_EQ(o.dialog.Mode(), c.mode);
        EXPECT_EQ(o.dialog.m_pIn->text().toStdString(), "1.123456");
        EXPECT_EQ(o.dialog.m_pOut->text().toStdString(), "2.000000");
        o.dialog.OnApplyRecord();
        EXPECT_EQ(o.Row(0), std::string(c.dates) + "|" + c.times + "|1.123456|2.000000");
    }
}

TEST(TrafficCostDialog, ControlsWriteTheirForms) {
    CQelXmlDocument doc = Parse("<ZeltraneConfig><TrafficCost/></ZeltraneConfig>");
    CQelXmlNode entry = doc.CreateElement(CQelString("Entry"));
    CModalScript script;
    Opened o(doc, entry, CTrafficCostDlg::eModeAdd);
    EXPECT_FALSE(o.dialog.m_pApplyRecord->isEnabled());
    o.dialog.Records().InsertRow(-1);
    o.dialog.OnRecordSelected();
    EXPECT_TRUE(o.dialog.m_pApplyRecord->isEnabled());
    EXPECT_EQ(o.Row(0), "Sun,Mon,Tue,Wed,Thu,Fri,Sat|00:00:00-23:59:59|0.000000|0.000000");
    auto apply = [&](std::function<void(CTrafficCostDlg&)> form) {
        form(o.dialog);
        o.dialog.OnApplyRecord();
        return o.Row(0);
    };
    const struct {
        const char* what;
        std::function<void(CTrafficCostDlg&)> form;
        const char* row;
    } cases[] = {
        {"a day of every year",
         [](CTrafficCostDlg& d) {
             d.m_pModes[0]->setChecked(true);
             d.m_pDate1->setDate(QDate(2024, 3, 5));
             d.m_pAllYears->setChecked(true);
         },
         "05.03|00:00:00-23:59:59|0.000000|0.000000"},
        {"a day",
         [](CTrafficCostDlg& d) {
             // the stored "05.03" came back in the current year
             EXPECT_EQ(d.m_pDate1->date(), QDate(QDate::currentDate().year(), 3, 5));
             d.m_pDate1->setDate(QDate(2024, 3, 5));
             d.m_pAllYears->setChecked(false);
         },
         "05.03.2024|00:00:00-23:59:59|0.000000|0.000000"},
        {"a range across the year end needs a later year",
         [](CTrafficCostDlg& d) {
             d.m_pModes[1]->setChecked(true);
             d.m_pDate1->setDate(QDate(2024, 12, 1));
             d.m_pDate2->setDate(QDate(2025, 1, 31));
             d.m_pAllYears->setChecked(true);
         },
         "01.12-31.01|00:00:00-23:59:59|0.000000|0.000000"},
        {"costs with a comma and six decimals, times",
         [](CTrafficCostDlg& d) {
             d.m_pModes[2]->setChecked(true);
             for (int i = 0; i < 7; ++i)
                 d.m_pDays[i]->setChecked(i == 1 || i == 5);
             d.m_pIn->setText("1,5");
             d.m_pOut->setText(" 0.1234567 ");
             d.m_pTime1->setTime(QTime(8, 0, 5));
             d.m_pTime2->setTime(QTime(17, 30, 0));
         },
         "Mon,Fri|08:00:05-17:30:00|1.500000|0.123457"},
        {"no day",
         [](CTrafficCostDlg& d) {
             for (QCheckBox* b : d.m_pDays)
                 b->setChecked(false);
         },
         "|08:00:05-17:30:00|1.500000|0.123457"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(apply(c.form), c.row);
    }
    EXPECT_TRUE(script.messages.empty());
    // the refusals: nothing of the record changes
    const std::string kept = o.Row(0);
    const struct {
        std::function<void(CTrafficCostDlg&)> form;
        const char* message;
    } refusals[] = {
        {[](CTrafficCostDlg& d) {
             d.m_pModes[1]->setChecked(true);
             d.m_pDate1->setDate(QDate(2024, 12, 1));
             d.m_pDate2->setDate(QDate(2024, 1, 31));
         },
         "First date is later than second date"},
        {[](CTrafficCostDlg& d) {
             d.m_pModes[2]->setChecked(true);
             d.m_pTime1->setTime(QTime(9, 0, 0));
             d.m_pTime2->setTime(QTime(8, 59, 59));
         },
         "Start time is grater than the end time"},
        {[](CTrafficCostDlg& d) {
             d.m_pTime1->setTime(QTime(0, 0, 0));
             d.m_pIn->setText("free");
         },
         "\"free\" is not an amount.\nEnter a decimal number such as 12.50."},
        {[](CTrafficCostDlg& d) {
             d.m_pIn->setText("1");
             d.m_pOut->setText("inf");
         },
         "\"inf\" is not an amount.\nEnter a decimal number such as 12.50."},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.message);
        script.messages.clear();
        EXPECT_EQ(apply(r.form), kept);
        EXPECT_EQ(script.messages, (std::vector<std::string>{r.message}));
    }
}

TEST(TrafficCostDialog, RecordsThatDoNotScanLoadTheDefaults) {
    CQelXmlDocument doc = Parse(R"(<ZeltraneConfig><TrafficCost><Entry Name="x">
        <Item Dates="01.12-31.01" Times="9:00:00-8:00:00" In="abc" Out="1,5"/>
        <Item Dates="31.02.2024" Times="25:00:00-26:00:00"/></Entry></TrafficCost></ZeltraneConfig>)");
    Opened o(doc, Path(doc, {"TrafficCost", "Entry"}), CTrafficCostDlg::eModeEdit);
    EXPECT_EQ(o.Row(1), "31.02.2024|25:00:00-26:00:00||");
    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        o.Select(row);
        EXPECT_EQ(o.dialog.m_pDate1->date(), QDate::currentDate());
        EXPECT_EQ(o.dialog.m_pDate2->date(), QDate::currentDate());
        EXPECT_EQ(o.dialog.m_pTime1->time(), QTime(0, 0, 0));
        EXPECT_EQ(o.dialog.m_pTime2->time(), QTime(23, 59, 59));
        EXPECT_EQ(o.dialog.m_pIn->text().toStdString(), "0.000000");
    }
    o.Select(0);
    EXPECT_EQ(o.dialog.Mode(), CTrafficCostDlg::eDateRange);
    EXPECT_TRUE(o.dialog.m_pAllYears->isChecked());
    EXPECT_EQ(o.dialog.m_pOut->text().toStdString(), "1.500000");
}

TEST(TrafficCostDialog, MenuInsertsRemovesAndMovesRecords) {
    CQelXmlDocument doc = Parse(kDoc);
    CModalScript script;
    Opened o(doc, Entry(doc, "b"), CTrafficCostDlg::eModeEdit);
    script.menus = {CTrafficCostDlg::eCmdAppend, CTrafficCostDlg::eCmdInsert, CTrafficCostDlg::eCmdRemove};
    o.dialog.OnNMRclickList(-1);
    EXPECT_EQ(script.menusShown.back().size(), 1u);
    o.dialog.OnNMRclickList(0);
    EXPECT_EQ(script.menusShown.back().size(), 4u);
    ASSERT_EQ(o.dialog.Records().GetRowCount(), 3);
    EXPECT_EQ(o.dialog.Records().GetCurSel(), 0);
    EXPECT_EQ(o.Row(1), "Mon,Fri|08:00:00-17:30:00|1.500000|0.250000");
    o.dialog.Records().SetCurSel(1, false);
    o.dialog.Records().MoveUp();
    EXPECT_EQ(o.Row(0), "Mon,Fri|08:00:00-17:30:00|1.500000|0.250000");
    EXPECT_EQ(o.dialog.Records().GetCurSel(), 0);
    o.dialog.Records().MoveUp();
    EXPECT_EQ(o.dialog.Records().GetCurSel(), 0);
    o.dialog.Records().SetCurSel(2, false);
    o.dialog.Records().MoveDown();
    EXPECT_EQ(o.dialog.Records().GetCurSel(), 2);
    o.dialog.OnNMRclickList(2);
    ASSERT_EQ(o.dialog.Records().GetRowCount(), 2);
    o.dialog.OnOK();
    ASSERT_EQ(o.dialog.result(), 0);
    EXPECT_EQ(Children(Entry(doc, "b")),
              "Note|Item Dates=Mon,Fri Times=08:00:00-17:30:00 In=1.500000 Out=0.250000|"
              "Item Dates=Sun,Mon,Tue,Wed,Thu,Fri,Sat Times=00:00:00-23:59:59 In=0.000000 Out=0.000000");
}

TEST(TrafficCostDialog, NamesAreUniqueAndARenameReachesTheJournals) {
    CQelXmlDocument doc = Parse(kDoc);
    CModalScript script;
    {
        Opened o(doc, Entry(doc, "b"), CTrafficCostDlg::eModeEdit);
        o.dialog.m_pName->setText("a");
        o.dialog.OnOK();
        EXPECT_EQ(o.dialog.result(), 1);
        EXPECT_EQ(script.messages, (std::vector<std::string>{
                                       "Entry name \"a\" already used.\nSpecify the other entry name."}));
        EXPECT_EQ(Journals(doc), "Journal Name=j1 BillingScheme=b;Journal Name=j2 BillingScheme=a;Journal "
                                 "Name=j3 BillingScheme=b;");
        // a different case is another name
        o.dialog.m_pName->setText("A");
        o.dialog.OnOK();
        EXPECT_EQ(o.dialog.result(), 0);
    }
    EXPECT_EQ(
        Journals(doc),
        "Journal Name=j1 BillingScheme=A;Journal Name=j2 BillingScheme=a;Journal Name=j3 BillingScheme=A;");
    // a new entry changes no journal, whatever its name
    CQelXmlNode fresh = doc.CreateElement(CQelString("Entry"));
    Opened added(doc, fresh, CTrafficCostDlg::eModeAdd);
    added.dialog.m_pName->setText("x");
    added.dialog.OnOK();
    EXPECT_EQ(added.dialog.result(), 0);
    EXPECT_EQ(
        Journals(doc),
        "Journal Name=j1 BillingScheme=A;Journal Name=j2 BillingScheme=a;Journal Name=j3 BillingScheme=A;");
}

TEST(TrafficCostPage, ListsSortsAndRemovesEntries) {
    CQelXmlDocument doc = Parse(kDoc);
    CTrafficCostPage page(&doc);
    page.CreatePage(QRect(0, 0, 500, 300), nullptr);
    CTrafficCostListData1& data = page.Data();
    auto rows = [&] {
        std::string out;
        for (int r = 0; r < data.GetRowCount(); ++r)
            out += data.CellText(r, 0).toStdString() + "=" + data.CellText(r, 1).toStdString() + ";";
        return out;
    };
    auto order = [&] {
        std::string out;
        for (CQelXmlNode n = Path(doc, {"TrafficCost"}).GetFirstChild(); !n.IsNull(); n = n.GetNextSibling())
            out += Str(n.GetAttribute(CQelString("Name"))) + ",";
        return out;
    };
    EXPECT_EQ(rows(), "b=1;C=0;a=3;");
    data.SetCurSel(0, false);
    data.OnColumnClick(1);
    EXPECT_EQ(rows(), "b=1;C=0;a=3;");
    data.OnColumnClick(0);
    EXPECT_EQ(rows(), "C=0;a=3;b=1;");
    EXPECT_EQ(order(), "C,a,b,");
    EXPECT_EQ(data.GetCurSel(), 2);
    page.SetModified(0);
    page.DoCommand(CTrafficCostPage::eCmdRemove, 2);
    EXPECT_EQ(rows(), "C=0;a=3;");
    EXPECT_EQ(order(), "C,a,");
    EXPECT_EQ(Journals(doc), "Journal Name=j1;Journal Name=j2 BillingScheme=a;Journal Name=j3;");
    EXPECT_EQ(page.IsModified(), 1);

    CModalScript script;
    script.Expect<CTrafficCostDlg>([](CTrafficCostDlg& d) { d.m_pName->setText("new"); }, false);
    page.DoCommand(CTrafficCostPage::eCmdAdd, -1);
    EXPECT_EQ(rows(), "C=0;a=3;");
    script.Expect<CTrafficCostDlg>([](CTrafficCostDlg& d) {
        d.m_pName->setText("new");
        d.Records().InsertRow(-1);
    });
    page.DoCommand(CTrafficCostPage::eCmdAdd, -1);
    EXPECT_EQ(rows(), "C=0;a=3;new=1;");
    EXPECT_EQ(order(), "C,a,new,");
    EXPECT_EQ(page.MenuForRow(-1).size(), 1u);
    EXPECT_EQ(page.MenuForRow(0).size(), 5u);
    page.OnNMDblclkList(-1);
    ExpectCleanText(doc);
}
