// The filters data page: the option tree of the HTTP and DNS entries, its
// editors and menu, and the rebuild of the two Filter elements.
#include "gui/protocolpages/FiltersDataPage.h"

#include <QComboBox>
#include <QCursor>
#include <QLineEdit>
#include <QResizeEvent>

#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelPageList.h"
#include "gui/protocolpages/GridRowMenu.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "service/config/TrString.h"

namespace {

const char* const kModule = "filtersdatapage";

CQelString Tr(const char* text) {
    return CQelString(TrString(text, kModule));
}

QString TrQ(const char* text) {
    return QString::fromUtf8(TrString(text, kModule));
}

CQelString Attr(const CQelXmlNode& node, const char* name) {
    return CQelString(node.GetAttribute(CQelString(name)).CStr());
}

const struct {
    const char* label;
    const char* attribute;
} kHttpSwitches[] = {
    {"Record traffic", "RecordTraffic"},
    {"Auto convert HTTP/1.0 to HTTP/1.1", "AutoConvertHttp10ToHttp11"},
    {"HTTP to HTTP Proxy connection converter", "HttpToHttpProxyConverter"},
};
const char* const kDnsSwitchLabel = "Use IDNA utf-8 autoconvertions";
const char* const kDnsSwitch = "DNSUseIDNAUtf8AutoConvertion";

// "true" or "false" without regard to case; anything else reads as "false".
CQelString SwitchValue(const CQelString& text) {
    const QString t = QelStringToCString(text);
    return CQelString(t.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0 ? "true" : "false");
}

CQelXmlNode FirstFilter(const CQelXmlNode& filters, const char* name) {
    if (filters.IsNull())
        return CQelXmlNode();
    return filters.FindChildByAttribute(CQelString("Filter"), CQelString("Name"), CQelString(name));
}

} // namespace

// ---- rows

bool CFiltersDataPage::CData::IsGroup() const {
    return m_nKind == eKindRoot || m_nKind == eKindHttpGroup || m_nKind == eKindHttpEntry ||
           m_nKind == eKindDnsGroup || m_nKind == eKindDnsEntry;
}

CQelString CFiltersDataPage::CData::GetText(int, int column) {
    switch (column) {
    case 0:
        return m_Label;
    case 1:
        if (m_nKind == eKindPassword)
            return CQelString("********");
        if (m_nKind == eKindSwitch)
            return Tr(m_Value == "true" ? "on" : "off");
        return m_Value;
    case 2:
        if (m_nKind == eKindSwitch)
            return Tr(m_Sample == "true" ? "on" : "off");
        return m_Sample;
    default:
        return CQelString("");
    }
}

void CFiltersDataPage::CData::GetSpan(int, int column, int* columns, int* rows) {
    *columns = 1;
    *rows = 1;
    if (!IsGroup())
        return;
    if (column == 0)
        *columns = 3;
    else
        *columns = -column, *rows = 0;
}

int CFiltersDataPage::CData::GetEditKind(int, int column) {
    switch (m_nKind) {
    case eKindHttpEntry:
    case eKindDnsEntry:
        return column == 0 ? eEditComboC : eEditNone;
    case eKindSwitch:
    case eKindCache:
        return column == 1 ? eEditDropList : eEditNone;
    case eKindText:
        return column == 1 ? eEditText : eEditNone;
    case eKindPassword:
        return column == 1 ? eEditPassword : eEditNone;
    default:
        return eEditNone;
    }
}

void CFiltersDataPage::CData::FillCombo(int, int, QComboBox* combo) {
    if (m_nKind == eKindSwitch) {
        combo->addItem(TrQ("on"));
        combo->addItem(TrQ("off"));
        combo->setCurrentIndex(m_Value == "false" ? 1 : 0);
        return;
    }
    if (m_nKind == eKindHttpEntry || m_nKind == eKindDnsEntry) {
        const QString current = QelStringToCString(m_Value);
        combo->addItem(current);
        combo->addItem(QStringLiteral("Default"));
        for (int i = 1; i <= 10; ++i)
            combo->addItem(QStringLiteral("Settings %1").arg(i));
        combo->setCurrentIndex(0);
        combo->setEditText(current);
        return;
    }
    // a cache link: the caches of the HTTP cache page
    CQelXmlNode cache;
    if (m_pDoc != nullptr && !m_pDoc->GetRootElement().IsNull())
        cache = m_pDoc->GetRootElement().FindChild(CQelString("HttpCache"));
    for (CQelXmlNode c = cache.IsNull() ? CQelXmlNode() : cache.FindChild(CQelString("Cache")); !c.IsNull();
         c = c.NextWithSameName())
        combo->addItem(QelStringToCString(Attr(c, "Name")));
    if (combo->count() == 0)
        combo->addItem(QStringLiteral("unknown"));
    const int match = combo->findText(QelStringToCString(m_Value), Qt::MatchFixedString);
    combo->setCurrentIndex(match >= 0 ? match : 0);
}

