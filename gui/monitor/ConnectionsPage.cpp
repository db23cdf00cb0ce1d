// The connections page, its rows and cells.

#include "gui/monitor/ConnectionsPage.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <QCursor>
#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelXmlNode.h"
#include "gui/framework/EditLineDlg.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelPageList.h"
#include "gui/framework/QelPaintRecorder.h"
#include "gui/monitor/LogListData.h"
#include "gui/monitor/MonitorHooks.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/rulepages/NetProtocolsPage.h"
#include "gui/shell/GuiLinkCommands.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/QelNTClipboard.h"
#include "gui/shell/ZTSheet.h"
#include "service/config/TrString.h"

namespace {

const char* const kModule = "ConnectionsPage";
// the widest a column starts, and the rows whose spanned process text counts
const int kFitCap = 300;
const int kFitRows = 50;

CQelString Tr(const char* text) {
    return CQelString(TrString(text, kModule));
}

CQelString Attr(const CQelXmlNode& e, const char* name) {
    return e.GetAttribute(CQelString(name));
}

void ReadBool(const CQelXmlNode& e, const char* name, bool* out) {
    XmlGetAttrBool(e, name, out);
}

void ReadPort(const CQelXmlNode& e, const char* name, int32_t* out) {
    int32_t v = 0;
    if (XmlGetAttrInt(e, name, &v))
        *out = v & 0xFFFF;
}

CQelString Duration(int64_t seconds) {
    char text[48];
    if (seconds < 3600)
        std::snprintf(text, sizeof text, "%02d:%02d", int(seconds / 60), int(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60),
                      int(seconds % 60));
    return CQelString(text);
}

} // namespace

CEnumConn CEnumConn::FromElement(const CQelXmlNode& e) {
    CEnumConn c;
    XmlGetAttrInt64(e, "id1", &c.id);
    XmlGetAttrInt(e, "s", &c.s);
    XmlGetAttrInt64(e, "StartTime", &c.startTime);
    ReadBool(e, "m_IsConnected0", &c.connected[0]);
    ReadBool(e, "m_IsConnected1", &c.connected[1]);
    XmlGetAttrInt(e, "UserId", &c.userId);
    XmlGetAttrInt(e, "OwningPid", &c.owningPid);
    c.protocol = Attr(e, "Protocol");
    c.rule = Attr(e, "Rule");
    char name[32];
    for (int i = 0; i < 2; ++i) {
        std::snprintf(name, sizeof name, "ConnectedTimeRel%d", i);
        XmlGetAttrInt64(e, name, &c.connectedTime[i]);
        std::snprintf(name, sizeof name, "RcvTo%d", i);
        XmlGetAttrInt64(e, name, &c.rcvTo[i]);
        std::snprintf(name, sizeof name, "SentTo%d", i);
        XmlGetAttrInt64(e, name, &c.sentTo[i]);
    }
    for (int n = 0; n < 4; ++n) {
        std::snprintf(name, sizeof name, "Shaper%d", n);
        c.shapers[n] = Attr(e, name);
        std::snprintf(name, sizeof name, "v%d", n);
        XmlGetAttrInt(e, name, &c.speed[n]);
        std::snprintf(name, sizeof name, "b%d", n);
        XmlGetAttrInt64(e, name, &c.traffic[n]);
        std::snprintf(name, sizeof name, "k%d_IPs", n);
        XmlGetAttrIp(e, name, &c.ipS[n]);
        std::snprintf(name, sizeof name, "k%d_IPd", n);
        XmlGetAttrIp(e, name, &c.ipD[n]);
        std::snprintf(name, sizeof name, "k%d_PortS", n);
        ReadPort(e, name, &c.portS[n]);
        std::snprintf(name, sizeof name, "k%d_PortD", n);
        ReadPort(e, name, &c.portD[n]);
        std::snprintf(name, sizeof name, "k%d_IPs_DnsName", n);
        c.dnsS[n] = Attr(e, name);
        std::snprintf(name, sizeof name, "k%d_IPd_DnsName", n);
        c.dnsD[n] = Attr(e, name);
    }
    // a key without a name takes the name of an equal address before it
    for (int k = 0; k < 8; ++k) {
        CQelString& dns = k % 2 == 0 ? c.dnsS[k / 2] : c.dnsD[k / 2];
        const uint32_t ip = k % 2 == 0 ? c.ipS[k / 2] : c.ipD[k / 2];
        for (int j = 0; j < k && dns.Length() == 0; ++j) {
            const uint32_t other = j % 2 == 0 ? c.ipS[j / 2] : c.ipD[j / 2];
            const CQelString& otherName = j % 2 == 0 ? c.dnsS[j / 2] : c.dnsD[j / 2];
            if (other == ip && otherName.Length() > 0)
                dns = otherName;
        }
    }
    for (CQelXmlNode info = e.FindChild("LocalInfo"); !info.IsNull(); info.GetNextWithSameName()) {
        int32_t level = -1;
        if (!XmlGetAttrInt(info, "Level", &level) || (level != 0 && level != 3))
            continue;
        SLocal& local = c.local[level];
        local.state = Attr(info, "State");
        local.moduleName = Attr(info, "wModuleName");
        if (local.moduleName.Length() == 0)
            local.moduleName = Attr(info, "ModuleName");
        local.modulePath = Attr(info, "wModulePath");
        if (local.modulePath.Length() == 0)
            local.modulePath = Attr(info, "ModulePath");
        c.localMask |= 1u << level;
    }
    return c;
}

