#include "gui/rulepages/NetProtocolsPage.h"

#include <algorithm>
#include <cstring>

#include "gui/framework/QelGuiStrings.h"
#include "gui/rulepages/ListPageCells.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/rulepages/ProtocolEditorDlg.h"
#include "gui/shell/GuiConfigRefs.h"

namespace {

const char* const kModule = "NetProtocolsPage";

QString Tr(const char* english) {
    return ZtTr(english, kModule);
}
const auto Attr = &ZtAttr;
std::string Key(const CQelString& s) {
    return std::string(s.CStr() != nullptr ? s.CStr() : "", s.Length() > 0 ? s.Length() : 0);
}
int CompareBytes(const CQelString& a, const CQelString& b) {
    const std::string x = Key(a), y = Key(b);
    return x.compare(y); // std::string compares as unsigned bytes
}

} // namespace

bool ZtProtocolColor(const CQelString& text, QelColor* color) {
    bool valid = false;
    const QelColor c = ParseColorText(text, 0, &valid);
    if (valid && color != nullptr)
        *color = c;
    return valid;
}

// ---- the rows

CNetProtocolListData::CNetProtocolListData(CNetProtocolsPage* page) : m_pPage(page) {
    static const char* const kTitles[] = {"Name",          "Protocol", "Source",   "Destination",
                                          "Bidirectional", "Filter",   "Broadcast"};
    SetSize(7, 0);
    for (int c = 0; c < 7; ++c)
        SetColumn(c, CStringToQelString(Tr(kTitles[c])), 100);
}

CQelXmlNode CNetProtocolListData::GetRowNode(int row) const {
    CData record;
    return row >= 0 && row < m_nRows && GetRecord(row, &record) ? record.m_Node : CQelXmlNode();
}

void CNetProtocolListData::AppendRow(const CQelXmlNode& node) {
    QEL_MLL_LOCK(holder, this);
    CData record;
    record.m_Node = node;
    SetRecord(m_nRows, record);
    ChangeRowCount(m_nRows, 1, true);
}

void CNetProtocolListData::RemoveRow(int row) {
    QEL_MLL_LOCK(holder, this);
    if (row < 0 || row >= m_nRows)
        return;
    for (int r = row + 1; r < m_nRows; ++r) {
        CData record;
        GetRecord(r, &record);
        SetRecord(r - 1, record);
    }
    m_Rows.Remove(m_nRows - 1, nullptr);
    ChangeRowCount(row, -1, true);
}

QString CNetProtocolListData::CellText(int row, int column) const {
    const CQelXmlNode node = GetRowNode(row);
    auto attr = [&node](const char* name) { return QelStringToCString(Attr(node, name)); };
    auto yesNo = [](const CQelString& v, bool both) {
        if (v == CQelString("true"))
            return Tr("yes");
        if (v == CQelString("false"))
            return Tr("no");
        if (both && v == CQelString("indeterminate"))
            return Tr("both");
        return QString();
    };
    switch (column) {
    case 0:
        return attr("Name");
    case 1:
        return attr("Type");
    case 2:
        return attr("SourcePorts");
    case 3:
        return attr("DestinationPorts");
    case 4:
        return yesNo(Attr(node, "Bidirectional"), false);
    case 5: {
        bool hasData = false;
        const CQelString data = node.GetAttribute(CQelString("FilterData"), &hasData);
        return hasData ? attr("Filter") + QStringLiteral(" + ") + QelStringToCString(data) : attr("Filter");
    }
    case 6:
        return yesNo(Attr(node, "Broadcast"), true);
    default:
        return QString();
    }
}

void CNetProtocolListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) {
    QelColor color = 0;
    if (column == 0 && !selected && ZtProtocolColor(Attr(GetRowNode(row), "Color"), &color))
        dc.fillRect(cell, QelToQColor(color));
    ZtDrawListCellText(dc, cell, CellText(row, column));
}

int CNetProtocolListData::GetFixedRowHeight(QPainter& dc) {
    return ZtListRowHeight(dc);
}

void CNetProtocolListData::OnColumnClick(int) {
    if (m_pPage != nullptr)
        m_pPage->SortProtocols();
}

// ---- the page

CNetProtocolsPage::CNetProtocolsPage(CQelXmlDocument* doc)
    : CListPageBase(eTemplateId, "Network protocols", "#Network_protocols", doc), m_Data(this) {
    m_bMenuBelowRows = true;
}

void CNetProtocolsPage::OnInitDialog() {
    SetTitle(Tr("Network protocols"));
    CreateList(&m_Data, false, true);
    FillList();
}

void CNetProtocolsPage::FillList() {
    Doc();
    m_Data.RemoveAllRows();
    if (m_pDoc == nullptr || m_pDoc->GetRootElement().IsNull())
        return;
    const CQelXmlNode protocols = m_pDoc->GetRootElement().FindChild(CQelString("NetworkProtocols"));
    for (CQelXmlNode p = protocols.FindChild(CQelString("Protocol")); !p.IsNull(); p = p.NextWithSameName()) {
        m_Data.AppendRow(p);
        QelColor color = 0;
        if (ZtProtocolColor(Attr(p, "Color"), &color))
            m_ProtocolColors.emplace(Key(Attr(p, "Name")), color);
    }
}

