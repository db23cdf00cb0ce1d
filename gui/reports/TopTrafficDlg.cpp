// The top-traffic reports' shared dialog: window, request, headings, export.

#include "gui/reports/TopTrafficDlg.h"

#include <QCursor>
#include <QPushButton>
#include <QResizeEvent>

#include "foundation/core/QelDateTime.h"
#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/reports/ReportTexts.h"
#include "gui/reports/ReportWorkbook.h"
#include "gui/reports/TrafficReportSheet.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/shell/RichEditMessageBox.h"
#include "gui/shell/ShellHelpers.h"

CQelString CTopReportRow::GetText(int, int column) {
    return m_pRecord ? CQelString(m_pRecord->Text(column).c_str()) : CQelString("");
}

void CTopReportRow::GetSpan(int, int column, int* columns, int* rows) {
    if (m_pRecord)
        m_pRecord->Span(column, columns, rows);
}

void CTopTextRecord::Span(int column, int* columns, int* rows) const {
    if (column == 0) {
        *columns = 5;
        *rows = 1;
    } else {
        *columns = -column;
        *rows = 0;
    }
}

CQelMLLDataInterface::HTreeItem* CTopReportListData::Add(HTreeItem* parent,
                                                         std::shared_ptr<const CTopRecord> record) {
    CTopReportRow row;
    row.m_pRecord = std::move(record);
    HTreeItem* item = AddItem(parent, row, false);
    if (item != nullptr)
        item->expanded = 1; // the report shows every row
    return item;
}

const CTopRecord* CTopReportListData::Record(int row) const {
    const CTopReportRow* r = const_cast<CTopReportListData*>(this)->m_Rows.Lookup(row);
    return r != nullptr ? r->m_pRecord.get() : nullptr;
}

void CTopReportListData::Clear() {
    FreeAllItems();
    for (int row = 0; row < m_nRows; ++row)
        m_Rows.Remove(row, nullptr);
    SetSize(m_nColumns, 0);
}

std::string CTopReportListData::CellText(int row, int column) {
    const CTopRecord* r = Record(row);
    return r != nullptr ? r->Text(column) : std::string();
}

bool CTopReportListData::IsTopLevel(int row) {
    HTreeItem* item = GetItem(row);
    return item == nullptr || item->parent == nullptr;
}

std::string ZtTopCount(int64_t value) {
    return ZtGroupDigits(value);
}

CTopTrafficDlg::CTopTrafficDlg(QWidget* parent, CTrafficReportSheet* sheet, int64_t start, int64_t end,
                               const CTopReportKind& kind)
    : QDialog(parent), m_pSheet(sheet), m_nStart(start), m_nEnd(end), m_Kind(kind) {
    RegisterDialogTemplate(kind.templateId, QString::fromUtf8(kind.caption), kind.templateSize);
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    if (sheet != nullptr)
        m_Users = sheet->SelectedIds();
}

CTopTrafficDlg::~CTopTrafficDlg() {
    if (m_pList != nullptr)
        m_pList->DetachData();
}

QString CTopTrafficDlg::Tr(const char* english) const {
    return ZtReportTr(english, m_Kind.module);
}

std::string CTopTrafficDlg::UserName(int32_t id) const {
    if (m_pSheet != nullptr)
        return m_pSheet->UserName(id);
    return ZtReportTr("User Id=%1", "TrafficReportSheet").arg(id).toStdString();
}

void CTopTrafficDlg::OnInitDialog() {
    const QSize size = DialogUnitsToPixels(m_Kind.templateSize, font());
    resize(size);
    setWindowTitle(Tr(m_Kind.title));
    m_pList = new CQelMultiLineList(this, eIdList);
    m_pList->SetOwner(this);
    m_pList->SetTreeMode(true);
    m_pList->SetData(&m_Data);
    m_pClose = new QPushButton(Tr("Close"), this);
    m_pExport = new QPushButton(Tr("Export to Excel"), this);
    const QSize close = DialogUnitsToPixels(QSize(50, 14), font()),
                exp = DialogUnitsToPixels(QSize(80, 14), font());
    m_pClose->resize(close);
    m_pExport->resize(exp);
    QObject::connect(m_pClose, &QPushButton::clicked, this, [this] { done(0); });
    QObject::connect(m_pExport, &QPushButton::clicked, this, [this] { ExportToExcel(QString()); });
    m_bInitialised = true;
    RequestReport();
    // one step taller lays the controls out
    resize(width(), height() + 10);
}

int CTopTrafficDlg::DoModal() {
    return ZtExecDialog(*this);
}

void CTopTrafficDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (!m_bInitialised || m_pList == nullptr || m_pClose == nullptr || m_pExport == nullptr)
        return;
    const int w = event->size().width(), h = event->size().height();
    const QSize c = m_pClose->size(), e = m_pExport->size();
    m_pList->setGeometry(0, 0, w, std::max(0, h - c.height() - 10));
    m_pClose->move(w - c.width() - 5, h - c.height() - 5);
    m_pExport->setGeometry(w - e.width() - c.width() - 10, h - c.height() - 5, e.width(), c.height());
}

