// The adapters page: its rows from the link's adapter list and the
// configuration, the driver's link speed and MTU, the menu and printing.

#include "gui/monitor/AdapterListPage.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include <string>

#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QResizeEvent>

#include "foundation/core/QelXmlNode.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelPageList.h"
#include "gui/framework/QelPaintRecorder.h"
#include "gui/monitor/LogListData.h"
#include "gui/monitor/MonitorHooks.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/shell/GuiAdapterInfo.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/QelNTClipboard.h"
#include "gui/shell/RichEditMessageBox.h"
#include "service/config/TrString.h"

namespace {

const char* const kModule = "AdapterListPage";
// the widest a column starts
const int kFitCap = 300;

CQelString Tr(const char* text) {
    return CQelString(TrString(text, kModule));
}

class CDeviceDriver : public IZtAdapterDriver {
public:
    int32_t GetAdapterInfo(int32_t adapter, ZTAdapterInfo* record) override {
        return m_Api.GetAdapterInfo(adapter, record);
    }
    int32_t GetAdapterInfoLarge(int32_t adapter, ZTAdapterInfoEx* record) override {
        return m_Api.GetAdapterInfoLarge(adapter, record);
    }

private:
    CZeltraneApiSml m_Api;
};

CQelString MacText(const uint8_t mac[6]) {
    char text[24];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return CQelString(text);
}

} // namespace

ZtAdapterDriverFactory g_ZtAdapterDriverFactory;

const uint32_t CAdapterListPage::kSeriesColors[4] = {0xFF0000, 0x00C800, 0x0000FF, 0xC880C8};

CQelString ZtLinkSpeedText(uint32_t v) {
    if (v < 10000)
        return CQelString::FormatPositional("%.1lf", Tr("%1 kbits/sec"), double(v) / 10);
    if (v < 100000)
        return CQelString::FormatPositional("%.1lf", Tr("%1 mbits/sec"), double(v) / 10000);
    if (v < 10000000)
        return CQelString::FormatPositional("%.0lf", Tr("%1 mbits/sec"), double(v) / 10000);
    return CQelString::FormatPositional("%.0lf", Tr("%1 gbits/sec"), double(v) / 10000000);
}

CAdapterListData::CAdapterListData() {
    SetSize(eColumns, 0);
    static const char* const titles[eColumns] = {"Adapter/Phonebook entry name",
                                                 "Mac",
                                                 "Ip",
                                                 "Mask",
                                                 "Type/Status",
                                                 "Real name",
                                                 "WAN DestMac",
                                                 "WAN ServerIp",
                                                 "Link speed",
                                                 "MTU",
                                                 ""};
    for (int c = 0; c < eColumns; ++c)
        SetColumn(c, CQelString(titles[c][0] != '\0' ? TrString(titles[c], kModule) : ""),
                  c == 0 ? 200 : 100);
}

CQelString CAdapterListData::GetCellText(int row, int column) {
    if (row < 0 || size_t(row) >= m_Rows.size())
        return CQelString();
    const CData& r = m_Rows[size_t(row)];
    const bool live = r.status == 0;
    switch (column) {
    case 0:
        return r.name;
    case 1:
        return live ? r.mac : CQelString();
    case 2:
        return live ? ZtDottedIp(r.ip) : CQelString();
    case 3:
        return live ? ZtDottedIp(r.mask) : CQelString();
    case 4: {
        CQelString text(r.wan ? "WAN" : "LAN");
        if (r.status & 1)
            text += ", OFF";
        if (r.status & 2)
            text += ", Removed";
        return text;
    }
    case 5:
        return r.realName;
    case 6:
        return r.destMac;
    case 7:
        return r.wan && live ? ZtDottedIp(r.wanServer) : CQelString();
    case 8:
    case 9: {
        IZtAdapterDriver* driver = m_pPage != nullptr ? m_pPage->Driver() : nullptr;
        ZTAdapterInfo info{};
        if (driver == nullptr || r.adapter == -1 || driver->GetAdapterInfo(r.adapter, &info) != 1)
            return CQelString();
        if (column == 8)
            return ZtLinkSpeedText(r.wan ? info.m_UpLinkSpeed : info.m_LinkSpeed);
        return CQelString::Format("%u", r.wan ? info.m_UpMaxTotalSize : info.m_MaxFrameSize);
    }
    default:
        return CQelString();
    }
}

