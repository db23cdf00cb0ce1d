#include "gui/rulepages/FirewallRulesPage.h"

#include <algorithm>

#include <QCursor>
#include <QPushButton>
#include <QResizeEvent>

#include "gui/framework/EditLineDlg.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelGuiXml.h"
#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/rulepages/EditRuleAction.h"
#include "gui/rulepages/EditRuleAdapterOrIp.h"
#include "gui/rulepages/EditRuleProtocols.h"
#include "gui/rulepages/EditRuleSelectJournal.h"
#include "gui/rulepages/EditRuleSelectTimeTable.h"
#include "gui/rulepages/EditRuleExtraActions.h"
#include "gui/rulepages/EditRuleUsers.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/rulepages/RuleDocument.h"
#include "gui/rulepages/ZWizardSheet.h"
#include "gui/shell/RichEditMessageBox.h"
#include "gui/shell/RichText.h"
#include "gui/shell/ZTSheet.h"
#include "gui/shell/ZTSheetPages.h"
#include "service/config/TrString.h"

namespace {

const char* const kModule = "FirewallRulesPage";
// The widest a column starts at the first size; wider cells scroll sideways.
constexpr int kFirstColumnCap = 220;
constexpr int kMoveButtonWidth = 64;
constexpr int kMoveButtonHeight = 26;

bool IsSplitterRow(const CQelXmlNode& rule) {
    return CFirewallRulesListData::IsSplitter(rule);
}

QString TrQ(const char* text) {
    return QString::fromUtf8(TrString(text, kModule));
}

} // namespace

CFirewallRulesPage::CFirewallRulesPage(CQelXmlDocument* doc)
    : PSOD_Page(eTemplateId), m_pDoc(doc != nullptr ? doc : ZtMainConfig()) {
    m_Timer.setInterval(eRefreshMs);
    QObject::connect(&m_Timer, &QTimer::timeout, this, [this] { OnRefreshTimer(); });
}

CFirewallRulesPage::~CFirewallRulesPage() {
    m_Timer.stop();
    if (m_pList != nullptr)
        m_pList->DetachData();
}

CQelXmlNode CFirewallRulesPage::Rules() const {
    if (m_pDoc == nullptr)
        return CQelXmlNode();
    CQelXmlNode root = m_pDoc->GetRootElement();
    return root.IsNull() ? CQelXmlNode() : root.FindChild(CQelString("Rules"));
}

void CFirewallRulesPage::OnInitDialog() {
    m_bInitialised = true;
    m_pList = new CQelMultiLineList(this, eIdList);
    m_pList->SetOwner(this);
    m_pUp = new QPushButton(this);
    m_pDown = new QPushButton(this);
    // the move buttons say what they do: an arrow with its word, a tooltip,
    // and a size of their own beside the list (no scroll bar's ends)
    for (auto [button, up] : {std::pair{m_pUp, true}, std::pair{m_pDown, false}}) {
        button->setObjectName(up ? QStringLiteral("MoveUp") : QStringLiteral("MoveDown"));
        button->setText(up ? TrQ("Up") : TrQ("Down"));
        button->setToolTip(up ? TrQ("Move the selected rule up: rules apply from the top")
                              : TrQ("Move the selected rule down: rules apply from the top"));
        button->setIconSize(QSize(12, 12));
        const QPixmap arrow = ZtArrowPicture(up);
        if (!arrow.isNull())
            button->setIcon(QIcon(arrow));
        button->setAutoDefault(false);
        button->setFixedSize(std::max(kMoveButtonWidth, button->sizeHint().width()), kMoveButtonHeight);
    }
    // both alike wide
    const int moveWidth = std::max(m_pUp->width(), m_pDown->width());
    m_pUp->setFixedWidth(moveWidth);
    m_pDown->setFixedWidth(moveWidth);
    QObject::connect(m_pUp, &QPushButton::clicked, this, [this] { OnMoveUp(); });
    QObject::connect(m_pDown, &QPushButton::clicked, this, [this] { OnMoveDown(); });
    SetTitle(TrQ("Firewall rules"));
    m_pList->SetData(&m_Data);
    m_pList->SetFixedFirstColumn(true);
    resizeEvent(nullptr);
    FillList();
    // the columns start as wide as their titles and the rules that show
    m_pList->FitColumnsToContent(kFirstColumnCap);
}

void CFirewallRulesPage::resizeEvent(QResizeEvent* event) {
    if (event != nullptr)
        PSOD_Page::resizeEvent(event);
    if (!m_bInitialised || m_pList == nullptr || m_pUp == nullptr || m_pDown == nullptr)
        return;
    const int w = m_pUp->width(), h = m_pUp->height();
    m_pList->setGeometry(0, 0, std::max(0, width() - w - 7), height());
    m_pUp->move(width() - w, 0);
    m_pDown->move(width() - w, height() - h);
}

int CFirewallRulesPage::OnSetActive() {
    if (!m_Timer.isActive())
        m_Timer.start();
    if (m_pList != nullptr)
        m_pList->Invalidate(true);
    return 1;
}

