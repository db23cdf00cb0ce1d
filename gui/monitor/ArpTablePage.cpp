// The ARP table page and its rows.

#include "gui/monitor/ArpTablePage.h"

#include <algorithm>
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
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/QelNTClipboard.h"
#include "gui/shell/ShellHelpers.h"
#include "service/config/TrString.h"

namespace {

const char* const kModule = "ArpTablePage";

CQelString MacText(const uint8_t mac[6], char separator) {
    char text[24];
    std::snprintf(text, sizeof text, "%02X%c%02X%c%02X%c%02X%c%02X%c%02X", mac[0], separator, mac[1],
                  separator, mac[2], separator, mac[3], separator, mac[4], separator, mac[5]);
    return CQelString(text);
}

// Draws the text from 5 pixels inside the left edge to 2 inside the right,
// centred in the height.
void DrawListText(QPainter& dc, QRect cell, const CQelString& text) {
    cell.setBottom(cell.bottom() - 2);
    const QString shown = QString::fromUtf8(text.View().data(), text.Length());
    // centred by the text's height, laid out after the list's data lock
    if (cell.width() > 7)
        QelDrawCentredText(dc, cell.adjusted(5, 0, -2, 0), Qt::AlignLeft | Qt::AlignTop, shown,
                           QelTextCentring{2, 0});
}

} // namespace

CArpTablePageListData::CArpTablePageListData() {
    SetSize(5, 0);
    // the last column says whether the kernel's own neighbour table has the entry
    static const char* const titles[5] = {"IP", "Mac", "Type", "Zeltrane", "Kernel"};
    for (int c = 0; c < 5; ++c)
        SetColumn(c, CQelString(TrString(titles[c], kModule)), c == 1 ? 200 : 100);
}

void CArpTablePageListData::FillList() {
    const int selected = GetCurSel();
    const uint32_t remembered =
        selected >= 0 && size_t(selected) < m_Rows.size() ? m_Rows[size_t(selected)].address : 0;
    std::vector<CData> rows;
    {
        CGuiDataLock hold("CArpTablePageListData::FillList()");
        const CQelXmlNode root = GuiStateDocument.GetRootElement();
        const CQelXmlNode table = root.IsNull() ? CQelXmlNode() : root.FindChild("ArpTable");
        if (!table.IsNull()) {
            for (CQelXmlNode rec = table.FindChild("rec"); !rec.IsNull(); rec.GetNextWithSameName()) {
                CData r;
                XmlGetAttrIp(rec, "Ip", &r.address);
                XmlGetAttrMac(rec, "Mac", r.mac);
                XmlGetAttrInt(rec, "Status", &r.status);
                rows.push_back(r);
            }
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const CData& a, const CData& b) {
        const bool sa = (a.status & 1) != 0, sb = (b.status & 1) != 0;
        if (sa != sb)
            return sa;
        return a.address < b.address;
    });
    m_Rows = std::move(rows);
    SetSize(5, int(m_Rows.size()));
    int select = -1;
    for (size_t i = 0; i < m_Rows.size() && selected >= 0; ++i)
        if (m_Rows[i].address == remembered) {
            select = int(i);
            break;
        }
    SetCurSel(select, true);
    if (select >= 0)
        EnsureVisible(select);
    Redraw();
}

const CArpTablePageListData::CData* CArpTablePageListData::Row(int row) const {
    return row >= 0 && size_t(row) < m_Rows.size() ? &m_Rows[size_t(row)] : nullptr;
}

CQelString CArpTablePageListData::GetCellText(int row, int column) const {
    const CData* r = Row(row);
    if (r == nullptr)
        return CQelString();
    switch (column) {
    case 0:
        return ZtDottedIp(r->address);
    case 1:
        return MacText(r->mac, ':');
    case 2:
        return CQelString(TrString((r->status & 1) ? "static" : "dynamic", kModule));
    case 3:
        return (r->status & 2) ? CQelString("+") : CQelString();
    case 4: {
        std::string text = (r->status & 4) ? "+" : "";
        if (r->status & 0x10)
            text += " *";
        if (r->status & 0x20)
            text += " <>";
        return CQelString(text.data(), int32_t(text.size()));
    }
    default:
        return CQelString();
    }
}

CQelString CArpTablePageListData::SetLine(int row) const {
    const CData* r = Row(row);
    return r == nullptr ? CQelString()
                        : CQelString("arp -s ") + ZtDottedIp(r->address) + " " + MacText(r->mac, '-');
}

CQelString CArpTablePageListData::DeleteLine(int row) const {
    const CData* r = Row(row);
    return r == nullptr ? CQelString() : CQelString("arp -d ") + ZtDottedIp(r->address);
}

void CArpTablePageListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool /*selected*/) {
    DrawListText(dc, cell, GetCellText(row, column));
}

int CArpTablePageListData::GetFixedRowHeight(QPainter& dc) {
    return QelLineHeight(dc) + 4;
}