bool CNetProtocolsPage::GetProtocolColor(const CQelString& name, QelColor* color) const {
    const auto it = m_ProtocolColors.find(Key(name));
    if (it == m_ProtocolColors.end())
        return false;
    if (color != nullptr)
        *color = it->second;
    return true;
}

void CNetProtocolsPage::SortProtocols() {
    if (m_pDoc == nullptr)
        return;
    CQelXmlNode protocols = m_pDoc->GetRootElement().FindChild(CQelString("NetworkProtocols"));
    std::vector<CQelXmlNode> all;
    for (CQelXmlNode p = protocols.FindChild(CQelString("Protocol")); !p.IsNull(); p = p.NextWithSameName())
        all.push_back(p);
    std::stable_sort(all.begin(), all.end(), [](const CQelXmlNode& a, const CQelXmlNode& b) {
        const CQelString fa = Attr(a, "Filter"), fb = Attr(b, "Filter");
        const int byFilter = CompareBytes(fa, fb);
        if (byFilter != 0) {
            if (fa.Length() == 0 || fb.Length() == 0)
                return fa.Length() != 0; // definitions with a filter come first
            return byFilter < 0;
        }
        return CompareBytes(Attr(a, "Name"), Attr(b, "Name")) < 0;
    });
    const CQelXmlNode selected = m_Data.GetRowNode(m_Data.GetCurSel());
    int select = -1;
    {
        QEL_MLL_LOCK(holder, &m_Data);
        for (size_t i = 0; i < all.size(); ++i) {
            protocols.RemoveChild(all[i]);
            protocols.AppendChild(all[i]);
            CNetProtocolListData::CData record;
            record.m_Node = all[i];
            m_Data.SetRecord(static_cast<int>(i), record);
            if (!selected.IsNull() && all[i].GetId() == selected.GetId())
                select = static_cast<int>(i);
        }
        m_Data.SetRowCount(static_cast<int>(all.size()));
        m_Data.Redraw();
    }
    m_Data.SetCurSel(select, false);
    PostSetModified(1);
}

int CNetProtocolsPage::OnListNotify(CQelMultiLineList* list, int code) {
    if (list == m_pList && code == NM_DBLCLK) {
        OnNMDblclkList();
        return 0;
    }
    return CListPageBase::OnListNotify(list, code);
}

void CNetProtocolsPage::OnNMDblclkList() {
    const int row = RowUnderCursor();
    if (row >= 0)
        DoCommand(eCmdEdit, row);
}

std::vector<CZtMenuItem> CNetProtocolsPage::MenuForRow(int row) {
    std::vector<CZtMenuItem> menu{{eCmdAdd, Tr("&Add protocol")}};
    if (row >= 0 && row < m_Data.GetRowCount()) {
        menu.push_back(CZtMenuItem{});
        menu.push_back({eCmdEdit, Tr("&Edit...")});
        menu.push_back(CZtMenuItem{});
        menu.push_back({eCmdRemove, Tr("&Remove")});
    }
    return menu;
}

void CNetProtocolsPage::UpdateColor(const CQelXmlNode& element, const CQelString& previousName) {
    if (!(previousName == Attr(element, "Name")))
        m_ProtocolColors.erase(Key(previousName));
    QelColor color = 0;
    if (ZtProtocolColor(Attr(element, "Color"), &color))
        m_ProtocolColors[Key(Attr(element, "Name"))] = color;
    else
        m_ProtocolColors.erase(Key(Attr(element, "Name")));
}

void CNetProtocolsPage::DoCommand(int32_t command, int row) {
    if (m_pDoc == nullptr)
        return;
    CQelXmlNode protocols = m_pDoc->GetRootElement().FindChild(CQelString("NetworkProtocols"));
    switch (command) {
    case eCmdAdd: {
        CQelXmlNode element = m_pDoc->CreateElement(CQelString("Protocol"));
        CNetProtocolInfoDlg dialog(*m_pDoc, element, CNetProtocolInfoDlg::eModeAdd);
        if (ZtRunDialog(dialog) != 0)
            return;
        protocols.AppendChild(element);
        m_Data.AppendRow(element);
        UpdateColor(element, Attr(element, "Name"));
        SetModified(1);
        break;
    }
    case eCmdEdit: {
        CQelXmlNode element = m_Data.GetRowNode(row);
        if (element.IsNull())
            return;
        const CQelString previous = Attr(element, "Name");
        CNetProtocolInfoDlg dialog(*m_pDoc, element, CNetProtocolInfoDlg::eModeEdit);
        if (ZtRunDialog(dialog) != 0)
            return;
        UpdateColor(element, previous);
        if (m_pList != nullptr)
            m_pList->Invalidate(true);
        SetModified(1);
        break;
    }
    case eCmdRemove: {
        CQelXmlNode element = m_Data.GetRowNode(row);
        if (element.IsNull())
            return;
        const CQelString name = Attr(element, "Name");
        DropProtocolFromRules(*m_pDoc, name);
        m_ProtocolColors.erase(Key(name));
        m_Data.RemoveRow(row);
        element.Remove();
        SetModified(1);
        break;
    }
    default:
        break;
    }
}