void CAdapterListData::GetUnionRectOffset(int row, int column, int* columns, int* rows) {
    *rows = 1;
    *columns = 1;
    if (row >= 0 && size_t(row) < m_Rows.size() && (m_Rows[size_t(row)].options & eGraphRow))
        *columns = column == 0 ? eColumns : -column;
}

int CAdapterListData::GetRowHeight(QPainter& dc, int row) {
    const int h = QelLineHeight(dc);
    if (row < 0 || size_t(row) >= m_Rows.size())
        return h + 10;
    const CData& r = m_Rows[size_t(row)];
    if ((r.options & eGraphRow) == 0)
        return h + 10;
    if (m_pPage == nullptr || !m_pPage->GraphsShown())
        return 0;
    const int legend = (r.options & eLegend) ? 3 * h + 10 : 0;
    int plot = r.graphHeight;
    if (plot == eFullHeight)
        plot = (GetList() != nullptr ? GetList()->GetDataRect().height() : 0) - legend;
    plot = std::clamp(plot, 100, 5000);
    return legend + plot;
}

bool CAdapterListData::GetCellWidthText(int row, int column, QString* text, int* padding) {
    text->clear();
    const bool graph =
        row < 0 || size_t(row) >= m_Rows.size() || (m_Rows[size_t(row)].options & eGraphRow) != 0;
    if (!graph && column < eColumns - 1) {
        const CQelString cell = GetCellText(row, column);
        *text = QString::fromUtf8(cell.View().data(), cell.Length());
    }
    // DrawCell's margins (5 and 2) and room for the grid line
    *padding = text->isEmpty() ? 0 : 10;
    return true;
}

void CAdapterListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) {
    if (row < 0 || size_t(row) >= m_Rows.size())
        return;
    CData& r = m_Rows[size_t(row)];
    if (r.options & eGraphRow) {
        // The graph's geometry hangs on the widths of its labels and the
        // adapter's name runs rotated along its edges: in a list's recording
        // it is drawn whole at playback, after the data lock, from a copy of
        // the row (the time mark it moves is written back then).
        QelDrawDeferred(dc, [this, copy = r, row, cell, selected](QPainter& target) mutable {
            const int64_t mark = copy.timeMark;
            try {
                DrawGraph(target, copy, cell, selected, false);
            } catch (...) {
            }
            if (copy.timeMark == mark)
                return;
            QEL_MLL_LOCK(holder, this);
            if (size_t(row) < m_Rows.size() && m_Rows[size_t(row)].adapter == copy.adapter &&
                (m_Rows[size_t(row)].options & eGraphRow) != 0)
                m_Rows[size_t(row)].timeMark = copy.timeMark;
        });
        return;
    }
    cell.setBottom(cell.bottom() - 2);
    const CQelString text = GetCellText(row, column);
    const QString shown = QString::fromUtf8(text.View().data(), text.Length());
    // centred by the text's height, laid out after the list's data lock
    if (cell.width() > 7)
        QelDrawCentredText(dc, cell.adjusted(5, 0, -2, 0), Qt::AlignLeft | Qt::AlignTop, shown,
                           QelTextCentring{2, 0});
}

bool CAdapterListData::RemoveRow(int row) {
    if (row < 0 || size_t(row) >= m_Rows.size())
        return false;
    m_Rows.erase(m_Rows.begin() + row);
    ChangeRowCount(row, -1, true);
    Redraw();
    return true;
}

void CAdapterListData::CopyColumns(const CAdapterListData& other) {
    SetSize(other.GetColumnCount(), GetRowCount());
    for (int c = 0; c < other.GetColumnCount(); ++c) {
        CQelString title;
        int width = 0;
        other.GetColumn(c, &title, &width);
        SetColumn(c, title, width);
    }
}

