// The firewall rules page: cell texts, row heights, row colours and
// activity markers by pixel probes, the menu's commands and the moves on
// the document, the editors it opens, and the references that renames and
// removals rewrite.
#include "gui/rulepages/FirewallRulesPage.h"

#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "gui/framework/EditLineDlg.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/rulepages/EditRuleAdapterOrIp.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/RulePages.h"
#include "gui/rulepages/tests/RuleEditorsFixture.h"
#include "gui/shell/GuiConfigRefs.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/RichEditMessageBox.h"
#include "gui/shell/RichText.h"
#include "gui/shell/ZTSheet.h"
#include "gui/shell/ZTSheetPages.h"
#include "gui/shell/tests/ZTSheetFixture.h"

namespace {

// The menu's answer and the items it was shown with.
int32_t g_MenuAnswer = 0;
std::vector<int32_t> g_MenuCommands;
int32_t AnswerMenu(QWidget*, const std::vector<CZtMenuItem>& items) {
    g_MenuCommands.clear();
    for (const CZtMenuItem& item : items)
        g_MenuCommands.push_back(item.command);
    return g_MenuAnswer;
}

// The one-line entry dialog's answer.
const char* g_TypedName = nullptr;
int AnswerLine(QDialog* dialog) {
    auto* line = dynamic_cast<CEditLineDlg*>(dialog);
    if (line == nullptr || g_TypedName == nullptr)
        return 1;
    line->ValueEdit()->setText(QString::fromUtf8(g_TypedName));
    line->OnOK();
    return 0;
}

void SetLive(const char* rule, int32_t count, int32_t age) {
    CGuiDataLock lock("FirewallRulesPageTest");
    GuiFirewallInfo.m_Rules[rule] = ConnValMax{count, 0, static_cast<int32_t>(GuiTickCount() - age)};
}

class RulesPageFixture : public RuleEditorsFixture {
protected:
    void SetUp() override {
        RuleEditorsFixture::SetUp();
        GuiClearSharedData();
        g_ZtPopupMenuHook = AnswerMenu;
        g_ZtDialogHook = AnswerLine;
        // the questions are answered without a modal loop and recorded
        m_Questions.clear();
        g_RichEditMessageBoxRunner = [this](CRichEditMessageBox& box) {
            m_Questions.push_back(box.Control()->toPlainText().toStdString());
            return m_nAnswer;
        };
        m_pPage = std::make_unique<CFirewallRulesPage>(&m_Doc);
        m_pPage->CreatePage(QRect(0, 0, 1500, 700), nullptr);
        m_pPage->show();
        m_pPage->SetModified(0);
        QCoreApplication::processEvents();
        m_pPage->SetModified(0);
    }
    void TearDown() override {
        m_pPage.reset();
        g_RichEditMessageBoxRunner = [](CRichEditMessageBox& box) { return box.exec(); };
        g_ZtPopupMenuHook = nullptr;
        g_ZtDialogHook = nullptr;
        g_MenuAnswer = 0;
        g_TypedName = nullptr;
        GuiClearSharedData();
        RuleEditorsFixture::TearDown();
    }
    CFirewallRulesListData& Data() { return m_pPage->Data(); }
    std::vector<std::string> m_Questions;
    int m_nAnswer = IDYES;
    std::string Text(int row, int column) { return Data().CellText(row, column); }
    // The names of the document's rules, in order.
    std::string Order() {
        std::string out;
        for (const CQelXmlNode& rule : ListsOf(m_Doc.GetRootElement(), "Rules", "Rule"))
            out += (AttrText(rule, "Splitter") == "true" ? "|" : AttrText(rule, "Name")) + ",";
        return out;
    }
    std::string RowNames() {
        std::string out;
        for (int row = 0; row < Data().GetRowCount(); ++row)
            out += (CFirewallRulesListData::IsSplitter(Data().GetRowNode(row)) ? "|" : Text(row, 0)) + ",";
        return out;
    }
    // The page's list painted now.
    QImage Paint() {
        CQelMultiLineList* list = m_pPage->List();
        list->Tick();
        list->Refresh(true);
        return list->grab().toImage();
    }
    QPoint CellProbe(int row, int column, int dx) {
        QRect cell;
        m_pPage->List()->GetCellRect(row, column, &cell, nullptr, false, nullptr);
        return QPoint(dx >= 0 ? cell.left() + dx : cell.right() + dx, cell.top() + 2);
    }
    void Run(int32_t command, int row, int column = 0) {
        g_MenuAnswer = command;
        m_pPage->OnContextMenu(row, column);
        QCoreApplication::processEvents();
    }
    std::unique_ptr<CFirewallRulesPage> m_pPage;
};

// A fresh rule in the fixture's document with the attributes given as text.
CQelXmlNode AddRule(CQelXmlDocument& doc, const char* xml) {
    CQelXmlDocument piece;
    EXPECT_TRUE(piece.Parse(CQelString(xml)));
    CQelXmlNode rule = piece.GetRootElement().Clone(true);
    CQelXmlNode rules = doc.GetRootElement().FindChild(CQelString("Rules"));
    rule.Remove();
    rules.AppendChild(rule);
    return rule;
}

} // namespace

