#include "gui/framework/OptionsListData.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimeEdit>

#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelPaintRecorder.h"
#include "gui/framework/QelGuiStrings.h"

namespace {

bool QtPathChooser(QWidget* parent, int kind, QString& path) {
    QString chosen;
    if (kind == eEditFolder)
        chosen = QFileDialog::getExistingDirectory(parent, QString(), path);
    else if (kind == eEditFileOpen)
        chosen = QFileDialog::getOpenFileName(parent, QString(), path);
    else
        chosen = QFileDialog::getSaveFileName(parent, QString(), path);
    if (chosen.isEmpty())
        return false;
    path = chosen;
    return true;
}

bool IsKnownKind(int kind) {
    switch (kind) {
    case eEditPassword:
    case eEditText:
    case eEditFolder:
    case eEditFileOpen:
    case eEditFileSave:
    case eEditFileSaveW:
    case eEditCombo2:
    case eEditComboC:
    case eEditDropList:
    case eEditCustom:
    case eEditButton:
    case eEditDateTimeH:
    case eEditDateTimeV:
    case eEditSave:
        return true;
    default:
        return false;
    }
}

bool IsCombo(int kind) {
    return kind == eEditCombo2 || kind == eEditComboC || kind == eEditDropList;
}

} // namespace

QelPathChooser g_OptionsPathChooser = QtPathChooser;

// ---- composite editors

Ceb::Ceb(QWidget* parent) : QWidget(parent) {
    m_pEdit = new QLineEdit(this);
    m_pEdit->setObjectName(QStringLiteral("1001"));
    m_pButton = new QPushButton(QStringLiteral("..."), this);
    m_pButton->setObjectName(QStringLiteral("1002"));
    m_pButton->setFocusPolicy(Qt::NoFocus);
}

void Ceb::Place(const QRect& rect) {
    setGeometry(rect);
    if (m_nButtonWidth == 0)
        m_nButtonWidth = rect.height() * 3 / 2; // fixed at creation
    const int bw = std::min(m_nButtonWidth, rect.width());
    m_pButton->setGeometry(rect.width() - bw, 0, bw, rect.height());
    m_pEdit->setGeometry(0, 0, rect.width() - bw, rect.height());
}

Cdtv::Cdtv(QWidget* parent, bool vertical) : QWidget(parent), m_bVertical(vertical) {
    m_pDate = new QDateEdit(this);
    m_pDate->setObjectName(QStringLiteral("1001"));
    m_pDate->setCalendarPopup(true);
    m_pDate->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    m_pTime = new QTimeEdit(this);
    m_pTime->setObjectName(QStringLiteral("1002"));
    m_pTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
}

void Cdtv::Place(const QRect& rect) {
    setGeometry(rect);
    if (m_bVertical) {
        const int h = rect.height() / 2;
        m_pDate->setGeometry(0, 0, rect.width(), h);
        m_pTime->setGeometry(0, h, rect.width(), rect.height() - h);
    } else {
        const int w = rect.width() / 2;
        m_pDate->setGeometry(0, 0, w, rect.height());
        m_pTime->setGeometry(w, 0, rect.width() - w, rect.height());
    }
}

void COptionsListDataItem::SetEditorText(int row, int column, QWidget* editor) {
    const QString text = QelStringToCString(GetText(row, column));
    if (auto* edit = qobject_cast<QLineEdit*>(editor))
        edit->setText(text);
    else if (auto* combo = qobject_cast<QComboBox*>(editor))
        combo->setCurrentText(text);
    else if (editor != nullptr)
        editor->setWindowTitle(text);
}

void COptionsListDataItem::PlaceEditor(int kind, int, int, QWidget* editor, const QRect& rect) {
    if (editor == nullptr)
        return;
    if (kind == eEditButton)
        static_cast<Ceb*>(editor)->Place(rect);
    else if (kind == eEditDateTimeH || kind == eEditDateTimeV)
        static_cast<Cdtv*>(editor)->Place(rect);
    else
        editor->setGeometry(rect);
}

// ---- the list

COptionsListDataBase::COptionsListDataBase() {
    SetColumn(0, CQelString("Name"), 300);
    SetColumn(1, CQelString("Value"), 100);
    SetColumn(2, CQelString("Default"), 100);
    SetSize(3, 0);
}

CQelMLLDataInterface::HTreeItem* COptionsListDataBase::GetItem(int row) {
    COptionsListDataItem* record = row >= 0 && row < m_nRows ? Peek(row) : nullptr;
    return record != nullptr ? record->m_pItem : nullptr;
}

void COptionsListDataBase::GetUnionRectOffset(int row, int column, int* columns, int* rows) {
    *columns = 1;
    *rows = 1;
    if (COptionsListDataItem* record = Peek(row))
        record->GetSpan(row, column, columns, rows);
}

int COptionsListDataBase::GetFixedRowHeight(QPainter& dc) {
    return QelLineHeight(dc) + 4;
}

