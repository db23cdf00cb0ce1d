// The shapers page: its rows and their texts, the menu with the additions,
// removal, moves and sorting on the document, the renames that keep the
// shaper references in step, the cell editors and the expression help.
#include "gui/protocolpages/ShapersPage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

#include <QComboBox>
#include <QFontMetrics>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>

#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelGuiXml.h"
#include "gui/framework/QelPageList.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/rulepages/RuleDocument.h"
#include "service/config/TrString.h"

namespace {

const char* const kModule = "shaperspage";

std::string Tr(const char* text) {
    return TrString(text, kModule);
}

QString TrQ(const char* text) {
    return QString::fromUtf8(TrString(text, kModule));
}

QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

std::string S(const QString& s) {
    return s.toUtf8().toStdString();
}

const struct {
    const char* type;
    const char* text;
} kConditionTypes[] = {
    {"Jump", "Condition jump"},
    {"SetConnectionSpeedLimit", "This connection speed limit condition"},
    {"SetShaperConnectionsSpeedLimit", "Each connections of this shaper speed limit condition"},
    {"RecursiveSetConnectionSpeedLimit", "Recursive set connection speed limit"},
    {"SetParentShaperSpeedLimit", "Set parent shaper speed limit"},
};

// The user id of a "User" level; a missing one counts as -3 (none chosen).
int32_t UserId(const CQelXmlNode& n) {
    if (!HasAttr(n, "Id"))
        return -3;
    const std::string text = AttrText(n, "Id");
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() ? static_cast<int32_t>(v) : -3;
}

// The integer at the start of the text (sign, digits); false when it has none.
bool LeadingInteger(const std::string& text, long long* value) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(p, &end, 10);
    if (end == p || errno == ERANGE)
        return false;
    *value = v;
    return true;
}

bool ReadDecimal(const std::string& text, double* value) {
    const char* p = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p)
        return false;
    *value = v;
    return true;
}

// "Shaper name", then "Shaper name %d" for 1 .. 9999, the first free among the siblings.
std::string FreeShaperName(const CQelXmlNode& parent) {
    const std::string base = Tr("Shaper name");
    auto taken = [&](const std::string& name) {
        for (const CQelXmlNode& s : ChildrenNamed(parent, "Shaper"))
            if (AttrText(s, "Type") == "General" && AttrText(s, "Name") == name)
                return true;
        return false;
    };
    if (!taken(base))
        return base;
    for (int i = 1; i <= 9999; ++i) {
        const std::string name = base + " " + std::to_string(i);
        if (!taken(name))
            return name;
    }
    return base;
}

// Rewrites a reference that equals the old path or lies below it.
bool RewritePath(std::string& value, const std::string& from, const std::string& to) {
    if (value == from) {
        value = to;
        return true;
    }
    if (value.size() > from.size() && value.compare(0, from.size(), from) == 0 &&
        value[from.size()] == kShaperStep) {
        value = to + value.substr(from.size());
        return true;
    }
    return false;
}

void ForEachJump(const CQelXmlNode& element, const std::function<void(CQelXmlNode&)>& f) {
    for (CQelXmlNode c : ChildrenNamed(element, "Shaper")) {
        if (AttrText(c, "Type") == "Condition" && AttrText(c, "ConditionType") == "Jump")
            f(c);
        ForEachJump(c, f);
    }
}

} // namespace

std::string ZtShaperPath(const CQelXmlNode& shaper) {
    std::vector<std::string> steps;
    for (CQelXmlNode n = shaper; !n.IsNull() && n.GetName() == "Shaper"; n = n.GetParent())
        steps.push_back(AttrText(n, "Type") == "User" ? std::string(1, kShaperUserLevel)
                                                      : AttrText(n, "Name"));
    std::string path;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        if (!path.empty() || it != steps.rbegin())
            path += kShaperStep;
        path += *it;
    }
    return path;
}

bool ZtShaperPathAtOrBelow(const std::string& path, const std::string& base) {
    return path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
                            path[base.size()] == kShaperStep);
}

std::string ZtShaperSpeedText(const std::string& stored) {
    if (stored == "-1")
        return Tr("Unlimited");
    if (stored == "-2")
        return Tr("Unchanged");
    return stored;
}

// ---- rows

std::string CShapersPage::CData::Type() const {
    return AttrText(m_Node, "Type");
}

bool CShapersPage::CData::IsJump() const {
    return IsCondition() && AttrText(m_Node, "ConditionType") == "Jump";
}

