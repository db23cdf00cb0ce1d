// The time-table page and its record editor: records in force at fixed
// instants through the service's own field test, the lists' names, renames
// and removals reaching the rules, sorting in the tree and the document,
// and the six fields stored exactly as typed.
#include "gui/userpages/TimeTablePage.h"

#include <QCoreApplication>
#include <QImage>
#include <QLineEdit>
#include <gtest/gtest.h>

#include "gui/framework/EditLineDlg.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/shell/GuiConfigRefs.h"
#include "gui/userpages/TimeTableRecEditDlg.h"
#include "gui/userpages/tests/UserPagesTestSupport.h"

using namespace zt_test;

namespace {

// 2024-03-10 is a Sunday.
std::tm At(int wday, int hour, int minute, int second, int mday = 10, int month = 3) {
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = month - 1;
    t.tm_mday = mday;
    t.tm_wday = wday;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

CQelXmlNode Record(CQelXmlDocument& doc, const char* s, const char* m, const char* h, const char* d,
                   const char* mo, const char* w) {
    CQelXmlNode r = doc.CreateElement(CQelString("Rec"));
    const char* values[6] = {s, m, h, d, mo, w};
    for (int i = 0; i < 6; ++i)
        if (values[i] != nullptr)
            r.SetAttribute(CQelString(CTimeTableRecEditDlg::kAttributes[i]), CQelString(values[i]));
    return r;
}

const char* const kDoc = R"(<ZeltraneConfig>
 <TimeTable>
  <Item Name="b"><Rec Second="*" Minute="*" Mour="*" Day="*" Month="*" DayOfWeek="*"/><Note/></Item>
  <Item Name="B"><Rec Second="*" Minute="*" Mour="*" Day="*" Month="*" DayOfWeek=""/></Item>
  <Item Name="a"/>
 </TimeTable>
 <Rules><Rule Name="r1" TimeTable="b"/><Rule Name="r2" TimeTable="a"/><Rule Name="r3" TimeTable="b"/><Rule Name="r4"/></Rules>
</ZeltraneConfig>)";

class TimeTablePageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_Doc = Parse(kDoc);
        m_pPage = std::make_unique<CTimeTablePage>(&m_Doc);
        m_pPage->CreatePage(QRect(0, 0, 900, 400), nullptr);
        m_pPage->show();
        QCoreApplication::processEvents();
        m_pPage->SetModified(0);
    }
    CTimeTableData& Data() { return m_pPage->Data(); }
    std::vector<std::string> Rows() {
        std::vector<std::string> out;
        for (int r = 0; r < Data().GetRowCount(); ++r) {
            std::string row = Data().CellText(r, 0).toStdString();
            for (int c = 1; c < 7; ++c)
                row += "|" + Data().CellText(r, c).toStdString();
            out.push_back(row);
        }
        return out;
    }
    std::string Lists() {
        std::string out;
        for (CQelXmlNode i = Path(m_Doc, {"TimeTable"}).FindChild(CQelString("Item")); !i.IsNull();
             i = i.NextWithSameName())
            out += (out.empty() ? "" : ",") + Str(i.GetAttribute(CQelString("Name")));
        return out;
    }
    std::string RuleTables() {
        std::string out;
        for (CQelXmlNode r = Path(m_Doc, {"Rules"}).FindChild(CQelString("Rule")); !r.IsNull();
             r = r.NextWithSameName())
            out += Attrs(r) + ";";
        return out;
    }
    int RowOfList(const char* name) {
        for (int r = 0; r < Data().GetRowCount(); ++r)
            if (ZtRowKind(Data().GetRowNode(r)) == eTtRowList && Data().CellText(r, 0).toStdString() == name)
                return r;
        return -1;
    }
    CQelXmlDocument m_Doc;
    std::unique_ptr<CTimeTablePage> m_pPage;
};

} // namespace

