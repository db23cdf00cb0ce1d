#include "gui/settingspages/VpnUsersListPage.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <unistd.h>

#include <QCursor>
#include <QPainter>
#include <QResizeEvent>

#include "foundation/core/QelIp.h"
#include "gui/framework/PSOD_Sheet.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelPageList.h"
#include "gui/framework/QelPaintRecorder.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/settingspages/SettingsPagesHooks.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/RichText.h"
#include "gui/shell/ShellHelpers.h"
#include "service/config/TrString.h"

namespace {

QString TrQ(const char* text) {
    return QString::fromUtf8(TrString(text, "vpnuserslistpage"));
}

std::string IpText(uint32_t ip) {
    return QelIpToStaticString(ip);
}

// The first of the programs that the PATH holds, empty when none.
std::string FindProgram(std::initializer_list<const char*> names) {
    const char* path = std::getenv("PATH");
    const std::string all = path != nullptr ? path : "";
    for (const char* name : names) {
        size_t start = 0;
        for (;;) {
            const size_t colon = all.find(':', start);
            const std::string dir =
                all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
                return name;
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    return std::string();
}

} // namespace

bool RunCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv)
        line += (line.empty() ? "" : " ") + a;
    ZtPagesLog(CQelString(line.c_str()));
    int pid = 0;
    if (g_ProcessLauncher != nullptr && g_ProcessLauncher(argv, &pid))
        return true;
    ZtPagesLog(CQelString::Format("Error creating process: %s", line.c_str()));
    return false;
}

CVpnUsersListData::CVpnUsersListData(CVpnUsersListPage* page) : m_pPage(page) {
    SetSize(4, 0);
    const char* titles[4] = {"Name", "Id", "IP address", "LAN"};
    const int widths[4] = {200, 100, 100, 200};
    for (int c = 0; c < 4; ++c)
        SetColumn(c, CStringToQelString(TrQ(titles[c])), widths[c]);
}

CVpnUsersListData::~CVpnUsersListData() {
    for (int r = 0; r < m_nRows; ++r)
        m_Rows.Remove(r, nullptr);
}

bool CVpnUsersListData::GetRow(int row, CData* data) const {
    return m_Rows.Find(row, data) == 0;
}

void CVpnUsersListData::SetRow(int row, const CData& data) {
    m_Rows.Add(row, data, 1);
}

QString CVpnUsersListData::CellText(const CData& d, int column) {
    switch (column) {
    case 0:
        return QelStringToCString(d.m_Name);
    case 1:
        return QString::number(d.m_nId);
    case 2:
        return d.m_nIp == 0 ? QString() : QString::fromLatin1(QelIpToStaticString(d.m_nIp));
    case 3:
        return QelStringToCString(d.m_LanRanges);
    default:
        return QString();
    }
}

void CVpnUsersListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) {
    CData d;
    GetRow(row, &d);
    if (d.m_bStale != 0)
        dc.setPen(QColor::fromRgb(selected ? kStaleSelected : kStale));
    cell.setBottom(cell.bottom() - 2);
    if (cell.width() <= 7)
        return;
    cell.adjust(5, 0, -2, 0);
    QelDrawText(dc, cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, CellText(d, column));
}

int CVpnUsersListData::GetFixedRowHeight(QPainter& dc) {
    return QelLineHeight(dc) + 4;
}

void CVpnUsersListData::OnColumnClick(int column) {
    if (m_pPage != nullptr)
        m_pPage->SortByColumn(column);
}

void CVpnUsersListData::Fill(const CQelString& text) {
    CQelXmlDocument parsed;
    CQelXmlNode root;
    if (text.Length() != 0 && parsed.Parse(text))
        root = parsed.GetRootElement();
    if (root.IsNull()) {
        CGuiDataLock hold("CVpnUsersListData::Fill()");
        root = GuiStateDocument.GetRootElement();
    }
    std::vector<CData> reported;
    for (CQelXmlNode u = root.FindChild("VpnInfo").FindChild("VpnUser"); !u.IsNull();
         u = u.NextWithSameName()) {
        CData d;
        if (!XmlGetAttrInt(u, "Id", &d.m_nId))
            d.m_nId = -1;
        if (!XmlGetAttrIp(u, "Ip", &d.m_nIp))
            d.m_nIp = 0;
        d.m_Name = u.GetAttribute("Name");
        d.m_LanRanges = u.GetAttribute("IpLanRanges");
        d.m_bStale = 0;
        reported.push_back(d);
    }
    std::map<int32_t, int> rowOf;
    for (int r = 0; r < m_nRows; ++r) {
        CData d;
        if (!GetRow(r, &d))
            continue;
        d.m_bStale = 1;
        SetRow(r, d);
        rowOf[d.m_nId] = r;
    }
    const int oldRows = m_nRows;
    int appended = 0;
    for (const CData& d : reported) {
        auto it = rowOf.find(d.m_nId);
        if (it != rowOf.end())
            SetRow(it->second, d);
        else
            SetRow(oldRows + appended++, d);
    }
    if (appended > 0)
        ChangeRowCount(oldRows, appended, true);
    Redraw();
}

CVpnUsersListPage::CVpnUsersListPage() : PSOD_Page(eTemplateId), m_Data(this) {}

CVpnUsersListPage::~CVpnUsersListPage() {
    if (m_pList != nullptr)
        m_pList->DetachData();
}