void CFiltersDataPage::CData::SetEditorText(int row, int column, QWidget* editor) {
    if (m_nKind == eKindPassword) {
        if (auto* edit = qobject_cast<QLineEdit*>(editor))
            edit->setText(QelStringToCString(m_Value));
        return;
    }
    COptionsListDataItem::SetEditorText(row, column, editor);
}

void CFiltersDataPage::CData::CommitText(int, int, QLineEdit* edit) {
    const CQelString text = CStringToQelString(edit->text());
    m_Value = text.Length() > 0 ? text : CQelString("");
}

void CFiltersDataPage::CData::CommitCombo(int, int, QComboBox* combo) {
    if (m_nKind == eKindSwitch) {
        m_Value = CQelString(combo->currentIndex() == 0 ? "true" : "false");
        return;
    }
    if (m_nKind == eKindHttpEntry || m_nKind == eKindDnsEntry) {
        const CQelString text = CStringToQelString(combo->currentText());
        m_Value = m_Label = text.Length() > 0 ? text : CQelString("");
        return;
    }
    if (combo->currentIndex() >= 0)
        m_Value = CStringToQelString(combo->currentText());
}

// ---- the grid

CFiltersDataPage::COptData::COptData() {
    SetColumn(0, CQelString("Name"), 300);
    SetColumn(1, CQelString("Value"), 100);
    SetColumn(2, CQelString("Default"), 100);
    SetSize(3, 0);
}

CFiltersDataPage::CData CFiltersDataPage::COptData::Row(int row) const {
    CData d;
    GetRecord(row, &d);
    return d;
}

void CFiltersDataPage::COptData::MoveLeaf(int from, int to) {
    if (from == to || !Fetch(from))
        return;
    CData moved = m_Work;
    if (to < from)
        for (int r = from - 1; r >= to; --r)
            MoveRecord(r, r + 1);
    else
        for (int r = from + 1; r <= to; ++r)
            MoveRecord(r, r - 1);
    if (moved.m_pItem != nullptr)
        moved.m_pItem->row = to;
    m_Rows.Add(to, moved, 1);
    RecalcRows(false);
}

// ---- the page

CFiltersDataPage::CFiltersDataPage(CQelXmlDocument* doc)
    : PSOD_Page(eTemplateId), m_pDoc(doc != nullptr ? doc : ZtMainConfig()) {
    m_Data.SetColumnWidth(0, m_Data.GetColumnWidth(1) * 3);
}

CFiltersDataPage::~CFiltersDataPage() {
    if (m_pList != nullptr)
        m_pList->DetachData();
}

void CFiltersDataPage::OnInitDialog() {
    m_bInitialised = true;
    SetTitle(TrQ("Filters data"));
    ZtOptionGridColumns(m_Data, Tr("Name"), Tr("Value"), Tr("Sample"));
    m_pList = ZtMakePageList(this, eIdList, &m_Data, true);
    resizeEvent(nullptr);
    FillList();
}

void CFiltersDataPage::resizeEvent(QResizeEvent* event) {
    if (event != nullptr)
        PSOD_Page::resizeEvent(event);
    if (m_bInitialised)
        ZtFitListToPage(this, m_pList);
}

int CFiltersDataPage::OnKillActive() {
    OnApply();
    return 1;
}

int CFiltersDataPage::OnActivate(int code) {
    return ZtFocusListOnActivate(code, m_pList);
}

void CFiltersDataPage::OnHelp() {
    ZtShowHelp("#Filters_data");
}

