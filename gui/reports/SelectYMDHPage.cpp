// Steps 3 to 7 of the traffic report wizard: the traffic tables.

#include "gui/reports/SelectYMDHPage.h"

#include <algorithm>

#include <QCursor>
#include <QLabel>
#include <QResizeEvent>

#include "foundation/core/QelDateTime.h"
#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/reports/ReportTexts.h"
#include "gui/reports/SelectUsersPage.h"
#include "gui/reports/Top30HttpTrafficDlg.h"
#include "gui/reports/Top30TrafficDlg.h"
#include "gui/reports/TrafficReportSheet.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/shell/RichEditMessageBox.h"
#include "gui/shell/ShellHelpers.h"
#include "platform/Clock.h"

namespace {

const char* const kModule = "SelectYMDHPage";

QString Tr(const char* english) {
    return ZtReportTr(english, kModule);
}

struct CModeTexts {
    char mode;
    const char* title;
    const char* label;
};
const CModeTexts kModes[5] = {{'y', "Step 3 - Select year", "Select year"},
                              {'m', "Step 4 - Select month", "Select month"},
                              {'d', "Step 5 - Select day", "Select day"},
                              {'h', "Step 6 - Select hour", "Select hour"},
                              {'.', "Step 7 - Finish", ""}};

const CModeTexts& TextsOf(char mode) {
    for (const CModeTexts& m : kModes)
        if (m.mode == mode)
            return m;
    return kModes[4];
}

char NextMode(char mode) {
    switch (mode) {
    case 'y':
        return 'm';
    case 'm':
        return 'd';
    case 'd':
        return 'h';
    case 'h':
        return '.';
    default:
        return 0;
    }
}

} // namespace

CSelectYMDHPage::CSelectYMDHPage(CTrafficReportSheet* sheet, char mode)
    : PSOD_Page(eTemplateId, Tr(TextsOf(mode).title)), m_pReport(sheet), m_Data(mode) {
    RegisterDialogTemplate(eTemplateId, QStringLiteral("Step 3456 - Select YMDH"), QSize(284, 230));
}

CSelectYMDHPage::~CSelectYMDHPage() {
    if (m_pList != nullptr)
        m_pList->DetachData();
}

void CSelectYMDHPage::SetSpan(int64_t start, int64_t end) {
    m_nStart = std::max(start, m_pReport->PeriodStart());
    m_nEnd = std::min(end, m_pReport->PeriodEnd());
}

void CSelectYMDHPage::OnInitDialog() {
    m_bInitialised = m_bRefresh = true;
    const CModeTexts& t = TextsOf(Mode());
    SetTitle(Tr(t.title));
    m_pLabel = new QLabel(Tr(t.label), this);
    m_pList = new CQelMultiLineList(this, eIdList);
    m_pList->SetOwner(this);
    m_pList->SetData(&m_Data);
    m_pList->SetFixedFirstColumn(true);
    m_pList->setGeometry(rect());
}

void CSelectYMDHPage::resizeEvent(QResizeEvent* event) {
    PSOD_Page::resizeEvent(event);
    if (m_bInitialised && m_pList != nullptr)
        m_pList->setGeometry(0, 0, event->size().width(), event->size().height());
}

bool CSelectYMDHPage::IsPeriodRow(int row) const {
    return row >= 0 && row < m_Data.GetRowCount() - 1;
}

void CSelectYMDHPage::UpdateWizardButtons() {
    if (m_pSheet == nullptr || m_pSheet->GetActivePage() != this)
        return;
    if (Mode() == '.')
        m_pSheet->SetWizardButtons(1 | 4);
    else
        m_pSheet->SetWizardButtons(IsPeriodRow(m_Data.GetCurSel()) ? 3 : 1);
}

int CSelectYMDHPage::OnSetActive() {
    if (m_pSheet != nullptr) {
        if (Mode() == '.')
            m_pSheet->SetWizardButtons(1 | 4);
        else
            m_pSheet->SetWizardButtons(IsPeriodRow(m_Data.GetCurSel()) ? 3 : 1);
    }
    if (m_bRefresh) {
        m_bRefresh = false;
        RequestTraffic();
    }
    m_Data.Redraw();
    return 1;
}

int CSelectYMDHPage::OnKillActive() {
    // leaving the page cancels the request: its reply, if one comes, is dropped
    ++m_nRequest;
    SetWaiting(false);
    return 1;
}

int CSelectYMDHPage::OnWizardBack() {
    m_bRefresh = true;
    return 0;
}

void CSelectYMDHPage::OnHelp() {
    ZtShowHelp("#Journals");
}

