#include "gui/settingspages/Settings2Page.h"

#include <algorithm>
#include <deque>
#include <string>

#include <QComboBox>
#include <QCursor>
#include <QFile>
#include <QLabel>
#include <QResizeEvent>

#include "foundation/core/QelFile.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/framework/PSOD_Sheet.h"
#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelPageList.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/settingspages/SettingsPagesHooks.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/RichEditMessageBox.h"
#include "platform/LastError.h"
#include "platform/ProcessPriority.h"
#include "service/config/TrString.h"

std::function<bool(int32_t& nice)> g_ZtGetGuiNice;
std::function<bool(int32_t nice)> g_ZtSetGuiNice;

namespace {

const char* const kModule = "settings2page";

CQelString Tr(const char* text) {
    return CQelString(TrString(text, kModule));
}

QString TrQ(const char* text) {
    return QString::fromUtf8(TrString(text, kModule));
}

// The four priorities in their order: the stored name, the class name the
// log lines use, and the nice value that stands for the class.
struct CPriority {
    const char* name;
    const char* className;
    int32_t nice;
};
const CPriority kPriorities[] = {
    {"Normal", "NORMAL_PRIORITY_CLASS", ePriorityNormal},
    {"Above Normal", "ABOVE_NORMAL_PRIORITY_CLASS", ePriorityAboveNormal},
    {"High", "HIGH_PRIORITY_CLASS", ePriorityHigh},
    {"Realtime", "REALTIME_PRIORITY_CLASS", ePriorityRealtime},
};

struct CRowDef {
    int32_t kind; // CSettingsRow::eGroup for a heading
    const char* attribute;
    const char* label;
    const char* def;
};
using R = CSettingsRow;
const CRowDef kRows[] = {
    {R::eGroup, nullptr, "Optimization", nullptr},
    {R::eSwitch, "KernelModeTcpOptimization", "Kernel mode TCP optimization", "true"},
    {R::eRelayAlgorithm, "DefaultCCAlgoritm", "Default TCP congestion control algoritm", kHostTcpStack},
    {R::eGroup, nullptr, "Anti-SYN flood protection options", nullptr},
    {R::eNumber, "MaxSynPerIp", "Max SYNs per IP", "50"},
    {R::eNumber, "MaxSynIps", "Max SYN IP addresses", "300"},
    {R::eNumber, "MaxSyns", "Global max SYNs", "500"},
    {R::eNumber, "SynBlockTime", "Global SYN block time, sec", "180"},
    {R::eGroup, nullptr, "Shapers", nullptr},
    {R::eSwitch, "StrictLimits", "Strict limits", "false"},
    {R::eGroup, nullptr, "TCP ports scan blocking", nullptr},
    {R::eSwitch, "TcpNullScanBlock", "TCP Null block", "false"},
    {R::eSwitch, "TcpAckScanBlock", "TCP Ack block", "false"},
    {R::eSwitch, "TcpFinScanBlock", "TCP Fin block", "false"},
    {R::eSwitch, "TcpXmasScanBlock", "TCP Xmas block", "false"},
    {R::eSwitch, "TcpOtherScanBlock", "TCP Other block", "false"},
    {R::eGroup, nullptr, "VPN client", nullptr},
    {R::eSwitch, "TcpOnlyVpn", "TCP only VPN", "false"},
    {R::eSwitch, "VpnNoBroadcasts", "Do not use broadcasts on VPN", "false"},
    {R::eText, "HttpProxyVpnConnect", "IP:Port of HTTP proxy for VPN CONNECT", ""},
    {R::eGroup, nullptr, "Ethernet", nullptr},
    {R::eSwitch, "EnablePPPoE", "Enable PPPoE frames", "true"},
    {R::ePppoeAdapter, "TheOnlyPPPoEInterface", "The only PPPoE interface adapter", ""},
    {R::eSwitch, "EnableIPv6", "Enable IPv6 frames", "true"},
    {R::eSwitch, "EnableOtherEthernetFrames", "Enable other types of Ethernet frames", "false"},
    {R::eGroup, nullptr, "AutoDial parameters", nullptr},
    {R::eSwitch, "AutoDialRas", "AutoDial enabled", "false"},
    {R::ePhonebook, "AutoDialRasPhonebookName", "Phonebook entry name", ""},
    {R::eLogFile, "AutoDialRasLogFileName", "Log file name", "browse"},
    {R::eNumber, "AutoDialRasConnectionStatusCheckingTime", "Connection status checking time, sec", "60"},
    {R::eText, "AutoDialRasCheckConnectionUrl", "Check connection url (http)", "http://www.debian.org/"},
    {R::eNumber, "AutoDialRasCheckConnectionPeriod", "Check connection period, sec", "120"},
    {R::eNumber, "AutoDialRasCheckConnectionFailedCountUntilDisconnectingToReconnect",
     "Check connection failed count until disconnecting to reconnect", "10"},
    {R::eText, "AutoDialZeltraneDynamicDNSUserName", "Zeltrane Dynamic DNS username", ""},
    {R::ePassword, "AutoDialZeltraneDynamicDNSUserPassword", "Zeltrane Dynamic DNS password", ""},
    {R::eText, "AutoDialZeltraneDynamicDNSHostName", "Zeltrane Dynamic DNS host name", ""},
    {R::eGroup, nullptr, "Build-in http web server settings", nullptr},
    {R::eText, "HttpWebServerAdminAdminContacts", "Admin contacts",
     "<a href=\"mailto:admin@localhost\">admin@localhost</a>"},
    {R::eNumber, "HttpWebServerRequestWaitTo", "Request wait to time, sec", "45"},
    {R::eNumber, "HttpWebServerZeroDataSentTo", "Zero data sent to time, sec", "120"},
    {R::eNumber, "HttpWebServerCgiTimeOut", "cgi time out, sec", "300"},
    {R::eGroup, nullptr, "Other", nullptr},
    {R::eYesNo, "DisableFirewall", "Disable Zeltrane firewall", "no"},
    {R::eYesNo, "SuppressLog", "Suppress log (reduce CPU usage)", "no"},
    {R::eText, "Proxy", "IP:Port of HTTP proxy for Internet connections (for updates checking)", ""},
    {R::eYesNo, "RemEscSmtpStr", "Remove SMTP data header strings escaped by '>' (Exim 4.80 BUGFIX)", "no"},
};

bool GetNice(int32_t& nice) {
    return g_ZtGetGuiNice ? g_ZtGetGuiNice(nice) : PlatformGetProcessNice(nice);
}

bool SetNice(int32_t nice) {
    return g_ZtSetGuiNice ? g_ZtSetGuiNice(nice) : PlatformSetProcessNice(nice);
}

} // namespace

