#include "gui/rulepages/EditRuleProtocols.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/rulepages/RuleDocument.h"
#include "service/config/TrString.h"

namespace {

const char* const kModule = "EditRuleProtocols";

QString TrQ(const char* text) {
    return QString::fromUtf8(TrString(text, kModule));
}

bool IsShaperOfType(const CQelXmlNode& node, const char* type) {
    return AttrText(node, "Type") == type;
}

} // namespace

CEditRuleProtocolsListData::CEditRuleProtocolsListData(bool withDefaultRow, const CQelString& firstTitle)
    : m_bWithDefault(withDefaultRow) {
    if (withDefaultRow) {
        SetSize(3, 0);
        SetColumnTitle(0, firstTitle);
        SetColumnTitle(1, CQelString(TrString("Shaper", kModule)));
        SetColumnTitle(2, CQelString(TrString("Level", kModule)));
        SetColumnWidth(1, 3 * GetColumnWidth(1));
    } else {
        SetSize(1, 0);
        SetColumnTitle(0, firstTitle);
    }
}

CEditRuleProtocolsListData::~CEditRuleProtocolsListData() {
    delete m_pEditor.data();
}

void CEditRuleProtocolsListData::AddRow(const CData& record, bool notify) {
    const int at = m_bWithDefault && m_nRows > 0 ? m_nRows - 1 : m_nRows;
    InsertRecordAt(at, record);
    SetCurSel(at, false);
    if (notify && m_pList != nullptr)
        m_pList->NotifyParent();
}

void CEditRuleProtocolsListData::RemoveRow(int row, bool notify) {
    if (row < ProtocolRows())
        RemoveKeepingSelection(row, notify);
}

int CEditRuleProtocolsListData::FindRow(const CQelString& name) {
    for (int row = 0; row < ProtocolRows(); ++row) {
        CData r;
        if (GetRecord(row, &r) && r.m_Name.View() == name.View())
            return row;
    }
    return -1;
}

void CEditRuleProtocolsListData::SwapRows(int a, int b) {
    CData ra, rb;
    if (!GetRecord(a, &ra) || !GetRecord(b, &rb))
        return;
    SetRecord(a, rb);
    SetRecord(b, ra);
    Redraw();
}

void CEditRuleProtocolsListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) {
    CData r;
    if (!GetRecord(row, &r))
        return;
    if (IsDefaultRow(row) && !selected)
        dc.fillRect(cell, QColor(255, 255, 100));
    QString text;
    if (column == 0)
        text = IsDefaultRow(row) ? TrQ("Default shaper") : QelStringToCString(r.m_Name);
    else if (column == 1)
        text = QString::fromStdString(ShaperReferenceText(r.m_Shaper.View(), TrString("None", kModule)));
    else if (column == 2)
        text = r.m_bSecondary ? QStringLiteral("Secondary") : QStringLiteral("Primary");
    DrawChooserCellText(dc, cell, text);
}

void CEditRuleProtocolsListData::AddChoice(const CQelString& text, const CQelString& reference) {
    const int item = ChoiceCount();
    m_ChoiceText[item] = text;
    m_ChoiceRef[item] = reference;
    m_pEditor->addItem(QelStringToCString(text), item);
}

// The shaper tree below an element: the per-user level (once), the walk
// into the per-user shaper, then each general shaper followed by its subtree.
void CEditRuleProtocolsListData::AddShaperChoices(const CQelXmlNode& element, const std::string& display,
                                                  const std::string& stored) {
    const std::vector<CQelXmlNode> shapers = ChildrenNamed(element, "Shaper");
    bool userAdded = false;
    for (const CQelXmlNode& s : shapers) {
        if (!IsShaperOfType(s, "User"))
            continue;
        if (!userAdded) {
            AddChoice(ToQel(display + "user"), ToQel(stored + kShaperUserLevel));
            userAdded = true;
        }
        if (AttrText(s, "Id") == "-2")
            AddShaperChoices(s, display + "user.", stored + kShaperUserLevel + kShaperStep);
    }
    for (const CQelXmlNode& s : shapers) {
        if (!IsShaperOfType(s, "General"))
            continue;
        const std::string name = AttrText(s, "Name");
        AddChoice(ToQel(display + name), ToQel(stored + name));
        AddShaperChoices(s, display + name + ".", stored + name + kShaperStep);
    }
}