TEST_F(RulesPageFixture, CellTextsFollowTheRule) {
    const struct {
        const char* rule;
        int column;
        const char* text;
        int32_t liveCount; // -1: not reported
    } cases[] = {
        {R"(<Rule Users="None+All"><User Name="a"/></Rule>)", 3, "Not auth + All auth", -1},
        {R"(<Rule Users="None"><User Name="a"/><User Name="b"/></Rule>)", 3, "Not auth\na\nb", -1},
        {R"(<Rule Users=""><User Name="a"/><User Name="b"/></Rule>)", 3, "\na\nb", -1},
        {R"(<Rule Name="r" RedirectToIp="10.0.0.5" NAT="true"/>)", 9, "Redir: 10.0.0.5\nNAT\nConn: 4", 4},
        {R"(<Rule Name="r" RedirectToIp="10.0.0.5" NAT="true"/>)", 9, "Redir: 10.0.0.5\nNAT\n", -1},
        {R"(<Rule Name="r"/>)", 9, "", 0},
        {R"(<Rule NAT="1.2.3.4" KeepSourceAdapter="true" KeepAdapter="eth0" VpnBroadcastDupOption="LAN" AntiSynFlood="true" ConnLimit="5" Disabled="x"/>)",
         9,
         "NAT: 1.2.3.4\nKeep source: eth0\nInc. VPN Bcast: to LAN only\nAnti-SYN flood\nConn. Limit: "
         "5\nDisabled\n",
         -1},
        {R"(<Rule PrimaryCCAlgoritm="bbr&#0;relay1" SecondaryCCAlgoritm="&lt;Current PC standard TCP stack&gt;"/>)",
         9, "Primary: bbr/relay1\nSecondary: Standard\n", -1},
        {R"(<Rule Journal="Sat" JournalIface="Primary"/>)", 8, "Sat\nPrimary level", -1},
        {R"(<Rule Journal="Sat"/>)", 8, "Sat\nSecondary level", -1},
        {R"(<Rule Action="allow"/>)", 10, "Reject", -1},
        {R"(<Rule Action="Deny"/>)", 10, "Deny", -1},
        {R"(<Rule Splitter="true" Action="Allow" SourceAdapter="x"/>)", 10, "", -1},
        {R"(<Rule Splitter="true" SourceAdapter="x"/>)", 1, "Splitter", -1},
        {R"(<Rule Comment="one&#13;&#10;two&#13;&#10;three"/>)", 11, "one\ntwo\nthree", -1},
        {R"(<Rule><Protocol Name="HTTP"/><Protocol Name="DNS"/></Rule>)", 6, "HTTP\nDNS", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        GuiClearSharedData();
        CQelXmlNode rule = AddRule(m_Doc, c.rule);
        if (c.liveCount >= 0)
            SetLive("r", c.liveCount, 100000);
        m_pPage->FillList();
        EXPECT_EQ(Text(Data().GetRowCount() - 1, c.column), c.text);
        rule.Remove();
    }
}

TEST_F(RulesPageFixture, RowsAreAsHighAsTheirTallestCell) {
    QImage image(10, 10, QImage::Format_RGB32);
    QPainter dc(&image);
    dc.setFont(m_pPage->List()->RowFont());
    const int h = dc.fontMetrics().boundingRect(QStringLiteral("Wg")).height();
    std::string thirty;
    for (int i = 0; i < 30; ++i)
        thirty += "line&#13;&#10;";
    const std::string thirtyRule = "<Rule Comment=\"" + thirty + "\"/>";
    const struct {
        std::string rule;
        int lines;
    } cases[] = {
        {"<Rule/>", 1},
        {"<Rule Comment=\"a&#13;&#10;b&#13;&#10;c\"/>", 3},
        {thirtyRule, 20},
        {"<Rule><User Name=\"a\"/><User Name=\"b\"/></Rule>", 3},
        {"<Rule Journal=\"j\"/>", 2},
        {"<Rule NAT=\"true\" Gateway=\"1.1.1.1\" AntiSynFlood=\"true\" Disabled=\"true\"/>", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        CQelXmlNode rule = AddRule(m_Doc, c.rule.c_str());
        m_pPage->FillList();
        EXPECT_EQ(Data().GetRowHeight(dc, Data().GetRowCount() - 1), c.lines * h + 4);
        // the list measures the row as high, and lays out no text while
        // its data lock is held, measuring or painting
        (void)Paint();
        EXPECT_EQ(m_pPage->List()->GetStoredRowHeight(Data().GetRowCount() - 1), c.lines * h + 4);
        EXPECT_EQ(m_pPage->List()->TextLayoutsUnderLock(), 0);
        rule.Remove();
    }
}

TEST_F(RulesPageFixture, RowColoursAndActivityMarkersPassPixelProbes) {
    AddRule(m_Doc, R"(<Rule Name="denied" Action="Deny" Disabled="true"/>)");
    AddRule(m_Doc, R"(<Rule Name="small" Action="allow"/>)");
    const struct {
        const char* name;
        int32_t count, age; // age -1: not reported
        QRgb row, marker;   // marker 0: the row's own colour shows
    } cases[] = {
        {"web", 0, 3000, qRgb(200, 255, 200), 0},                    // Allow, no connections, 3 s back
        {"block", 1, 3000, qRgb(255, 180, 180), qRgb(255, 150, 60)}, // Deny, orange
        {"bare", 1, 20000, 0xFFFFFFFF, qRgb(0, 255, 0)},             // no action, green
        {"special", 1, 300000, qRgb(200, 255, 200), qRgb(200, 255, 0)},
        {"last", 1, 1200000, qRgb(200, 200, 200), 0}, // disabled, 20 minutes back
        {"denied", -1, -1, qRgb(200, 200, 200), 0},
        {"small", -1, -1, 0xFFFFFFFF, 0},
    };
    for (const auto& c : cases)
        if (c.age >= 0)
            SetLive(c.name, c.count, c.age);
    m_pPage->FillList();
    const QImage image = Paint();
    image.save(
        QString::fromUtf8(getenv("ZT_GUI_ARTEFACTS") != nullptr ? getenv("ZT_GUI_ARTEFACTS") : "/tmp") +
        "/rules_page_probes.png");
    for (int row = 0; row < Data().GetRowCount(); ++row) {
        const std::string name = Text(row, 0);
        for (const auto& c : cases) {
            if (name != c.name)
                continue;
            SCOPED_TRACE(name);
            // The row's colour far right in the Comment cell, the marker at the Name cell's right edge.
            const QRgb rowPixel = image.pixel(CellProbe(row, 11, -20));
            const QRgb markerPixel = image.pixel(CellProbe(row, 0, -8));
            const QRgb stripe = (row & 1) ? CQelMultiLineList::kStripe : qRgb(255, 255, 255);
            EXPECT_EQ(QColor(rowPixel).name().toStdString(),
                      QColor(c.row == 0xFFFFFFFF ? stripe : c.row).name().toStdString());
            EXPECT_EQ(QColor(markerPixel).name().toStdString(),
                      QColor(c.marker != 0 ? c.marker : rowPixel).name().toStdString());
        }
    }
}

TEST_F(RulesPageFixture, ActivityMarkerAges) {
    const struct {
        int32_t count, age;
        QColor marker;
    } cases[] = {
        {0, 3000, QColor()},           {1, 3000, QColor(255, 150, 60)},
        {1, 20000, QColor(0, 255, 0)}, {1, 300000, QColor(200, 255, 0)},
        {1, 1200000, QColor()},        {0, 500, QColor(255, 150, 60)},
        {3, -70000, QColor()},
    };
    const int row = 0; // "web"
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        SetLive("web", c.count, c.age);
        const QColor marker = Data().ActivityMarker(row, GuiTickCount());
        EXPECT_EQ(marker.isValid(), c.marker.isValid());
        if (c.marker.isValid()) {
            EXPECT_EQ(marker.name().toStdString(), c.marker.name().toStdString());
        }
    }
    GuiClearSharedData();
    // A rule the service has not reported shows nothing, also while the
    // tick count is within a second of its start.
    for (uint32_t now : {100000u, 500u, 0u})
        EXPECT_FALSE(Data().ActivityMarker(row, now).isValid()) << now;
}

// At its first size the page's columns read: no column is left at the
// old 100 px for every title; each title shows whole, and each visible
// rule's name fits its column (a cell beyond the cap scrolls).
TEST_F(RulesPageFixture, ColumnsStartWideEnoughForTitlesAndVisibleRules) {
    CQelMultiLineList* list = m_pPage->List();
    list->Tick();
    const QFontMetrics metrics(list->RowFont());
    for (int c = 0; c < Data().GetColumnCount(); ++c) {
        SCOPED_TRACE(c);
        const QString title = QString::fromUtf8(Data().GetColumnTitle(c).CStr());
        EXPECT_EQ(list->PaintedHeaderTitle(c), title);
        EXPECT_LE(Data().GetColumnWidth(c), 220);
    }
    for (int row = 0; row < Data().GetRowCount(); ++row) {
        if (CFirewallRulesListData::IsSplitter(Data().GetRowNode(row)))
            continue;
        const QString name = QString::fromStdString(Text(row, 0));
        if (metrics.horizontalAdvance(name) + 10 <= 220) {
            EXPECT_GE(Data().GetColumnWidth(0), metrics.horizontalAdvance(name) + 7) << name.toStdString();
        }
    }
    EXPECT_GT(Data().GetColumnWidth(CFirewallRulesListData::eColDestinationAdapter), 100);
}

// Remove asks first, naming the rule: No keeps it, Yes removes it.
TEST_F(RulesPageFixture, RemoveAsksBeforeItRemovesARule) {
    m_nAnswer = IDNO;
    Run(CFirewallRulesPage::eCmdRemove, 1);
    ASSERT_EQ(m_Questions.size(), 1u);
    EXPECT_EQ(m_Questions[0], "Remove the rule \"block\" from the firewall rules?");
    EXPECT_EQ(Order(), "web,block,bare,|,special,last,");
    EXPECT_EQ(m_pPage->IsModified(), 0);
    m_nAnswer = IDYES;
    Run(CFirewallRulesPage::eCmdRemove, 3);
    ASSERT_EQ(m_Questions.size(), 2u);
    EXPECT_EQ(m_Questions[1], "Remove the splitter from the firewall rules?");
    EXPECT_EQ(Order(), "web,block,bare,special,last,");
    EXPECT_EQ(m_pPage->IsModified(), 1);
}

// The move buttons look like buttons of their own: a word beside the arrow,
// a tooltip, wider than a scroll bar's ends; they move the selected rule.
TEST_F(RulesPageFixture, TheMoveButtonsSayWhatTheyDo) {
    for (const char* name : {"MoveUp", "MoveDown"}) {
        SCOPED_TRACE(name);
        auto* button = m_pPage->findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->text().isEmpty());
        EXPECT_TRUE(button->toolTip().contains("rules apply from the top"));
        EXPECT_GE(button->width(), 60);
        EXPECT_GE(button->height(), 24);
        EXPECT_LE(m_pPage->List()->geometry().right(), button->x()); // beside the list, not on it
    }
    m_pPage->List()->SetCurSel(1, false);
    m_pPage->findChild<QPushButton*>("MoveDown")->click();
    EXPECT_EQ(Order(), "web,bare,block,|,special,last,");
}

TEST_F(RulesPageFixture, MenuCommandsChangeTheDocument) {
    EXPECT_EQ(Order(), "web,block,bare,|,special,last,");
    // Below the rows: append and the wizard only.
    Run(0, -1);
    EXPECT_EQ(g_MenuCommands, (std::vector<int32_t>{1000, 0, 1100}));
    Run(0, 1);
    EXPECT_EQ(g_MenuCommands,
              (std::vector<int32_t>{1003, 1013, 1000, 1010, 1023, 0, 1001, 0, 1002, 0, 1100}));
    EXPECT_EQ(Order(), "web,block,bare,|,special,last,");
    EXPECT_EQ(m_pPage->IsModified(), 0);

    Run(CFirewallRulesPage::eCmdSplitter, 2);
    EXPECT_EQ(Order(), "web,block,bare,|,|,special,last,");
    EXPECT_EQ(m_pPage->List()->GetCurSel(), 2);
    Run(CFirewallRulesPage::eCmdInsert, 2);
    EXPECT_EQ(Order(), "web,block,,bare,|,|,special,last,");
    EXPECT_EQ(m_pPage->List()->GetCurSel(), 2);
    EXPECT_EQ(FixtureRule(m_Doc, "").GetAttributeCount(), 0);
    Run(CFirewallRulesPage::eCmdAppendCopy, 0);
    EXPECT_EQ(Order(), "web,block,,bare,|,|,special,last,web,");
    const int last = Data().GetRowCount() - 1;
    EXPECT_EQ(m_pPage->List()->GetCurSel(), last);
    EXPECT_EQ(NodeText(Data().GetRowNode(last)), NodeText(Data().GetRowNode(0)));
    EXPECT_NE(Data().GetRowNode(last).GetId(), Data().GetRowNode(0).GetId());
    Run(CFirewallRulesPage::eCmdInsertCopy, 1);
    EXPECT_EQ(Order(), "web,block,block,,bare,|,|,special,last,web,");
    Run(CFirewallRulesPage::eCmdRemove, 2);
    EXPECT_EQ(Order(), "web,block,,bare,|,|,special,last,web,");
    Run(CFirewallRulesPage::eCmdAppend, -1);
    EXPECT_EQ(Order(), "web,block,,bare,|,|,special,last,web,,");
    EXPECT_EQ(RowNames(), Order());
    EXPECT_EQ(m_pPage->IsModified(), 1);
}

TEST_F(RulesPageFixture, MovesChangeTheOrderButNotPastTheEnds) {
    m_pPage->List()->SetCurSel(0, false);
    m_pPage->OnMoveUp();
    QCoreApplication::processEvents();
    EXPECT_EQ(Order(), "web,block,bare,|,special,last,");
    const int last = Data().GetRowCount() - 1;
    m_pPage->List()->SetCurSel(last, false);
    m_pPage->OnMoveDown();
    QCoreApplication::processEvents();
    EXPECT_EQ(Order(), "web,block,bare,|,special,last,");
    EXPECT_EQ(m_pPage->IsModified(), 0);
    m_pPage->List()->SetCurSel(-1, false);
    m_pPage->OnMoveDown();
    EXPECT_EQ(Order(), "web,block,bare,|,special,last,");

    m_pPage->List()->SetCurSel(2, false);
    m_pPage->OnMoveUp();
    QCoreApplication::processEvents();
    EXPECT_EQ(Order(), "web,bare,block,|,special,last,");
    EXPECT_EQ(m_pPage->List()->GetCurSel(), 1);
    m_pPage->OnMoveDown();
    m_pPage->OnMoveDown();
    QCoreApplication::processEvents();
    EXPECT_EQ(Order(), "web,block,|,bare,special,last,");
    EXPECT_EQ(m_pPage->List()->GetCurSel(), 3);
    EXPECT_EQ(RowNames(), Order());
    EXPECT_EQ(m_pPage->IsModified(), 1);
}

TEST_F(RulesPageFixture, CellsOpenTheirEditorsAndOnlyAConfirmedOneMarksThePage) {
    int opened = 0;
    bool confirm = false;
    g_RuleEditorRunner = [&](CRuleEditorFrame& e) {
        ++opened;
        if (confirm)
            e.OnOK();
        else
            e.OnCancel();
        return e.EndCode();
    };
    const int splitter = 3;
    for (int column : {1, 2, 3, 4, 5, 6, 7, 10})
        m_pPage->EditCell(splitter, column);
    EXPECT_EQ(opened, 0);
    m_pPage->EditCell(splitter, 8);
    m_pPage->EditCell(splitter, 9);
    EXPECT_EQ(opened, 2);
    for (int column : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})
        m_pPage->EditCell(0, column);
    EXPECT_EQ(opened, 12);
    EXPECT_EQ(m_pPage->IsModified(), 0);
    confirm = true;
    m_pPage->EditCell(2, 10);
    EXPECT_EQ(m_pPage->IsModified(), 1);
    EXPECT_EQ(AttrText(Data().GetRowNode(2), "Action"), "Reject");
    m_pPage->EditCell(-1, 10);
    EXPECT_EQ(opened, 13);

    // The name: an empty or duplicate name is taken as typed.
    g_TypedName = "block";
    m_pPage->EditCell(splitter, 0);
    EXPECT_EQ(AttrText(Data().GetRowNode(splitter), "Name"), "block");

    // The comment is edited in the rich-text box.
    InstallRichEditMessageBox(CQelString(""));
    g_RichEditMessageBoxRunner = [](CRichEditMessageBox& box) {
        box.Control()->setPlainText(QStringLiteral("new\ncomment"));
        box.PressButton(IDOK);
        return box.result();
    };
    m_pPage->EditCell(0, 11);
    EXPECT_EQ(AttrText(Data().GetRowNode(0), "Comment"), "new\ncomment");
    g_RichEditMessageBoxRunner = nullptr;
    ResetMessageBoxHooks();
}