CQelString CShapersPage::CData::GetText(int, int column) {
    std::string text;
    switch (m_nKind) {
    case eAll:
        if (column == 0)
            text = Tr("All shapers");
        break;
    case eMacros:
        if (column == 0)
            text = Tr("Macro definitions for conditional expressions");
        break;
    case eMacro:
        text = column == 0   ? Tr("define")
               : column == 1 ? AttrText(m_Node, "Source")
               : column == 3 ? AttrText(m_Node, "ReplaceBy")
                             : std::string();
        break;
    default: {
        const std::string type = Type();
        if (type == "Condition") {
            const std::string kind = AttrText(m_Node, "ConditionType");
            if (column == 0) {
                for (const auto& c : kConditionTypes)
                    if (kind == c.type)
                        text = Tr(c.text);
            } else if (column == 1) {
                text = AttrText(m_Node, "Condition");
            } else if (kind == "Jump") {
                if (column == 3)
                    text = ShaperReferenceText(AttrText(m_Node, "JumpTo"), Tr("None"));
            } else if (column == 3 || column == 4) {
                text = ZtShaperSpeedText(AttrText(m_Node, column == 3 ? "CSMaxSpeed" : "CRMaxSpeed"));
            }
            break;
        }
        if (column == 0) {
            if (type == "User") {
                const std::string id = AttrText(m_Node, "Id");
                if (id == "-2" || !HasAttr(m_Node, "Id"))
                    text = Tr("Default user");
                else if (id == "-1")
                    text = Tr("Anonymous");
                else
                    text =
                        S(QString::fromUtf8(TrString("User: %1", kModule)).arg(Q(AttrText(m_Node, "Name"))));
            } else {
                text = AttrText(m_Node, "Name");
            }
        } else {
            static const char* const attrs[] = {"", "SWeight", "RWeight", "SMaxSpeed", "RMaxSpeed"};
            if (column >= 1 && column <= 4)
                text = AttrText(m_Node, attrs[column]);
            if (column >= 3)
                text = ZtShaperSpeedText(text);
        }
        break;
    }
    }
    return ToQel(text);
}

void CShapersPage::CData::GetSpan(int, int column, int* columns, int* rows) {
    *columns = 1;
    *rows = 1;
    bool first = false, second = false; // the merged pairs 1-2 and 3-4
    if (m_nKind == eMacro) {
        first = second = true;
    } else if (IsCondition()) {
        first = true;
        second = IsJump();
    }
    if ((column == 1 && first) || (column == 3 && second))
        *columns = 2;
    else if ((column == 2 && first) || (column == 4 && second))
        *columns = -1, *rows = 0;
}

int CShapersPage::CData::GetEditKind(int, int column) {
    if (m_nKind == eMacro)
        return column >= 1 && column <= 4 ? eEditText : eEditNone;
    if (m_nKind != eShaper || column < 0 || column > 4)
        return eEditNone;
    const std::string type = Type();
    if (type == "General") {
        if (column == 0)
            return eEditText;
        if (column <= 2)
            return m_Node.GetParent().GetName() == "Shaper" ? eEditText : eEditNone;
        return eEditComboC;
    }
    if (type == "User") {
        if (column == 0) {
            const std::string id = AttrText(m_Node, "Id");
            return HasAttr(m_Node, "Id") && id != "-2" && id != "-1" ? eEditDropList : eEditNone;
        }
        return column <= 2 ? eEditText : eEditComboC;
    }
    if (type == "Condition") {
        if (column == 1 || column == 2) // one merged cell
            return eEditButton;
        if (column == 3)
            return IsJump() ? eEditDropList : eEditButton;
        if (column == 4)
            return IsJump() ? eEditNone : eEditButton;
    }
    return eEditNone;
}

void CShapersPage::CData::SetEditorText(int row, int column, QWidget* editor) {
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (edit == nullptr || m_nKind != eShaper) {
        COptionsListDataItem::SetEditorText(row, column, editor);
        return;
    }
    if (IsCondition()) {
        std::string text = AttrText(m_Node, column == 1   ? "Condition"
                                            : column == 3 ? "CSMaxSpeed"
                                                          : "CRMaxSpeed");
        if (column != 1 && text == "-1")
            text = "Unlimited";
        else if (column != 1 && text == "-2")
            text = "Unchanged";
        edit->setText(Q(text));
        return;
    }
    static const char* const attrs[] = {"Name", "SWeight", "RWeight", "SMaxSpeed", "RMaxSpeed"};
    edit->setText(Q(AttrText(m_Node, attrs[std::clamp(column, 0, 4)])));
}

void CShapersPage::CData::InitEditor(int, int, QWidget* editor) {
    auto* eb = dynamic_cast<Ceb*>(editor);
    if (eb == nullptr)
        return;
    eb->Button()->setText(QString(QChar(0x25B8))); // the help menu opens to the right
    eb->Button()->setToolTip(TrQ("Expression help"));
    eb->Edit()->setFrame(true);
}

void CShapersPage::CData::FillCombo(int, int column, QComboBox* combo) {
    if (m_nKind != eShaper || m_pOwner == nullptr)
        return;
    const std::string type = Type();
    if (type == "Condition") { // the jump target
        _ListData& data = *m_pOwner;
        data.BuildJumpTargets(m_Node.GetParent());
        const std::string jump = AttrText(m_Node, "JumpTo");
        int select = -1;
        for (int i = 0; i < static_cast<int>(data.JumpTargets().size()); ++i) {
            if (i == data.OwnIndex())
                continue;
            combo->addItem(Q(data.JumpTargets()[i].display), i);
            if (data.JumpTargets()[i].stored == jump && select < 0)
                select = combo->count() - 1;
        }
        combo->setCurrentIndex(select >= 0 ? select : (combo->count() > 0 ? 0 : -1));
        return;
    }
    if (column == 0) { // the user chooser
        CQelXmlNode root = m_pOwner->m_pPage->Section("UsersLists");
        std::string chosen = AttrText(m_Node, "Name");
        for (const CQelXmlNode& u : ChildrenNamed(root, "User")) {
            if (AttrText(u, "Disabled") == "true")
                continue;
            long long id = -1;
            if (!LeadingInteger(AttrText(u, "Id"), &id))
                id = -1;
            combo->addItem(Q(AttrText(u, "Login")), static_cast<int>(id));
            if (AttrText(u, "Id") == AttrText(m_Node, "Id"))
                chosen = AttrText(u, "Login");
        }
        combo->setCurrentIndex(combo->findText(Q(chosen), Qt::MatchFixedString));
        return;
    }
    // the speed limits of a shaper
    std::string text = AttrText(m_Node, column == 3 ? "SMaxSpeed" : "RMaxSpeed");
    if (text == "-1")
        text = "Unlimited";
    combo->addItem(Q(text));
    if (text != "Unlimited")
        combo->addItem(TrQ("Unlimited"));
    combo->setCurrentIndex(0);
    combo->setEditText(Q(text));
}