CQelString (*CConnectionsListData::s_ProcessText)(int32_t, const CQelString&) =
    &CConnectionsListData::ProcessTextFromProc;

CQelString CConnectionsListData::ProcessTextFromProc(int32_t pid, const CQelString& module) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    std::ifstream status(path);
    if (pid <= 0 || !status)
        return CQelString::Format("PID=%d(0x%x) Module=%S", pid, uint32_t(pid), module);
    std::string line, owner;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) != 0)
            continue;
        std::istringstream fields(line.substr(4));
        unsigned long uid = 0;
        if (fields >> uid) {
            struct passwd entry {};
            struct passwd* found = nullptr;
            std::vector<char> buffer(16384);
            if (getpwuid_r(uid_t(uid), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
                owner = found->pw_name;
        }
        break;
    }
    const CQelString pidText = CQelString::Format("%d", pid),
                     hexText = CQelString::Format("%x", uint32_t(pid));
    if (owner.empty())
        return CQelString::FormatPositional("%S%S%S", Tr("PID=%1(0x%2) Module=%4"), pidText, hexText, module);
    return CQelString::FormatPositional("%S%S%S%S", Tr("PID=%1(0x%2) ProcessOwner=%3 Module=%4"), pidText,
                                        hexText, CQelString(owner.c_str()), module);
}

CConnectionsListData::CConnectionsListData() {
    SetSize(eColumns, 0);
    static const char* const titles[eColumns] = {"Protocol",  "Source Ip:port", "Destination Ip:port",
                                                 "User name", "Send1",          "Receive1",
                                                 "Send2",     "Receive2",       "Rule name"};
    for (int c = 0; c < eColumns; ++c)
        SetColumn(c, CQelString(TrString(titles[c], kModule)), 100);
}

void CConnectionsListData::SetConnections(std::vector<CEnumConn> records, bool showLocal) {
    const int selected = GetCurSel();
    const CEnumConn* was = RecordOf(selected);
    const bool hadSelection = was != nullptr;
    const int64_t id = hadSelection ? was->id : 0;
    const int32_t s = hadSelection ? was->s : 0;
    const bool wasLocal = IsLocalRow(selected);
    m_Records = std::move(records);
    m_Rows.clear();
    int select = -1;
    for (size_t i = 0; i < m_Records.size(); ++i) {
        CEnumConn& c = m_Records[i];
        if (hadSelection && c.id == id && c.s == s && !wasLocal)
            select = int(m_Rows.size());
        m_Rows.push_back({int32_t(i), 0});
        if (showLocal && c.localMask != 0) {
            // the owner is read here, once per refill, not at every paint
            const CQelString module =
                c.local[0].moduleName.Length() > 0 ? c.local[0].moduleName : c.local[3].moduleName;
            c.processText = s_ProcessText(c.owningPid, module);
            if (hadSelection && c.id == id && c.s == s && wasLocal)
                select = int(m_Rows.size());
            m_Rows.push_back({int32_t(i), eLocalRow});
        }
    }
    SetSize(eColumns, int(m_Rows.size()));
    SetCurSel(select, false);
    RecalcRows(false);
    Redraw();
}

const CEnumConn* CConnectionsListData::RecordOf(int row) const {
    if (row < 0 || size_t(row) >= m_Rows.size())
        return nullptr;
    return &m_Records[size_t(m_Rows[size_t(row)].conn)];
}

