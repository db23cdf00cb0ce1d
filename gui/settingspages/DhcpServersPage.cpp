#include "gui/settingspages/DhcpServersPage.h"

#include <string>
#include <vector>

#include <QComboBox>
#include <QCursor>
#include <QLineEdit>
#include <QResizeEvent>

#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelPageList.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/shell/GuiSharedData.h"
#include "service/config/TrString.h"

namespace {

const char* const kModule = "dhcpserverspage";
const char* const kExampleDomain = "lan.example";

QString TrQ(const char* text) {
    return QString::fromUtf8(TrString(text, kModule));
}

CQelString Tr(const char* text) {
    return CQelString(TrString(text, kModule));
}

// The setting rows of a server in their order.
struct CRowDef {
    int32_t kind;
    const char* attribute;
    const char* label;
    const char* sample;
};
const CRowDef kRows[] = {
    {CDhcpRow::eAdapter, "AdapterName", "Adapter name", ""},
    {CDhcpRow::eRange, "IpAddressRange", "IP address range", "192.168.1.2-192.168.1.254"},
    {CDhcpRow::eMask, "SubnetMask", "Subnet mask", "255.255.255.0"},
    {CDhcpRow::eRouter, "RouterIp", "IP address of router", "Firewall IP"},
    {CDhcpRow::eDns, "DNSIp", "DNS IP addresses", "Firewall IP"},
    {CDhcpRow::eTimer, "LeaseTime", "IP address lease time, hours", "48"},
    {CDhcpRow::eTimer, "RenewalTime", "Renewal interval, hours", "24"},
    {CDhcpRow::eTimer, "RebindingTime", "Rebinding interval, hours", "42"},
    {CDhcpRow::eRouter, "WINSIp", "IP address of WINS server", "None"},
    {CDhcpRow::eDomain, "DomainName", "Domain name", kExampleDomain},
};

// The leading decimal digits of a text as a number; false without any.
bool LeadingNumber(const CQelString& text, uint32_t* out) {
    const char* p = text.CStr();
    while (*p == ' ')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    uint64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + uint64_t(*p - '0');
        if (n > 0xFFFFFFFFu)
            return false;
    }
    *out = uint32_t(n);
    return true;
}

std::vector<CQelString> g_AdapterEntries; // the adapter drop-down's stored values

} // namespace

CDhcpRow::CDhcpRow(int32_t kind, const char* attribute, const CQelString& label, const CQelString& value,
                   const CQelString& sample)
    : m_nKind(kind), m_Attribute(attribute != nullptr ? attribute : ""), m_Label(label), m_Value(value),
      m_Sample(sample) {
    if (kind == eTimer) {
        uint32_t n = 0;
        LeadingNumber(sample, &n);
        LeadingNumber(value, &n);
        m_Value = CQelString::Format("%u", n);
    }
}

CQelString CDhcpRow::GetText(int, int column) {
    switch (column) {
    case 0:
        return m_Label;
    case 1:
        if (m_nKind == eAdapter && m_Value == kDhcpDisabled)
            return Tr(kDhcpDisabled);
        return m_nKind == eRoot || m_nKind == eServer ? CQelString("") : m_Value;
    case 2:
        return m_nKind == eRoot || m_nKind == eServer ? CQelString("") : m_Sample;
    default:
        return CQelString("");
    }
}

void CDhcpRow::GetSpan(int, int column, int* columns, int* rows) {
    *rows = 1;
    *columns = 1;
    if (m_nKind == eRoot || m_nKind == eServer) {
        *columns = column == 0 ? 3 : -column;
        *rows = column == 0 ? 1 : 0;
    }
}

int CDhcpRow::GetEditKind(int, int column) {
    if (column == 2)
        return m_nKind == eMap ? eEditText : eEditNone;
    if (column != 1)
        return eEditNone;
    switch (m_nKind) {
    case eAdapter:
        return eEditDropList;
    case eRouter:
    case eDns:
        return eEditComboC;
    case eRange:
    case eMask:
    case eTimer:
    case eDomain:
    case eMap:
        return eEditText;
    default:
        return eEditNone;
    }
}