void CShapersPage::CData::CommitText(int, int column, QLineEdit* edit) {
    const std::string text = S(edit->text());
    if (m_nKind == eMacro) {
        SetAttrText(m_Node, column == 1 ? "Source" : "ReplaceBy", text);
        return;
    }
    if (m_nKind != eShaper)
        return;
    if (IsCondition()) {
        SetAttrText(m_Node, column == 1 ? "Condition" : column == 3 ? "CSMaxSpeed" : "CRMaxSpeed", text);
        return;
    }
    if (column == 0) {
        if (Type() == "General" && m_pOwner != nullptr)
            m_pOwner->m_pPage->RenameShaper(m_Node, ToQel(text));
        return;
    }
    // A weight that does not read keeps its value: a typo must not change it.
    double weight = 0;
    if ((column == 1 || column == 2) && ReadDecimal(text, &weight)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%f", weight);
        SetAttrText(m_Node, column == 1 ? "SWeight" : "RWeight", buf);
    }
}

void CShapersPage::CData::CommitCombo(int, int column, QComboBox* combo) {
    if (m_nKind != eShaper || m_pOwner == nullptr)
        return;
    const std::string type = Type();
    if (type == "Condition") {
        const int index = combo->currentIndex();
        if (index < 0)
            return;
        const int entry = combo->itemData(index).toInt();
        if (entry >= 0 && entry < static_cast<int>(m_pOwner->JumpTargets().size()))
            SetAttrText(m_Node, "JumpTo", m_pOwner->JumpTargets()[entry].stored);
        return;
    }
    if (column == 0) {
        const int index = combo->currentIndex();
        if (index < 0)
            return;
        const int id = combo->itemData(index).toInt();
        SetAttrText(m_Node, "Id", std::to_string(id));
        for (const CQelXmlNode& u : ChildrenNamed(m_pOwner->m_pPage->Section("UsersLists"), "User"))
            if (AttrText(u, "Disabled") != "true" && AttrText(u, "Id") == std::to_string(id)) {
                SetAttrText(m_Node, "Name", AttrText(u, "Login"));
                break;
            }
        return;
    }
    const QString text = combo->currentText().trimmed();
    long long value = 0;
    if (text == TrQ("Unlimited") || text == QStringLiteral("Unlimited"))
        value = -1;
    else if (text == TrQ("Unchanged") || text == QStringLiteral("Unchanged"))
        value = -2;
    else if (!LeadingInteger(S(text), &value))
        return; // not a number: the limit stays, a typo must not lift it
    SetAttrText(m_Node, column == 3 ? "SMaxSpeed" : "RMaxSpeed", std::to_string(static_cast<int32_t>(value)));
}

void CShapersPage::CData::OnEditorButton(int, int column, Ceb* editor) {
    if (m_pOwner != nullptr && editor != nullptr)
        m_pOwner->m_pPage->ShowExpressionHelp(column, editor->Edit());
}

// ---- the list data

CShapersPage::_ListData::_ListData(CShapersPage* page) : m_pPage(page) {
    SetColumn(0, ToQel(Tr("Name")), 300);
    SetColumn(1, ToQel(Tr("Send weight")), 100);
    SetColumn(2, ToQel(Tr("Receive weight")), 100);
    SetColumn(3, ToQel(Tr("Send speed limit")), 100);
    SetColumn(4, ToQel(Tr("Receive speed limit")), 100);
    SetSize(5, 0);
}

CShapersPage::_ListData::~_ListData() = default;

CShapersPage::CData CShapersPage::_ListData::Row(int row) const {
    CData d;
    GetRecord(row, &d);
    return d;
}

int CShapersPage::_ListData::RowOfNode(const CQelXmlNode& node) const {
    for (int r = 0; r < m_nRows; ++r) {
        CData d;
        if (GetRecord(r, &d) && d.m_Node.GetId() == node.GetId() && !node.IsNull())
            return r;
    }
    return -1;
}

CQelMLLDataInterface::HTreeItem*
CShapersPage::_ListData::AddNode(HTreeItem* parent, const CQelXmlNode& element, int32_t kind, bool redraw) {
    CData d;
    d.m_nKind = kind;
    d.m_Node = element;
    d.m_pOwner = this;
    return AddItem(parent, d, redraw);
}

void CShapersPage::_ListData::RemoveAllRows() {
    if (IsEditing())
        EndEdit(true);
    while (GetRowCount() > 0)
        RemoveItem(0);
}

void CShapersPage::_ListData::BuildJumpTargets(const CQelXmlNode& ownShaper) {
    m_Jumps.clear();
    m_nOwnJump = -1;
    VisitJumps(m_pPage->Section("ShapersLists"), std::string(), std::string(), ownShaper);
}