CSettings2Page::CSettings2Page(CQelXmlDocument* doc)
    : PSOD_Page(eTemplateId), m_pDoc(doc != nullptr ? doc : ZtMainConfig()) {
    m_Data.SetSize(3, 0);
    // wide enough for the longest label and default, so none is cut off
    m_Data.SetColumn(0, CQelString("Name"), 480);
    m_Data.SetColumn(1, CQelString("Value"), 100);
    m_Data.SetColumn(2, CQelString("Default"), 220);
    m_AutoApplyTimer.setInterval(1000);
    QObject::connect(&m_AutoApplyTimer, &QTimer::timeout, this, [this] { OnTimer(1); });
    m_UsageTimer.setInterval(eUsageMs);
    QObject::connect(&m_UsageTimer, &QTimer::timeout, this, [this] { OnTimer(2); });
}

CSettings2Page::~CSettings2Page() {
    m_AutoApplyTimer.stop();
    m_UsageTimer.stop();
    if (m_pList != nullptr)
        m_pList->DetachData();
}

CQelXmlNode CSettings2Page::Settings() const {
    if (m_pDoc == nullptr)
        return CQelXmlNode();
    return m_pDoc->GetRootElement().FindChild("Settings");
}

void CSettings2Page::OnInitDialog() {
    m_bInitialised = true;
    SetTitle(TrQ("Settings"));
    m_pPriorityLabel = new QLabel(TrQ("Process priority"), this);
    m_pPriority = new QComboBox(this);
    m_pCpu = new QLabel(QStringLiteral("CPU usage"), this);
    m_pMemory = new QLabel(QStringLiteral("Memory info"), this);
    m_pCpu->setObjectName("CpuUsage");
    m_pMemory->setObjectName("MemoryUsage");
    m_pList = new CQelMultiLineList(this, eIdList);
    m_pList->SetOwner(this);
    ZtOptionGridColumns(m_Data, Tr("Name"), Tr("Value"), Tr("Default"));
    for (const CPriority& p : kPriorities)
        m_pPriority->addItem(TrQ(p.name));
    const CQelString stored = Settings().GetAttribute("Priority");
    int selected = 0;
    for (int i = 0; i < 4; ++i)
        if (stored == kPriorities[i].name)
            selected = i;
    m_pPriority->setCurrentIndex(selected);
    m_nInitTick = ZtPagesTick();
    m_bAutoApply = true;
    m_AutoApplyTimer.start();
    m_UsageTimer.start();
    m_pList->SetTreeMode(true);
    m_pList->SetData(&m_Data);
    m_pList->SetStyleFlag(true);
    resizeEvent(nullptr);
    FillList();
}