void CEditRuleProtocolsListData::PlaceEditor(int extra) {
    QRect cell;
    if (m_pEditor == nullptr || m_pList == nullptr ||
        !m_pList->GetCellRect(m_nEditRow, m_nEditColumn, &cell, nullptr, false, nullptr))
        return;
    // The drop-down part opens below the cell; the extra height is Qt's own.
    (void)extra;
    m_pEditor->setGeometry(cell);
}

void CEditRuleProtocolsListData::BeginCellEdit(int row, int column) {
    if (m_pEditor != nullptr) {
        if (row == m_nEditRow && column == m_nEditColumn)
            return;
        EndCellEdit(true);
    }
    CData r;
    if (m_pList == nullptr || column < 1 || column > 2 || !GetRecord(row, &r))
        return;
    m_pList->EnsureCellVisible(row, column, false);
    m_pList->MeasureRows();
    QRect cell;
    if (!m_pList->GetCellRect(row, column, &cell, nullptr, false, nullptr))
        return;
    m_pEditor = new QComboBox(m_pList);
    m_pEditor->setEditable(false);
    m_ChoiceText.clear();
    m_ChoiceRef.clear();
    m_nEditRow = row;
    m_nEditColumn = column;
    if (column == 1) {
        if (!IsDefaultRow(row))
            AddChoice(CQelString(TrString("Default", kModule)), CQelString(""));
        AddChoice(CQelString(TrString("None", kModule)), ToQel(std::string(1, kShaperNone)));
        AddShaperChoices(m_Shapers, "", "");
        int chosen = 0;
        for (int item = 0; item < ChoiceCount(); ++item)
            if (m_ChoiceRef[item].View() == r.m_Shaper.View())
                chosen = item;
        m_pEditor->setCurrentIndex(chosen);
    } else {
        m_pEditor->addItem(TrQ("Primary"), 0);
        m_pEditor->addItem(TrQ("Secondary"), 1);
        m_pEditor->setCurrentIndex(r.m_bSecondary ? 1 : 0);
    }
    m_pEditor->setFont(m_pList->RowFont());
    PlaceEditor(column == 1 ? 300 : 200);
    m_pEditor->show();
    m_pList->WatchEditor(m_pEditor);
    m_bEditorBuilt = true;
    m_pEditor->setFocus();
}

void CEditRuleProtocolsListData::EndCellEdit(bool cancel) {
    if (m_pEditor == nullptr)
        return;
    CData r;
    const int item = m_pEditor->currentIndex();
    if (!cancel && item >= 0 && GetRecord(m_nEditRow, &r)) {
        const int data = m_pEditor->itemData(item).toInt();
        if (m_nEditColumn == 1) {
            auto it = m_ChoiceRef.find(data);
            if (it != m_ChoiceRef.end())
                r.m_Shaper = it->second;
        } else {
            r.m_bSecondary = data != 0;
        }
        SetRecord(m_nEditRow, r);
    }
    if (m_pList != nullptr)
        m_pList->setFocus();
    // The combo may be the sender of the event being handled: delete it later.
    m_pEditor->hide();
    m_pEditor->deleteLater();
    m_pEditor.clear();
    m_bEditorBuilt = false;
    m_nEditRow = m_nEditColumn = -1;
    Redraw();
}