void COptionsListDataBase::DrawCell(QPainter& dc, QRect cell, int row, int column, bool) {
    COptionsListDataItem* record = Peek(row);
    if (record == nullptr)
        return;
    if (column == 0)
        DrawTreeLines(dc, cell, row, 2);
    if (m_pEditor != nullptr && row == m_nEditRow && column == m_nEditColumn)
        return; // the editor covers the cell
    const QString text = QelStringToCString(record->GetText(row, column));
    cell.setBottom(cell.bottom() - 2);
    // centred by the text's height as it would wrap in the cell, measured
    // and laid out after the list's data lock
    if (cell.width() > 7)
        QelDrawCentredText(dc, cell.adjusted(5, 0, -2, 0), Qt::AlignLeft | Qt::AlignTop, text,
                           QelTextCentring{2, 0, Qt::TextWordWrap, cell.width()});
}

CQelMLLDataInterface::HTreeItem* COptionsListDataBase::AddItemAt(HTreeItem* parent, bool redraw) {
    int row;
    HTreeItem* realParent = nullptr;
    if (parent == nullptr) {
        row = m_nRows;
    } else if (parent == reinterpret_cast<HTreeItem*>(1)) {
        row = 0;
    } else {
        row = parent->row + GetSubtreeCounts(parent, nullptr);
        realParent = parent;
    }
    auto* item = new (std::nothrow) HTreeItem{row, realParent, 0};
    if (item == nullptr)
        return nullptr;
    // The work record is the new one: keep it while the rows behind move down.
    COptionsListDataItem& work = Work();
    work.m_pItem = item;
    const int last = m_nRows - 1;
    Store(-1); // the new record waits under a row no list uses
    for (int r = last; r >= row; --r)
        MoveRecord(r, r + 1);
    MoveRecord(-1, row);
    item->row = row;
    if (redraw) {
        ChangeRowCount(row, 1, false);
        Redraw();
    } else {
        ChangeRowCount(row, 1, false);
    }
    return item;
}

void COptionsListDataBase::RemoveItem(int row) {
    if (!Fetch(row) || Work().m_pItem == nullptr)
        return;
    if (m_pEditor != nullptr)
        EndEdit(true);
    const int count = GetSubtreeCounts(Work().m_pItem, nullptr);
    for (int r = row; r < row + count; ++r) {
        if (Fetch(r)) {
            delete Work().m_pItem;
            Work().m_pItem = nullptr;
        }
        Erase(r);
    }
    for (int r = row + count; r < m_nRows; ++r)
        MoveRecord(r, r - count);
    ChangeRowCount(row, -count, true);
    MarkEdited();
}

void COptionsListDataBase::MarkEdited() {
    for (QWidget* w = m_pList; w != nullptr; w = w->parentWidget())
        if (auto* page = dynamic_cast<PSOD_Page*>(w)) {
            page->SetModified(1);
            return;
        }
}

void COptionsListDataBase::FreeAllItems() {
    for (int row = 0; row < m_nRows; ++row)
        if (Fetch(row) && Work().m_pItem != nullptr) {
            delete Work().m_pItem;
            Work().m_pItem = nullptr;
            Store(row);
        }
}

bool COptionsListDataBase::OpenChooser(int kind, int row, int column) {
    CQelMultiLineList* list = m_pList;
    QString path = QelStringToCString(Work().GetText(row, column));
    const bool chosen = g_OptionsPathChooser(list, kind, path);
    if (chosen) {
        QLineEdit scratch; // the record reads the path from an edit box, as from its editor
        scratch.setText(path);
        Work().CommitText(row, column, &scratch);
        Store(row);
        MarkEdited();
    }
    list->setFocus();
    list->Invalidate(true);
    return false;
}