void CSettings2Page::resizeEvent(QResizeEvent* event) {
    if (event != nullptr)
        PSOD_Page::resizeEvent(event);
    if (!m_bInitialised || m_pList == nullptr)
        return;
    const QFont f = font();
    auto px = [&f](int x, int y) { return DialogUnitsToPixels(QSize(x, y), f); };
    const QSize labelAt = px(1, 4), labelSize = px(184, 8);
    m_pPriorityLabel->setGeometry(QRect(QPoint(labelAt.width(), labelAt.height()), labelSize));
    const QSize comboAt = px(0, 16), comboSize = px(186, 14);
    m_pPriority->setGeometry(QRect(QPoint(comboAt.width(), comboAt.height()), comboSize));
    const QSize cpuAt = px(193, 4), memAt = px(193, 17), lineSize = px(272, 8);
    const int lineWidth = std::max(100, width() - cpuAt.width());
    m_pCpu->setGeometry(cpuAt.width(), cpuAt.height(), lineWidth, lineSize.height());
    m_pMemory->setGeometry(memAt.width(), memAt.height(), lineWidth, lineSize.height());
    const int top = px(0, 36).height();
    m_pList->setGeometry(0, top, width(), std::max(0, height() - top));
}

void CSettings2Page::FillList() {
    const CQelXmlNode settings = Settings();
    CQelMLLDataInterface::HTreeItem* group = nullptr;
    for (const CRowDef& def : kRows) {
        if (def.kind == R::eGroup) {
            group = m_Data.AddItem(
                nullptr, CData(R::eGroup, CQelString(""), Tr(def.label), CQelString(""), CQelString("")));
            if (group != nullptr)
                group->expanded = 1;
            continue;
        }
        CQelString value = settings.GetAttribute(def.attribute);
        if (std::string(def.attribute) == "AutoDialRas")
            value = value == "true" ? "true" : "false";
        const CQelString def2 = def.kind == R::eLogFile ? Tr(def.def) : CQelString(def.def);
        // a child goes after its heading's subtree: the end of the grid
        m_Data.AddItem(group, CData(def.kind, CQelString(def.attribute), Tr(def.label), value, def2));
    }
    m_Data.RecalcRows(false);
}

int CSettings2Page::RowOf(const char* attribute) {
    for (int row = 0; row < m_Data.GetRowCount(); ++row) {
        CData r;
        if (m_Data.GetRecord(row, &r) && r.m_Attribute == attribute)
            return row;
    }
    return -1;
}

void CSettings2Page::ApplyPriority(int index) {
    const CPriority& p = kPriorities[index];
    int32_t current = 0;
    if (GetNice(current) && current == p.nice)
        return;
    ZtPagesLog(CQelString::Format("Setting GUI process priority to %s", p.className));
    if (!SetNice(p.nice))
        ZtPagesLog(CQelString::Format("Error setting GUI process priority class to %s, last error = %d",
                                      p.className, int32_t(PlatformGetLastError())));
}

int CSettings2Page::OnApply() {
    m_AutoApplyTimer.stop();
    m_bAutoApply = false;
    int index = m_pPriority != nullptr ? m_pPriority->currentIndex() : 0;
    if (index < 0 || index > 3)
        index = 0;
    ApplyPriority(index);
    CQelXmlNode settings = Settings();
    if (!settings.IsNull()) {
        if (settings.GetAttribute("Priority") != kPriorities[index].name)
            settings.SetAttribute("Priority", kPriorities[index].name);
        for (int row = 0; row < m_Data.GetRowCount(); ++row) {
            CData r;
            if (m_Data.GetRecord(row, &r))
                SaveRow(r, settings);
        }
    }
    return PSOD_Page::OnApply();
}

void CSettings2Page::SaveRow(const CData& row, CQelXmlNode& settings) {
    if (row.m_Attribute.Length() == 0)
        return;
    settings.SetAttribute(row.m_Attribute, row.m_Value);
    if (row.m_nKind == R::eRelayAlgorithm) {
        if (row.m_Value == kHostTcpStack)
            settings.RemoveAttribute(row.m_Attribute);
        return;
    }
    if (row.m_Attribute == "DisableFirewall" && row.m_Value != "yes")
        settings.RemoveAttribute(row.m_Attribute);
}

int CSettings2Page::OnSetActive() {
    if (m_pSheet != nullptr && m_pSheet->GetPageList() != nullptr)
        stackUnder(m_pSheet->GetPageList());
    RefreshUsage();
    return 1;
}

int CSettings2Page::OnKillActive() {
    // leaving the page cancels the automatic apply for good
    m_AutoApplyTimer.stop();
    m_bAutoApply = false;
    return 1;
}

int CSettings2Page::OnActivate(int code) {
    return ZtFocusListOnActivate(code, m_pList);
}

void CSettings2Page::OnHelp() {
    ZtShowHelp("#Settings_page");
}

void CSettings2Page::OnTimer(int32_t timer) {
    if (timer == 1) {
        if (m_bAutoApply && uint32_t(ZtPagesTick() - m_nInitTick) >= uint32_t(eAutoApplyMs))
            OnApply();
    } else if (timer == 2) {
        RefreshUsage();
    }
}

