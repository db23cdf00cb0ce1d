#include "gui/settingspages/GatewaysPage.h"

#include <vector>

#include <QCursor>
#include <QPainter>
#include <QResizeEvent>

#include "gui/framework/PSOD_Sheet.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelPageList.h"
#include "gui/framework/QelPaintRecorder.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/settingspages/GatewayInfoDlg.h"
#include "service/config/TrString.h"

namespace {

QString TrQ(const char* text) {
    return QString::fromUtf8(TrString(text, "gatewayspage"));
}

} // namespace

CGatewaysListData::CGatewaysListData() {
    SetSize(4, 0);
    const char* titles[4] = {"IP", "Adapter", "Send bandwidth", "Send queue size"};
    for (int c = 0; c < 4; ++c)
        SetColumn(c, CStringToQelString(TrQ(titles[c])), 150);
}

CGatewaysListData::~CGatewaysListData() {
    RemoveAllRows();
}

QString CGatewaysListData::CellText(const CQelXmlNode& gateway, int column) {
    switch (column) {
    case 0:
        return QelStringToCString(gateway.GetAttribute("Ip"));
    case 1:
        return QelStringToCString(gateway.GetAttribute("Adapter"));
    case 2:
        return QelStringToCString(gateway.GetAttribute("Bandwidth"));
    default:
        return QString();
    }
}

void CGatewaysListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool) {
    cell.setBottom(cell.bottom() - 2);
    if (cell.width() <= 7)
        return;
    cell.adjust(5, 0, -2, 0);
    QelDrawText(dc, cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                CellText(GetRowNode(row), column));
}

int CGatewaysListData::GetFixedRowHeight(QPainter& dc) {
    return QelLineHeight(dc) + 2;
}

CGatewaysPage::CGatewaysPage(CQelXmlDocument* doc)
    : PSOD_Page(eTemplateId), m_pDoc(doc != nullptr ? doc : ZtMainConfig()) {
    m_Timer.setInterval(300);
    QObject::connect(&m_Timer, &QTimer::timeout, this, [this] {
        if (m_pList != nullptr)
            m_pList->Invalidate(true);
    });
}

CGatewaysPage::~CGatewaysPage() {
    m_Timer.stop();
    if (m_pList != nullptr)
        m_pList->DetachData();
}

void CGatewaysPage::OnInitDialog() {
    m_bInitialised = true;
    SetTitle(TrQ("Gateways"));
    m_pList = ZtMakePageList(this, eIdList, &m_Data);
    resizeEvent(nullptr);
    FillList();
}

void CGatewaysPage::resizeEvent(QResizeEvent* event) {
    if (event != nullptr)
        PSOD_Page::resizeEvent(event);
    if (m_bInitialised)
        ZtFitListToPage(this, m_pList);
}

int CGatewaysPage::OnSetActive() {
    if (m_pSheet != nullptr && m_pSheet->GetPageList() != nullptr)
        stackUnder(m_pSheet->GetPageList());
    if (!m_Timer.isActive())
        m_Timer.start();
    m_Data.Redraw();
    return 1;
}

int CGatewaysPage::OnKillActive() {
    m_Timer.stop();
    return 1;
}

int CGatewaysPage::OnActivate(int code) {
    return ZtFocusListOnActivate(code, m_pList);
}

void CGatewaysPage::FillList() {
    m_Data.RemoveAllRows();
    if (m_pDoc != nullptr)
        for (CQelXmlNode g = m_pDoc->GetRootElement().FindChild("Gateways").FindChild("Gateway"); !g.IsNull();
             g = g.NextWithSameName())
            m_Data.AddRow(g);
}

int CGatewaysPage::OnListNotify(CQelMultiLineList* list, int code) {
    if (list != m_pList)
        return 0;
    return ZtQueueListClick(this, list, code, [this](int click, int row, int /*column*/) {
        if (click == NM_DBLCLK)
            OnDoubleClick(row);
        else
            OnContextMenu(row);
    });
}

void CGatewaysPage::Edit(int row) {
    CQelXmlNode gateway = m_Data.GetRowNode(row);
    if (gateway.IsNull())
        return;
    CGatewayInfoDlg dialog(m_pDoc, gateway, 1, this);
    if (ZtRunDialog(dialog) != 0)
        return;
    if (m_pList != nullptr)
        m_pList->Invalidate(true);
    SetModified(1);
}

void CGatewaysPage::OnDoubleClick(int row) {
    Edit(row);
}

void CGatewaysPage::OnContextMenu(int row) {
    if (m_pDoc == nullptr)
        return;
    CQelXmlNode fresh = m_pDoc->CreateElement("Gateway");
    const bool onRow = row >= 0 && row < m_Data.GetRowCount();
    std::vector<CZtMenuItem> items{{eCmdAdd, TrQ("&Add gateway")}};
    if (onRow) {
        if (m_pList != nullptr)
            m_pList->SetCurSel(row, false);
        items.push_back({0, QString()});
        items.push_back({eCmdEdit, TrQ("&Edit...")});
        items.push_back({eCmdRemove, TrQ("&Remove")});
    }
    switch (ZtTrackPopupMenu(this, items)) {
    case eCmdAdd: {
        CGatewayInfoDlg dialog(m_pDoc, fresh, 0, this);
        if (ZtRunDialog(dialog) != 0)
            return;
        m_pDoc->GetRootElement().FindChild("Gateways").AppendChild(fresh);
        m_Data.AddRow(fresh);
        SetModified(1);
        return;
    }
    case eCmdEdit:
        if (onRow)
            Edit(row);
        return;
    case eCmdRemove:
        if (onRow) {
            CQelXmlNode gateway = m_Data.GetRowNode(row);
            m_Data.RemoveRow(row);
            gateway.Remove();
            SetModified(1);
        }
        return;
    default:
        return;
    }
}