void CVpnUsersListPage::OnInitDialog() {
    m_bInitialised = true;
    SetTitle(TrQ("VPN Users"));
    m_pList = ZtMakePageList(this, eIdList, &m_Data);
    m_pList->SetFixedFirstColumn(true);
    m_pList->SetStyleFlag(true);
    resizeEvent(nullptr);
}

void CVpnUsersListPage::resizeEvent(QResizeEvent* event) {
    if (event != nullptr)
        PSOD_Page::resizeEvent(event);
    if (m_bInitialised)
        ZtFitListToPage(this, m_pList);
}

int CVpnUsersListPage::OnActivate(int code) {
    return ZtFocusListOnActivate(code, m_pList);
}

void CVpnUsersListPage::OnHelp() {
    ZtShowHelp("#VPN_users");
}

void CVpnUsersListPage::SortByColumn(int column) {
    if (column < 0 || column > 2)
        return;
    std::vector<CVpnUsersListData::CData> rows;
    const int selected = m_Data.GetCurSel();
    for (int r = 0; r < m_Data.GetRowCount(); ++r) {
        CVpnUsersListData::CData d;
        m_Data.GetRow(r, &d);
        rows.push_back(d);
    }
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const auto& x = rows[a];
        const auto& y = rows[b];
        if (column == 0)
            return x.m_Name.View() < y.m_Name.View();
        if (column == 1)
            return x.m_nId < y.m_nId;
        return x.m_nIp < y.m_nIp;
    });
    int newSelected = -1;
    for (size_t i = 0; i < order.size(); ++i) {
        m_Data.SetRow(int(i), rows[order[i]]);
        if (int(order[i]) == selected)
            newSelected = int(i);
    }
    if (m_pList != nullptr) {
        m_pList->SetCurSel(newSelected, false);
        m_pList->Invalidate(true);
    } else {
        m_Data.SetCurSel(newSelected, false);
    }
    PostSetModified(1);
}

int CVpnUsersListPage::OnListNotify(CQelMultiLineList* list, int code) {
    if (list != m_pList)
        return 0;
    return ZtQueueRightClick(this, list, code, [this](int row, int /*column*/) { OnContextMenu(row); });
}

void CVpnUsersListPage::OnContextMenu(int row) {
    CVpnUsersListData::CData peer;
    if (row < 0 || row >= m_Data.GetRowCount() || !m_Data.GetRow(row, &peer))
        return;
    if (m_pList != nullptr)
        m_pList->SetCurSel(row, false);
    const QString ip = QString::fromStdString(IpText(peer.m_nIp));
    const QString name = QelStringToCString(peer.m_Name);
    const std::vector<CZtMenuItem> items{
        {eCmdPing, TrQ("&Ping %1").arg(ip)},
        {eCmdFtp, TrQ("&Ftp %1").arg(ip)},
        {eCmdWeb, TrQ("&Web browser http://%1/").arg(ip)},
        {eCmdPortal, TrQ("&Web browser http://%1:10000/").arg(ip)},
        {eCmdShares, TrQ("file shares smb://%1/").arg(ip)},
        {eCmdRemoteDesktop, TrQ("remote desktop %1").arg(ip)},
        {0, QString()},
        {eCmdCopyIp, TrQ("copy IP address %1 to clipboard").arg(ip)},
        {eCmdCopyName, TrQ("copy username %1 to clipboard").arg(name)},
        {eCmdCopyDnsName, TrQ("copy dns name %1 to clipboard").arg(name + ".vpn")},
    };
    DoCommand(ZtTrackPopupMenu(this, items), peer);
}

void CVpnUsersListPage::DoCommand(int32_t command, const CVpnUsersListData::CData& peer) {
    const std::string ip = IpText(peer.m_nIp);
    const QString name = QelStringToCString(peer.m_Name);
    switch (command) {
    case eCmdPing:
    case eCmdFtp: {
        const std::string terminal = FindProgram({"x-terminal-emulator", "xterm"});
        if (terminal.empty()) {
            ZtPagesLog(CQelString("No terminal program is installed (x-terminal-emulator, xterm)"));
            return;
        }
        RunCommandLine({terminal, "-e", command == eCmdPing ? "ping" : "ftp", ip});
        return;
    }
    case eCmdWeb:
    case eCmdPortal:
    case eCmdShares: {
        const QString url = command == eCmdWeb ? QString("http://%1/").arg(QString::fromStdString(ip))
                            : command == eCmdPortal
                                ? QString("http://%1:10000/").arg(QString::fromStdString(ip))
                                : QString("smb://%1/").arg(QString::fromStdString(ip));
        ZtPagesLog(CStringToQelString(url));
        if (g_UrlOpener == nullptr || !g_UrlOpener(url))
            ZtPagesLog(CStringToQelString("Error opening " + url));
        return;
    }
    case eCmdRemoteDesktop: {
        const std::string client = FindProgram({"xfreerdp", "remmina"});
        if (client.empty())
            ZtPagesLog(CQelString("No remote desktop client is installed (xfreerdp, remmina)"));
        else if (client == "xfreerdp")
            RunCommandLine({client, "/v:" + ip});
        else
            RunCommandLine({client, "-c", "rdp://" + ip});
        return;
    }
    case eCmdCopyIp:
        ZtSetClipboardText(QString::fromStdString(ip));
        return;
    case eCmdCopyName:
        ZtSetClipboardText(name);
        return;
    case eCmdCopyDnsName:
        ZtSetClipboardText(name + ".vpn");
        return;
    default:
        return;
    }
}