bool CConnectionsListData::IsLocalRow(int row) const {
    return row >= 0 && size_t(row) < m_Rows.size() && (m_Rows[size_t(row)].flags & eLocalRow) != 0;
}

CQelString CConnectionsListData::GetCellText(int row, int column) const {
    const CEnumConn* c = RecordOf(row);
    if (c == nullptr)
        return CQelString();
    if (IsLocalRow(row)) {
        std::string out;
        for (int level = 0; level < 4; ++level) {
            if ((c->localMask & (1u << level)) == 0)
                continue;
            if (!out.empty())
                out += '\n';
            const CEnumConn::SLocal& l = c->local[level];
            if (column == 0) {
                const char* layout = level == 0 ? "%1 (Primary)" : level == 3 ? "%1 (Secondary)" : "%1";
                out += CQelString::FormatPositional("%S", Tr(layout), l.state).View();
            } else if (column == 1 || column == 2) {
                out += c->processText.View();
            } else {
                out += l.modulePath.View();
            }
        }
        return CQelString(out.data(), int32_t(out.size()));
    }
    switch (column) {
    case 0:
        return c->protocol;
    case 1:
    case 2: {
        const bool source = column == 1;
        const CQelString& dns = source ? c->dnsS[0] : c->dnsD[0];
        CQelString text = (m_nOptions & eOptDnsNames) && dns.Length() > 0
                              ? dns
                              : ZtDottedIp(source ? c->ipS[0] : c->ipD[0]);
        text += CQelString::Format(":%d", source ? c->portS[0] : c->portD[0]);
        if (m_nMode == 3 && (m_nOptions & eOptTime)) {
            if (source)
                text += CQelString("\r\n") + QelFormatTime(c->startTime);
            else
                text += CQelString("\r\n") +
                        Duration(std::max<int64_t>(c->connectedTime[0], c->connectedTime[1]) / 1000000);
        }
        return text;
    }
    case 3: {
        CQelString name;
        if (MainSheet != nullptr && MainSheet->GetUserNameById(c->userId, name))
            return name;
        return CQelString::Format("Id=%d", c->userId);
    }
    case 4:
    case 5:
    case 6:
    case 7: {
        const int n = column - 4;
        const int side = n / 2;
        const bool send = n % 2 == 0;
        CQelString text;
        if (c->speed[n] >= 0) {
            text = CQelString::Format("%,D", int64_t(c->speed[n]));
            const int64_t idleRecv = c->rcvTo[side], idleSend = c->sentTo[side];
            if (c->speed[n] == 0 && idleRecv > 9000000 && idleSend > 9000000) {
                const int64_t idle = (send ? idleSend : idleRecv) / 1000000;
                if (idle < 3600)
                    text = CQelString::FormatPositional("%02d%02d", Tr("timeout %1:%2"), int32_t(idle / 60),
                                                        int32_t(idle % 60));
                else
                    text = CQelString::FormatPositional("%d%02d%02d", Tr("timeout %1:%2:%3"),
                                                        int32_t(idle / 3600), int32_t(idle / 60 % 60),
                                                        int32_t(idle % 60));
            }
            if (m_nMode == 2)
                text = CQelString::Format("%,D", c->traffic[n]);
            else if (m_nMode == 3)
                text += CQelString("\r\n") + CQelString::Format("%,D", c->traffic[n]);
        }
        if (m_nOptions & eOptShaper)
            text = CQelString::FormatPositional("%S%S", Tr("%1\n%2"), text, c->shapers[n]);
        return text;
    }
    case 8:
        return c->rule;
    default:
        return CQelString();
    }
}

void CConnectionsListData::GetUnionRectOffset(int row, int column, int* columns, int* rows) {
    *columns = 1;
    *rows = 1;
    if (!IsLocalRow(row))
        return;
    if (column == 1)
        *columns = 2;
    else if (column == 2)
        *columns = -1;
    else if (column == 3)
        *columns = eColumns - 3;
    else if (column > 3)
        *columns = 3 - column;
}

int CConnectionsListData::GetRowHeight(QPainter& dc, int row) {
    const int h = QelLineHeight(dc);
    const CEnumConn* c = RecordOf(row);
    if (c == nullptr)
        return h + 2;
    if (IsLocalRow(row)) {
        int levels = 0;
        for (int l = 0; l < 4; ++l)
            levels += (c->localMask >> l) & 1;
        return levels == 0 ? 0 : levels * h + 2;
    }
    int height = m_nMode == 3 ? 2 * h + 4 : h + 2;
    if (m_nOptions & eOptShaper)
        height += h + 2;
    return height;
}

