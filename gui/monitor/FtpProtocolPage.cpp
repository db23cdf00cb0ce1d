// The FTP log page.

#include "gui/monitor/FtpProtocolPage.h"

#include "gui/framework/QelDrawHelpers.h"
#include "gui/monitor/DnsLogPage.h"

CFtpProtocolPage::CFtpProtocolPage(CFtpProtocolListData* data)
    : CZtLogPage(eTemplateId, data, "FtpProtocolPage", "Ftp", "#Ftp_logs", "Ftp log %1 %2.txt") {
    RegisterDialogTemplate(eTemplateId, QStringLiteral("Ftp"), QSize(238, 132));
    data->Masks().SetFile(ZtMonitorProgramPath("configs/FtpExcludeMasks.txt"), 1000);
}

CFtpProtocolPage::~CFtpProtocolPage() {
    ZtUseSheetUserNames(m_pData, false);
}

void CFtpProtocolPage::InitData() {
    ZtUseSheetUserNames(m_pData, true);
    static_cast<CFtpProtocolListData*>(m_pData)->SetColumnTitles();
}