void CShapersPage::_ListData::VisitJumps(const CQelXmlNode& element, const std::string& display,
                                         const std::string& stored, const CQelXmlNode& own) {
    const std::vector<CQelXmlNode> children = ChildrenNamed(element, "Shaper");
    for (size_t i = 0; i < children.size(); ++i) {
        if (AttrText(children[i], "Type") != "User")
            continue;
        m_Jumps.push_back({display + "user", stored + kShaperUserLevel});
        for (size_t j = i; j < children.size(); ++j)
            if (AttrText(children[j], "Type") == "User" && AttrText(children[j], "Id") == "-2") {
                VisitJumps(children[j], display + "user.", stored + kShaperUserLevel + kShaperStep, own);
                break;
            }
        break;
    }
    for (const CQelXmlNode& g : children) {
        if (AttrText(g, "Type") != "General")
            continue;
        const std::string name = AttrText(g, "Name");
        if (!own.IsNull() && g.GetId() == own.GetId())
            m_nOwnJump = static_cast<int>(m_Jumps.size());
        m_Jumps.push_back({display + name, stored + name});
        VisitJumps(g, display + name + ".", stored + name + kShaperStep, own);
    }
}

void CShapersPage::_ListData::TabFrom(int direction) {
    const int row = EditRow(), column = EditColumn();
    EndEdit(false);
    // the next cell that begins a span and has an editor
    for (int c = column + direction; c >= 0 && c <= 4; c += direction) {
        int columns = 1, rows = 1;
        GetUnionRectOffset(row, c, &columns, &rows);
        if (columns < 1)
            continue;
        if (BeginEdit(row, c))
            return;
        if (direction > 0 && column == 0 && c < 3 && BeginEdit(row, 3))
            return;
        if (direction < 0 && column == 3 && BeginEdit(row, 0))
            return;
        return;
    }
}

int CShapersPage::_ListData::PreTranslateMessage(QEvent* event) {
    if (event->type() == QEvent::KeyPress && IsEditing()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
            TabFrom(back ? -1 : 1);
            return 1;
        }
    }
    return COptionsListDataBase::PreTranslateMessage(event);
}

void CShapersPage::_ListData::OnColumnClick(int column) {
    m_nLastHeaderColumn = column;
    if (column == 0)
        m_pPage->SortAll();
}

// ---- the page

CShapersPage::CShapersPage(CQelXmlDocument* doc)
    : PSOD_Page(eTemplateId), m_pDoc(doc != nullptr ? doc : ZtMainConfig()), m_Data(this) {}

CShapersPage::~CShapersPage() {
    if (m_pList != nullptr)
        m_pList->DetachData();
}

CQelXmlNode CShapersPage::Section(const char* name) const {
    if (m_pDoc == nullptr)
        return CQelXmlNode();
    CQelXmlNode root = m_pDoc->GetRootElement();
    return root.IsNull() ? CQelXmlNode() : root.FindChild(CQelString(name));
}

void CShapersPage::OnInitDialog() {
    m_bInitialised = true;
    SetTitle(TrQ("Shapers"));
    m_pList = ZtMakePageList(this, eIdList, &m_Data, true);
    m_pList->SetStyleFlag(true);
    // every title readable; the Name column three times as wide as the others
    const QFontMetrics metrics(m_pList->font());
    int width = 100;
    for (int column = 1; column < 5; ++column)
        width = std::max(width,
                         metrics.horizontalAdvance(QelStringToCString(m_Data.GetColumnTitle(column))) + 24);
    for (int column = 1; column < 5; ++column)
        m_Data.SetColumnWidth(column, width);
    m_Data.SetColumnWidth(0, width * 3);
    resizeEvent(nullptr);
    FillList();
}

void CShapersPage::resizeEvent(QResizeEvent* event) {
    if (event != nullptr)
        PSOD_Page::resizeEvent(event);
    if (m_bInitialised && m_pList != nullptr)
        m_pList->setGeometry(0, m_pList->y(), width(), std::max(0, height() - m_pList->y()));
}

int CShapersPage::OnActivate(int code) {
    return ZtFocusListOnActivate(code, m_pList);
}

void CShapersPage::OnHelp() {
    ZtShowHelp("#Shapers");
}

void CShapersPage::FillList() {
    // the expanded rows of the present fill stay expanded
    std::set<const void*> expanded;
    for (int r = 0; r < m_Data.GetRowCount(); ++r) {
        const CData d = m_Data.Row(r);
        if (d.m_pItem != nullptr && d.m_pItem->expanded && !d.m_Node.IsNull())
            expanded.insert(d.m_Node.GetId());
    }
    m_Data.RemoveAllRows();
    std::function<void(CQelMLLDataInterface::HTreeItem*, const CQelXmlNode&)> add =
        [&](CQelMLLDataInterface::HTreeItem* parent, const CQelXmlNode& element) {
            CQelXmlNode e = element;
            if (AttrText(e, "Type") == "Condition" && AttrText(e, "ConditionType").empty())
                SetAttrText(e, "ConditionType", "Jump");
            CQelMLLDataInterface::HTreeItem* item = m_Data.AddNode(parent, e, CData::eShaper, false);
            if (item != nullptr && expanded.count(e.GetId()) != 0)
                item->expanded = 1;
            for (const CQelXmlNode& c : ChildrenNamed(e, "Shaper"))
                add(item, c);
        };
    CQelMLLDataInterface::HTreeItem* all = m_Data.AddNode(nullptr, CQelXmlNode(), CData::eAll, false);
    if (all != nullptr)
        all->expanded = 1;
    for (const CQelXmlNode& s : ChildrenNamed(Section("ShapersLists"), "Shaper"))
        add(all, s);
    CQelMLLDataInterface::HTreeItem* macros =
        m_Data.AddNode(nullptr, Section("ShapersMacros"), CData::eMacros, false);
    if (macros != nullptr) {
        macros->expanded = 1;
        for (const CQelXmlNode& m : ChildrenNamed(Section("ShapersMacros"), "Macro"))
            m_Data.AddNode(macros, m, CData::eMacro, false);
    }
    m_Data.RecalcRows(false);
    m_Data.Redraw();
}