int CFirewallRulesPage::OnKillActive() {
    m_Timer.stop();
    return 1;
}

int CFirewallRulesPage::OnActivate(int code) {
    if (code == 1 && m_pList != nullptr)
        m_pList->setFocus();
    return 1;
}

void CFirewallRulesPage::OnHelp() {
    ZtShowHelp("#Firewall_rules");
}

void CFirewallRulesPage::OnRefreshTimer() {
    if (m_pList != nullptr)
        m_pList->Invalidate(true);
}

void CFirewallRulesPage::FillList() {
    m_Data.RemoveAllRows();
    for (const CQelXmlNode& rule : ChildrenNamed(Rules(), "Rule"))
        m_Data.InsertRow(m_Data.GetRowCount(), rule);
    if (m_pList != nullptr)
        m_pList->SetCurSel(-1, false);
    else
        m_Data.SetCurSel(-1, false);
}

void CFirewallRulesPage::Edited() {
    if (m_pList != nullptr) {
        m_Data.RecalcRows(false);
        m_pList->Invalidate(true);
    }
    SetModified(1);
}

void CFirewallRulesPage::EditCell(int row, int column) {
    if (row < 0)
        return;
    CQelXmlNode rule = m_Data.GetRowNode(row);
    if (rule.IsNull())
        return;
    const bool splitter = CFirewallRulesListData::IsSplitter(rule);
    int result = 1;
    switch (column) {
    case CFirewallRulesListData::eColName: {
        CEditLineDlg dialog(this);
        dialog.m_CaptionText = CQelString(TrString("Edit firewall rule name", kModule));
        dialog.m_PromptText = CQelString(TrString("\n\nEnter the new name of this firewall rule", kModule));
        dialog.m_ValueText = rule.GetAttribute(CQelString("Name"));
        result = ZtRunDialog(dialog);
        if (result == 0)
            rule.SetAttribute(CQelString("Name"),
                              dialog.m_ValueText.IsNotNull() ? dialog.m_ValueText : CQelString(""));
        break;
    }
    case CFirewallRulesListData::eColSourceAdapter:
    case CFirewallRulesListData::eColSourceIp:
    case CFirewallRulesListData::eColDestinationAdapter:
    case CFirewallRulesListData::eColDestinationIp:
        if (!splitter)
            result = CEditRuleAdapterOrIp(MainSheet, rule, column).DoModal();
        break;
    case CFirewallRulesListData::eColUsers:
        if (!splitter)
            result = CEditRuleUsers(MainSheet, rule).DoModal();
        break;
    case CFirewallRulesListData::eColProtocol:
        if (!splitter)
            result = CEditRuleProtocols(MainSheet, rule).DoModal();
        break;
    case CFirewallRulesListData::eColTime:
        if (!splitter)
            result = CEditRuleSelectTimeTable(MainSheet, rule).DoModal();
        break;
    case CFirewallRulesListData::eColJournal:
        result = CEditRuleSelectJournal(MainSheet, rule).DoModal();
        break;
    case CFirewallRulesListData::eColSpecials:
        result = CEditRuleSpecials(MainSheet, rule).DoModal();
        break;
    case CFirewallRulesListData::eColAction:
        if (!splitter)
            result = CEditRuleAction(MainSheet, rule).DoModal();
        break;
    case CFirewallRulesListData::eColComment: {
        CQelString text;
        if (ShowRichEditMessageBox(rule.GetAttribute(CQelString("Comment")),
                                   CQelString(TrString("Edit comment for firewall rule", kModule)), MB_OK,
                                   RMB_PLAIN | RMB_EDITABLE, &text) == IDOK) {
            rule.SetAttribute(CQelString("Comment"), text.IsNotNull() ? text : CQelString(""));
            result = 0;
        }
        break;
    }
    default:
        break;
    }
    if (result == 0)
        Edited();
}

int CFirewallRulesPage::OnListNotify(CQelMultiLineList* list, int code) {
    if (list != m_pList || (code != NM_DBLCLK && code != NM_RCLICK))
        return 0;
    int column = -1;
    const int row = m_pList->HitTest(m_pList->mapFromGlobal(QCursor::pos()), &column, nullptr, nullptr);
    // The editors and the menu run after the click's own handling.
    QMetaObject::invokeMethod(
        this,
        [this, code, row, column] {
            if (code == NM_DBLCLK)
                EditCell(row, column);
            else
                OnContextMenu(row, column);
        },
        Qt::QueuedConnection);
    return code == NM_RCLICK ? 1 : 0;
}