bool CConnectionsListData::GetCellWidthText(int row, int column, QString* text, int* padding) {
    const CQelString cell = GetCellText(row, column);
    *text = QString::fromUtf8(cell.View().data(), cell.Length());
    text->remove(QLatin1Char('\r'));
    // DrawCell's margins (5 and 2) and room for the grid line
    *padding = 10;
    return true;
}

void CConnectionsListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) {
    const CEnumConn* c = RecordOf(row);
    if (c == nullptr)
        return;
    const bool local = IsLocalRow(row);
    const QColor grey(200, 200, 200);
    if (!selected) {
        const auto it = m_ProtocolColors.find(std::string(c->protocol.View()));
        if (it != m_ProtocolColors.end())
            dc.fillRect(cell, QelToQColor(it->second));
        else
            dc.fillRect(cell, m_Rows[size_t(row)].conn % 2 == 1 ? QColor(245, 248, 252) : QColor(Qt::white));
    }
    if (!local) {
        const bool c1 = c->connected[0], c2 = c->connected[1];
        bool greyed = false;
        if (!selected)
            greyed = (!c1 && !c2) || (column == 0 && (!c1 || !c2)) || ((column == 4 || column == 5) && !c1) ||
                     ((column == 6 || column == 7) && !c2);
        else if (column == 0 && (!c1 || !c2)) {
            greyed = true;
            dc.setPen(Qt::black);
        }
        if (greyed)
            dc.fillRect(cell, grey);
    } else if (!selected) {
        bool established = false;
        for (int l = 0; l < 4; ++l)
            if ((c->localMask >> l & 1) && c->local[l].state == "ESTABLISHED")
                established = true;
        if (!established)
            dc.fillRect(cell, grey);
    }
    const CQelString text = GetCellText(row, column);
    QString shown = QString::fromUtf8(text.View().data(), text.Length());
    shown.remove(QLatin1Char('\r'));
    QRect area = cell;
    area.setBottom(area.bottom() - 2);
    // centred by the text's height, laid out after the list's data lock
    if (area.width() > 7)
        QelDrawCentredText(dc, area.adjusted(5, 0, -2, 0), Qt::AlignLeft | Qt::AlignTop, shown,
                           QelTextCentring{0, 0});
}

CConnectionsPage::CConnectionsPage()
    : PSOD_Page(eTemplateId, QString::fromUtf8(TrString("Connections", kModule))) {
    RegisterDialogTemplate(eTemplateId, QStringLiteral("Connections"), QSize(227, 132));
    m_Timer.setInterval(eRefreshMs);
    QObject::connect(&m_Timer, &QTimer::timeout, this, [this] { FillList(); });
}

CConnectionsPage::~CConnectionsPage() {
    m_Timer.stop();
    if (m_pList != nullptr)
        m_pList->DetachData();
}

QString CConnectionsPage::Tr(const char* text) const {
    return QString::fromUtf8(TrString(text, kModule));
}

void CConnectionsPage::OnInitDialog() {
    m_bInitialised = true;
    SetTitle(Tr("Connections"));
    m_pList = ZtMakePageList(this, eIdList, &m_Data);
    resizeEvent(nullptr);
    // until the first rows come the columns are as wide as their titles
    m_pList->FitColumnsToContent(kFitCap);
    for (int c = 0; c < m_Data.GetColumnCount(); ++c)
        m_PageWidths.push_back(m_Data.GetColumnWidth(c));
    FillList();
}