int CShapersPage::OnListNotify(CQelMultiLineList* list, int code) {
    if (list != m_pList)
        return 0;
    return ZtQueueListClick(this, list, code, [this](int click, int row, int column) {
        if (click == NM_DBLCLK)
            OnDoubleClick(row, column);
        else
            OnContextMenu(row, column);
    });
}

std::vector<CZtMenuItem> CShapersPage::MenuItems(int row, int column) {
    std::vector<CZtMenuItem> items;
    if (row < 0 || row >= m_Data.GetRowCount())
        return items;
    CData d = m_Data.Row(row);
    auto separator = [&] {
        if (!items.empty() && items.back().command != 0)
            items.push_back({0, QString()});
    };
    switch (d.m_nKind) {
    case CData::eMacros:
        return {{eCmdAddMacro, TrQ("Add macro definition")}};
    case CData::eMacro:
        return {{eCmdEditMacro, TrQ("Edit")}, {0, QString()}, {eCmdRemoveMacro, TrQ("Remove")}};
    case CData::eAll:
        return {{eCmdAddShaper, TrQ("Add shaper")}};
    default:
        break;
    }
    const std::string type = d.Type();
    const bool general = type == "General";
    if (general || (type == "User" && AttrText(d.m_Node, "Id") == "-2"))
        items.push_back({eCmdAddSubshaper, TrQ("Add subshaper")});
    if (general) {
        items.push_back({eCmdAddJump, TrQ("Add condition jump")});
        items.push_back({eCmdAddConnLimit, TrQ("Add this connection speed limit condition")});
        items.push_back(
            {eCmdAddShaperConnLimit, TrQ("Add each connections of this shaper speed limit condition")});
        items.push_back({eCmdAddRecursiveLimit, TrQ("Add recursive each connections speed limit condition")});
        items.push_back({eCmdAddParentLimit, TrQ("Add parent shaper speed limit condition")});
    }
    bool allGeneral = general;
    for (CQelXmlNode p = d.m_Node.GetParent(); allGeneral && p.GetName() == "Shaper"; p = p.GetParent())
        allGeneral = AttrText(p, "Type") == "General";
    if (allGeneral) {
        bool hasDefault = false, hasAnonymous = false;
        for (const CQelXmlNode& c : ChildrenNamed(d.m_Node, "Shaper"))
            if (AttrText(c, "Type") == "User") {
                hasDefault = hasDefault || AttrText(c, "Id") == "-2";
                hasAnonymous = hasAnonymous || AttrText(c, "Id") == "-1";
            }
        if (!hasDefault)
            items.push_back({eCmdAddDefaultUser, TrQ("Add default user subshaper")});
        if (!hasAnonymous)
            items.push_back({eCmdAddAnonymous, TrQ("Add anonymous subshaper")});
        items.push_back({eCmdAddUser, TrQ("Add user's subshaper")});
    }
    if (d.IsCondition() && column != -1) {
        CQelMLLDataInterface::HTreeItem* item = d.m_pItem;
        const bool up = item != nullptr && m_Data.GetPrevSiblingItem(item) != nullptr;
        const bool down = item != nullptr && m_Data.GetNextSiblingItem(item) != nullptr;
        if (up || down)
            separator();
        if (up)
            items.push_back({eCmdUp, TrQ("Up")});
        if (down)
            items.push_back({eCmdDown, TrQ("Down")});
    }
    if (column != -1 && !(d.IsCondition() && column == 0)) {
        int c = column;
        int columns = 1, rows = 1;
        d.GetSpan(row, c, &columns, &rows);
        if (columns < 1)
            c += columns;
        if (d.GetEditKind(row, c) != eEditNone) {
            separator();
            items.push_back({eCmdEdit, TrQ("Edit")});
        }
    }
    separator();
    items.push_back({eCmdRemove, TrQ("Remove")});
    return items;
}

void CShapersPage::OnContextMenu(int row, int column) {
    if (row < 0 || row >= m_Data.GetRowCount())
        return;
    if (m_pList != nullptr)
        m_pList->SetCurSel(row, false);
    const std::vector<CZtMenuItem> items = MenuItems(row, column);
    DoCommand(ZtTrackPopupMenu(this, items), row, column);
}

void CShapersPage::DoCommand(int32_t command, int row, int column) {
    if (command == 0 || row < 0 || row >= m_Data.GetRowCount())
        return;
    SetModified(1); // every command of the menu edits the page's section
    switch (command) {
    case eCmdAddShaper:
        AddShaper();
        break;
    case eCmdAddMacro:
        AddMacro();
        break;
    case eCmdEditMacro:
    case eCmdEdit:
        EditCell(row, column);
        return;
    case eCmdRemoveMacro:
    case eCmdRemove:
        RemoveRow(row);
        break;
    case eCmdUp:
    case eCmdDown:
        Move(row, command == eCmdUp);
        return;
    default:
        if (command >= eCmdAddSubshaper && command <= eCmdAddParentLimit)
            AddChild(row, command - eCmdAddSubshaper);
        else
            return;
        break;
    }
    SetModified(1);
}