void CDhcpRow::FillCombo(int, int, QComboBox* combo) {
    combo->clear();
    if (m_nKind == eAdapter) {
        g_AdapterEntries.clear();
        combo->addItem(TrQ(kDhcpDisabled));
        g_AdapterEntries.push_back(CQelString(kDhcpDisabled));
        {
            CGuiDataLock hold("CDhcpRow::FillCombo()");
            for (const CMibIINicInfo& a : GuiAdapterList) {
                combo->addItem(QelStringToCString(a.GetName()));
                g_AdapterEntries.push_back(a.GetName());
            }
        }
        // the exact name first, then "<Disabled>" in either form, then a
        // prefix that one adapter alone has
        int selected = -1;
        const QString value = QelStringToCString(m_Value);
        for (int i = 1; i < combo->count() && selected < 0; ++i)
            if (combo->itemText(i) == value)
                selected = i;
        if (selected < 0 &&
            (m_Value.Length() == 0 || m_Value == kDhcpDisabled || value == TrQ(kDhcpDisabled)))
            selected = 0;
        if (selected < 0) {
            int matches = 0, last = -1;
            for (int i = 1; i < combo->count(); ++i)
                if (combo->itemText(i).startsWith(value, Qt::CaseInsensitive)) {
                    ++matches;
                    last = i;
                }
            if (matches == 1)
                selected = last;
        }
        combo->setCurrentIndex(selected);
        return;
    }
    combo->addItem(QelStringToCString(m_Value));
    if (m_Sample != m_Value)
        combo->addItem(QelStringToCString(m_Sample));
    combo->addItem(QStringLiteral("Firewall IP"));
    combo->addItem(QStringLiteral("None"));
    combo->setCurrentIndex(0);
}

void CDhcpRow::SetEditorText(int row, int column, QWidget* editor) {
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (edit != nullptr && m_nKind == eMap && column == 2) {
        edit->setText(QelStringToCString(m_Sample));
        return;
    }
    COptionsListDataItem::SetEditorText(row, column, editor);
}

void CDhcpRow::CommitText(int, int column, QLineEdit* edit) {
    const CQelString text = CStringToQelString(edit->text());
    if (m_nKind == eMap && column == 2) {
        m_Sample = text;
        return;
    }
    if (m_nKind == eMap) {
        CQelString mac = text;
        mac.Replace("-", ":");
        m_Value = mac;
        return;
    }
    m_Value = text;
}

void CDhcpRow::CommitCombo(int, int, QComboBox* combo) {
    if (m_nKind == eAdapter) {
        const int i = combo->currentIndex();
        if (i >= 0 && size_t(i) < g_AdapterEntries.size())
            m_Value = g_AdapterEntries[size_t(i)];
        return;
    }
    m_Value = CStringToQelString(combo->currentText());
}

CDhcpServersPage::CDhcpServersPage(CQelXmlDocument* doc)
    : PSOD_Page(eTemplateId), m_pDoc(doc != nullptr ? doc : ZtMainConfig()) {
    m_Data.SetSize(3, 0);
    m_Data.SetColumn(0, CQelString("Name"), 300);
    m_Data.SetColumn(1, CQelString("Value"), 100);
    // the sample column is wide enough for the sample range
    m_Data.SetColumn(2, CQelString("Default"), 200);
}

CDhcpServersPage::~CDhcpServersPage() {
    if (m_pList != nullptr)
        m_pList->DetachData();
}

void CDhcpServersPage::OnInitDialog() {
    m_bInitialised = true;
    SetTitle(TrQ("DHCP servers"));
    m_pList = new CQelMultiLineList(this, eIdList);
    m_pList->SetOwner(this);
    ZtOptionGridColumns(m_Data, Tr("Name"), Tr("Value"), Tr("Sample"));
    m_pList->SetTreeMode(true);
    m_pList->SetData(&m_Data);
    m_pList->SetStyleFlag(true);
    resizeEvent(nullptr);
    FillList();
}

void CDhcpServersPage::resizeEvent(QResizeEvent* event) {
    if (event != nullptr)
        PSOD_Page::resizeEvent(event);
    if (m_bInitialised)
        ZtFitListToPage(this, m_pList);
}

void CDhcpServersPage::AddServer(const CQelXmlNode& server, bool fresh) {
    CQelMLLDataInterface::HTreeItem* root = m_Data.GetItem(0);
    CQelMLLDataInterface::HTreeItem* group = m_Data.AddItem(
        root, CData(CDhcpRow::eServer, nullptr, Tr("DHCP server"), CQelString(""), CQelString("")));
    if (group != nullptr)
        group->expanded = 1;
    for (const CRowDef& def : kRows) {
        CQelString value = server.GetAttribute(def.attribute);
        if (fresh)
            value = def.kind == CDhcpRow::eAdapter || def.kind == CDhcpRow::eDomain ? CQelString("")
                                                                                    : CQelString(def.sample);
        m_Data.AddItem(group, CData(def.kind, def.attribute, Tr(def.label), value, CQelString(def.sample)));
    }
    for (CQelXmlNode map = server.FindChild("AddressMap"); !map.IsNull(); map = map.NextWithSameName())
        m_Data.AddItem(group, CData(CDhcpRow::eMap, nullptr, Tr("Fixed map"),
                                    map.GetAttribute("EthernetAddr"), map.GetAttribute("Ip")));
}

