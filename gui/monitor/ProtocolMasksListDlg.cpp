// The exclude-mask editor: its rows, in-place mask edit, status changes,
// context menu and the file's save.

#include "gui/monitor/ProtocolMasksListDlg.h"

#include <QCursor>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>

#include "foundation/core/QelFile.h"
#include "foundation/core/XVRKError.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelPaintRecorder.h"
#include "gui/monitor/ProtocolMasksList.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/shell/GuiSharedData.h"
#include "service/config/TrString.h"

namespace {

const char* const kModule = "ProtocolMasksListDlg";

QString Tr(const char* text) {
    return QString::fromUtf8(TrString(text, kModule));
}

QString ToQ(const CQelString& text) {
    return QString::fromUtf8(text.View().data(), text.Length());
}

CQelString FromQ(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return CQelString(bytes.constData(), int32_t(bytes.size()));
}

} // namespace

QString CProtocolMasksListDlg::CListData::StatusGlyph(char status) {
    return status == '+' ? QStringLiteral("\u2714") : status == ' ' ? QString() : QStringLiteral("\u2716");
}

QColor CProtocolMasksListDlg::CListData::StatusColor(char status) {
    return status == '+' ? QColor(0x00, 0x80, 0x00) : QColor(0xC0, 0x00, 0x00);
}

namespace {

// The status font: the text font at 3/2 of its height.
QFont StatusFontOf(const QFont& text) {
    QFont big = text;
    if (text.pixelSize() > 0)
        big.setPixelSize(text.pixelSize() * 3 / 2);
    else if (text.pointSizeF() > 0)
        big.setPointSizeF(text.pointSizeF() * 3 / 2);
    return big;
}

} // namespace

void CProtocolMasksListDlg::CListData::DrawCell(QPainter& dc, QRect cell, int row, int column,
                                                bool /*selected*/) {
    if (row < 0 || row >= int(m_Lines.size()) || (row == m_nEditingRow && column == eColMask))
        return;
    const CQelString& line = m_Lines[size_t(row)];
    const char status = line.Length() > 0 ? line.View()[0] : '-';
    const QFont previous = dc.font();
    const QPen pen = dc.pen();
    const QFont text = m_bFonts ? m_TextFont : previous;
    QString shown;
    if (column == eColStatus) {
        shown = StatusGlyph(status);
        dc.setFont(m_bFonts ? m_StatusFont : StatusFontOf(text));
        dc.setPen(StatusColor(status));
    } else {
        shown = ToQ(line.Mid(1));
        dc.setFont(text);
    }
    cell.setBottom(cell.bottom() - 2);
    // centred by the text's height, laid out after the list's data lock
    if (cell.width() > 7)
        QelDrawCentredText(dc, cell.adjusted(5, 0, -2, 0), Qt::AlignLeft | Qt::AlignTop, shown, 2);
    dc.setPen(pen);
    dc.setFont(previous);
}

int CProtocolMasksListDlg::CListData::RowHeightFor(const QFont& text) {
    const int status = QFontMetrics(StatusFontOf(text)).boundingRect(QStringLiteral("\u2714\u2716")).height();
    const int plain = QFontMetrics(text).boundingRect(QStringLiteral("Wg")).height();
    return std::max(status, plain) + 4;
}

void CProtocolMasksListDlg::CListData::SetFonts(const QFont& text, int rowHeight) {
    m_TextFont = text;
    m_StatusFont = StatusFontOf(text);
    m_bFonts = true;
    m_nRowHeight = rowHeight;
}

int CProtocolMasksListDlg::CListData::GetFixedRowHeight(QPainter& dc) {
    if (m_bFonts && m_nRowHeight > 0)
        return m_nRowHeight;
    // without the dialog's fonts: measured once for the painter's font
    if (m_nRowHeight <= 0 || dc.font() != m_MeasuredFont) {
        m_MeasuredFont = dc.font();
        m_nRowHeight = RowHeightFor(m_MeasuredFont);
        ++m_nMeasures;
    }
    return m_nRowHeight;
}

CProtocolMasksListDlg::CProtocolMasksListDlg(CProtocolMasksList* list, const CQelString& newMask,
                                             QWidget* parent)
    : QDialog(parent), m_pMasks(list), m_NewMask(newMask) {}

void CProtocolMasksListDlg::OnInitDialog() {
    if (m_bReady)
        return;
    m_bReady = true;
    setWindowTitle(Tr("Protocol masks list"));
    resize(660, 450);
    m_pList = new CQelMultiLineList(this, eIdList);
    m_pList->SetOwner(this);
    m_pOk = new QPushButton(Tr("OK"), this);
    m_pApply = new QPushButton(Tr("Apply"), this);
    m_pCancel = new QPushButton(Tr("Cancel"), this);
    m_pOk->setDefault(true);
    QObject::connect(m_pOk, &QPushButton::clicked, this, [this] { OnOK(); });
    QObject::connect(m_pApply, &QPushButton::clicked, this, [this] { OnApply(); });
    QObject::connect(m_pCancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    m_Data.SetFonts(font(), CListData::RowHeightFor(font()));
    m_pList->SetData(&m_Data);
    resizeEvent(nullptr);
    FillList();
}

int CProtocolMasksListDlg::DoModal() {
    OnInitDialog();
    setResult(1);
    exec();
    return result() == 0 ? 0 : 1;
}

void CProtocolMasksListDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event == nullptr || event->type() != QEvent::FontChange || !m_bReady)
        return;
    const int height = CListData::RowHeightFor(font());
    {
        QEL_MLL_LOCK(holder, &m_Data);
        m_Data.SetFonts(font(), height);
    }
    m_Data.RecalcRows(true);
    if (m_pList != nullptr)
        m_pList->Invalidate(true);
}