CQelMLLDataInterface::HTreeItem* CFiltersDataPage::AddRow(CQelMLLDataInterface::HTreeItem* parent,
                                                          int32_t kind, const char* attribute,
                                                          const CQelString& label, const CQelString& value,
                                                          const CQelString& sample) {
    CData d;
    d.m_nKind = kind;
    d.m_Attribute = CQelString(attribute);
    d.m_Label = label;
    d.m_Value = value;
    d.m_Sample = sample;
    d.m_pDoc = m_pDoc;
    return m_Data.Add(parent, d);
}

void CFiltersDataPage::AddSwitch(CQelMLLDataInterface::HTreeItem* entry, const char* label,
                                 const char* attribute, const CQelXmlNode& data) {
    AddRow(entry, eKindSwitch, attribute, Tr(label),
           data.IsNull() ? CQelString("false") : SwitchValue(Attr(data, attribute)), CQelString("false"));
}

void CFiltersDataPage::AddNtlm(CQelMLLDataInterface::HTreeItem* entry, const CQelXmlNode& block) {
    CQelMLLDataInterface::HTreeItem* item = AddRow(
        entry, eKindNtlm, "", Tr("Forced NTLM proxy authentification"), CQelString(""), CQelString(""));
    const bool fresh = block.IsNull();
    AddRow(item, eKindText, "HostName", Tr("Host name"), fresh ? CQelString("") : Attr(block, "HostName"),
           Tr("Empty string for firewall host name"));
    AddRow(item, eKindText, "UserName", Tr("User name"), fresh ? CQelString("") : Attr(block, "UserName"),
           CQelString(""));
    AddRow(item, eKindPassword, "Password", Tr("Password"), fresh ? CQelString("") : Attr(block, "Password"),
           CQelString(""));
    AddRow(item, eKindText, "Domain", Tr("Domain"), fresh ? CQelString("DOMAIN") : Attr(block, "Domain"),
           CQelString("DOMAIN"));
    if (fresh && item != nullptr)
        item->expanded = 1;
}

void CFiltersDataPage::FillList() {
    if (m_Data.IsEditing())
        m_Data.EndEdit(true);
    while (m_Data.GetRowCount() > 0)
        m_Data.RemoveItem(0);
    CQelXmlNode root = m_pDoc != nullptr ? CQelXmlNode(m_pDoc->GetRootElement()) : CQelXmlNode();
    const CQelXmlNode filters = root.IsNull() ? CQelXmlNode() : root.FindChild(CQelString("FiltersData"));
    CQelMLLDataInterface::HTreeItem* top =
        AddRow(nullptr, eKindRoot, "", Tr("Filters"), CQelString(""), CQelString(""));
    if (top != nullptr)
        top->expanded = 1;
    CQelMLLDataInterface::HTreeItem* http =
        AddRow(top, eKindHttpGroup, "", CQelString("HTTP"), CQelString(""), CQelString(""));
    const CQelXmlNode httpFilter = FirstFilter(filters, "HTTP");
    for (CQelXmlNode d = httpFilter.IsNull() ? CQelXmlNode() : httpFilter.FindChild(CQelString("Data"));
         !d.IsNull(); d = d.NextWithSameName()) {
        http->expanded = 1;
        CQelMLLDataInterface::HTreeItem* entry =
            AddRow(http, eKindHttpEntry, "Name", Attr(d, "Name"), Attr(d, "Name"), CQelString(""));
        for (const auto& s : kHttpSwitches)
            AddSwitch(entry, s.label, s.attribute, d);
        const CQelXmlNode block = d.FindChild(CQelString("ForcedNTLMProxyAuth"));
        if (!block.IsNull())
            AddNtlm(entry, block); // only the first block is shown
        for (CQelXmlNode c = d.FindChild(CQelString("Cache")); !c.IsNull(); c = c.NextWithSameName())
            AddRow(entry, eKindCache, "Name", Tr("Cache name"), Attr(c, "Name"), CQelString(""));
    }
    CQelMLLDataInterface::HTreeItem* dns =
        AddRow(top, eKindDnsGroup, "", CQelString("DNS"), CQelString(""), CQelString(""));
    const CQelXmlNode dnsFilter = FirstFilter(filters, "DNS");
    for (CQelXmlNode d = dnsFilter.IsNull() ? CQelXmlNode() : dnsFilter.FindChild(CQelString("Data"));
         !d.IsNull(); d = d.NextWithSameName()) {
        dns->expanded = 1;
        CQelMLLDataInterface::HTreeItem* entry =
            AddRow(dns, eKindDnsEntry, "Name", Attr(d, "Name"), Attr(d, "Name"), CQelString(""));
        AddSwitch(entry, kDnsSwitchLabel, kDnsSwitch, d);
    }
    m_bFilled = true;
    m_Data.RecalcRows(false);
    m_Data.Redraw();
}