void CShapersPage::OpenAfterFill(const CQelXmlNode& node, int column) {
    FillList();
    const int row = m_Data.RowOfNode(node);
    if (row < 0)
        return;
    if (m_pList != nullptr)
        m_pList->SetCurSel(row, true);
    if (column >= 0)
        m_Data.BeginEdit(row, column);
}

void CShapersPage::AddShaper() {
    CQelXmlNode lists = Section("ShapersLists");
    if (lists.IsNull() || m_pDoc == nullptr)
        return;
    CQelXmlNode s = m_pDoc->CreateElement(CQelString("Shaper"));
    SetAttrText(s, "Type", "General");
    SetAttrText(s, "Name", FreeShaperName(lists));
    SetAttrText(s, "SWeight", "1");
    SetAttrText(s, "RWeight", "1");
    SetAttrText(s, "SMaxSpeed", "10000000");
    SetAttrText(s, "RMaxSpeed", "10000000");
    lists.AppendChild(s);
    OpenAfterFill(s, eColName);
}

void CShapersPage::AddMacro() {
    CQelXmlNode macros = Section("ShapersMacros");
    if (macros.IsNull() || m_pDoc == nullptr)
        return;
    CQelXmlNode m = m_pDoc->CreateElement(CQelString("Macro"));
    SetAttrText(m, "Source", Tr("source text"));
    SetAttrText(m, "ReplaceBy", Tr("replace by"));
    macros.AppendChild(m);
    OpenAfterFill(m, 1);
}

void CShapersPage::AddChild(int row, int kind) {
    CData d = m_Data.Row(row);
    if (d.m_nKind != CData::eShaper || m_pDoc == nullptr)
        return;
    CQelXmlNode parent = d.m_Node;
    CQelXmlNode s = m_pDoc->CreateElement(CQelString("Shaper"));
    int column = -1;
    switch (kind) {
    case 0:
        SetAttrText(s, "Type", "General");
        SetAttrText(s, "Name", FreeShaperName(parent));
        column = eColName;
        break;
    case 1:
    case 2:
        SetAttrText(s, "Type", "User");
        SetAttrText(s, "Id", kind == 1 ? "-2" : "-1");
        column = eColSWeight;
        break;
    case 3:
        SetAttrText(s, "Type", "User");
        SetAttrText(s, "Id", "-3");
        column = eColName;
        break;
    default: {
        static const char* const types[] = {"Jump", "SetConnectionSpeedLimit",
                                            "SetShaperConnectionsSpeedLimit",
                                            "RecursiveSetConnectionSpeedLimit", "SetParentShaperSpeedLimit"};
        SetAttrText(s, "Type", "Condition");
        SetAttrText(s, "ConditionType", types[kind - 4]);
        SetAttrText(s, "Condition", "");
        if (kind == 4) {
            SetAttrText(s, "JumpTo", "");
        } else {
            SetAttrText(s, "CSMaxSpeed", "-1");
            SetAttrText(s, "CRMaxSpeed", "-1");
        }
        break;
    }
    }
    if (kind <= 3) {
        SetAttrText(s, "SWeight", "10.0");
        SetAttrText(s, "RWeight", "10.0");
        SetAttrText(s, "SMaxSpeed", "10000000");
        SetAttrText(s, "RMaxSpeed", "10000000");
    }
    parent.AppendChild(s);
    if (d.m_pItem != nullptr)
        d.m_pItem->expanded = 1;
    OpenAfterFill(s, column);
}

void CShapersPage::RemoveRow(int row) {
    CData d = m_Data.Row(row);
    if (d.m_nKind != CData::eShaper && d.m_nKind != CData::eMacro)
        return;
    const std::string type = d.Type();
    if (d.m_nKind == CData::eShaper &&
        (type == "General" || (type == "User" && AttrText(d.m_Node, "Id") == "-2"))) {
        const std::string path = ZtShaperPath(d.m_Node);
        for (const CQelXmlNode& rule : ListsOf(m_pDoc->GetRootElement(), "Rules", "Rule"))
            for (CQelXmlNode p : ChildrenNamed(rule, "Protocol"))
                if (HasAttr(p, "Shaper") && ZtShaperPathAtOrBelow(AttrText(p, "Shaper"), path))
                    RemoveAttr(p, "Shaper");
    }
    CQelXmlNode node = d.m_Node;
    m_Data.RemoveItem(row);
    node.Remove();
    if (m_pList != nullptr)
        m_pList->Invalidate(true);
}

void CShapersPage::Move(int row, bool up) {
    CData d = m_Data.Row(row);
    if (!d.IsCondition() || d.m_pItem == nullptr)
        return;
    CQelMLLDataInterface::HTreeItem* other =
        up ? m_Data.GetPrevSiblingItem(d.m_pItem) : m_Data.GetNextSiblingItem(d.m_pItem);
    if (other == nullptr)
        return;
    const CData o = m_Data.Row(other->row);
    if (!(up ? QelXmlMoveBefore(d.m_Node, o.m_Node) : QelXmlMoveAfter(d.m_Node, o.m_Node)))
        return;
    OpenAfterFill(d.m_Node, -1);
}