void CSettings2Page::RefreshUsage() {
    int64_t pagefile = 0, peak = 0;
    double kernel = 0, user = 0, summ = 0;
    int32_t cores = 0;
    {
        CGuiDataLock hold("CSettings2Page::OnTimer()");
        const CQelXmlNode usage = GuiStateDocument.GetRootElement().FindChild("Usage");
        if (usage.IsNull())
            return;
        XmlGetAttrInt64(usage, "PagefileUsage", &pagefile);
        XmlGetAttrInt64(usage, "PeakPagefileUsage", &peak);
        auto real = [&usage](const char* name) {
            bool ok = false;
            const double v = QString::fromUtf8(usage.GetAttribute(name).CStr()).toDouble(&ok);
            return ok ? v : 0.0;
        };
        kernel = real("kernel");
        user = real("user");
        summ = real("summ");
        XmlGetAttrInt(usage, "cores", &cores);
    }
    const int64_t pagefileKb = pagefile / 1024, peakKb = peak / 1024;
    const CQelString memory = CQelString::FormatPositional(
        "%,D%,D%,D%,D", Tr("Memory usage: %2 KB, peak: %4 KB"), pagefile, pagefileKb, peak, peakKb);
    const CQelString cpu = CQelString::FormatPositional(
        "%.1lf%.1lf%.1lf%d", Tr("CPU usage: kernel=%1%%, user=%2%%, summ=%3%%, %4 cores"), kernel, user, summ,
        cores);
    const CQelString line = CQelString::FormatPositional(
        "%.1lf%.1lf%.1lf%d%,D%,D%,D%,D",
        Tr("CPU usage: kernel=%1%%, user=%2%%, summ=%3%%, %4 cores,  RAM: %6 KB"), kernel, user, summ, cores,
        pagefile, pagefileKb, peak, peakKb);
    if (m_pMemory != nullptr && m_pMemory->text() != QelStringToCString(memory))
        m_pMemory->setText(QelStringToCString(memory));
    if (m_pCpu != nullptr && m_pCpu->text() != QelStringToCString(cpu))
        m_pCpu->setText(QelStringToCString(cpu));
    CGuiDataLock hold("CSettings2Page::OnTimer()");
    GuiUsageLine = line;
}

void CSettings2Page::EditCell(int row, int column) {
    if (row < 1)
        return;
    if (column == 1) {
        m_Data.BeginEdit(row, column);
    } else if (column == 2) {
        CData r;
        if (m_Data.GetRecord(row, &r) && r.m_nKind == R::eLogFile)
            m_Data.BeginEdit(row, column);
    }
}

int CSettings2Page::OnListNotify(CQelMultiLineList* list, int code) {
    if (list != m_pList)
        return 0;
    // the editors and the menu run after the click's own handling
    return ZtQueueListClick(this, list, code, [this](int click, int row, int column) {
        if (click == NM_DBLCLK)
            EditCell(row, column);
        else
            OnViewLog(row);
    });
}

void CSettings2Page::OnViewLog(int row) {
    CData r;
    if (row < 0 || !m_Data.GetRecord(row, &r))
        return;
    if (m_pList != nullptr)
        m_pList->SetCurSel(row, false);
    if (r.m_nKind != R::eLogFile || r.m_Value.Length() == 0)
        return;
    if (ZtTrackPopupMenu(this, {CZtMenuItem{eCmdViewLog, TrQ("View log")}}) != eCmdViewLog)
        return;
    CQelString text, error;
    if (LogTail(r.m_Value, text, error))
        ShowRichEditMessageBox(text, r.m_Value, 0x70D, 0);
    else
        ShowMessageBox(this, CMessageBoxText(error), CMessageBoxText(), MB_OK);
}

bool CSettings2Page::LogTail(const CQelString& path, CQelString& text, CQelString& error) {
    QFile file(QString::fromUtf8(path.CStr()));
    if (!file.open(QIODevice::ReadOnly)) {
        error = CQelString::Format("%S: %s", path, file.errorString().toUtf8().constData());
        return false;
    }
    std::deque<QByteArray> kept;
    int64_t read = 0;
    while (!file.atEnd()) {
        QByteArray line = file.readLine(2049);
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        ++read;
        kept.push_back(line);
        if (kept.size() > size_t(eLogLines))
            kept.pop_front();
    }
    QByteArray out;
    if (read > eLogLines)
        out += QByteArray(
            CQelString::FormatPositional("%D", Tr("<%1 lines are skipped>\n"), int64_t(read - eLogLines))
                .CStr());
    for (const QByteArray& line : kept)
        out += line + '\n';
    text = CQelString(out.constData(), int32_t(out.size()));
    return true;
}
