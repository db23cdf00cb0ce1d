// The log lists of the whole run, the link's receiver of their rows and the
// pages' registration.

#include "gui/monitor/MonitorPages.h"

#include <ctime>

#include "foundation/core/QelXmlNode.h"
#include "gui/monitor/DnsLogPage.h"
#include "gui/monitor/FtpProtocolPage.h"
#include "gui/monitor/ProtocolPage.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/RichEditMessageBox.h"
#include "gui/shell/ZTSheetPages.h"

namespace {

// The link's rows to their lists, on the link's thread under GuiDataLock.
class CMonitorLogRows : public IGuiLogRowsReceiver {
public:
    void CommonLogRow(const SGuiCommonLogRow& row) override {
        ZtCommonLog().AddRec(
            CProtocolListRow{row.m_nTime, row.m_nHrt, row.m_Text, row.m_nBack, row.m_nTextColor});
    }
    void LogRow(uint32_t type, const CQelXmlNode& row, uint32_t /*tick*/) override {
        const int64_t now = int64_t(std::time(nullptr));
        switch (type) {
        case 5:
            ZtDnsLog().AddRec(CDnsLogListData::FromRow(row, now));
            break;
        case 6:
            ZtFtpLog().AddRec(CFtpProtocolListData::FromRow(row, now));
            break;
        default:
            break;
        }
    }
};

} // namespace

CProtocolListData& ZtCommonLog() {
    static CProtocolListData* list = new CProtocolListData();
    return *list;
}

CDnsLogListData& ZtDnsLog() {
    static CDnsLogListData* list = new CDnsLogListData();
    return *list;
}

CFtpProtocolListData& ZtFtpLog() {
    static CFtpProtocolListData* list = new CFtpProtocolListData();
    return *list;
}

void RegisterMonitorPages() {
    static CMonitorLogRows receiver;
    ZtCommonLog();
    ZtDnsLog();
    ZtFtpLog();
    SetGuiLogRowsReceiver(&receiver);
    g_MessageBoxCommonLog = [](const CQelString& line) { ZtCommonLog().AddStringEx(line); };
    ZtRegisterSheetPage("CProtocolPage", [] { return new CProtocolPage(&ZtCommonLog()); });
    ZtRegisterSheetPage("CDnsLogPage", [] { return new CDnsLogPage(&ZtDnsLog()); });
    ZtRegisterSheetPage("CFtpProtocolPage", [] { return new CFtpProtocolPage(&ZtFtpLog()); });
}