bool CShapersPage::RenameShaper(CQelXmlNode shaper, const CQelString& name) {
    const std::string newName(name.View());
    CQelXmlNode parent = shaper.GetParent();
    for (const CQelXmlNode& s : ChildrenNamed(parent, "Shaper"))
        if (s.GetId() != shaper.GetId() && AttrText(s, "Name") == newName)
            return false;
    const std::string from = ZtShaperPath(shaper);
    const std::string oldName = AttrText(shaper, "Name");
    SetAttrText(shaper, "Name", newName);
    const std::string to = ZtShaperPath(shaper);
    SetAttrText(shaper, "Name", oldName);
    auto rewrite = [&](CQelXmlNode& n, const char* attr) {
        if (!HasAttr(n, attr))
            return;
        std::string value = AttrText(n, attr);
        if (RewritePath(value, from, to))
            SetAttrText(n, attr, value);
    };
    if (m_pDoc != nullptr) {
        for (CQelXmlNode rule : ListsOf(m_pDoc->GetRootElement(), "Rules", "Rule")) {
            for (CQelXmlNode p : ChildrenNamed(rule, "Protocol"))
                rewrite(p, "Shaper");
            rewrite(rule, "DefaultShaper");
        }
    }
    ForEachJump(Section("ShapersLists"), [&](CQelXmlNode& c) { rewrite(c, "JumpTo"); });
    SetAttrText(shaper, "Name", newName);
    if (m_pList != nullptr)
        m_pList->Invalidate(true);
    return true;
}

namespace {

// The order of two sibling shapers that are not conditions: user levels
// first (none chosen, default, anonymous, then by login), then named
// shapers by name, byte for byte.
bool ShaperBefore(const CQelXmlNode& a, const CQelXmlNode& b) {
    const bool ga = AttrText(a, "Type") == "General", gb = AttrText(b, "Type") == "General";
    if (ga != gb)
        return !ga;
    if (ga)
        return AttrText(a, "Name") < AttrText(b, "Name");
    const int32_t ia = UserId(a), ib = UserId(b);
    const bool sa = ia >= -3 && ia <= -1, sb = ib >= -3 && ib <= -1;
    if (sa || sb) {
        if (sa != sb)
            return sa;
        return ia < ib;
    }
    return AttrText(a, "Name") < AttrText(b, "Name");
}

} // namespace

void CShapersPage::SortLevel(const CQelXmlNode& parent) {
    std::vector<CQelXmlNode> children = ChildrenNamed(parent, "Shaper");
    // Conditions keep their places; the others are sorted among the places
    // they hold, stably, so equal rows keep their order.
    std::vector<size_t> places;
    std::vector<CQelXmlNode> others;
    for (size_t i = 0; i < children.size(); ++i)
        if (AttrText(children[i], "Type") != "Condition") {
            places.push_back(i);
            others.push_back(children[i]);
        }
    std::stable_sort(others.begin(), others.end(), ShaperBefore);
    for (size_t k = 0; k < places.size(); ++k)
        children[places[k]] = others[k];
    CQelXmlNode p = parent;
    for (CQelXmlNode& c : children) {
        c.Remove();
        p.AppendChild(c);
    }
    for (const CQelXmlNode& c : children)
        SortLevel(c);
}

void CShapersPage::SortAll() {
    const int selected = m_pList != nullptr ? m_pList->GetCurSel() : m_Data.GetCurSel();
    const CQelXmlNode keep = selected >= 0 ? m_Data.Row(selected).m_Node : CQelXmlNode();
    if (m_Data.IsEditing())
        m_Data.EndEdit(false);
    SortLevel(Section("ShapersLists"));
    FillList();
    const int row = keep.IsNull() ? selected : m_Data.RowOfNode(keep);
    if (m_pList != nullptr && row >= 0)
        m_pList->SetCurSel(row, true);
}

bool CShapersPage::EditCell(int row, int column) {
    if (row < 1 || row >= m_Data.GetRowCount() || column < 0 || column > 4)
        return false;
    const CData d = m_Data.Row(row);
    int columns = 1, rows = 1;
    CData(d).GetSpan(row, column, &columns, &rows);
    if (columns < 1)
        column += columns;
    return m_Data.BeginEdit(row, column);
}

void CShapersPage::OnDoubleClick(int row, int column) {
    if (row < 0 || row >= m_Data.GetRowCount())
        return;
    CData d = m_Data.Row(row);
    if (column > 0 || (column == 0 && d.m_nKind == CData::eShaper && d.Type() == "User" &&
                       d.GetEditKind(row, 0) != eEditNone))
        EditCell(row, column);
}

// ---- the expression help

const std::vector<std::pair<std::string, std::string>>& CShapersPage::HelpFunctions() {
    static const std::vector<std::pair<std::string, std::string>> functions = {
        {"RuleConnections", ""},
        {"ShaperConnections", "ShaperConnections()"},
        {"ShaperConnections(recursive)", "ShaperConnections(recursive)"},
        {"Time", "Time(Connection)"},
        {"V", "V(Connection, Recv, 120s)"},
        {"Traffic", "Traffic(Connection, Recv, 120s)"},
        {"url", "url(\"http://*.iso\", \"*.rar\")"},
        {"url(InCaseSensitive)", "url(InCaseSensitive, \"http://*.iso\")"},
        {"host", "host(\"*.example.com\")"},
        {"host(InCaseSensitive)", "host(InCaseSensitive, \"*.example.com\")"},
        {"false", "false"},
        {"true", "true"},
        {"break", "break"},
        {"RuleUsersCount", ""},
        {"printf", "printf(\"1+2=%1\", 1+2)"},
        {"Unlimited", "unlimited"},
        {"Unchanged", "unchanged"},
    };
    return functions;
}