void CDhcpServersPage::FillList() {
    CQelMLLDataInterface::HTreeItem* root = m_Data.AddItem(
        nullptr, CData(CDhcpRow::eRoot, nullptr, Tr("DHCP servers"), CQelString(""), CQelString("")));
    if (root != nullptr)
        root->expanded = 1;
    if (m_pDoc != nullptr)
        for (CQelXmlNode s = m_pDoc->GetRootElement().FindChild("DhcpServers").FindChild("DhcpServer");
             !s.IsNull(); s = s.NextWithSameName())
            AddServer(s, false);
    m_Data.RecalcRows(false);
}

int CDhcpServersPage::OnApply() {
    CQelXmlNode root = m_pDoc != nullptr ? m_pDoc->GetRootElement() : CQelXmlNode();
    if (!root.IsNull()) {
        root.FindChild("DhcpServers").Remove();
        CQelXmlNode servers = m_pDoc->CreateElement("DhcpServers");
        root.AppendChild(servers);
        CQelXmlNode server;
        for (int row = 0; row < m_Data.GetRowCount(); ++row) {
            CData r;
            if (!m_Data.GetRecord(row, &r))
                continue;
            if (r.m_nKind == CDhcpRow::eServer) {
                server = m_pDoc->CreateElement("DhcpServer");
                servers.AppendChild(server);
            } else if (r.m_nKind == CDhcpRow::eMap) {
                CQelXmlNode map = m_pDoc->CreateElement("AddressMap");
                map.SetAttribute("EthernetAddr", r.m_Value);
                map.SetAttribute("Ip", r.m_Sample);
                server.AppendChild(map);
            } else if (r.m_Attribute.Length() != 0) {
                server.SetAttribute(r.m_Attribute, r.m_Value);
            }
        }
    }
    return PSOD_Page::OnApply();
}

int CDhcpServersPage::OnKillActive() {
    OnApply();
    return 1;
}

int CDhcpServersPage::OnActivate(int code) {
    return ZtFocusListOnActivate(code, m_pList);
}

void CDhcpServersPage::OnHelp() {
    ZtShowHelp("#DHCP_servers");
}

void CDhcpServersPage::EditCell(int row, int column) {
    if (row >= 1)
        m_Data.BeginEdit(row, column);
}

int CDhcpServersPage::OnListNotify(CQelMultiLineList* list, int code) {
    if (list != m_pList)
        return 0;
    // the editors and the menu run after the click's own handling
    return ZtQueueListClick(this, list, code, [this](int click, int row, int column) {
        if (click == NM_DBLCLK)
            EditCell(row, column);
        else
            OnContextMenu(row);
    });
}

void CDhcpServersPage::OnContextMenu(int row) {
    CData r;
    if (row < 0 || !m_Data.GetRecord(row, &r))
        return;
    if (m_pList != nullptr)
        m_pList->SetCurSel(row, false);
    std::vector<CZtMenuItem> items;
    if (r.m_nKind == CDhcpRow::eRoot)
        items = {{eCmdAddServer, TrQ("Add new server on specific adapter")}};
    else if (r.m_nKind == CDhcpRow::eServer)
        items = {{eCmdAddMap, TrQ("Add new map Ethernet address <--> IP address")},
                 {eCmdRemoveServer, TrQ("Remove this DHCP server")}};
    else if (r.m_nKind == CDhcpRow::eMap)
        items = {{eCmdRemoveMap, TrQ("Remove map")}};
    else
        return;
    const int32_t command = ZtTrackPopupMenu(this, items);
    if (command != 0)
        SetModified(1); // every command of the menu edits the servers
    switch (command) {
    case eCmdAddServer: {
        AddServer(CQelXmlNode(), true);
        m_Data.RecalcRows(false);
        // the new server's adapter row: its drop-down opens at once
        const int adapterRow = m_Data.GetRowCount() - int(std::size(kRows));
        m_Data.BeginEdit(adapterRow, 1);
        return;
    }
    case eCmdAddMap: {
        CQelMLLDataInterface::HTreeItem* item = m_Data.GetItem(row);
        CQelMLLDataInterface::HTreeItem* map =
            m_Data.AddItem(item, CData(CDhcpRow::eMap, nullptr, Tr("Fixed map"),
                                       CQelString("00:00:00:00:00:00"), CQelString("0.0.0.0")));
        m_Data.RecalcRows(false);
        if (map != nullptr) {
            if (m_pList != nullptr) {
                m_pList->SetCurSel(map->row, true);
            }
            m_Data.BeginEdit(map->row, 1);
        }
        return;
    }
    case eCmdRemoveServer:
    case eCmdRemoveMap:
        m_Data.RemoveItem(row);
        return;
    default:
        return;
    }
}
