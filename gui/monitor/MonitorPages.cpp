// The log lists of the whole run, the link's receiver of their rows and the
// pages' registration.

#include "gui/monitor/MonitorPages.h"

#include <ctime>
#include <utility>
#include <vector>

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

// The link's rows to their lists. PrepareLogRows reads a block's rows into
// the lists' records on the link's thread before any hold, and checks the
// new ones against their list's exclude masks there too (the User texts made
// in one short hold first); LogRow, under GuiDataLock, then only stores the
// next prepared record or drops it (it reads and checks a row itself when
// none was prepared for it).
class CMonitorLogRows : public IGuiLogRowsReceiver {
public:
    void CommonLogRow(const SGuiCommonLogRow& row) override {
        ZtCommonLog().AddRec(
            CProtocolListRow{row.m_nTime, row.m_nHrt, row.m_Text, row.m_nBack, row.m_nTextColor});
    }
    void PrepareLogRows(uint32_t type, const std::vector<CQelXmlNode>& rows) override {
        const int64_t now = int64_t(std::time(nullptr));
        m_nType = type;
        m_nNext = 0;
        m_Dns.clear();
        m_Ftp.clear();
        m_Http.clear();
        switch (type) {
        case 5:
            m_Dns.reserve(rows.size());
            for (const CQelXmlNode& row : rows)
                m_Dns.push_back(CDnsLogListData::FromRow(row, now));
            break;
        case 6:
            m_Ftp.reserve(rows.size());
            for (const CQelXmlNode& row : rows)
                m_Ftp.push_back(CFtpProtocolListData::FromRow(row, now));
            break;
        case 7:
        case 8:
            m_Http.reserve(rows.size());
            for (const CQelXmlNode& row : rows) {
                int32_t number = 0;
                XmlGetAttrInt(row, "row", &number);
                m_Http.emplace_back(number, CHttpProtocolListData::FromRow(row));
            }
            break;
        default:
            break;
        }
        CheckMasks(type);
    }
    void LogRow(uint32_t type, const CQelXmlNode& row, uint32_t tick) override {
        const bool prepared = type == m_nType;
        const size_t at = m_nNext++;
        switch (type) {
        case 5:
            if (prepared && at < m_Dns.size())
                ZtDnsLog().AddChecked(m_Dns[at], m_Excluded[at] != 0);
            else
                ZtDnsLog().AddRec(CDnsLogListData::FromRow(row, int64_t(std::time(nullptr))));
            break;
        case 6:
            if (prepared && at < m_Ftp.size())
                ZtFtpLog().AddChecked(m_Ftp[at], m_Excluded[at] != 0);
            else
                ZtFtpLog().AddRec(CFtpProtocolListData::FromRow(row, int64_t(std::time(nullptr))));
            break;
        case 7:
        case 8: {
            std::pair<int32_t, CHttpProtocolListData::CData> http;
            int excluded = -1; // checked here
            if (prepared && at < m_Http.size()) {
                http = std::move(m_Http[at]);
                if (type == 7)
                    excluded = m_Excluded[at];
            } else {
                XmlGetAttrInt(row, "row", &http.first);
                http.second = CHttpProtocolListData::FromRow(row);
            }
            if (type == 7)
                ZtHttpLog().AddRecEx(http.first, std::move(http.second), tick, excluded);
            else
                ZtHttpLog().UpdateRecEx(http.first, std::move(http.second), tick);
            break;
        }
        default:
            break;
        }
    }
    void EndOfLogBlock(uint32_t type, uint32_t /*tick*/) override {
        if (type == 7 || type == 8)
            ZtHttpLog().UpdateRecEx(-2);
        // the block's prepared records are done with
        m_nType = 0;
        m_nNext = 0;
    }

private:
    // The masks' verdicts of the prepared new records, one for each: their
    // texts are made here, without the data lock, from the User texts of
    // their ids, which one short hold makes (they read the sheet).
    template <class List, class Records, class RecordOf, class IdOf>
    void Check(List& list, const Records& records, RecordOf recordOf, IdOf idOf) {
        CZtLogListBase::CUserTexts names;
        {
            CGuiDataLock hold("CMonitorLogRows::CheckMasks()");
            for (const auto& r : records) {
                const int32_t id = idOf(recordOf(r));
                if (names.find(id) == names.end())
                    names.emplace(id, list.UserText(id));
            }
        }
        CZtLogListBase::CUserTextsOnThread on(&names);
        for (const auto& r : records)
            m_Excluded.push_back(list.Excluded(recordOf(r)) ? 1 : 0);
    }
    void CheckMasks(uint32_t type) {
        m_Excluded.clear();
        const auto same = [](const auto& r) -> const auto& {
            return r;
        };
        if (type == 5) {
            Check(ZtDnsLog(), m_Dns, same, [](const CDnsLogListData::CData& r) { return r.user; });
        } else if (type == 6) {
            Check(ZtFtpLog(), m_Ftp, same, [](const CFtpProtocolListData::CData& r) { return r.user; });
        } else if (type == 7) {
            Check(
                ZtHttpLog(), m_Http, [](const auto& h) -> const auto& { return h.second; },
                [](const CHttpProtocolListData::CData& r) { return r.Id; });
        } else {
            m_Excluded.assign(m_Http.size(), 0); // updates are not checked
        }
    }

    // the prepared records of the block being handed over (link's thread only)
    uint32_t m_nType = 0;
    size_t m_nNext = 0;
    std::vector<CDnsLogListData::CData> m_Dns;
    std::vector<CFtpProtocolListData::CData> m_Ftp;
    std::vector<std::pair<int32_t, CHttpProtocolListData::CData>> m_Http;
    std::vector<uint8_t> m_Excluded;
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
