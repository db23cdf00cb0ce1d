// The log lists of the whole run, the link's receiver of their rows and the
// pages' registration.

#include "gui/monitor/MonitorPages.h"

#include <ctime>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelXmlNode.h"
#include "gui/monitor/AdapterListPage.h"
#include "gui/monitor/ArpTablePage.h"
#include "gui/monitor/ConnectionsPage.h"
#include "gui/monitor/DnsLogPage.h"
#include "gui/monitor/FtpProtocolPage.h"
#include "gui/monitor/HttpProtocolPage.h"
#include "gui/monitor/MonitorTestDriver.h"
#include "gui/monitor/ProtocolPage.h"
#include "gui/monitor/RouteTablePage.h"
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
    void LogRow(uint32_t type, const CQelXmlNode& row, uint32_t tick) override {
        const int64_t now = int64_t(std::time(nullptr));
        switch (type) {
        case 5:
            ZtDnsLog().AddRec(CDnsLogListData::FromRow(row, now));
            break;
        case 6:
            ZtFtpLog().AddRec(CFtpProtocolListData::FromRow(row, now));
            break;
        case 7:
        case 8: {
            int32_t number = 0;
            XmlGetAttrInt(row, "row", &number);
            if (type == 7)
                ZtHttpLog().AddRecEx(number, CHttpProtocolListData::FromRow(row), tick);
            else
                ZtHttpLog().UpdateRecEx(number, CHttpProtocolListData::FromRow(row), tick);
            break;
        }
        default:
            break;
        }
    }
    void EndOfLogBlock(uint32_t type, uint32_t /*tick*/) override {
        if (type == 7 || type == 8)
            ZtHttpLog().UpdateRecEx(-2);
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

CHttpProtocolListData& ZtHttpLog() {
    static CHttpProtocolListData* list = new CHttpProtocolListData();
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
    ZtHttpLog();
    SetGuiLogRowsReceiver(&receiver);
    g_MessageBoxCommonLog = [](const CQelString& line) { ZtCommonLog().AddStringEx(line); };
    // the GUI's own trace lines (the link's errors and the like)
    QelSetLogSink([](CProtocolListData*, const CQelString& line) { return ZtCommonLog().AddStringEx(line); });
    CZtMonitorTestDriver::FromEnvironment();
    ZtRegisterSheetPage("CProtocolPage", [] { return new CProtocolPage(&ZtCommonLog()); });
    ZtRegisterSheetPage("CDnsLogPage", [] { return new CDnsLogPage(&ZtDnsLog()); });
    ZtRegisterSheetPage("CFtpProtocolPage", [] { return new CFtpProtocolPage(&ZtFtpLog()); });
    ZtRegisterSheetPage("CAdapterListPage", [] { return new CAdapterListPage(); });
    ZtRegisterSheetPage("CArpTablePage", [] { return new CArpTablePage(); });
    ZtRegisterSheetPage("CRouteTablePage", [] { return new CRouteTablePage(); });
    ZtRegisterSheetPage("CConnectionsPage", [] { return new CConnectionsPage(); });
    ZtRegisterSheetPage("CHttpProtocolPage", [] { return new CHttpProtocolPage(&ZtHttpLog()); });
}