CGuiCommand CTopTrafficDlg::BuildCommand() const {
    CGuiCommand command(m_Kind.command);
    command.Set("Journal", m_pSheet != nullptr ? m_pSheet->GetJournalName() : CQelString(""));
    command.Set("StartTime", CQelString::Format("%D", m_nStart));
    command.Set("EndTime", CQelString::Format("%D", m_nEnd));
    for (int32_t id : m_Users) {
        CQelXmlNode user(CQelXmlNode::eKindElement, CQelString("user"));
        user.SetAttribute("Id", CQelString::Format("%d", id));
        command.Element().AppendChild(user);
    }
    return command;
}

void CTopTrafficDlg::RequestReport() {
    m_Data.Clear();
    SetColumns();
    CGuiCommand command = BuildCommand();
    const uint32_t request = ++m_nRequest;
    // no link: the titles and no rows
    SetWaiting(ZtSendReportCommand(
        command, this, [this, request](CGuiReplyWait::EResult result, const CQelXmlDocument& reply) {
            OnPostedReply(request, result, reply);
        }));
}

void CTopTrafficDlg::OnPostedReply(uint32_t request, CGuiReplyWait::EResult result,
                                   const CQelXmlDocument& reply) {
    if (request != m_nRequest)
        return;
    SetWaiting(false);
    if (result == CGuiReplyWait::eReply)
        OnReply(reply.GetRootElement());
    else
        ZtReportMessage(this, ZtReportReplyFailure(result));
}

void CTopTrafficDlg::SetWaiting(bool waiting) {
    m_bWaiting = waiting;
    if (waiting)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void CTopTrafficDlg::OnReply(const CQelXmlNode& root) {
    std::string users = Tr("Users:").toStdString();
    bool first = true;
    for (int32_t id : m_Users) {
        users += (first ? " " : ", ") + UserName(id);
        first = false;
    }
    m_Data.Add(nullptr, std::make_shared<CTopTextRecord>(users));
    m_Data.Add(nullptr,
               std::make_shared<CTopTextRecord>(Tr("Time: %1 - %2")
                                                    .arg(QelStringToCString(QelFormatDateTime(m_nStart, 0)),
                                                         QelStringToCString(QelFormatDateTime(m_nEnd, 0)))
                                                    .toStdString()));
    ReadRows(root);
    m_Data.Redraw();
}

int CTopTrafficDlg::OnListNotify(CQelMultiLineList* list, int code) {
    if (list == m_pList && code == NM_RCLICK) {
        OnContextMenu();
        return 1;
    }
    return 0;
}

void CTopTrafficDlg::OnContextMenu() {
    if (m_pList == nullptr)
        return;
    int column = 0;
    const int row = m_pList->HitTest(m_pList->mapFromGlobal(QCursor::pos()), &column, nullptr, nullptr);
    if (row >= 0)
        m_Data.SetCurSel(row, false);
    const std::vector<CZtMenuItem> menu{CZtMenuItem{eCmdExport, Tr("&Export to Excel file...")}};
    if (ZtTrackPopupMenu(this, menu) == eCmdExport)
        ExportToExcel(QString());
}

bool CTopTrafficDlg::WriteWorkbook(const std::string& path, std::string* error) {
    CReportWorkbook book(path);
    if (!book.Open()) {
        *error = book.Error();
        return false;
    }
    lxw_format* bold = book.BoldFormat();
    book.Text(0, 0, Tr(m_Kind.workbookTitle).toStdString(), bold);
    const int titleRow = m_Kind.leadingRows + 1;
    for (int c = 0; c < 5; ++c) {
        book.Text(titleRow, c, m_Data.GetColumnTitle(c).CStr(), bold);
        book.ColumnWidth(c, c == 0 ? 9800 : 4000);
    }
    const int rows = m_Data.GetRowCount();
    for (int r = 0; r < rows; ++r) {
        const int target = r < m_Kind.leadingRows ? r + 1 : r + 2;
        const bool top = m_Data.IsTopLevel(r);
        for (int c = 0; c < 5; ++c) {
            std::string text = m_Data.CellText(r, c);
            if (!text.empty() && IsCountColumn(c))
                text = ZtSizeText(text, m_Kind.module);
            if (!text.empty())
                book.Text(target, c, text, top ? bold : nullptr);
            else if (top)
                book.Blank(target, c, bold);
        }
    }
    if (!book.Save()) {
        *error = book.Error();
        return false;
    }
    return true;
}

bool CTopTrafficDlg::ExportToExcel(const QString& name) {
    QString path = name;
    if (path.isEmpty()) {
        CFileChooserRequest request;
        request.read = false;
        request.title = Tr("Choose output file name");
        request.startName = ZtReportFileName(Tr(m_Kind.defaultName), m_nStart, m_nEnd).left(259);
        request.filters = QStringList{Tr("All files (*.*)"), Tr("Excel files (*.xlsx)")};
        request.filterIndex = 1;
        QString chosen;
        if (g_FileChooser == nullptr || !g_FileChooser(this, request, chosen))
            return false;
        path = chosen;
    }
    path = ZtWithExtension(path, ".xlsx");
    std::string error;
    if (!WriteWorkbook(path.toStdString(), &error)) {
        ZtReportMessage(this, QString::fromStdString(error));
        return false;
    }
    return true;
}