int CAdapterListData::CopyFrom(const CAdapterListData& other, const CQelString& name, bool clearHeight) {
    CopyColumns(other);
    m_Rows = other.m_Rows;
    int found = -1;
    for (size_t i = 0; i < m_Rows.size(); ++i) {
        CData& r = m_Rows[i];
        if (clearHeight)
            r.graphHeight = 0;
        if ((r.options & eGraphRow) == 0 && r.name == name)
            found = int(i);
    }
    SetSize(other.GetColumnCount(), int(m_Rows.size()));
    return found;
}

CAdapterListPage::CAdapterListPage(CQelXmlDocument* doc)
    : PSOD_Page(eTemplateId, QString::fromUtf8(TrString("Network adapters", kModule))),
      m_pDoc(doc != nullptr ? doc : ZtMainConfig()) {
    RegisterDialogTemplate(eTemplateId, QStringLiteral("Adapters"), QSize(412, 231));
    m_Data.m_pPage = this;
    m_Timer.setInterval(eRefreshMs);
    QObject::connect(&m_Timer, &QTimer::timeout, this, [this] {
        if (m_pList != nullptr)
            m_pList->Invalidate(true);
    });
}

CAdapterListPage::~CAdapterListPage() {
    m_Timer.stop();
    if (m_pList != nullptr)
        m_pList->DetachData();
}

QString CAdapterListPage::Tr(const char* text) const {
    return QString::fromUtf8(TrString(text, kModule));
}

void CAdapterListPage::OnInitDialog() {
    m_bInitialised = true;
    m_pList = new CQelMultiLineList(this, eIdList);
    m_pList->SetOwner(this);
    m_pUpdate = new QPushButton(Tr("Update"), this);
    m_pUpdate->resize(110, 24);
    QObject::connect(m_pUpdate, &QPushButton::clicked, this, [this] { RequestNicUpdate(); });
    m_VerticalFont = m_pList->RowFont();
    m_VerticalFont.setFamily(QStringLiteral("DejaVu Serif"));
    m_VerticalFont.setPointSizeF(std::max(1.0, m_VerticalFont.pointSizeF() * 1.2));
    m_VerticalFont.setBold(true);
    SetTitle(Tr("Network adapters"));
    m_pList->SetData(&m_Data);
    m_pList->SetFixedFirstColumn(true);
    resizeEvent(nullptr);
    FillList();
    // the columns start as wide as their titles (in the header's font) and
    // the adapter rows that show
    m_pList->FitColumnsToContent(kFitCap);
    FitGraphColumn();
}

void CAdapterListPage::FitGraphColumn() {
    // the last column makes the row as wide as a 1024-pixel plot with its label columns
    const QFontMetrics metrics(m_pList->RowFont());
    int label = 0;
    for (int unit = 0; unit < 5; ++unit)
        for (bool bytes : {true, false})
            for (bool full : {true, false}) {
                const CQelString text = ZtGraphValueText(1023, unit, bytes, full);
                label = std::max(
                    label, metrics.horizontalAdvance(QString::fromUtf8(text.View().data(), text.Length())));
            }
    int digit = 0;
    for (char c : std::string("-0123456789:."))
        digit = std::max(digit, metrics.horizontalAdvance(QChar(c)));
    int others = 0;
    for (int c = 0; c < CAdapterListData::eColumns - 1; ++c)
        others += m_Data.GetColumnWidth(c);
    m_Data.SetColumnWidth(CAdapterListData::eColumns - 1,
                          std::max(0, 2 * (label + 2 * digit) + 1024 - others));
}

void CAdapterListPage::resizeEvent(QResizeEvent* event) {
    if (event != nullptr)
        PSOD_Page::resizeEvent(event);
    if (!m_bInitialised || m_pList == nullptr || m_pUpdate == nullptr)
        return;
    m_pUpdate->move(width() - m_pUpdate->width(), height() - m_pUpdate->height());
    m_pList->setGeometry(0, 0, width(), std::max(0, m_pUpdate->y() - 5));
}