void CConnectionsPage::FitColumnsOnce() {
    m_bColumnsFitted = true;
    std::vector<int> widths;
    for (int c = 0; c < m_Data.GetColumnCount(); ++c)
        widths.push_back(m_Data.GetColumnWidth(c));
    if (widths != m_PageWidths)
        return; // the user has resized a column: those widths stay
    m_pList->FitColumnsToContent(kFitCap);
    // The process line of a local row spans both address columns, which
    // the list's fit leaves out: the destination column takes what it
    // lacks. The texts are copied under the data lock, measured after it.
    std::vector<QString> spanned;
    {
        QEL_MLL_LOCK(holder, &m_Data);
        const int rows = std::min(m_Data.GetRowCount(), kFitRows);
        for (int r = 0; r < rows; ++r) {
            QString text;
            int padding = 0;
            if (m_Data.IsLocalRow(r) && m_Data.GetCellWidthText(r, 1, &text, &padding))
                spanned.push_back(text);
        }
    }
    const QFontMetrics metrics(m_pList->RowFont());
    int widest = 0;
    for (const QString& text : spanned)
        for (const QString& line : text.split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line) + 10);
    const int source = m_Data.GetColumnWidth(1), destination = m_Data.GetColumnWidth(2);
    if (widest > source + destination)
        m_pList->SetColumnWidth(2, std::max(destination, std::min(kFitCap, widest - source)));
}

void CConnectionsPage::resizeEvent(QResizeEvent* event) {
    if (event != nullptr)
        PSOD_Page::resizeEvent(event);
    if (m_bInitialised)
        ZtFitListToPage(this, m_pList);
}

void CConnectionsPage::RequestConnections(const char* tcp, bool local) {
    if (tcp != nullptr)
        ZtSendMonitorCommand("RetriveConnectionsInfo",
                             {{"TCP", CQelString(tcp)}, {"LocalTCP", local ? "on" : "off"}});
    else
        ZtSendMonitorCommand("RetriveConnectionsInfo", {{"LocalTCP", local ? "on" : "off"}});
}

int CConnectionsPage::OnSetActive() {
    RequestConnections("on", m_bShowLocal);
    if (!m_Timer.isActive())
        m_Timer.start();
    FillList();
    return 1;
}

int CConnectionsPage::OnKillActive() {
    RequestConnections("off", false);
    m_Timer.stop();
    return 1;
}

int CConnectionsPage::OnActivate(int code) {
    return ZtFocusListOnActivate(code, m_pList);
}

void CConnectionsPage::OnHelp() {
    ZtShowHelp("#Connections");
}

void CConnectionsPage::FillList() {
    std::vector<CEnumConn> records;
    std::map<std::string, uint32_t> colors;
    {
        CGuiDataLock hold("CConnectionsPage::FillList()");
        const CQelXmlNode root = GuiStateDocument.GetRootElement();
        const CQelXmlNode section = root.IsNull() ? CQelXmlNode() : root.FindChild("TcpConnections");
        try {
            for (CQelXmlNode conn = section.IsNull() ? CQelXmlNode() : section.FindChild("conn");
                 !conn.IsNull(); conn.GetNextWithSameName())
                records.push_back(CEnumConn::FromElement(conn));
        } catch (...) {
            // the records read so far are shown
        }
    }
    if (CQelXmlDocument* doc = ZtMainConfig(); doc != nullptr && !doc->GetRootElement().IsNull()) {
        const CQelXmlNode protocols = doc->GetRootElement().FindChild("NetworkProtocols");
        for (CQelXmlNode p = protocols.IsNull() ? CQelXmlNode() : protocols.FindChild("Protocol");
             !p.IsNull(); p.GetNextWithSameName()) {
            QelColor color = 0;
            if (ZtProtocolColor(p.GetAttribute("Color"), &color))
                colors.emplace(std::string(p.GetAttribute("Name").View()), color);
        }
    }
    m_Data.m_ProtocolColors = std::move(colors);
    m_Data.SetConnections(std::move(records), m_bShowLocal);
    // the first refill that brings rows fits the columns; later ones keep
    // the widths, the user's among them
    if (m_pList != nullptr && !m_bColumnsFitted && m_Data.GetRowCount() > 0)
        FitColumnsOnce();
}

int CConnectionsPage::OnListNotify(CQelMultiLineList* list, int code) {
    if (list != m_pList)
        return 0;
    return ZtQueueRightClick(this, list, code, [this](int row, int column) { OnContextMenu(row, column); });
}