int CEditRuleProtocolsListData::PreTranslateMessage(QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return 0;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (m_pEditor == nullptr) {
        if (key->key() != Qt::Key_F2)
            return 0;
        const int row = GetCurSel();
        if (row < 0)
            return 0;
        BeginCellEdit(row, 1);
        return 1;
    }
    const int row = m_nEditRow, column = m_nEditColumn;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        EndCellEdit(false);
        return 1;
    case Qt::Key_Escape:
        EndCellEdit(true);
        return 1;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        EndCellEdit(false);
        const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
        BeginCellEdit(row, back ? column - 1 : column + 1);
        return 1;
    }
    default:
        return -1;
    }
}

void CEditRuleProtocolsListData::OnColumnResized(int /*final*/) {
    PlaceEditor(300);
}

void CEditRuleProtocolsListData::OnTimerTick(int /*tick*/) {
    if (m_pEditor == nullptr || !m_bEditorBuilt)
        return;
    QWidget* focus = QApplication::focusWidget();
    if (focus != nullptr && focus != m_pEditor && !m_pEditor->isAncestorOf(focus) &&
        !m_pEditor->view()->isVisible())
        EndCellEdit(false);
}

CEditRuleProtocols::CEditRuleProtocols(CZTSheet* sheet, const CQelXmlNode& rule, QWidget* parent)
    : CRuleEditorFrame(sheet, rule, parent, kModule),
      m_pSelected(std::make_unique<CEditRuleProtocolsListData>(
          true, CQelString(TrString("Selected protocols", kModule)))),
      m_pAvailable(std::make_unique<CEditRuleProtocolsListData>(
          false, CQelString(TrString("All protocols", kModule)))) {}

CEditRuleProtocols::~CEditRuleProtocols() {
    m_pSelected->EndCellEdit(true);
    if (m_pSelectedList != nullptr)
        m_pSelectedList->DetachData();
    if (m_pAvailableList != nullptr)
        m_pAvailableList->DetachData();
}

void CEditRuleProtocols::OnInitEditor() {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Bind(eIdLabel, new QLabel(QStringLiteral("Select protocols"), this)));
    auto* grid = new QGridLayout;
    m_pAvailableList = Bind(eIdAvailable, new CQelMultiLineList(this, eIdAvailable));
    m_pSelectedList = Bind(eIdSelected, new CQelMultiLineList(this, eIdSelected));
    m_pAvailableList->setMinimumSize(180, 260);
    m_pAvailableList->resize(180, 260);
    m_pSelectedList->setMinimumSize(500, 260);
    m_pSelectedList->resize(500, 260);
    QVBoxLayout* buttons = BuildTransferButtons([this] { OnAdd(); }, [this] { OnRemove(); },
                                                [this] { OnAddAll(); }, [this] { OnRemoveAll(); });
    auto* arrows = new QVBoxLayout;
    auto* up = Bind(eIdUp, new QPushButton(this));
    auto* down = Bind(eIdDown, new QPushButton(this));
    for (auto [button, isUp] : {std::pair{up, true}, std::pair{down, false}}) {
        button->setFixedSize(20, 20);
        button->setIconSize(QSize(12, 12));
        if (const QPixmap bitmap = ZtArrowPicture(isUp); !bitmap.isNull())
            button->setIcon(QIcon(bitmap));
        else
            button->setText(isUp ? QStringLiteral("\u2191") : QStringLiteral("\u2193"));
    }
    connect(up, &QPushButton::clicked, this, [this] { OnMoveUp(); });
    connect(down, &QPushButton::clicked, this, [this] { OnMoveDown(); });
    arrows->addWidget(up);
    arrows->addStretch(1);
    arrows->addWidget(down);
    grid->addWidget(m_pAvailableList, 0, 0);
    grid->addLayout(buttons, 0, 1);
    grid->addWidget(m_pSelectedList, 0, 2);
    grid->addLayout(arrows, 0, 3);
    layout->addLayout(grid, 1);
    AddOkCancel(layout);
    m_pAvailableList->SetOwner(this);
    m_pSelectedList->SetOwner(this);
    m_pAvailableList->SetData(m_pAvailable.get());
    m_pSelectedList->SetData(m_pSelected.get());

    const CQelXmlNode root = ConfigRoot();
    m_pSelected->SetShapers(root.IsNull() ? CQelXmlNode() : root.FindChild(CQelString("ShapersLists")));
    for (const CQelXmlNode& protocol : ListsOf(root, "NetworkProtocols", "Protocol"))
        m_pAvailable->AddRow(
            CEditRuleProtocolsRow{protocol.GetAttribute(CQelString("Name")), CQelString(""), true}, false);
    m_pSelected->AddRow(
        CEditRuleProtocolsRow{ToQel(std::string(1, CEditRuleProtocolsListData::kDefaultRowName)),
                              m_Rule.GetAttribute(CQelString("DefaultShaper")),
                              AttrText(m_Rule, "DefaultShaperLevel") != "Primary"},
        false);
    for (const CQelXmlNode& child : ChildrenNamed(m_Rule, "Protocol")) {
        const int row = m_pAvailable->FindRow(child.GetAttribute(CQelString("Name")));
        CEditRuleProtocolsRow record;
        if (row < 0 || !m_pAvailable->GetRow(row, &record))
            continue;
        record.m_Shaper = child.GetAttribute(CQelString("Shaper"));
        record.m_bSecondary = AttrText(child, "ShaperLevel") != "Primary";
        m_pSelected->AddRow(record, false);
        m_pAvailable->RemoveRow(row, false);
    }
    m_pAvailable->SetColumnWidth(0, m_pAvailableList->width() - 20);
    for (CQelMultiLineList* list : {m_pAvailableList, m_pSelectedList}) {
        list->SetCurSel(-1, false);
        list->NotifyParent();
    }
}