TEST_F(RulesPageFixture, RenamesAndRemovalsReachTheRules) {
    RenameAdaptersListInRules(m_Doc, CQelString("All adapters"), CQelString("Everything"));
    RenameIpAddressListEverywhere(m_Doc, CQelString("Black list"), CQelString("Blocked"));
    RenameUserInRules(m_Doc, CQelString("alice"), CQelString("alicia"));
    DropProtocolFromRules(m_Doc, CQelString("HTTP"));
    DropTimeTableFromRules(m_Doc, CQelString("Night"));
    m_pPage->FillList();
    EXPECT_EQ(Text(1, 1), "Everything");
    EXPECT_EQ(Text(1, 4), "Everything");
    EXPECT_EQ(Text(1, 2), "Blocked");
    EXPECT_EQ(Text(0, 3), "Not auth\ncarol\nalicia\nnobody");
    EXPECT_EQ(Text(0, 6), "DNS\nGone");
    EXPECT_EQ(Text(0, 7), "");
}

class RulesPageInSheet : public ZTSheetFixture {};

TEST_F(RulesPageInSheet, TheSheetBuildsThePageFromItsFactory) {
    {
        CGuiDataLock hold("RulesPageInSheet");
        GuiConfigText = CQelString(kRuleFixtureText);
    }
    RegisterRulePages();
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    // pages that are only looked at leave the document unmodified: a
    // restored link or Exit then has no edits to ask about
    for (const char* name : {"CAdaptersListsPage", "CIpAddressListPage", "CNetProtocolsPage"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(sheet.FindPageByClass(name), nullptr);
        sheet.SetActivePage(sheet.FindPageByClass(name), -1);
        Pump();
        EXPECT_FALSE(sheet.DocumentModified());
    }
    auto* page = dynamic_cast<CFirewallRulesPage*>(sheet.FindPageByClass("CFirewallRulesPage"));
    ASSERT_NE(page, nullptr);
    sheet.SetActivePage(page, -1);
    Pump();
    EXPECT_EQ(page->Data().GetRowCount(), 6);
    EXPECT_FALSE(sheet.DocumentModified());
    EXPECT_TRUE(page->RefreshTimerRunning());
    // The editors reach the sheet's document through the rule.
    CEditRuleAdapterOrIp editor(MainSheet, page->Data().GetRowNode(0), 2);
    editor.OnInitDialog();
    EXPECT_EQ(editor.Data().GetRowCount(), 3);

    // The wizard: the page refills only when the wizard's Finish rewrote
    // the document (here a rule added behind the page stands for that).
    CQelXmlNode rules = sheet.m_Config.GetRootElement().FindChild(CQelString("Rules"));
    rules.AppendChild(sheet.m_Config.CreateElement(CQelString("Rule")));
    g_ZtPopupMenuHook = AnswerMenu;
    g_MenuAnswer = CFirewallRulesPage::eCmdWizard;
    static int s_WizardEnd = 1;
    g_ZtDialogHook = [](QDialog*) { return s_WizardEnd; };
    page->OnContextMenu(0, 0);
    EXPECT_EQ(page->Data().GetRowCount(), 6);
    EXPECT_FALSE(sheet.DocumentModified());
    s_WizardEnd = 0;
    page->OnContextMenu(-1, 0);
    EXPECT_EQ(page->Data().GetRowCount(), 7);
    Pump();
    EXPECT_TRUE(sheet.DocumentModified()); // the wizard's rules are edits
    g_ZtDialogHook = nullptr;
    g_ZtPopupMenuHook = nullptr;

    // Append: the new rule is selected, and the status line says that it
    // acts only once moved above the rules it must come before
    page->DoCommand(CFirewallRulesPage::eCmdAppend, -1, 0);
    EXPECT_EQ(page->List()->GetCurSel(), page->Data().GetRowCount() - 1);
    EXPECT_TRUE(sheet.StatusText().startsWith("The new rule is the last one"))
        << sheet.StatusText().toStdString();
}