void CFirewallRulesPage::OnContextMenu(int row, int column) {
    const bool onRow = row >= 0 && row < m_Data.GetRowCount();
    std::vector<CZtMenuItem> items;
    if (!onRow) {
        items.push_back({eCmdAppend, TrQ("&Append entry")});
    } else {
        items = {{eCmdInsert, TrQ("&Insert entry")},   {eCmdInsertCopy, TrQ("&Insert copy")},
                 {eCmdAppend, TrQ("&Append entry")},   {eCmdAppendCopy, TrQ("&Append copy")},
                 {eCmdSplitter, TrQ("&Add Splitter")}, {0, QString()},
                 {eCmdEdit, TrQ("&Edit...")},          {0, QString()},
                 {eCmdRemove, TrQ("&Remove")}};
        if (m_pList != nullptr)
            m_pList->SetCurSel(row, true);
        else
            m_Data.SetCurSel(row, true);
    }
    items.push_back({0, QString()});
    items.push_back({eCmdWizard, TrQ("&Wizard")});
    DoCommand(ZtTrackPopupMenu(this, items), onRow ? row : -1, column);
}

void CFirewallRulesPage::DoCommand(int32_t command, int row, int column) {
    if (m_pDoc == nullptr || command == 0)
        return;
    CQelXmlNode rules = Rules();
    if (rules.IsNull() && command != eCmdWizard) {
        // A document without Rules gets one, so that the new rule is kept.
        CQelXmlNode root = m_pDoc->GetRootElement();
        if (root.IsNull())
            return;
        rules = m_pDoc->CreateElement(CQelString("Rules"));
        root.AppendChild(rules);
    }
    const CQelXmlNode current = m_Data.GetRowNode(row);
    // The new element stays unattached unless the command places it.
    CQelXmlNode fresh = m_pDoc->CreateElement(CQelString("Rule"));
    switch (command) {
    case eCmdAppendCopy:
        if (current.IsNull())
            return;
        fresh = current.Clone(true);
        [[fallthrough]];
    case eCmdAppend:
        rules.AppendChild(fresh);
        m_Data.InsertRow(m_Data.GetRowCount(), fresh);
        if (m_pList != nullptr)
            m_pList->SetCurSel(m_Data.GetRowCount() - 1, true);
        else
            m_Data.SetCurSel(m_Data.GetRowCount() - 1, true);
        m_Data.EnsureVisible(m_Data.GetCurSel());
        SetModified(1);
        // a rule at the end acts only on what no rule above took
        if (m_pSheet != nullptr)
            m_pSheet->SetStatusText(
                TrQ("The new rule is the last one: rules apply from the top, so move it up "
                    "(the Up button) above the rules it must come before."));
        break;
    case eCmdInsertCopy:
        if (current.IsNull())
            return;
        fresh = current.Clone(true);
        [[fallthrough]];
    case eCmdInsert:
        if (current.IsNull() || !QelXmlMoveBefore(fresh, current))
            return;
        AfterReorder(fresh);
        break;
    case eCmdSplitter:
        if (current.IsNull())
            return;
        fresh.SetAttribute(CQelString("Splitter"), CQelString("true"));
        if (!QelXmlMoveAfter(fresh, current))
            return;
        AfterReorder(current);
        break;
    case eCmdEdit:
        EditCell(row, column);
        break;
    case eCmdRemove: {
        if (current.IsNull())
            return;
        const CQelString name =
            IsSplitterRow(current)
                ? CQelString(TrString("the splitter", kModule))
                : CQelString::FormatPositional("%S", CQelString(TrString("the rule \"%1\"", kModule)),
                                               current.GetAttribute(CQelString("Name")));
        const CQelString question = CQelString::FormatPositional(
            "%S", CQelString(TrString("Remove %1 from the firewall rules?", kModule)), name);
        if (ShowRichEditMessageBox(EscapeRichText(question), CQelString(TrString("Remove", kModule)),
                                   MB_YESNO | MB_ICONQUESTION, 0) != IDYES)
            return;
        m_Data.RemoveRow(row);
        CQelXmlNode(current).Remove();
        SetModified(1);
        break;
    }
    case eCmdWizard:
        if (RunRulesWizard(this) == 0) {
            FillList();
            // at once: an Apply right after the wizard must send its rules
            SetModified(1);
        }
        break;
    default:
        break;
    }
}

void CFirewallRulesPage::AfterReorder(const CQelXmlNode& select) {
    m_Data.Rebuild(Rules());
    const int row = m_Data.FindRow(select);
    if (m_pList != nullptr) {
        m_pList->SetCurSel(row, true);
        m_pList->NotifyParent();
    } else {
        m_Data.SetCurSel(row, true);
    }
    PostSetModified(1);
}

void CFirewallRulesPage::Move(bool up) {
    const int row = m_pList != nullptr ? m_pList->GetCurSel() : m_Data.GetCurSel();
    const CQelXmlNode rule = m_Data.GetRowNode(row);
    if (row < 0 || rule.IsNull())
        return;
    if (!(up ? QelXmlMoveUp(rule) : QelXmlMoveDown(rule)))
        return;
    AfterReorder(rule);
}

void CFirewallRulesPage::OnMoveUp() {
    Move(true);
}

void CFirewallRulesPage::OnMoveDown() {
    Move(false);
}

void RegisterFirewallRulesPage() {
    RegisterDialogTemplate(CFirewallRulesPage::eTemplateId, QStringLiteral("Firewall rules"),
                           QSize(400, 250));
    ZtRegisterSheetPage("CFirewallRulesPage", [] { return new CFirewallRulesPage(); });
}