void CEditRuleProtocols::OnListSelChanged(CQelMultiLineList* list) {
    const int row = list->GetCurSel();
    if (list == m_pSelectedList)
        Ctl<QPushButton>(eIdRemove)->setEnabled(row >= 0 && row < m_pSelected->ProtocolRows());
    else if (list == m_pAvailableList)
        Ctl<QPushButton>(eIdAdd)->setEnabled(row >= 0);
}

int CEditRuleProtocols::OnListNotify(CQelMultiLineList* list, int code) {
    if (code != NM_DBLCLK && code != NM_RCLICK)
        return 0;
    int column = -1;
    const QPoint at = list->mapFromGlobal(QCursor::pos());
    const int row = list->HitTest(at, &column, nullptr, nullptr);
    QMetaObject::invokeMethod(
        this,
        [this, list, code, row, column] {
            if (list == m_pAvailableList) {
                if (code == NM_DBLCLK)
                    OnAdd();
                return;
            }
            if (row < 0)
                return;
            if (code == NM_DBLCLK) {
                if (column >= 1)
                    m_pSelected->BeginCellEdit(row, column);
                else
                    OnRemove();
                return;
            }
            m_pSelectedList->SetCurSel(row, false);
            std::vector<CZtMenuItem> items{{eCmdShaper, TrQ("Select shaper")},
                                           {eCmdLevel, TrQ("Select shaper level")}};
            if (!m_pSelected->IsDefaultRow(row)) {
                items.push_back({0, QString()});
                items.push_back({eCmdRemove, TrQ("Remove")});
            }
            OnContextCommand(row, ZtTrackPopupMenu(this, items));
        },
        Qt::QueuedConnection);
    return 0;
}

void CEditRuleProtocols::OnContextCommand(int row, int command) {
    if (command == eCmdShaper)
        m_pSelected->BeginCellEdit(row, 1);
    else if (command == eCmdLevel)
        m_pSelected->BeginCellEdit(row, 2);
    else if (command == eCmdRemove)
        OnRemove();
}