TEST(TimeTableRecords, FieldsAtFixedInstants) {
    CQelXmlDocument doc = Parse("<ZeltraneConfig/>");
    const struct {
        const char *second, *minute, *hour, *day, *month, *week;
        std::tm at;
        bool active;
    } cases[] = {
        {"*", "*", "*", "*", "*", "*", At(0, 0, 0, 0), true},
        {"*", "*", "*", "*", "*", "*", At(3, 23, 59, 59, 13), true},
        {"*", "*", "*", "*", "*", "0", At(0, 12, 0, 0), true}, // Sunday as 0
        {"*", "*", "*", "*", "*", "7", At(0, 12, 0, 0), true}, // and as 7
        {"*", "*", "*", "*", "*", "7", At(1, 12, 0, 0, 11), false},
        {"*", "*", "*", "*", "*", "0-6", At(6, 12, 0, 0, 16), true},
        {"*", "*", "*", "*", "*", "6,7", At(0, 12, 0, 0), true},
        {"*", "*", "*", "*", "*", "6,7", At(5, 12, 0, 0, 15), false},
        {"*", "*", "1-23/2", "*", "*", "*", At(0, 13, 0, 0), true},
        {"*", "*", "1-23/2", "*", "*", "*", At(0, 14, 0, 0), false},
        {"*", "*", "1-23/2", "*", "*", "*", At(0, 0, 30, 0), false},
        {"*", "*", "0-7,22-23", "*", "*", "*", At(0, 7, 59, 59), true},
        {"*", "*", "0-7,22-23", "*", "*", "*", At(0, 8, 0, 0), false},
        {"*", "*", "0-7,22-23", "*", "*", "*", At(0, 22, 0, 0), true},
        {"*", "*/5", "*", "*", "*", "*", At(0, 9, 55, 10), true},
        {"*", "*/5", "*", "*", "*", "*", At(0, 9, 56, 10), false},
        {"*", "5", "*", "*", "*", "*", At(0, 9, 5, 59), true},
        {"*", "5", "*", "*", "*", "*", At(0, 9, 6, 0), false},
        {"*", "*", "*", "10", "3", "*", At(0, 9, 0, 0), true},
        {"*", "*", "*", "10", "4", "*", At(0, 9, 0, 0), false},
        {"", "*", "*", "*", "*", "*", At(0, 9, 0, 0), false}, // an empty field never holds
        {"*", "*", "*", "*", "*", nullptr, At(0, 9, 0, 0), false},
        {"*", "*", "*", "*", "*", "mon", At(1, 9, 0, 0, 11), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.second) + " " + c.minute + " " + c.hour + " " + c.day + " " + c.month +
                     " " + (c.week ? c.week : "(none)") + " at " + std::to_string(c.at.tm_wday) + " " +
                     std::to_string(c.at.tm_hour) + ":" + std::to_string(c.at.tm_min));
        EXPECT_EQ(
            ZtTimeTableRecordMatches(Record(doc, c.second, c.minute, c.hour, c.day, c.month, c.week), c.at),
            c.active);
    }
    EXPECT_TRUE(IsNowInTimeTableRecord(Record(doc, "*", "*", "*", "*", "*", "*")));
    EXPECT_FALSE(IsNowInTimeTableRecord(Record(doc, "*", "*", "*", "*", "", "*")));
}

TEST_F(TimeTablePageFixture, TheTreeShowsListsAndRecordsWithTheirMarks) {
    EXPECT_EQ(Rows(), (std::vector<std::string>{"All Time Table lists||||||", "b||||||", "Active|*|*|*|*|*|*",
                                                "B||||||", "Inactive|*|*|*|*|*|", "a||||||"}));
    int columns = 0, rows = 0;
    Data().GetUnionRectOffset(1, 0, &columns, &rows);
    EXPECT_EQ(columns, 7);
    Data().GetUnionRectOffset(1, 4, &columns, &rows);
    EXPECT_EQ(columns, -4);
    EXPECT_EQ(rows, 0);
    Data().GetUnionRectOffset(2, 4, &columns, &rows);
    EXPECT_EQ(columns, 1);
    // the marks' backgrounds, by pixel probes at the cell's left (the text is right-aligned)
    for (int r = 1; r < Data().GetRowCount(); ++r)
        Data().GetItem(r)->expanded = 1;
    m_pPage->List()->MarkHeightsStale();
    m_pPage->List()->MeasureRows();
    m_pPage->List()->Invalidate(true);
    m_pPage->List()->Tick();
    m_pPage->List()->Refresh(true);
    const QImage image = m_pPage->List()->grab().toImage();
    auto probe = [&](int row) {
        QRect cell;
        m_pPage->List()->GetCellRect(row, 0, &cell, nullptr, true, nullptr);
        return QColor(image.pixel(cell.left() + 40, cell.top() + 2)).name().toStdString();
    };
    EXPECT_EQ(probe(2), "#aaffaa");
    EXPECT_EQ(probe(4), "#ffff64");
    m_pPage->OnSetActive();
    EXPECT_TRUE(m_pPage->TimerRuns());
    m_pPage->OnKillActive();
    EXPECT_FALSE(m_pPage->TimerRuns());
}