bool COptionsListDataBase::BeginEdit(int row, int column) {
    CQelMultiLineList* list = m_pList;
    if (list == nullptr)
        return false;
    if (m_pEditor != nullptr) {
        if (row == m_nEditRow && column == m_nEditColumn)
            return true;
        EndEdit(true);
    }
    RecalcRows(true);
    if (!Fetch(row))
        return false;
    const int kind = Work().GetEditKind(row, column);
    if (kind == eEditNone || !IsKnownKind(kind))
        return false;
    if (kind == eEditSave) {
        Store(row);
        list->setFocus();
        list->Invalidate(true);
        return false;
    }
    QRect cell, visible;
    if (!list->EnsureCellVisible(row, column, true) ||
        !list->GetCellRect(row, column, &cell, &visible, true, nullptr))
        return false;
    if (!Fetch(row)) // measuring may have read other rows
        return false;
    if (kind == eEditFolder || kind == eEditFileOpen || kind == eEditFileSave || kind == eEditFileSaveW)
        return OpenChooser(kind, row, column);
    QWidget* editor = nullptr;
    QWidget* focus = nullptr;
    COptionsListDataItem& record = Work();
    if (kind == eEditPassword || kind == eEditText) {
        auto* edit = new QLineEdit(list);
        if (kind == eEditPassword)
            edit->setEchoMode(QLineEdit::Password);
        record.SetEditorText(row, column, edit);
        editor = edit;
    } else if (IsCombo(kind)) {
        auto* combo = new QComboBox(list);
        combo->setEditable(kind != eEditDropList);
        record.FillCombo(row, column, combo);
        editor = combo;
    } else if (kind == eEditCustom) {
        editor = record.CreateEditor(row, column, visible, list, eEditorId);
        if (editor == nullptr)
            return false;
        record.InitEditor(row, column, editor);
    } else if (kind == eEditButton) {
        auto* eb = new Ceb(list);
        eb->Place(visible);
        record.SetEditorText(row, column, eb->Edit());
        record.InitEditor(row, column, eb);
        QObject::connect(eb->Button(), &QPushButton::clicked, eb, [this] { OnButton(); });
        editor = eb;
        focus = eb->Edit();
    } else {
        auto* dt = new Cdtv(list, kind == eEditDateTimeV);
        dt->Place(visible);
        record.InitDateTimeEditor(row, column, dt->Date());
        dt->Time()->setTime(dt->Date()->dateTime().time());
        editor = dt;
    }
    editor->setObjectName(QString::number(eEditorId));
    editor->setFont(list->RowFont());
    if (kind != eEditButton && kind != eEditDateTimeH && kind != eEditDateTimeV)
        editor->setGeometry(visible);
    m_nEditKind = kind;
    m_pEditor = editor;
    m_nEditRow = row;
    m_nEditColumn = column;
    list->WatchEditor(editor);
    editor->show();
    (focus != nullptr ? focus : editor)->setFocus();
    list->Invalidate(false);
    return true;
}

void COptionsListDataBase::EndEdit(bool cancel) {
    if (m_pEditor == nullptr)
        return;
    QWidget* editor = m_pEditor;
    const int row = m_nEditRow, column = m_nEditColumn, kind = m_nEditKind;
    if (Fetch(row)) {
        COptionsListDataItem& record = Work();
        if (!cancel) {
            if (kind == eEditPassword || kind == eEditText) {
                record.CommitText(row, column, static_cast<QLineEdit*>(editor));
            } else if (IsCombo(kind)) {
                record.CommitCombo(row, column, static_cast<QComboBox*>(editor));
            } else if (kind == eEditCustom) {
                record.CommitCustom(row, column, editor);
            } else if (kind == eEditButton) {
                record.CommitText(row, column, static_cast<Ceb*>(editor)->Edit());
            } else {
                auto* dt = static_cast<Cdtv*>(editor);
                const QDateTime value(dt->Date()->date(), dt->Time()->time());
                dt->Date()->setDateTime(value);
                dt->Time()->setDateTime(value);
                record.CommitDateTime(row, column, value);
            }
            Store(row);
            MarkEdited();
        }
    }
    m_pEditor = nullptr;
    m_nEditRow = m_nEditColumn = -1;
    m_nEditKind = eEditNone;
    if (m_pList != nullptr)
        m_pList->setFocus();
    if (kind == eEditCustom && Fetch(row)) {
        editor->hide();
        Work().DestroyEditor(row, column, editor);
    } else {
        editor->hide();
        editor->deleteLater(); // a key handler of the editor may still be on the stack
    }
    OnEndEdit(row, column, cancel);
    if (m_pList != nullptr)
        m_pList->Invalidate(true);
}

void COptionsListDataBase::OnButton() {
    auto* eb = dynamic_cast<Ceb*>(m_pEditor.data());
    if (eb == nullptr || !Fetch(m_nEditRow))
        return;
    ++m_nButtonHandlers;
    const int row = m_nEditRow;
    Work().OnEditorButton(row, m_nEditColumn, eb);
    Store(row);
    MarkEdited();
    --m_nButtonHandlers;
    if (m_pEditor == eb)
        eb->Edit()->setFocus();
}

int COptionsListDataBase::PreTranslateMessage(QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return 0;
    if (m_pEditor == nullptr)
        return 0;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        EndEdit(false);
        return 1;
    }
    if (key == Qt::Key_Escape) {
        EndEdit(true);
        return 1;
    }
    return -1;
}

void COptionsListDataBase::OnTimerTick(int) {
    if (m_pEditor == nullptr || m_nButtonHandlers > 0)
        return;
    // A dropped-down calendar or list is a popup of the editor: the edit stays open.
    if (QApplication::activePopupWidget() != nullptr)
        return;
    for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget())
        if (w == m_pEditor)
            return;
    EndEdit(false);
}

void COptionsListDataBase::OnColumnResized(int final) {
    if (m_pEditor == nullptr || m_pList == nullptr)
        return;
    m_pList->MeasureRows();
    if (final != 0 && !m_pList->EnsureCellVisible(m_nEditRow, m_nEditColumn, true))
        return;
    QRect cell, visible;
    if (m_pList->GetCellRect(m_nEditRow, m_nEditColumn, &cell, &visible, true, nullptr) && Fetch(m_nEditRow))
        Work().PlaceEditor(m_nEditKind, m_nEditRow, m_nEditColumn, m_pEditor, visible);
}