int CAdapterListPage::OnSetActive() {
    if (!m_pDriver)
        m_pDriver = g_ZtAdapterDriverFactory ? g_ZtAdapterDriverFactory() : std::make_unique<CDeviceDriver>();
    m_Timer.start();
    return 1;
}

int CAdapterListPage::OnKillActive() {
    m_pDriver.reset();
    m_Timer.stop();
    return 1;
}

int CAdapterListPage::OnActivate(int code) {
    return ZtFocusListOnActivate(code, m_pList);
}

void CAdapterListPage::OnHelp() {
    ZtShowHelp("#Network_adapters");
}

void CAdapterListPage::FillList() {
    CGuiDataLock hold("CAdapterListPage::FillList()");
    const int selected = m_Data.GetCurSel();
    const bool hadSelection = selected >= 0 && size_t(selected) < m_Data.m_Rows.size();
    const CAdapterListData::CData was =
        hadSelection ? m_Data.m_Rows[size_t(selected)] : CAdapterListData::CData();
    std::vector<CAdapterListData::CData> old;
    old.swap(m_Data.m_Rows);
    std::set<std::string> names;
    auto& rows = m_Data.m_Rows;
    for (const CMibIINicInfo& nic : GuiAdapterList) {
        CAdapterListData::CData r;
        r.name = nic.GetName();
        r.adapter = nic.m_nAdapterNumber;
        r.mac = MacText(nic.m_Mac);
        r.ip = nic.m_nIp;
        r.mask = nic.m_nMask;
        r.wanServer = nic.m_nServerIp;
        r.status = nic.m_nStatus;
        r.wan = nic.m_bWan;
        r.realName = CQelString(nic.m_RealName);
        if (r.wan)
            r.destMac = MacText(nic.m_DestMac);
        if ((r.wan && r.name == "??? Unknown Phonebook Entry") || r.name == "<null>")
            continue;
        names.insert(std::string(r.name.View()));
        rows.push_back(r);
        if (r.adapter != -1) {
            CAdapterListData::CData graph = r;
            graph.options = CAdapterListData::eDefaultGraph;
            for (const CAdapterListData::CData& o : old)
                if ((o.options & CAdapterListData::eGraphRow) && o.adapter == r.adapter && o.name == r.name) {
                    graph.options = o.options;
                    graph.graphHeight = o.graphHeight;
                    break;
                }
            rows.push_back(graph);
        }
    }
    CQelXmlNode section;
    if (m_pDoc != nullptr && !m_pDoc->GetRootElement().IsNull())
        section = m_pDoc->GetRootElement().FindChild("Adapters");
    if (!section.IsNull()) {
        for (CQelXmlNode a = section.FindChild("Adapter"); !a.IsNull(); a.GetNextWithSameName()) {
            const CQelString name = a.GetAttribute("name");
            if (!names.insert(std::string(name.View())).second)
                continue;
            CAdapterListData::CData r;
            r.name = name;
            r.mac = a.GetAttribute("Mac");
            r.realName = a.GetAttribute("RealName");
            r.status = 2;
            r.wan = a.GetAttribute("Type") == "WAN" ? 1 : 0;
            rows.push_back(r);
        }
    }
    m_Data.SetSize(CAdapterListData::eColumns, int(rows.size()));
    int select = -1;
    if (hadSelection) {
        for (size_t i = 0; i < rows.size() && select < 0; ++i)
            if (rows[i].name == was.name && rows[i].options == was.options)
                select = int(i);
        for (size_t i = 0; i < rows.size() && select < 0; ++i)
            if (rows[i].name == was.name)
                select = int(i);
    }
    m_Data.SetCurSel(select, false);
    if (!section.IsNull()) {
        while (!section.GetFirstChild().IsNull())
            section.RemoveChild(section.GetFirstChild());
        static const char* const statusTexts[4] = {"ON", "OFF", "Removed", "OFF+Removed"};
        for (const CAdapterListData::CData& r : rows) {
            if (r.options & CAdapterListData::eGraphRow)
                continue;
            CQelXmlNode e = m_pDoc->CreateElement(CQelString("Adapter"));
            section.AppendChild(e);
            const bool live = r.status == 0;
            e.SetAttribute("name", r.name);
            e.SetAttribute("Mac", r.mac);
            e.SetAttribute("Ip", live ? ZtDottedIp(r.ip) : CQelString(""));
            e.SetAttribute("Mask", live ? ZtDottedIp(r.mask) : CQelString(""));
            e.SetAttribute("Type", r.wan ? "WAN" : "LAN");
            e.SetAttribute("Status", statusTexts[r.status & 3]);
            e.SetAttribute("RealName", r.realName);
            e.SetAttribute("DestMac", r.destMac);
            e.SetAttribute("WanServerIp", r.wan && live ? ZtDottedIp(r.wanServer) : CQelString(""));
        }
    }
    m_Data.RecalcRows(false);
    m_Data.Redraw();
}