void CFiltersDataPage::WriteFilter(CQelXmlNode& filters, const char* name, int32_t groupKind) {
    for (CQelXmlNode f = FirstFilter(filters, name); !f.IsNull(); f = FirstFilter(filters, name))
        f.Remove();
    CQelXmlNode filter = m_pDoc->CreateElement(CQelString("Filter"));
    filter.SetAttribute(CQelString("Name"), CQelString(name));
    filters.AppendChild(filter);
    const int count = m_Data.GetRowCount();
    for (int g = 0; g < count; ++g) {
        if (m_Data.Row(g).m_nKind != groupKind)
            continue;
        CQelMLLDataInterface::HTreeItem* group = m_Data.GetItem(g);
        for (CQelMLLDataInterface::HTreeItem* e = m_Data.GetChildItem(group); e != nullptr;
             e = m_Data.GetNextSiblingItem(e)) {
            const CData entry = m_Data.Row(e->row);
            CQelXmlNode data = m_pDoc->CreateElement(CQelString("Data"));
            if (entry.m_Attribute.Length() > 0)
                data.SetAttribute(entry.m_Attribute, entry.m_Value);
            filter.AppendChild(data);
            for (CQelMLLDataInterface::HTreeItem* c = m_Data.GetChildItem(e); c != nullptr;
                 c = m_Data.GetNextSiblingItem(c)) {
                const CData row = m_Data.Row(c->row);
                if (row.m_nKind == eKindCache) {
                    CQelXmlNode cache = m_pDoc->CreateElement(CQelString("Cache"));
                    cache.SetAttribute(CQelString("Name"), row.m_Value);
                    data.AppendChild(cache);
                } else if (row.m_nKind == eKindNtlm) {
                    CQelXmlNode block = m_pDoc->CreateElement(CQelString("ForcedNTLMProxyAuth"));
                    for (CQelMLLDataInterface::HTreeItem* b = m_Data.GetChildItem(c); b != nullptr;
                         b = m_Data.GetNextSiblingItem(b)) {
                        const CData field = m_Data.Row(b->row);
                        if (field.m_Attribute.Length() > 0)
                            block.SetAttribute(field.m_Attribute, field.m_Value);
                    }
                    data.AppendChild(block);
                } else if (row.m_Attribute.Length() > 0) {
                    data.SetAttribute(row.m_Attribute, row.m_Value);
                }
            }
        }
    }
}

int CFiltersDataPage::OnApply() {
    // A grid that was never filled holds nothing: the section stays as it is.
    if (m_bFilled && m_pDoc != nullptr && !m_pDoc->GetRootElement().IsNull()) {
        if (m_Data.IsEditing())
            m_Data.EndEdit(false);
        CQelXmlNode filters = m_pDoc->GetRootElement().FindChild(CQelString("FiltersData"));
        if (!filters.IsNull()) {
            WriteFilter(filters, "HTTP", eKindHttpGroup);
            WriteFilter(filters, "DNS", eKindDnsGroup);
        }
    }
    return PSOD_Page::OnApply();
}

int CFiltersDataPage::OnListNotify(CQelMultiLineList* list, int code) {
    if (list != m_pList)
        return 0;
    // the editors and the menu run after the click's own handling
    return ZtQueueListClick(this, list, code, [this](int click, int row, int column) {
        if (click == NM_DBLCLK)
            OnDoubleClick(row, column);
        else
            OnContextMenu(row, column);
    });
}