void CProtocolMasksListDlg::resizeEvent(QResizeEvent* event) {
    if (event != nullptr)
        QDialog::resizeEvent(event);
    if (!m_bReady || m_pList == nullptr)
        return;
    const int bw = 90, bh = 26, gap = 7;
    const int top = height() - gap - bh;
    const int left = (width() - 3 * bw - 2 * 20) / 2;
    m_pOk->setGeometry(left, top, bw, bh);
    m_pApply->setGeometry(left + bw + 20, top, bw, bh);
    m_pCancel->setGeometry(left + 2 * (bw + 20), top, bw, bh);
    m_pList->setGeometry(gap, gap, std::max(0, width() - 2 * gap), std::max(0, top - 2 * gap));
}

void CProtocolMasksListDlg::FillList() {
    m_Data.SetSize(2, 0);
    m_Data.SetColumn(eColStatus, CQelString(TrString("Status", kModule)), 50);
    const int listWidth = m_pList != nullptr ? m_pList->width() : 600;
    m_Data.SetColumn(eColMask, CQelString(TrString("Mask", kModule)), std::max(100, listWidth - 50 - 20));
    std::vector<CQelString> lines;
    {
        CGuiDataLock hold("CProtocolMasksListDlg::FillList()");
        ZtReadMaskFileLines(m_pMasks->GetFileName(), lines);
    }
    m_Data.m_Lines.clear();
    for (CQelString line : lines) {
        const char first = line.Length() > 0 ? line.View()[0] : '\0';
        if (line.Length() > 0 && first != '+' && first != '-' && first != ' ')
            line = CQelString("-") + line;
        if (line.Length() >= 2)
            m_Data.m_Lines.push_back(line);
    }
    m_Data.SetSize(2, int(m_Data.m_Lines.size()));
    m_Data.SetCurSel(m_Data.m_Lines.empty() ? -1 : 0, false);
    if (m_NewMask.Length() > 0) {
        m_Data.m_Lines.push_back(m_NewMask);
        m_Data.SetSize(2, int(m_Data.m_Lines.size()));
        const int row = int(m_Data.m_Lines.size()) - 1;
        m_Data.SetCurSel(row, true);
        EditMask(row);
    }
    Changed();
}

void CProtocolMasksListDlg::Changed() {
    m_Data.SetSize(2, int(m_Data.m_Lines.size()));
    m_Data.RecalcRows(false);
    m_Data.Redraw();
}

bool CProtocolMasksListDlg::Save() {
    if (m_pEditor != nullptr)
        AcceptEdit(FromQ(m_pEditor->text()));
    bool saved = false;
    try {
        CGuiDataLock hold("CProtocolMasksListDlg::FillList()");
        CQelFile file(m_pMasks->GetFileName(), "WCD|SrSw", true);
        for (const CQelString& line : m_Data.m_Lines) {
            const CQelString out = line + "\r\n";
            if (file.Write(out.CStr(), out.Length()) != out.Length())
                file.ThrowLastError("write", -1);
        }
        file.Close();
        saved = true;
    } catch (const XVRKLastError& error) {
        ShowMessageBox(this, CMessageBoxText(CQelString(error.GetMsg())), CMessageBoxText(), MB_OK);
    } catch (...) {
    }
    m_pMasks->ClearLastCheck();
    return saved;
}

void CProtocolMasksListDlg::OnOK() {
    if (Save())
        done(0);
}

void CProtocolMasksListDlg::OnApply() {
    Save();
}

void CProtocolMasksListDlg::OnCancel() {
    CancelEdit();
    done(-1);
}

void CProtocolMasksListDlg::CycleStatus(int row) {
    if (row < 0 || row >= int(m_Data.m_Lines.size()))
        return;
    const CQelString& line = m_Data.m_Lines[size_t(row)];
    const char status = line.Length() > 0 ? line.View()[0] : '\0';
    SetStatus(row, status == '-' ? '+' : status == '+' ? ' ' : '-');
}

void CProtocolMasksListDlg::SetStatus(int row, char status) {
    if (row < 0 || row >= int(m_Data.m_Lines.size()))
        return;
    CQelString& line = m_Data.m_Lines[size_t(row)];
    if (line.Length() == 0)
        line = "-";
    line = CQelString(&status, 1) + line.Mid(1);
    Changed();
}