void CEditRuleProtocols::OnAdd() {
    const int row = m_pAvailable->GetCurSel();
    CEditRuleProtocolsRow record;
    if (row < 0 || !m_pAvailable->GetRow(row, &record))
        return;
    m_pSelected->AddRow(record, true);
    m_pAvailable->RemoveRow(row, true);
}

void CEditRuleProtocols::OnRemove() {
    const int row = m_pSelected->GetCurSel();
    CEditRuleProtocolsRow record;
    if (row < 0 || row >= m_pSelected->ProtocolRows() || !m_pSelected->GetRow(row, &record))
        return;
    m_pSelected->EndCellEdit(true);
    m_pAvailable->AddRow(record, true);
    m_pSelected->RemoveRow(row, true);
}

void CEditRuleProtocols::OnAddAll() {
    for (int row = 0; row < m_pAvailable->GetRowCount(); ++row) {
        CEditRuleProtocolsRow record;
        if (m_pAvailable->GetRow(row, &record))
            m_pSelected->AddRow(record, false);
    }
    for (int row = m_pAvailable->GetRowCount() - 1; row >= 0; --row)
        m_pAvailable->RemoveRow(row, false);
    m_pSelected->SetCurSel(-1, false);
    m_pSelectedList->NotifyParent();
    m_pAvailableList->NotifyParent();
}

void CEditRuleProtocols::OnRemoveAll() {
    m_pSelected->EndCellEdit(true);
    for (int row = 0; row < m_pSelected->ProtocolRows(); ++row) {
        CEditRuleProtocolsRow record;
        if (m_pSelected->GetRow(row, &record))
            m_pAvailable->AddRow(record, false);
    }
    for (int row = m_pSelected->ProtocolRows() - 1; row >= 0; --row)
        m_pSelected->RemoveRow(row, false);
    m_pAvailable->SetCurSel(-1, false);
    m_pSelectedList->NotifyParent();
    m_pAvailableList->NotifyParent();
}

void CEditRuleProtocols::OnMoveUp() {
    const int row = m_pSelected->GetCurSel();
    if (row < 1 || row > m_pSelected->GetRowCount() - 2)
        return;
    m_pSelected->SwapRows(row - 1, row);
    m_pSelectedList->SetCurSel(row - 1, true);
}

void CEditRuleProtocols::OnMoveDown() {
    const int row = m_pSelected->GetCurSel();
    if (row < 0 || row > m_pSelected->GetRowCount() - 3)
        return;
    m_pSelected->SwapRows(row, row + 1);
    m_pSelectedList->SetCurSel(row + 1, true);
}

void CEditRuleProtocols::OnOK() {
    m_pSelected->EndCellEdit(false);
    for (CQelXmlNode& child : ChildrenNamed(m_Rule, "Protocol"))
        child.Remove();
    for (int row = 0; row < m_pSelected->ProtocolRows(); ++row) {
        CEditRuleProtocolsRow record;
        m_pSelected->GetRow(row, &record);
        CQelXmlNode protocol(CQelXmlNode::eKindElement, CQelString("Protocol"));
        protocol.SetAttribute(CQelString("Name"), record.m_Name);
        protocol.SetAttribute(CQelString("Shaper"),
                              record.m_Shaper.IsNotNull() ? record.m_Shaper : CQelString(""));
        SetAttrText(protocol, "ShaperLevel", record.m_bSecondary ? "Secondary" : "Primary");
        m_Rule.AppendChild(protocol);
    }
    CEditRuleProtocolsRow defaultRow;
    m_pSelected->GetRow(m_pSelected->GetRowCount() - 1, &defaultRow);
    m_Rule.SetAttribute(CQelString("DefaultShaper"),
                        defaultRow.m_Shaper.IsNotNull() ? defaultRow.m_Shaper : CQelString(""));
    SetAttrText(m_Rule, "DefaultShaperLevel", defaultRow.m_bSecondary ? "Secondary" : "Primary");
    EndDialog(eWritten);
}
