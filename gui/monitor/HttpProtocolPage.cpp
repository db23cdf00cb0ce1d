// The HTTP log page.

#include "gui/monitor/HttpProtocolPage.h"

#include "gui/framework/QelDrawHelpers.h"
#include "gui/monitor/DnsLogPage.h"
#include "gui/shell/GuiSharedData.h"

CHttpProtocolPage::CHttpProtocolPage(CHttpProtocolListData* data)
    : CZtLogPage(eTemplateId, data, "HttpProtocolPage", "Http", "#Http_logs", "Http log %1 %2.txt"),
      m_pHttp(data) {
    RegisterDialogTemplate(eTemplateId, QStringLiteral("Http"), QSize(226, 127));
    data->Masks().SetFile(ZtMonitorProgramPath("configs/HttpExcludeMasks.txt"), 1000);
    m_Timer.setInterval(eTimerMs);
    QObject::connect(&m_Timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

CHttpProtocolPage::~CHttpProtocolPage() {
    m_Timer.stop();
    ZtUseSheetUserNames(m_pData, false);
}

void CHttpProtocolPage::InitData() {
    ZtUseSheetUserNames(m_pData, true);
    m_pHttp->SetColumnTitles();
}

void CHttpProtocolPage::OnInitDialog() {
    CZtLogPage::OnInitDialog();
    m_Timer.start();
}

void CHttpProtocolPage::OnTimer() {
    CGuiDataLock hold("CHttpProtocolPage::OnTimer()");
    if (m_pHttp->UpdateRecEx(-1))
        m_pHttp->Redraw();
}

std::vector<CZtMenuItem> CHttpProtocolPage::MenuItems(int row, int column) {
    std::vector<CZtMenuItem> items = CZtLogPage::MenuItems(row, column);
    if (row >= 0 && column >= 0 && m_pHttp->RowUrl(row).Length() > 0)
        items.insert(items.begin() + 1, {eCmdCopyUrl, Tr("Copy URL to clipboard")});
    return items;
}

CQelString CHttpProtocolPage::MaskText(int row, int column) {
    return row >= 0 ? m_pHttp->GetCellText(row, column < 0 ? -1 : column) : CQelString();
}

void CHttpProtocolPage::DoCommand(int32_t command, int row, int column) {
    if (command == eCmdCopyUrl) {
        if (row >= 0)
            Copy(m_pHttp->RowUrl(row));
        return;
    }
    CZtLogPage::DoCommand(command, row, column);
}