void CConnectionsPage::OnContextMenu(int row, int column) {
    if (row >= m_Data.GetRowCount())
        row = -1;
    std::vector<CZtMenuItem> items;
    auto check = [](bool on) { return on ? QStringLiteral(" \u2713") : QString(); };
    if (row >= 0) {
        m_Data.SetCurSel(row, false);
        items = {{eCmdCopyCell, Tr("Copy cell text to clipboard")},
                 {0, {}},
                 {eCmdKill, Tr("&Kill connection")},
                 {0, {}},
                 {eCmdSendSoft,
                  QStringLiteral("&Speed limit > &Send > ") + Tr("&Soft limit (shaper can modify it)")},
                 {eCmdSendHard, QStringLiteral("&Speed limit > &Send > ") + Tr("&Hard (fixed) limit")},
                 {eCmdRecvSoft,
                  QStringLiteral("&Speed limit > &Receive > ") + Tr("&Soft limit (shaper can modify it)")},
                 {eCmdRecvHard, QStringLiteral("&Speed limit > &Receive > ") + Tr("&Hard (fixed) limit")},
                 {0, {}}};
    }
    const int mode = m_Data.m_nMode, options = m_Data.m_nOptions;
    items.push_back({eCmdSpeed, Tr("&Speed") + check(mode == 1)});
    items.push_back({eCmdTraffic, Tr("&Traffic") + check(mode == 2)});
    items.push_back({eCmdBoth, Tr("Speed+Traffic") + check(mode == 3)});
    items.push_back({eCmdTime, Tr("Time") + check(options & 1)});
    items.push_back({eCmdShaper, Tr("Active shaper") + check(options & 2)});
    items.push_back({0, {}});
    items.push_back({eCmdLocal, Tr("&Show local connections info") + check(m_bShowLocal)});
    items.push_back({0, {}});
    items.push_back({eCmdDnsNames, Tr("Show DNS &names") + check(options & 4)});
    m_Timer.stop();
    const int32_t command = ZtTrackPopupMenu(this, items);
    if (command != 0)
        DoCommand(command, row, column);
    m_Timer.start();
    FillList();
}

void CConnectionsPage::DoCommand(int32_t command, int row, int column) {
    const CEnumConn* c = m_Data.RecordOf(row);
    switch (command) {
    case eCmdCopyCell: {
        const CQelString text = m_Data.GetCellText(row, column);
        CQelNTClipboard clipboard;
        if (!clipboard.SetText(QString::fromUtf8(text.View().data(), text.Length())))
            ShowMessageBox(this, CMessageBoxText(TrString("Can not set text to clipboard", kModule)),
                           CMessageBoxText(), MB_OK);
        break;
    }
    case eCmdKill:
        if (c == nullptr)
            ShowMessageBox(this, CMessageBoxText(TrString("Can not kill connection", kModule)),
                           CMessageBoxText(), MB_OK);
        else
            g_ZtMonitorSend(102, GuiKillConnCommand(c->id, c->s).Text());
        break;
    case eCmdSpeed:
    case eCmdTraffic:
    case eCmdBoth:
        m_Data.m_nMode = command - eCmdSpeed + 1;
        m_Data.RecalcRows(false);
        m_Data.Redraw();
        break;
    case eCmdTime:
        m_Data.m_nOptions ^= 1;
        break;
    case eCmdShaper:
        m_Data.m_nOptions ^= 2;
        break;
    case eCmdDnsNames:
        m_Data.m_nOptions ^= 4;
        break;
    case eCmdLocal:
        m_bShowLocal = !m_bShowLocal;
        RequestConnections(nullptr, m_bShowLocal);
        break;
    case eCmdSendSoft:
    case eCmdSendHard:
    case eCmdRecvSoft:
    case eCmdRecvHard: {
        if (c == nullptr)
            break;
        const bool send = command == eCmdSendSoft || command == eCmdSendHard;
        const bool hard = command == eCmdSendHard || command == eCmdRecvHard;
        const int64_t id = c->id;
        const int32_t s = c->s;
        CEditLineDlg dialog(this);
        dialog.m_CaptionText = Tr(send ? "Enter send connection speed limit value"
                                       : "Enter receive connection speed limit value")
                                   .toUtf8()
                                   .constData();
        dialog.m_PromptText = Tr(send ? "\n\nEnter send connection speed limit value, B/s"
                                      : "\n\nEnter receive connection speed limit value, B/s")
                                  .toUtf8()
                                  .constData();
        dialog.m_ValueText = m_LimitText;
        if (ZtRunDialog(dialog) != 0)
            break;
        int value = 0;
        if (std::sscanf(dialog.m_ValueText.Terminated().CStr(), "%d", &value) != 1)
            break;
        m_LimitText = CQelString::Format("%d", int32_t(value));
        g_ZtMonitorSend(102, GuiSetConnSpeedLimitCommand(id, s, value, send, hard ? 1 : 0).Text());
        break;
    }
    default:
        break;
    }
}