TEST_F(TimeTablePageFixture, NewListsTakeAFreeNameAndAskAgainWhileTaken) {
    CModalScript script;
    std::string proposed;
    script.Expect<CEditLineDlg>([&](CEditLineDlg& d) {
        proposed = d.ValueEdit()->text().toStdString();
        d.ValueEdit()->setText("a");
    });
    script.Expect<CEditLineDlg>([&](CEditLineDlg& d) {
        EXPECT_EQ(d.ValueEdit()->text().toStdString(), "a");
        d.ValueEdit()->setText("A");
    });
    m_pPage->DoCommand(CTimeTablePage::eCmdNewList, 0);
    EXPECT_EQ(proposed, "New List 1");
    EXPECT_EQ(script.messages,
              (std::vector<std::string>{"List name \"a\" already exists.\nChoose another list name."}));
    EXPECT_EQ(Lists(), "b,B,a,A");
    EXPECT_EQ(Rows().back(), "A||||||");
    EXPECT_EQ(m_pPage->IsModified(), 1);
    // cancelled: nothing changes
    script.Expect<CEditLineDlg>([](CEditLineDlg&) {}, false);
    m_pPage->DoCommand(CTimeTablePage::eCmdNewList, 0);
    EXPECT_EQ(Lists(), "b,B,a,A");
    // the proposal skips the names in use
    CQelXmlNode taken = m_Doc.CreateElement(CQelString("Item"));
    taken.SetAttribute(CQelString("Name"), CQelString("New List 1"));
    Path(m_Doc, {"TimeTable"}).AppendChild(taken);
    EXPECT_EQ(Str(MakeUniqueTimeTableName(m_Doc)), "New List 2");
    // the root of a document without time tables offers nothing
    CQelXmlDocument bare = Parse("<ZeltraneConfig/>");
    CTimeTablePage empty(&bare);
    empty.CreatePage(QRect(0, 0, 300, 200), nullptr);
    EXPECT_EQ(empty.Data().GetRowCount(), 1);
    EXPECT_EQ(empty.Data().CellText(0, 0).toStdString(), "<null>");
    EXPECT_TRUE(empty.MenuForRow(0).empty());
}

TEST_F(TimeTablePageFixture, RenameAndRemoveReachTheRules) {
    CModalScript script;
    auto typed = [](const char* text) {
        return [text](CEditLineDlg& d) { d.ValueEdit()->setText(QString::fromUtf8(text)); };
    };
    // its own name: nothing; another list's name: refused and asked again
    script.Expect<CEditLineDlg>(typed("b"));
    m_pPage->DoCommand(CTimeTablePage::eCmdEditName, RowOfList("b"));
    EXPECT_EQ(m_pPage->IsModified(), 0);
    script.Expect<CEditLineDlg>(typed("a"));
    script.Expect<CEditLineDlg>(typed("c"));
    m_pPage->DoCommand(CTimeTablePage::eCmdEditName, RowOfList("b"));
    EXPECT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(Lists(), "c,B,a");
    EXPECT_EQ(RuleTables(),
              "Rule Name=r1 TimeTable=c;Rule Name=r2 TimeTable=a;Rule Name=r3 TimeTable=c;Rule Name=r4;");
    EXPECT_EQ(m_pPage->IsModified(), 1);
    // a list goes with its records and the rules that named it lose the name
    m_pPage->DoCommand(CTimeTablePage::eCmdRemoveList, RowOfList("c"));
    EXPECT_EQ(Lists(), "B,a");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"All Time Table lists||||||", "B||||||",
                                                "Inactive|*|*|*|*|*|", "a||||||"}));
    EXPECT_EQ(RuleTables(), "Rule Name=r1;Rule Name=r2 TimeTable=a;Rule Name=r3;Rule Name=r4;");
    // a record
    m_pPage->DoCommand(CTimeTablePage::eCmdRemoveRecord, 2);
    EXPECT_EQ(Children(Path(m_Doc, {"TimeTable", "Item"})), "");
    ExpectCleanText(m_Doc);
}