const std::vector<std::pair<std::string, std::string>>& CShapersPage::HelpOperators() {
    static const std::vector<std::pair<std::string, std::string>> operators = {
        {"(", "Opening paranthesis"},
        {")", "Closing paranthesis"},
        {"*", "Multiplication"},
        {"/", "Division"},
        {"%", "Modulus"},
        {"+", "Addition"},
        {"-", "Subtraction"},
        {"<<", "Left shift"},
        {">>", "Right shift"},
        {"<", "Less than"},
        {">", "Greater than"},
        {"<=", "Less than or equal to"},
        {">=", "Greater than or equal to"},
        {"==", "Equality"},
        {"!=", "Inequality"},
        {"&", "Bitwise AND"},
        {"^", "Bitwise exclusive OR"},
        {"|", "Bitwise inclusive OR"},
        {"&&", "Logical AND"},
        {"||", "Logical OR"},
    };
    return operators;
}

namespace {

const char* const kArguments[] = {
    "Send", "Recv", "Send+Recv", "Connection", "SinceShaperAttached", "AllShaperConnectionsRecursive"};
const char* const kUnits[] = {"B/s",     "KB/s",   "MB/s",   "GB/s",    "TB/s",    "kbit/s",
                              "mbit/s",  "gbit/s", "tbit/s", "kbits/s", "mbits/s", "gbits/s",
                              "tbits/s", "B",      "KB",     "MB",      "GB",      "TB",
                              "s",       "m",      "h",      "d"};

} // namespace

std::vector<std::string> CShapersPage::RuleNames() const {
    std::vector<std::string> names;
    if (m_pDoc == nullptr)
        return names;
    for (const CQelXmlNode& rule : ListsOf(m_pDoc->GetRootElement(), "Rules", "Rule")) {
        const std::string name = AttrText(rule, "Name");
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names;
}

std::vector<CZtMenuItem> CShapersPage::ExpressionHelpItems(int column) const {
    const std::vector<std::string> rules = RuleNames();
    auto ruleMenu = [&](int32_t base) {
        std::vector<CZtMenuItem> items;
        for (size_t i = 0; i < rules.size(); ++i) {
            CZtMenuItem item{base + static_cast<int32_t>(i), Q(rules[i])};
            item.ownerDrawn = true;
            items.push_back(item);
        }
        return items;
    };
    std::vector<CZtMenuItem> functions;
    const size_t count = column >= 3 ? 17 : 15;
    for (size_t i = 0; i < count; ++i) {
        const std::string& text = HelpFunctions()[i].first;
        if (i == 0)
            functions.push_back(ZtSubmenu(Q(text), ruleMenu(eHelpRuleConnections)));
        else if (i == 13)
            functions.push_back(ZtSubmenu(Q(text), ruleMenu(eHelpRuleUsersCount)));
        else
            functions.push_back({eHelpFunction + static_cast<int32_t>(i), Q(text)});
    }
    std::vector<CZtMenuItem> arguments;
    for (int i = 0; i < 6; ++i) {
        if (i == 3)
            arguments.push_back({0, QString()});
        arguments.push_back({eHelpArgument + i, QString::fromLatin1(kArguments[i])});
    }
    std::vector<CZtMenuItem> operators;
    for (size_t i = 0; i < HelpOperators().size(); ++i) {
        CZtMenuItem item{eHelpOperator + static_cast<int32_t>(i), Q(HelpOperators()[i].first)};
        item.ownerDrawn = true;
        item.second = TrQ(HelpOperators()[i].second.c_str());
        operators.push_back(item);
    }
    std::vector<CZtMenuItem> units;
    for (size_t i = 0; i < std::size(kUnits); ++i)
        units.push_back({eHelpUnit + static_cast<int32_t>(i), QString::fromLatin1(kUnits[i])});
    return {ZtSubmenu(TrQ("Functions"), functions), ZtSubmenu(TrQ("Arguments"), arguments),
            ZtSubmenu(TrQ("Operators"), operators), ZtSubmenu(TrQ("Modificators"), units)};
}

std::string CShapersPage::ExpressionHelpText(int32_t number) const {
    const std::vector<std::string> rules = RuleNames();
    if (number >= eHelpRuleUsersCount && number < eHelpRuleUsersCount + static_cast<int32_t>(rules.size()))
        return "RuleUsersCount(" + rules[number - eHelpRuleUsersCount] + ") ";
    if (number >= eHelpRuleConnections && number < eHelpRuleConnections + static_cast<int32_t>(rules.size()))
        return "RuleConnections(" + rules[number - eHelpRuleConnections] + ") ";
    if (number >= eHelpUnit && number < eHelpUnit + static_cast<int32_t>(std::size(kUnits)))
        return std::string(kUnits[number - eHelpUnit]) + " ";
    if (number >= eHelpOperator && number < eHelpOperator + static_cast<int32_t>(HelpOperators().size()))
        return HelpOperators()[number - eHelpOperator].first + " ";
    if (number >= eHelpArgument && number < eHelpArgument + 6)
        return kArguments[number - eHelpArgument];
    if (number >= eHelpFunction && number < eHelpFunction + static_cast<int32_t>(HelpFunctions().size())) {
        const std::string& text = HelpFunctions()[number - eHelpFunction].second;
        return text.empty() ? std::string() : text + " ";
    }
    return std::string();
}

void CShapersPage::ShowExpressionHelp(int column, QLineEdit* edit) {
    if (edit == nullptr)
        return;
    const int32_t number = ZtTrackPopupMenu(this, ExpressionHelpItems(column));
    const std::string text = ExpressionHelpText(number);
    if (text.empty())
        return;
    edit->insert(Q(text)); // replaces the selection, or inserts at the caret
    edit->setFocus();
}