std::vector<CZtMenuItem> CFiltersDataPage::MenuItems(int row) {
    if (row < 0 || row >= m_Data.GetRowCount())
        return {};
    switch (m_Data.Row(row).m_nKind) {
    case eKindHttpGroup:
        return {{eCmdAddHttp, TrQ("Add new data")}};
    case eKindHttpEntry:
        return {{eCmdEditHttpName, TrQ("Edit name")},
                {eCmdAddCache, TrQ("Add cache")},
                {eCmdAddNtlm, TrQ("Add forced NTLM proxy authentification")},
                {0, QString()},
                {eCmdRemoveHttp, TrQ("Remove")}};
    case eKindCache:
        return {{eCmdCacheUp, TrQ("Move up")},
                {eCmdCacheDown, TrQ("Move down")},
                {0, QString()},
                {eCmdRemoveCache, TrQ("Remove")}};
    case eKindNtlm:
        return {{eCmdRemoveNtlm, TrQ("Remove")}};
    case eKindDnsGroup:
        return {{eCmdAddDns, TrQ("Add new data")}};
    case eKindDnsEntry:
        return {{eCmdEditDnsName, TrQ("Edit name")}, {0, QString()}, {eCmdRemoveDns, TrQ("Remove")}};
    default:
        return {};
    }
}

void CFiltersDataPage::OnContextMenu(int row, int) {
    ZtGridRowMenu(this, row);
}

void CFiltersDataPage::Select(int row, bool scroll) {
    ZtSelectGridRow(m_pList, m_Data, row, scroll);
}

void CFiltersDataPage::DoCommand(int32_t command, int row) {
    if (command == 0 || row < 0 || row >= m_Data.GetRowCount())
        return;
    SetModified(1); // every command of the menu edits the page's section
    CQelMLLDataInterface::HTreeItem* item = m_Data.GetItem(row);
    switch (command) {
    case eCmdAddHttp: {
        item->expanded = 1;
        CQelMLLDataInterface::HTreeItem* entry =
            AddRow(item, eKindHttpEntry, "Name", Tr("unknown"), Tr("unknown"), CQelString(""));
        entry->expanded = 1;
        for (const auto& s : kHttpSwitches)
            AddSwitch(entry, s.label, s.attribute, CQelXmlNode());
        m_Data.RecalcRows(true);
        Select(entry->row, true);
        m_Data.BeginEdit(entry->row, 0);
        break;
    }
    case eCmdAddDns: {
        item->expanded = 1;
        CQelMLLDataInterface::HTreeItem* entry =
            AddRow(item, eKindDnsEntry, "Name", Tr("unknown"), Tr("unknown"), CQelString(""));
        AddSwitch(entry, kDnsSwitchLabel, kDnsSwitch, CQelXmlNode());
        break;
    }
    case eCmdEditHttpName:
    case eCmdEditDnsName:
        m_Data.RecalcRows(true);
        Select(row, true);
        m_Data.BeginEdit(row, 0);
        break;
    case eCmdAddCache: {
        item->expanded = 1;
        CQelMLLDataInterface::HTreeItem* cache =
            AddRow(item, eKindCache, "Name", Tr("Cache name"), CQelString(""), CQelString(""));
        m_Data.RecalcRows(true);
        Select(cache->row, true);
        if (m_Data.BeginEdit(cache->row, 1))
            if (auto* combo = qobject_cast<QComboBox*>(m_Data.Editor()))
                combo->showPopup();
        break;
    }
    case eCmdAddNtlm: {
        item->expanded = 1;
        AddNtlm(item, CQelXmlNode());
        m_Data.RecalcRows(true);
        const int user = m_Data.GetRowCount() > 0 ? row + m_Data.GetSubtreeCounts(item, nullptr) - 3 : -1;
        Select(user, true);
        m_Data.BeginEdit(user, 1);
        break;
    }
    case eCmdCacheUp:
    case eCmdCacheDown: {
        CQelMLLDataInterface::HTreeItem* other = item;
        do
            other =
                command == eCmdCacheUp ? m_Data.GetPrevSiblingItem(other) : m_Data.GetNextSiblingItem(other);
        while (other != nullptr && m_Data.Row(other->row).m_nKind != eKindCache);
        if (other == nullptr)
            return;
        const int to = other->row;
        m_Data.MoveLeaf(row, to);
        m_Data.RecalcRows(true);
        Select(to, true);
        break;
    }
    case eCmdRemoveHttp:
    case eCmdRemoveCache:
    case eCmdRemoveNtlm:
    case eCmdRemoveDns:
        m_Data.RemoveItem(row);
        break;
    default:
        return;
    }
    if (m_pList != nullptr)
        m_pList->Invalidate(true);
}

void CFiltersDataPage::OnDoubleClick(int row, int column) {
    if (row <= 0 || row >= m_Data.GetRowCount() || m_Data.Row(row).m_nKind == eKindHttpEntry)
        return;
    m_Data.BeginEdit(row, column);
}