void CAdapterListPage::RequestNicUpdate() {
    ZtSendMonitorCommand("SetEvent_hNicUpdate");
}

int CAdapterListPage::OnListNotify(CQelMultiLineList* list, int code) {
    if (list != m_pList)
        return 0;
    return ZtQueueRightClick(this, list, code, [this](int row, int column) { OnContextMenu(row, column); });
}

void CAdapterListPage::OnContextMenu(int row, int column) {
    if (row < 0 || size_t(row) >= m_Data.m_Rows.size())
        return;
    if (m_pList != nullptr)
        m_pList->SetCurSel(row, false);
    else
        m_Data.SetCurSel(row, false);
    const CAdapterListData::CData r = m_Data.m_Rows[size_t(row)];
    auto check = [](bool on) { return on ? QStringLiteral(" \u2713") : QString(); };
    std::vector<CZtMenuItem> items;
    if (r.options & CAdapterListData::eGraphRow) {
        items = {{eCmdLowIn, Tr("Low edge In") + check(r.options & 0x2)},
                 {eCmdLowOut, Tr("Low edge Out") + check(r.options & 0x1)},
                 {eCmdHighIn, Tr("High edge In") + check(r.options & 0x8)},
                 {eCmdHighOut, Tr("High edge Out") + check(r.options & 0x4)},
                 {0, {}},
                 {eCmdValues, Tr("Values") + check(r.options & 0x100)},
                 {eCmdBytes, Tr("Bytes/sec") + check(r.options & 0x200)},
                 {0, {}},
                 {0, {}},
                 {eCmdSmall, Tr("Height") + QStringLiteral(" > ") + Tr("Small")},
                 {eCmdMedium, Tr("Height") + QStringLiteral(" > ") + Tr("Medium")},
                 {eCmdLarge, Tr("Height") + QStringLiteral(" > ") + Tr("Large")},
                 {0, {}},
                 {eCmdPrint, Tr("Print...")}};
    } else {
        if (column >= 0)
            items.push_back({eCmdCopyCell, Tr("&Copy cell text to clipboard")});
        if (r.status & 2) {
            if (column >= 0)
                items.push_back({0, {}});
            items.push_back({eCmdRemove, Tr("&Remove")});
        } else {
            items.push_back({0, {}});
            items.push_back({eCmdRenew, Tr("&Renew IP address")});
            items.push_back({eCmdRelease, Tr("&Release IP address")});
        }
    }
    items.push_back({0, {}});
    items.push_back({eCmdShowGraphs, Tr("Show graphics") + check(m_bGraphs)});
    const int32_t command = ZtTrackPopupMenu(this, items);
    if (command != 0)
        DoCommand(command, row, column, r.adapter);
}