void CProtocolMasksListDlg::MoveRow(int row, int delta) {
    const int other = row + delta;
    if (row < 0 || other < 0 || row >= int(m_Data.m_Lines.size()) || other >= int(m_Data.m_Lines.size()))
        return;
    std::swap(m_Data.m_Lines[size_t(row)], m_Data.m_Lines[size_t(other)]);
    m_Data.SetCurSel(other, true);
    Changed();
}

void CProtocolMasksListDlg::EditMask(int row) {
    CancelEdit();
    if (row < 0 || row >= int(m_Data.m_Lines.size()))
        return;
    m_Data.m_nEditingRow = row;
    m_pEditor = new QLineEdit(m_pList != nullptr ? static_cast<QWidget*>(m_pList) : this);
    m_pEditor->setText(ToQ(m_Data.m_Lines[size_t(row)].Mid(1)));
    QObject::connect(m_pEditor, &QLineEdit::returnPressed, this, [this] {
        if (m_pEditor != nullptr)
            AcceptEdit(FromQ(m_pEditor->text()));
    });
    if (m_pList != nullptr) {
        QRect cell;
        if (m_pList->GetCellRect(row, eColMask, &cell, nullptr, false, nullptr))
            m_pEditor->setGeometry(cell);
        m_pList->WatchEditor(m_pEditor);
    }
    m_pEditor->show();
    m_pEditor->setFocus();
}

void CProtocolMasksListDlg::AcceptEdit(const CQelString& text) {
    const int row = m_Data.m_nEditingRow;
    if (row >= 0 && row < int(m_Data.m_Lines.size())) {
        CQelString& line = m_Data.m_Lines[size_t(row)];
        const char status = line.Length() > 0 ? line.View()[0] : '-';
        line = CQelString(&status, 1) + text;
    }
    CancelEdit();
    Changed();
}

void CProtocolMasksListDlg::CancelEdit() {
    m_Data.m_nEditingRow = -1;
    if (m_pEditor != nullptr) {
        QLineEdit* editor = m_pEditor;
        m_pEditor = nullptr;
        editor->hide();
        editor->deleteLater();
    }
}

void CProtocolMasksListDlg::OnDoubleClick(int row, int column) {
    if (column == eColMask)
        EditMask(row);
    else if (column == eColStatus)
        CycleStatus(row);
}

int CProtocolMasksListDlg::OnListNotify(CQelMultiLineList* list, int code) {
    if (list != m_pList)
        return 0;
    return ZtQueueListClick(this, list, code, [this](int click, int row, int column) {
        if (click == NM_DBLCLK)
            OnDoubleClick(row, column);
        else
            OnContextMenu(row);
    });
}

void CProtocolMasksListDlg::OnContextMenu(int row) {
    const int count = int(m_Data.m_Lines.size());
    if (row >= count)
        row = -1;
    std::vector<CZtMenuItem> items;
    if (row < 0) {
        items.push_back({eCmdAppend, Tr("Add mask")});
    } else {
        m_Data.SetCurSel(row, false);
        items = {
            {eCmdInsert, Tr("Insert mask")}, {eCmdAppend, Tr("Append mask")}, {0, {}},
            {eCmdEdit, Tr("Edit")},          {eCmdAllow, Tr("Allow")},        {eCmdSupress, Tr("Supress")},
            {eCmdComment, Tr("Comment")}};
        if (row > 0 || row + 1 < count)
            items.push_back({0, {}});
        if (row > 0)
            items.push_back({eCmdUp, Tr("Up")});
        if (row + 1 < count)
            items.push_back({eCmdDown, Tr("Down")});
        items.push_back({0, {}});
        items.push_back({eCmdRemove, Tr("Remove")});
    }
    const int32_t command = ZtTrackPopupMenu(this, items);
    if (command != 0)
        DoCommand(command, row);
}

void CProtocolMasksListDlg::DoCommand(int32_t command, int row) {
    switch (command) {
    case eCmdInsert:
        if (row < 0)
            return;
        m_Data.m_Lines.insert(m_Data.m_Lines.begin() + row, CQelString("-"));
        Changed();
        EditMask(row);
        break;
    case eCmdAppend:
        m_Data.m_Lines.push_back(CQelString("-"));
        Changed();
        EditMask(int(m_Data.m_Lines.size()) - 1);
        break;
    case eCmdRemove:
        if (row >= 0 && row < int(m_Data.m_Lines.size())) {
            CancelEdit();
            m_Data.m_Lines.erase(m_Data.m_Lines.begin() + row);
            Changed();
        }
        break;
    case eCmdEdit:
        EditMask(row);
        break;
    case eCmdAllow:
        SetStatus(row, '+');
        break;
    case eCmdSupress:
        SetStatus(row, '-');
        break;
    case eCmdComment:
        SetStatus(row, ' ');
        break;
    case eCmdUp:
        MoveRow(row, -1);
        break;
    case eCmdDown:
        MoveRow(row, 1);
        break;
    default:
        break;
    }
}
