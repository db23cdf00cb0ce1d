// The congestion-control servers page: the option tree of the relay
// servers, its editors and menu, and the merge of the service's list.
#include "gui/protocolpages/TcpCCServersPage.h"

#include <QComboBox>
#include <QCursor>
#include <QLineEdit>
#include <QPainter>
#include <QResizeEvent>

#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelPageList.h"
#include "gui/framework/QelPaintRecorder.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/rulepages/RuleDocument.h"
#include "service/config/TrString.h"

namespace {

const char* const kModule = "tcpccserverspage";

CQelString Tr(const char* text) {
    return CQelString(TrString(text, kModule));
}

QString TrQ(const char* text) {
    return QString::fromUtf8(TrString(text, kModule));
}

// The address and range rows: attribute, label, default.
const struct {
    const char* attribute;
    const char* label;
    const char* fallback;
} kAddressRows[] = {
    {"ServerBridgedIpPort", "Server Ip[:port] on the first bridged interface", "192.168.21.2"},
    {"ServerBridged2Ip", "Server Ip on the second bridged interface (or empty string for single interface)",
     "192.168.22.2"},
    {"ServerHostOnlyIp", "Server Ip on the first Host-Only interface", "192.168.23.2"},
    {"ServerHostOnlyIp2",
     "Server Ip on the second Host-Only interface (or empty string for single interface)", "192.168.24.2"},
    {"HostOnlyServersPortRange", "Congestion control servers port range", "2000-2999"},
};

CQelString Attr(const CQelXmlNode& node, const char* name) {
    return CQelString(node.GetAttribute(CQelString(name)).CStr());
}

// Line breaks as the grid draws them.
QString LongText(const CQelString& text) {
    QString s = QelStringToCString(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

bool IsTrueIgnoringCase(const CQelString& text) {
    return QelStringToCString(text).compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
}

void CopyAttr(CQelXmlNode& to, const CQelXmlNode& from, const char* name) {
    to.SetAttribute(CQelString(name), Attr(from, name));
}

} // namespace

// ---- rows

bool CTcpCCServersPage::CData::IsUsable() const {
    return m_Element.GetAttribute(CQelString("bEnabled")) == "true";
}

CQelString CTcpCCServersPage::CData::GetText(int, int column) {
    switch (column) {
    case 0:
        if (m_nKind == eKindLongDescription)
            return m_Value.Length() > 0 ? m_Value : Tr("(no comments)");
        return m_Label;
    case 1:
        if (m_nKind == eKindSwitch)
            return Tr(m_Value == "true" ? "on" : "off");
        return m_Value;
    case 2:
        if (m_nKind == eKindAlgorithm)
            return Tr(IsUsable() ? "Enabled" : "Disabled");
        return m_Sample;
    default:
        return CQelString("");
    }
}

void CTcpCCServersPage::CData::GetSpan(int, int column, int* columns, int* rows) {
    *columns = 1;
    *rows = 1;
    if (m_nKind != eKindRoot && m_nKind != eKindServer && m_nKind != eKindLongDescription)
        return;
    if (column == 0)
        *columns = 3;
    else
        *columns = -column, *rows = 0;
}

int CTcpCCServersPage::CData::GetEditKind(int, int column) {
    if (m_nKind == eKindServer && column == 0)
        return eEditText;
    if (m_nKind == eKindAddress && column == 1)
        return eEditText;
    if (m_nKind == eKindSwitch && column == 1)
        return eEditDropList;
    return eEditNone;
}

void CTcpCCServersPage::CData::FillCombo(int, int, QComboBox* combo) {
    combo->addItem(TrQ("on"));
    combo->addItem(TrQ("off"));
    combo->setCurrentIndex(m_Value == "false" ? 1 : 0);
}

void CTcpCCServersPage::CData::CommitCombo(int, int, QComboBox* combo) {
    m_Value = CQelString(combo->currentIndex() == 0 ? "true" : "false");
    m_Element.SetAttribute(CQelString("Enabled"), m_Value);
}

void CTcpCCServersPage::CData::CommitText(int, int, QLineEdit* edit) {
    const CQelString text = CStringToQelString(edit->text());
    const CQelString value = text.Length() > 0 ? text : CQelString("");
    m_Value = value;
    if (m_nKind == eKindServer)
        m_Label = value;
    m_Element.SetAttribute(m_Attribute, value);
}

// ---- the grid

CTcpCCServersPage::COptData::COptData() {
    SetColumn(0, CQelString("Name"), 300);
    SetColumn(1, CQelString("Value"), 100);
    SetColumn(2, CQelString("Default"), 100);
    SetSize(3, 0);
}

CTcpCCServersPage::CData CTcpCCServersPage::COptData::Row(int row) const {
    CData d;
    GetRecord(row, &d);
    return d;
}

void CTcpCCServersPage::COptData::RemoveAllRows() {
    if (IsEditing())
        EndEdit(true);
    while (GetRowCount() > 0)
        RemoveItem(0);
}

int CTcpCCServersPage::COptData::GetRowHeight(QPainter& dc, int row) {
    // measured from the list's kept heights: a new text after the data lock
    const int line = QelLineHeight(dc) + 4;
    const CData d = Row(row);
    if (d.m_nKind != eKindLongDescription || d.m_Value.Length() == 0)
        return line;
    return QelTextHeight(dc, 100000, Qt::AlignLeft | Qt::AlignTop, LongText(d.m_Value)) + 4;
}

void CTcpCCServersPage::COptData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) {
    const CData d = Row(row);
    if (d.m_nKind != eKindLongDescription || column != 0 || d.m_Value.Length() == 0) {
        COptionsListDataBase::DrawCell(dc, cell, row, column, selected);
        return;
    }
    DrawTreeLines(dc, cell, row, 2);
    const QString text = LongText(d.m_Value);
    // centred by the text's height, laid out after the list's data lock
    QelDrawCentredText(dc, cell.adjusted(5, 0, -2, 0), Qt::AlignLeft | Qt::AlignTop, text,
                       QelTextCentring{0, 0});
}

// ---- the page

CTcpCCServersPage::CTcpCCServersPage(CQelXmlDocument* doc)
    : PSOD_Page(eTemplateId), m_pDoc(doc != nullptr ? doc : ZtMainConfig()) {
    m_Data.SetColumnWidth(0, m_Data.GetColumnWidth(1) * 3);
}

CTcpCCServersPage::~CTcpCCServersPage() {
    if (m_pList != nullptr)
        m_pList->DetachData();
}

CQelXmlNode CTcpCCServersPage::Servers() const {
    if (m_pDoc == nullptr)
        return CQelXmlNode();
    CQelXmlNode root = m_pDoc->GetRootElement();
    return root.IsNull() ? CQelXmlNode() : root.FindChild(CQelString("CCTcpServers"));
}

void CTcpCCServersPage::OnInitDialog() {
    m_bInitialised = true;
    SetTitle(TrQ("Congestion control"));
    ZtOptionGridColumns(m_Data, Tr("Name"), Tr("Value"), Tr("Sample"));
    m_pList = ZtMakePageList(this, eIdList, &m_Data, true);
    resizeEvent(nullptr);
    FillList();
}

void CTcpCCServersPage::resizeEvent(QResizeEvent* event) {
    if (event != nullptr)
        PSOD_Page::resizeEvent(event);
    if (m_bInitialised)
        ZtFitListToPage(this, m_pList);
}

int CTcpCCServersPage::OnKillActive() {
    OnApply();
    return 1;
}

int CTcpCCServersPage::OnActivate(int code) {
    return ZtFocusListOnActivate(code, m_pList);
}

void CTcpCCServersPage::OnHelp() {
    ZtShowHelp("#TCP_CC_Servers");
}

CQelMLLDataInterface::HTreeItem* CTcpCCServersPage::AddServerRows(const CQelXmlNode& server, bool expanded) {
    CQelMLLDataInterface::HTreeItem* root = m_Data.GetItem(0);
    CData s;
    s.m_nKind = eKindServer;
    s.m_Attribute = CQelString("Name");
    s.m_Label = s.m_Value = Attr(server, "Name");
    s.m_Element = server;
    CQelMLLDataInterface::HTreeItem* item = m_Data.Add(root, s);
    if (item == nullptr)
        return nullptr;
    item->expanded = expanded ? 1 : 0;
    CData sw;
    sw.m_nKind = eKindSwitch;
    sw.m_Attribute = CQelString("Enabled");
    sw.m_Label = Tr("Enabled");
    sw.m_Value = CQelString(IsTrueIgnoringCase(Attr(server, "Enabled")) ? "true" : "false");
    sw.m_Sample = Tr("on");
    sw.m_Element = server;
    m_Data.Add(item, sw);
    for (const auto& a : kAddressRows) {
        CData r;
        r.m_nKind = eKindAddress;
        r.m_Attribute = CQelString(a.attribute);
        r.m_Label = Tr(a.label);
        r.m_Value = Attr(server, a.attribute);
        r.m_Sample = CQelString(a.fallback);
        r.m_Element = server;
        m_Data.Add(item, r);
    }
    const CQelXmlNode list = server.FindChild(CQelString("List"));
    CData sys;
    sys.m_nKind = eKindSystem;
    sys.m_Attribute = CQelString("System");
    sys.m_Label = Tr("Guest Operation System");
    sys.m_Value = list.IsNull() ? CQelString("") : Attr(list, "System");
    sys.m_Element = list;
    m_Data.Add(item, sys);
    if (!list.IsNull()) {
        CData l;
        l.m_nKind = eKindRoot;
        l.m_Attribute = CQelString("List");
        l.m_Label = Tr("Congestion control types list");
        l.m_Element = list;
        CQelMLLDataInterface::HTreeItem* listItem = m_Data.Add(item, l);
        for (CQelXmlNode a = list.FindChild(CQelString("FlowPacing")); !a.IsNull();
             a = a.NextWithSameName()) {
            a.RemoveAttribute(CQelString("bEnabled"));
            AddAlgorithmRows(listItem, a);
        }
    }
    return item;
}

void CTcpCCServersPage::AddAlgorithmRows(CQelMLLDataInterface::HTreeItem* list,
                                         const CQelXmlNode& algorithm) {
    CData a;
    a.m_nKind = eKindAlgorithm;
    a.m_Attribute = CQelString("FlowPacing");
    a.m_Label = Attr(algorithm, "ccName");
    a.m_Value = Attr(algorithm, "ccDescription");
    a.m_Element = algorithm;
    CQelMLLDataInterface::HTreeItem* item = m_Data.Add(list, a);
    CData d;
    d.m_nKind = eKindLongDescription;
    d.m_Attribute = CQelString("ccLongDescription");
    d.m_Label = d.m_Value = Attr(algorithm, "ccLongDescription");
    d.m_Element = algorithm;
    m_Data.Add(item, d);
}

void CTcpCCServersPage::FillList() {
    m_Data.RemoveAllRows();
    CData root;
    root.m_nKind = eKindRoot;
    root.m_Attribute = CQelString("");
    root.m_Label = Tr("TCP congestion control and avoidance servers (in virtual machine or remote host)");
    if (CQelMLLDataInterface::HTreeItem* item = m_Data.Add(nullptr, root))
        item->expanded = 1;
    for (CQelXmlNode s = Servers().FindChild(CQelString("CCTcpServer")); !s.IsNull();
         s = s.NextWithSameName())
        AddServerRows(s, false);
    // The fill took every mark away: the last list received gives them back.
    if (m_LastText.Length() > 0) {
        CQelXmlDocument list;
        if (list.Parse(m_LastText))
            MergeCCList(list.GetRootElement());
    }
    m_Data.RecalcRows(false);
    m_Data.Redraw();
}

int CTcpCCServersPage::FindChildRow(CQelMLLDataInterface::HTreeItem* parent, int32_t kind,
                                    const char* attribute) const {
    auto& data = const_cast<COptData&>(m_Data);
    for (CQelMLLDataInterface::HTreeItem* c = data.GetChildItem(parent); c != nullptr;
         c = data.GetNextSiblingItem(c)) {
        const CData d = m_Data.Row(c->row);
        if (d.m_nKind == kind && d.m_Attribute == attribute)
            return c->row;
    }
    return -1;
}

void CTcpCCServersPage::OnCCListGot(const CQelString& text) {
    if (text == m_LastText)
        return;
    CQelXmlDocument list;
    if (!list.Parse(text))
        return; // dropped; the same text is parsed again when it comes again
    MergeCCList(list.GetRootElement());
    m_LastText = text;
}

void CTcpCCServersPage::MergeCCList(const CQelXmlNode& list) {
    for (CQelXmlNode s = Servers().FindChild(CQelString("CCTcpServer")); !s.IsNull();
         s = s.NextWithSameName())
        for (CQelXmlNode l = s.FindChild(CQelString("List")); !l.IsNull(); l = l.NextWithSameName())
            for (CQelXmlNode a = l.FindChild(CQelString("FlowPacing")); !a.IsNull(); a = a.NextWithSameName())
                a.RemoveAttribute(CQelString("bEnabled"));
    CQelMLLDataInterface::HTreeItem* root = m_Data.GetRowCount() > 0 ? m_Data.GetItem(0) : nullptr;
    if (root == nullptr || m_pDoc == nullptr)
        return;
    for (CQelXmlNode s = list.FindChild(CQelString("CCTcpServer")); !s.IsNull(); s = s.NextWithSameName()) {
        const CQelString name = Attr(s, "Name");
        int serverRow = -1;
        for (CQelMLLDataInterface::HTreeItem* c = m_Data.GetChildItem(root); c != nullptr;
             c = m_Data.GetNextSiblingItem(c)) {
            const CData d = m_Data.Row(c->row);
            if (d.m_nKind == eKindServer && Attr(d.m_Element, "Name") == name) {
                serverRow = c->row;
                break;
            }
        }
        // A server the grid lacks was removed or renamed here: it is not brought back.
        if (serverRow < 0)
            continue;
        CData server = m_Data.Row(serverRow);
        CQelMLLDataInterface::HTreeItem* serverItem = server.m_pItem;
        const CQelXmlNode reported = s.FindChild(CQelString("List"));
        const CQelString system = reported.IsNull() ? CQelString("") : Attr(reported, "System");
        const int sysRow = FindChildRow(serverItem, eKindSystem, "System");
        if (sysRow >= 0) {
            CData sys = m_Data.Row(sysRow);
            sys.m_Value = system;
            m_Data.Put(sysRow, sys);
        } else {
            CData sys;
            sys.m_nKind = eKindSystem;
            sys.m_Attribute = CQelString("System");
            sys.m_Label = Tr("Guest Operation System");
            sys.m_Value = system;
            m_Data.Add(serverItem, sys);
        }
        if (reported.IsNull() || reported.FindChild(CQelString("FlowPacing")).IsNull())
            continue;
        // A server without a list gets one, so the reported algorithms have their place.
        int listRow = FindChildRow(serverItem, eKindRoot, "List");
        CQelXmlNode configured = server.m_Element.FindChild(CQelString("List"));
        if (configured.IsNull()) {
            configured = m_pDoc->CreateElement(CQelString("List"));
            server.m_Element.AppendChild(configured);
        }
        if (listRow < 0) {
            CData l;
            l.m_nKind = eKindRoot;
            l.m_Attribute = CQelString("List");
            l.m_Label = Tr("Congestion control types list");
            l.m_Element = configured;
            m_Data.Add(serverItem, l);
            listRow = FindChildRow(serverItem, eKindRoot, "List");
        }
        CQelMLLDataInterface::HTreeItem* listItem = m_Data.GetItem(listRow);
        int count = 0;
        for (CQelXmlNode a = reported.FindChild(CQelString("FlowPacing"));
             !a.IsNull() && count < eMaxAlgorithms; a = a.NextWithSameName(), ++count) {
            const CQelString ccName = Attr(a, "ccName");
            const bool usable = a.GetAttribute(CQelString("bEnabled")) == "true";
            int algorithmRow = -1;
            for (CQelMLLDataInterface::HTreeItem* c = m_Data.GetChildItem(listItem); c != nullptr;
                 c = m_Data.GetNextSiblingItem(c)) {
                const CData d = m_Data.Row(c->row);
                if (d.m_nKind == eKindAlgorithm && d.m_Attribute == "FlowPacing" && d.m_Label == ccName) {
                    algorithmRow = c->row;
                    break;
                }
            }
            if (algorithmRow >= 0) {
                CData algorithm = m_Data.Row(algorithmRow);
                CQelXmlNode e = algorithm.m_Element;
                CopyAttr(e, a, "ccDescription");
                CopyAttr(e, a, "ccLongDescription");
                if (usable)
                    e.SetAttribute(CQelString("bEnabled"), CQelString("true"));
                else
                    e.RemoveAttribute(CQelString("bEnabled"));
                const int longRow =
                    FindChildRow(algorithm.m_pItem, eKindLongDescription, "ccLongDescription");
                if (longRow >= 0) {
                    CData d = m_Data.Row(longRow);
                    d.m_Value = Attr(a, "ccLongDescription");
                    m_Data.Put(longRow, d);
                } else {
                    CData d;
                    d.m_nKind = eKindLongDescription;
                    d.m_Attribute = CQelString("ccLongDescription");
                    d.m_Label = d.m_Value = Attr(a, "ccLongDescription");
                    d.m_Element = e;
                    m_Data.Add(algorithm.m_pItem, d);
                }
                continue;
            }
            CQelXmlNode e = m_pDoc->CreateElement(CQelString("FlowPacing"));
            e.SetAttribute(CQelString("ccName"), ccName);
            CopyAttr(e, a, "ccDescription");
            CopyAttr(e, a, "ccLongDescription");
            if (usable)
                e.SetAttribute(CQelString("bEnabled"), CQelString("true"));
            configured.AppendChild(e);
            AddAlgorithmRows(listItem, e);
        }
    }
    m_Data.RecalcRows(false);
    if (m_pList != nullptr)
        m_pList->Invalidate(true);
}

int CTcpCCServersPage::OnListNotify(CQelMultiLineList* list, int code) {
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

std::vector<CZtMenuItem> CTcpCCServersPage::MenuItems(int row) {
    if (row < 0 || row >= m_Data.GetRowCount())
        return {};
    const CData d = m_Data.Row(row);
    if (d.m_nKind == eKindRoot && d.m_Attribute.Length() == 0)
        return {{eCmdAddServer, TrQ("Add new congestion control server with specific name")}};
    if (d.m_nKind == eKindServer)
        return {{eCmdEditName, TrQ("Edit name")},
                {0, QString()},
                {eCmdRemoveDisabled, TrQ("Remove types what are disabled")},
                {0, QString()},
                {eCmdRemoveServer, TrQ("Remove server from list")}};
    if (d.m_nKind == eKindAlgorithm && !d.IsUsable())
        return {{eCmdRemoveAlgorithm, TrQ("Remove")}};
    return {};
}

void CTcpCCServersPage::OnContextMenu(int row, int) {
    const std::vector<CZtMenuItem> items = MenuItems(row);
    if (row < 0 || row >= m_Data.GetRowCount())
        return;
    if (m_pList != nullptr)
        m_pList->SetCurSel(row, false);
    if (items.empty())
        return;
    DoCommand(ZtTrackPopupMenu(this, items), row);
}

void CTcpCCServersPage::RemoveRowAndElement(int row) {
    CData d = m_Data.Row(row);
    CQelXmlNode e = d.m_Element;
    m_Data.RemoveItem(row);
    e.Remove();
}

void CTcpCCServersPage::DoCommand(int32_t command, int row) {
    if (command == 0 || row < 0 || row >= m_Data.GetRowCount())
        return;
    SetModified(1); // every command of the menu edits the page's section
    const CData d = m_Data.Row(row);
    switch (command) {
    case eCmdAddServer: {
        CQelXmlNode servers = Servers();
        if (servers.IsNull() || m_pDoc == nullptr)
            return;
        CQelString name;
        for (int i = 1; i <= eMaxServers && name.Length() == 0; ++i) {
            const CQelString candidate = CQelString::Format("Server %d", i);
            if (servers.FindChildByAttribute(CQelString("CCTcpServer"), CQelString("Name"), candidate)
                    .IsNull())
                name = candidate;
        }
        if (name.Length() == 0)
            return;
        CQelXmlNode s = m_pDoc->CreateElement(CQelString("CCTcpServer"));
        s.SetAttribute(CQelString("Name"), name);
        s.SetAttribute(CQelString("Enabled"), CQelString("true"));
        for (const auto& a : kAddressRows)
            s.SetAttribute(CQelString(a.attribute), CQelString(a.fallback));
        s.AppendChild(m_pDoc->CreateElement(CQelString("List")));
        servers.AppendChild(s);
        CQelMLLDataInterface::HTreeItem* item = AddServerRows(s, true);
        m_Data.RecalcRows(true);
        if (item == nullptr)
            return;
        if (m_pList != nullptr)
            m_pList->SetCurSel(item->row, true);
        m_Data.BeginEdit(item->row, 0);
        break;
    }
    case eCmdEditName:
        if (m_pList != nullptr)
            m_pList->SetCurSel(row, true);
        m_Data.BeginEdit(row, 0);
        break;
    case eCmdRemoveDisabled: {
        std::vector<CQelXmlNode> doomed;
        for (CQelMLLDataInterface::HTreeItem* l = m_Data.GetChildItem(d.m_pItem); l != nullptr;
             l = m_Data.GetNextSiblingItem(l)) {
            const CData list = m_Data.Row(l->row);
            if (list.m_nKind != eKindRoot || list.m_Attribute != "List")
                continue;
            for (CQelMLLDataInterface::HTreeItem* a = m_Data.GetChildItem(l); a != nullptr;
                 a = m_Data.GetNextSiblingItem(a)) {
                const CData algorithm = m_Data.Row(a->row);
                if (algorithm.m_nKind == eKindAlgorithm && algorithm.m_Attribute == "FlowPacing" &&
                    !algorithm.IsUsable())
                    doomed.push_back(algorithm.m_Element);
            }
        }
        for (const CQelXmlNode& e : doomed)
            for (int r = 0; r < m_Data.GetRowCount(); ++r) {
                const CData a = m_Data.Row(r);
                if (a.m_nKind == eKindAlgorithm && a.m_Element.GetId() == e.GetId()) {
                    RemoveRowAndElement(r);
                    break;
                }
            }
        break;
    }
    case eCmdRemoveAlgorithm:
        if (d.m_nKind == eKindAlgorithm && !d.IsUsable())
            RemoveRowAndElement(row);
        break;
    case eCmdRemoveServer:
        if (d.m_nKind == eKindServer)
            RemoveRowAndElement(row);
        break;
    default:
        return;
    }
    if (m_pList != nullptr)
        m_pList->Invalidate(true);
}

void CTcpCCServersPage::OnDoubleClick(int row, int column) {
    if (row <= 0 || row >= m_Data.GetRowCount())
        return;
    const CData d = m_Data.Row(row);
    if (d.m_nKind >= 0 && d.m_nKind != eKindServer)
        m_Data.BeginEdit(row, column);
}
