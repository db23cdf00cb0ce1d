// The routing table page and its rows.

#include "gui/monitor/RouteTablePage.h"

#include <cstdio>

#include <QCursor>
#include <QPainter>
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
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/QelNTClipboard.h"
#include "service/config/TrString.h"

namespace {

const char* const kModule = "RouteTablePage";

QString Tr(const char* text) {
    return QString::fromUtf8(TrString(text, kModule));
}

} // namespace

CRouteTableListData::CRouteTableListData() {
    SetSize(5, 0);
    static const char* const titles[5] = {"IP", "Mask", "Gateway", "Interface", "Metric"};
    for (int c = 0; c < 5; ++c)
        SetColumn(c, CQelString(TrString(titles[c], kModule)), 100);
}

CQelString CRouteTableListData::GetCellText(int row, int column) const {
    if (row < 0 || size_t(row) >= m_Rows.size())
        return CQelString();
    const CData& r = m_Rows[size_t(row)];
    switch (column) {
    case 0:
        return ZtDottedIp(r.destination);
    case 1:
        return ZtDottedIp(r.mask);
    case 2:
        return ZtDottedIp(r.gateway);
    case 3:
        return r.interfaceName;
    case 4:
        return CQelString::Format("%u", r.metric);
    default:
        return CQelString();
    }
}

void CRouteTableListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool /*selected*/) {
    cell.setBottom(cell.bottom() - 2);
    const CQelString text = GetCellText(row, column);
    const QString shown = QString::fromUtf8(text.View().data(), text.Length());
    // centred by the text's height, laid out after the list's data lock
    if (cell.width() > 7)
        QelDrawCentredText(dc, cell.adjusted(5, 0, -2, 0), Qt::AlignLeft | Qt::AlignTop, shown,
                           QelTextCentring{2, 0});
}

int CRouteTableListData::GetFixedRowHeight(QPainter& dc) {
    return QelLineHeight(dc) + 4;
}

CRouteTablePage::CRouteTablePage(CQelXmlDocument* doc)
    : PSOD_Page(eTemplateId, Tr("Routing table")), m_pDoc(doc != nullptr ? doc : ZtMainConfig()) {
    RegisterDialogTemplate(eTemplateId, QStringLiteral("Routing table"), QSize(227, 132));
}

CRouteTablePage::~CRouteTablePage() {
    if (m_pList != nullptr)
        m_pList->DetachData();
}

void CRouteTablePage::OnInitDialog() {
    m_bInitialised = true;
    SetTitle(Tr("Routing table"));
    m_pList = new CQelMultiLineList(this, eIdList);
    m_pList->SetOwner(this);
    m_pUpdate = new QPushButton(Tr("Update"), this);
    m_pUpdate->resize(110, 24);
    QObject::connect(m_pUpdate, &QPushButton::clicked, this, [this] { OnUpdate(); });
    m_pList->SetData(&m_Data);
    resizeEvent(nullptr);
    FillList();
}

void CRouteTablePage::resizeEvent(QResizeEvent* event) {
    if (event != nullptr)
        PSOD_Page::resizeEvent(event);
    if (!m_bInitialised || m_pList == nullptr || m_pUpdate == nullptr)
        return;
    m_pUpdate->move(width() - m_pUpdate->width(), height() - m_pUpdate->height());
    m_pList->setGeometry(0, 0, width(), std::max(0, m_pUpdate->y() - 5));
}

int CRouteTablePage::OnActivate(int code) {
    return ZtFocusListOnActivate(code, m_pList);
}

void CRouteTablePage::OnHelp() {
    ZtShowHelp("#Routing_table");
}

void CRouteTablePage::FillList() {
    CGuiDataLock hold("CRouteTablePage::FillList()");
    m_Data.m_Rows.clear();
    for (const CMibIIRouteRec& route : GuiRouteList)
        m_Data.m_Rows.push_back(
            {route.m_nDest, route.m_nMask, route.m_nNextHop, route.GetNicName(), uint32_t(route.m_nMetric)});
    m_Data.SetSize(5, int(m_Data.m_Rows.size()));
    if (m_pDoc != nullptr && !m_pDoc->GetRootElement().IsNull()) {
        CQelXmlNode section = m_pDoc->GetRootElement().FindChild("RoutingTable");
        if (!section.IsNull()) {
            while (!section.GetFirstChild().IsNull())
                section.RemoveChild(section.GetFirstChild());
            for (const CRouteTableListData::CData& r : m_Data.m_Rows) {
                CQelXmlNode entry = m_pDoc->CreateElement(CQelString("Entry"));
                section.AppendChild(entry);
                entry.SetAttribute("DestIp", ZtDottedIp(r.destination));
                entry.SetAttribute("Mask", ZtDottedIp(r.mask));
                entry.SetAttribute("Gateway", ZtDottedIp(r.gateway));
                entry.SetAttribute("Interface", r.interfaceName);
                entry.SetAttribute("Metric", CQelString::Format("%u", r.metric));
            }
        }
    }
    // the first refill that brings rows fits the columns; later ones keep
    // the widths, the user's among them
    if (m_pList != nullptr && !m_bColumnsFitted) {
        ZtFitColumns(m_Data, m_pList->RowFont(), 50,
                     [this](int r, int c) { return m_Data.GetCellText(r, c); });
        m_bColumnsFitted = m_Data.GetRowCount() > 0;
    }
    m_Data.Redraw();
}

void CRouteTablePage::OnUpdate() {
    ZtSendMonitorCommand("SetEvent_hNicUpdate");
}

int CRouteTablePage::OnListNotify(CQelMultiLineList* list, int code) {
    if (list != m_pList)
        return 0;
    return ZtQueueRightClick(this, list, code, [this](int row, int column) { OnContextMenu(row, column); });
}

void CRouteTablePage::OnContextMenu(int row, int column) {
    if (row < 0 || row >= m_Data.GetRowCount())
        return;
    m_Data.SetCurSel(row, false);
    if (column < 0)
        return;
    if (ZtTrackPopupMenu(this, {{eCmdCopyCell, Tr("&Copy cell text to clipboard")}}) != eCmdCopyCell)
        return;
    const CQelString text = m_Data.GetCellText(row, column);
    CQelNTClipboard clipboard;
    if (!clipboard.SetText(QString::fromUtf8(text.View().data(), text.Length())))
        ShowMessageBox(this, CMessageBoxText(TrString("Can not set text to clipboard", kModule)),
                       CMessageBoxText(), MB_OK);
}