TEST_F(TimeTablePageFixture, SortingOrdersTheListsInByteOrder) {
    Data().OnColumnClick(0);
    EXPECT_EQ(Lists(), "B,a,b");
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{"All Time Table lists||||||", "B||||||", "Inactive|*|*|*|*|*|",
                                        "a||||||", "b||||||", "Active|*|*|*|*|*|*"}));
    // the record stays with its list
    EXPECT_EQ(Path(m_Doc, {"TimeTable"})
                  .FindChild(CQelString("Item"))
                  .NextWithSameName()
                  .NextWithSameName()
                  .FindChild(CQelString("Rec"))
                  .GetAttribute(CQelString("DayOfWeek")),
              CQelString("*"));
    ExpectCleanText(m_Doc);
}

TEST_F(TimeTablePageFixture, TheRecordEditorStoresTheFieldsAsTyped) {
    CModalScript script;
    // adding without typing: six "*"
    script.Expect<CTimeTableRecEditDlg>([](CTimeTableRecEditDlg& d) {
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(d.Field(i)->text().toStdString(), "*");
    });
    m_pPage->DoCommand(CTimeTablePage::eCmdAddItem, RowOfList("a"));
    EXPECT_EQ(Children(Path(m_Doc, {"TimeTable", "Item"}).NextWithSameName().NextWithSameName()),
              "Rec Second=* Minute=* Mour=* Day=* Month=* DayOfWeek=*");
    EXPECT_EQ(Rows().back(), "Active|*|*|*|*|*|*");
    // a cancelled add leaves nothing
    script.Expect<CTimeTableRecEditDlg>([](CTimeTableRecEditDlg&) {}, false);
    m_pPage->DoCommand(CTimeTablePage::eCmdAddItem, RowOfList("a"));
    EXPECT_EQ(Data().GetRowCount(), 7);
    // editing: what was stored shows, and the typed texts are stored as they are
    const int record = Data().GetRowCount() - 1;
    script.Expect<CTimeTableRecEditDlg>([](CTimeTableRecEditDlg& d) {
        EXPECT_EQ(d.Field(2)->text().toStdString(), "*");
        const char* typed[6] = {" 0", "*/5", "1-23/2", "", "12", "0,7"};
        for (int i = 0; i < 6; ++i)
            d.Field(i)->setText(QString::fromUtf8(typed[i]));
    });
    m_pPage->DoCommand(CTimeTablePage::eCmdEditRecord, record);
    EXPECT_EQ(Children(Path(m_Doc, {"TimeTable", "Item"}).NextWithSameName().NextWithSameName()),
              "Rec Second= 0 Minute=*/5 Mour=1-23/2 Day= Month=12 DayOfWeek=0,7");
    EXPECT_EQ(Rows().back(), "Inactive| 0|*/5|1-23/2||12|0,7");
    // a double click on a record opens the editor too; on a list nothing
    script.Expect<CTimeTableRecEditDlg>([](CTimeTableRecEditDlg& d) { d.Field(3)->setText("*"); });
    m_pPage->OnNMDblclkList(record);
    m_pPage->OnNMDblclkList(RowOfList("a"));
    EXPECT_EQ(Str(Data().GetRowNode(record).GetAttribute(CQelString("Day"))), "*");
    EXPECT_EQ(m_pPage->IsModified(), 1);
    ExpectCleanText(m_Doc);
}