int CSelectYMDHPage::OnWizardNext() {
    const int row = m_Data.GetCurSel();
    if (!IsPeriodRow(row) || Mode() == '.')
        return -1;
    const int64_t t = m_Data.RowTime(row);
    int64_t n = t;
    QelTimeNextUnit(n, Mode());
    CSelectYMDHPage* next = m_pReport->TablePage(NextMode(Mode()));
    if (next == nullptr)
        return -1;
    next->m_nStart = std::max(t, m_pReport->PeriodStart());
    next->m_nEnd = std::min(n - 1, m_pReport->PeriodEnd());
    // a page shown again after Back asks again; one shown forward asks too
    next->m_bRefresh = true;
    if (m_pSheet != nullptr)
        m_pSheet->SetActivePage(next, -1);
    if (next->m_pList != nullptr && m_pList != nullptr) {
        int h = 0;
        m_pList->GetScrollPos(&h, nullptr);
        next->m_pList->SetScrollPos(&h, nullptr);
    }
    return -1;
}

CGuiCommand CSelectYMDHPage::BuildCommand() const {
    CGuiCommand command("JournalsSelectYMDH");
    command.Set("Journal", m_pReport->GetJournalName());
    const char mode[2] = {Mode(), 0};
    command.Set("Mode", CQelString(mode));
    command.Set("StartTime", CQelString::Format("%D", m_nStart));
    command.Set("EndTime", CQelString::Format("%D", m_nEnd));
    for (int32_t id : m_pReport->UsersPage()->SelectedSet()) {
        CQelXmlNode user(CQelXmlNode::eKindElement, CQelString("user"));
        user.SetAttribute("Id", CQelString::Format("%d", id));
        command.Element().AppendChild(user);
    }
    return command;
}

void CSelectYMDHPage::RequestTraffic() {
    std::vector<std::string> names;
    const std::vector<int32_t>& ids = m_pReport->SelectedIds();
    for (int32_t id : ids)
        names.push_back(m_pReport->UserName(id));
    m_Data.SetUserColumns(ids, names);
    CGuiCommand command = BuildCommand();
    const uint32_t request = ++m_nRequest;
    const bool sent = ZtSendReportCommand(
        command, this, [this, request](CGuiReplyWait::EResult result, const CQelXmlDocument& reply) {
            OnTrafficReply(request, result, reply);
        });
    SetWaiting(sent);
    if (!sent)
        return; // no link: the page stays as it was
    // the period's rows with empty cells until the reply fills them
    m_Data.ClearRecords();
    m_Data.BuildRows(m_nStart, m_nEnd);
    m_Data.SetCurSel(-1, false);
    UpdateWizardButtons();
}

void CSelectYMDHPage::OnTrafficReply(uint32_t request, CGuiReplyWait::EResult result,
                                     const CQelXmlDocument& reply) {
    if (request != m_nRequest)
        return;
    SetWaiting(false);
    if (result == CGuiReplyWait::eReply)
        ReadReply(reply.GetRootElement());
    else
        ZtReportMessage(this, ZtReportReplyFailure(result));
}

