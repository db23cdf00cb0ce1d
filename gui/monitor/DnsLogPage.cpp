// The DNS log page.

#include "gui/monitor/DnsLogPage.h"

#include "gui/framework/QelDrawHelpers.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/ZTSheet.h"

void ZtUseSheetUserNames(CZtLogListBase* data, bool on) {
    CGuiDataLock hold("ZtUseSheetUserNames()");
    if (on)
        data->m_UserNames = [](int32_t id, CQelString& name) {
            if (MainSheet == nullptr)
                return false;
            MainSheet->GetUserNameById(id, name);
            return true;
        };
    else
        data->m_UserNames = nullptr;
}

CDnsLogPage::CDnsLogPage(CDnsLogListData* data)
    : CZtLogPage(eTemplateId, data, "DnsLogPage", "Dns", "#Dns_logs", "Dns log %1 %2.txt") {
    RegisterDialogTemplate(eTemplateId, QStringLiteral("Dns"), QSize(226, 127));
    data->Masks().SetFile(ZtMonitorProgramPath("configs/DnsExcludeMasks.txt"), 1000);
}

CDnsLogPage::~CDnsLogPage() {
    ZtUseSheetUserNames(m_pData, false);
}

void CDnsLogPage::InitData() {
    ZtUseSheetUserNames(m_pData, true);
    static_cast<CDnsLogListData*>(m_pData)->SetColumnTitles();
}