CArpTablePage::CArpTablePage() : PSOD_Page(eTemplateId, QString::fromUtf8(TrString("Arp table", kModule))) {
    RegisterDialogTemplate(eTemplateId, QStringLiteral("Arp table"), QSize(227, 132));
    m_Timer.setInterval(eRefreshMs);
    QObject::connect(&m_Timer, &QTimer::timeout, this, [this] { Fill(); });
}

CArpTablePage::~CArpTablePage() {
    m_Timer.stop();
    if (m_pList != nullptr)
        m_pList->DetachData();
}

QString CArpTablePage::Tr(const char* text) const {
    return QString::fromUtf8(TrString(text, kModule));
}

void CArpTablePage::OnInitDialog() {
    m_bInitialised = true;
    SetTitle(Tr("Arp table"));
    m_pList = ZtMakePageList(this, eIdList, &m_Data);
    resizeEvent(nullptr);
}

void CArpTablePage::resizeEvent(QResizeEvent* event) {
    if (event != nullptr)
        PSOD_Page::resizeEvent(event);
    if (m_bInitialised)
        ZtFitListToPage(this, m_pList);
}

int CArpTablePage::OnSetActive() {
    if (!m_Timer.isActive()) {
        m_Timer.start();
        Fill();
    }
    return 1;
}

void CArpTablePage::Fill() {
    m_Data.FillList();
    if (m_pList != nullptr && !m_bColumnsFitted) {
        ZtFitColumns(m_Data, m_pList->RowFont(), 50,
                     [this](int r, int c) { return m_Data.GetCellText(r, c); });
        m_bColumnsFitted = m_Data.GetRowCount() > 0;
    }
}

int CArpTablePage::OnKillActive() {
    m_Timer.stop();
    return 1;
}

int CArpTablePage::OnActivate(int code) {
    return ZtFocusListOnActivate(code, m_pList);
}

void CArpTablePage::OnHelp() {
    ZtShowHelp("#Arp_table");
}

int CArpTablePage::OnListNotify(CQelMultiLineList* list, int code) {
    if (list != m_pList)
        return 0;
    return ZtQueueRightClick(this, list, code, [this](int row, int column) { OnContextMenu(row, column); });
}

void CArpTablePage::OnContextMenu(int row, int column) {
    std::vector<CZtMenuItem> items{{eCmdCopyCell, Tr("Copy cell text to clipboard")}};
    const CArpTablePageListData::CData* r = m_Data.Row(row);
    if (r != nullptr) {
        if (m_pList != nullptr)
            m_pList->SetCurSel(row, false);
        else
            m_Data.SetCurSel(row, false);
        auto with = [&](const char* layout, const CQelString& value) {
            return Tr(layout).replace(QStringLiteral("%1"),
                                      QString::fromUtf8(value.View().data(), value.Length()));
        };
        const CQelString set = m_Data.SetLine(row), del = m_Data.DeleteLine(row);
        items.push_back({eCmdRunSet, with("Start \"%1\" command", set)});
        items.push_back({eCmdRunDelete, with("Start \"%1\" command", del)});
        items.push_back({0, {}});
        items.push_back(
            {eCmdRemove, with("Remove record for \"%1\" from Zeltrane table", ZtDottedIp(r->address))});
        items.push_back({0, {}});
        items.push_back({eCmdCopySet, with("Copy text \"%1\" to clipboard", set)});
        items.push_back({eCmdCopyDelete, with("Copy text \"%1\" to clipboard", del)});
    }
    items.push_back({0, {}});
    items.push_back({eCmdCleanup, Tr("Cleanup Zeltrane arp table")});
    const int32_t command = ZtTrackPopupMenu(this, items);
    if (command != 0)
        DoCommand(command, r != nullptr ? row : -1, column);
}

void CArpTablePage::Copy(const CQelString& text) {
    CQelNTClipboard clipboard;
    if (!clipboard.SetText(QString::fromUtf8(text.View().data(), text.Length())))
        ShowMessageBox(this, CMessageBoxText(TrString("Can not set text to clipboard", kModule)),
                       CMessageBoxText(), MB_OK);
}

void CArpTablePage::DoCommand(int32_t command, int row, int column) {
    switch (command) {
    case eCmdCopyCell:
        if (m_Data.GetCurSel() >= 0)
            Copy(m_Data.GetCellText(m_Data.GetCurSel(), column));
        break;
    case eCmdCopySet:
        Copy(m_Data.SetLine(row));
        break;
    case eCmdCopyDelete:
        Copy(m_Data.DeleteLine(row));
        break;
    case eCmdRunSet:
    case eCmdRunDelete:
        // an argument vector through pkexec; the texts are our own address and MAC forms
        if (row >= 0)
            RunProgram(command == eCmdRunSet ? m_Data.SetLine(row) : m_Data.DeleteLine(row), 0, true);
        break;
    case eCmdRemove:
        if (const CArpTablePageListData::CData* r = m_Data.Row(row))
            ZtSendMonitorCommand("RemoveArpRecord", {{"Ip", ZtDottedIp(r->address)}});
        break;
    case eCmdCleanup:
        ZtSendMonitorCommand("CleanupArpTable");
        break;
    default:
        break;
    }
}