void CAdapterListPage::DoCommand(int32_t command, int row, int column, int32_t adapterAtMenu) {
    if (row < 0 || size_t(row) >= m_Data.m_Rows.size())
        return;
    CAdapterListData::CData& r = m_Data.m_Rows[size_t(row)];
    const bool graph = (r.options & CAdapterListData::eGraphRow) != 0 && r.adapter == adapterAtMenu;
    auto relayout = [this] {
        m_Data.RecalcRows(true);
        if (m_pList != nullptr)
            m_pList->Invalidate(true);
    };
    switch (command) {
    case eCmdLowIn:
    case eCmdLowOut:
    case eCmdHighIn:
    case eCmdHighOut:
    case eCmdValues:
    case eCmdBytes: {
        static const std::pair<int32_t, int32_t> bits[] = {{eCmdLowIn, 0x2},    {eCmdLowOut, 0x1},
                                                           {eCmdHighIn, 0x8},   {eCmdHighOut, 0x4},
                                                           {eCmdValues, 0x100}, {eCmdBytes, 0x200}};
        if (!graph)
            return;
        for (const auto& [cmd, bit] : bits)
            if (cmd == command)
                r.options ^= bit;
        relayout();
        break;
    }
    case eCmdSmall:
    case eCmdMedium:
    case eCmdLarge:
        if (!graph)
            return;
        r.graphHeight = command == eCmdSmall    ? 0
                        : command == eCmdMedium ? 300
                                                : CAdapterListData::eFullHeight;
        relayout();
        break;
    case eCmdPrint:
        PrintGraph();
        break;
    case eCmdCopyCell: {
        const CQelString text = m_Data.GetCellText(row, column);
        CQelNTClipboard clipboard;
        if (!clipboard.SetText(QString::fromUtf8(text.View().data(), text.Length())))
            ShowMessageBox(this, CMessageBoxText(TrString("Can not set text to clipboard", kModule)),
                           CMessageBoxText(), MB_OK);
        break;
    }
    case eCmdRemove: {
        const CQelString name = r.name;
        if (m_pDoc != nullptr && !m_pDoc->GetRootElement().IsNull()) {
            CQelXmlNode section = m_pDoc->GetRootElement().FindChild("Adapters");
            for (CQelXmlNode a = section.IsNull() ? CQelXmlNode() : section.FindChild("Adapter");
                 !a.IsNull();) {
                CQelXmlNode next = a.NextWithSameName();
                if (a.GetAttribute("name") == name)
                    section.RemoveChild(a);
                a = next;
            }
        }
        m_Data.RemoveRow(row);
        SetModified(1);
        break;
    }
    case eCmdRenew:
    case eCmdRelease:
        if (r.adapter != -1 && (r.status & 2) == 0)
            ZtSendMonitorCommand(
                "DHCP", {{"Command", command == eCmdRenew ? "Renew" : "Release"}, {"Adapter", r.name}});
        break;
    case eCmdShowGraphs: {
        m_bGraphs = !m_bGraphs;
        const int selected = m_Data.GetCurSel();
        relayout();
        if (m_pList != nullptr)
            m_pList->SetCurSel(selected, true);
        break;
    }
    default:
        break;
    }
}

bool CAdapterListPage::PrintGraph() {
    const int selected = m_Data.GetCurSel();
    if (!g_MessageBoxPrintDialog)
        return false;
    QPrinter* printer = g_MessageBoxPrintDialog(this);
    if (printer == nullptr)
        return false;
    if (selected < 0 || size_t(selected) >= m_Data.m_Rows.size())
        return false;
    printer->setDocName(QStringLiteral("Zeltrane Graphics"));
    QPainter page;
    if (!page.begin(printer)) {
        ShowMessageBox(this, CMessageBoxText(TrString("Can't obtain printer DC", kModule)), CMessageBoxText(),
                       MB_OK);
        return false;
    }
    const QRect area = printer->pageLayout().paintRectPixels(printer->resolution());
    const int w = area.width(), h = area.height();
    const int b = h / 2 - h / 80;
    QImage image(w, b, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter dc(&image);
        QFont font = m_pList != nullptr ? m_pList->RowFont() : QFont();
        font.setPixelSize(std::max(8, h / 80));
        dc.setFont(font);
        m_Data.DrawGraph(dc, m_Data.m_Rows[size_t(selected)], QRect(0, 0, w, b), false, true);
    }
    page.drawImage(QPoint(0, 0), image);
    page.end();
    return true;
}