void CSelectYMDHPage::SetWaiting(bool waiting) {
    m_bWaiting = waiting;
    if (waiting)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void CSelectYMDHPage::ReadReply(const CQelXmlNode& root) {
    m_Data.ReadReply(root, PlatformTimeNow());
    m_Data.BuildRows(m_nStart, m_nEnd);
    m_Data.SetCurSel(-1, false);
    m_Data.NotifyChanged();
    UpdateWizardButtons();
}

bool CSelectYMDHPage::SelectedRowSpan(int64_t* start, int64_t* end) const {
    const int row = m_Data.GetCurSel();
    if (!IsPeriodRow(row))
        return false;
    const int64_t t = m_Data.RowTime(row);
    int64_t n = t;
    QelTimeNextUnit(n, Mode());
    *start = std::max(t, m_nStart);
    *end = std::min(n - 1, m_nEnd);
    return true;
}

void CSelectYMDHPage::OpenTop30Report() {
    int64_t start = 0, end = 0;
    if (!SelectedRowSpan(&start, &end))
        return;
    CTop30TrafficDlg dialog(this, m_pReport, start, end);
    ZtRunDialog(dialog);
}

void CSelectYMDHPage::OpenTop50HttpReport() {
    int64_t start = 0, end = 0;
    if (!SelectedRowSpan(&start, &end))
        return;
    CTop30HttpTrafficDlg dialog(this, m_pReport, start, end);
    ZtRunDialog(dialog);
}

std::vector<CZtMenuItem> CSelectYMDHPage::MenuForRow(int row) const {
    std::vector<CZtMenuItem> menu;
    if (Mode() != '.' && IsPeriodRow(row)) {
        menu.push_back(CZtMenuItem{eCmdNext, Tr("&Next")});
        menu.push_back(CZtMenuItem{0, QString()});
    }
    menu.push_back(CZtMenuItem{eCmdText, Tr("&Export to a text file...")});
    menu.push_back(CZtMenuItem{eCmdComma, Tr("&Export to a text file with comma delimiters...")});
    menu.push_back(
        CZtMenuItem{eCmdCommaZero, Tr("&Export to a text file with comma delimiters, zero traffic show...")});
    menu.push_back(CZtMenuItem{eCmdExcel, Tr("&Export to Excel file...")});
    menu.push_back(CZtMenuItem{0, QString()});
    menu.push_back(CZtMenuItem{eCmdTop30, Tr("&Top 30 connections...")});
    menu.push_back(CZtMenuItem{eCmdTop50, Tr("Top 50 &http connections...")});
    return menu;
}

void CSelectYMDHPage::DoCommand(int32_t command) {
    switch (command) {
    case eCmdNext:
        OnWizardNext();
        break;
    case eCmdText:
        ExportText(0, QString());
        break;
    case eCmdComma:
        ExportText(1, QString());
        break;
    case eCmdCommaZero:
        ExportText(2, QString());
        break;
    case eCmdExcel:
        ExportExcel(QString());
        break;
    case eCmdTop30:
        OpenTop30Report();
        break;
    case eCmdTop50:
        OpenTop50HttpReport();
        break;
    default:
        break;
    }
}

void CSelectYMDHPage::OnContextMenu() {
    if (m_pList == nullptr)
        return;
    int column = 0;
    const int row = m_pList->HitTest(m_pList->mapFromGlobal(QCursor::pos()), &column, nullptr, nullptr);
    if (row >= 0)
        m_Data.SetCurSel(row, false);
    DoCommand(ZtTrackPopupMenu(this, MenuForRow(row)));
}

int CSelectYMDHPage::OnListNotify(CQelMultiLineList* list, int code) {
    if (list != m_pList)
        return 0;
    if (code == NM_RCLICK) {
        OnContextMenu();
        return 1;
    }
    if (code == NM_DBLCLK)
        QTimer::singleShot(0, this, [this] { OnWizardNext(); });
    return 0;
}

void CSelectYMDHPage::OnListCommand(CQelMultiLineList* list, int code) {
    if (list == m_pList && code == 1)
        UpdateWizardButtons();
}

QString CSelectYMDHPage::Heading() const {
    return Tr("Time: %1 - %2")
        .arg(QelStringToCString(QelFormatDateTime(m_nStart, 0)),
             QelStringToCString(QelFormatDateTime(m_nEnd, 0)));
}

namespace {

// The chooser for an export; false when cancelled.
bool Choose(QWidget* owner, const QString& defaultName, const QString& filter, QString* chosen) {
    CFileChooserRequest request;
    request.read = false;
    request.title = ZtReportTr("Choose output file name", kModule);
    request.startName = defaultName.left(259);
    request.filters = QStringList{ZtReportTr("All files (*.*)", kModule), filter};
    request.filterIndex = 1;
    return g_FileChooser != nullptr && g_FileChooser(owner, request, *chosen);
}

} // namespace

bool CSelectYMDHPage::ExportText(int mode, const QString& name) {
    QString path = name;
    if (path.isEmpty()) {
        const char* suffix = mode == 1   ? " (comma delimiters)"
                             : mode == 2 ? " (comma delimiters and zero traffic show)"
                                         : "";
        const QString defaultName =
            ZtReportFileName(Tr("Report %1.%2.%3 %4_%5_%6 - %7.%8.%9 %10_%11_%12%13.txt"), m_nStart, m_nEnd,
                             *suffix ? Tr(suffix) : QString());
        if (!Choose(this, defaultName, Tr("Text files (*.txt)"), &path))
            return false;
    } else {
        path = ZtWithExtension(path, ".txt");
    }
    std::string error;
    if (!m_Data.WriteText(mode, path.toStdString(), &error)) {
        ZtReportMessage(this, QString::fromStdString(error));
        return false;
    }
    return true;
}

bool CSelectYMDHPage::ExportExcel(const QString& name) {
    QString path = name;
    if (path.isEmpty()) {
        const QString defaultName = ZtReportFileName(
            Tr("Traffic report %1.%2.%3 %4_%5_%6 - %7.%8.%9 %10_%11_%12.xlsx"), m_nStart, m_nEnd);
        if (!Choose(this, defaultName, Tr("Excel files (*.xlsx)"), &path))
            return false;
    }
    path = ZtWithExtension(path, ".xlsx");
    std::string error;
    if (!m_Data.WriteWorkbook(path.toStdString(), Heading().toStdString(), &error)) {
        ZtReportMessage(this, QString::fromStdString(error));
        return false;
    }
    return true;
}
