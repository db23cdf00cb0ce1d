#include "gui/rulepages/IpAddressListPage.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <QDir>
#include <QProgressDialog>
#include <QStringDecoder>

#include "foundation/core/QelIp.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/rulepages/HostResolution.h"
#include "gui/rulepages/IpAddressImport.h"
#include "gui/rulepages/IpAddressRecordDlg.h"
#include "gui/rulepages/ListNameDialog.h"
#include "gui/rulepages/ListPageCells.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/shell/GuiConfigRefs.h"
#include "gui/shell/ShellHelpers.h"

namespace {

const char* const kModule = "IpAddressListPage";

QString Tr(const char* english) {
    return ZtTr(english, kModule);
}
CQelString QTr(const char* english) {
    return CStringToQelString(Tr(english));
}

const auto Attr = &ZtAttr;

void ShowError(QWidget* owner, const QString& text) {
    ShowMessageBox(owner, CMessageBoxText(CStringToQelString(text)), CMessageBoxText(""),
                   MB_OK | MB_ICONERROR);
}

// The file's text as UTF-8 lines (a byte-order mark of UTF-8 or UTF-16
// chooses the encoding; without one the bytes are taken as UTF-8).
bool ReadTextLines(const CQelString& path, std::vector<std::string>& lines, QString& error) {
    std::ifstream file(path.CStr() != nullptr ? path.CStr() : "", std::ios::binary);
    if (!file) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (file.bad()) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    std::string data = bytes.str();
    auto startsWith = [&data](const char* bom, size_t n) {
        return data.size() >= n && data.compare(0, n, bom, n) == 0;
    };
    if (startsWith("\xFF\xFE", 2) || startsWith("\xFE\xFF", 2)) {
        const bool le = data[0] == '\xFF';
        std::u16string wide;
        for (size_t i = 2; i + 1 < data.size(); i += 2) {
            const auto lo = static_cast<unsigned char>(data[le ? i : i + 1]);
            const auto hi = static_cast<unsigned char>(data[le ? i + 1 : i]);
            wide.push_back(static_cast<char16_t>(lo | (hi << 8)));
        }
        data = QString::fromStdU16String(wide).toStdString();
    } else if (startsWith("\xEF\xBB\xBF", 3)) {
        data.erase(0, 3);
    }
    std::string line;
    std::istringstream in(data);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > 65536)
            line.resize(65536);
        lines.push_back(line);
    }
    return true;
}

} // namespace

int32_t ZtIpEntryKind(const CQelString& name) {
    static const struct {
        const char* name;
        int32_t kind;
    } kKinds[] = {{"FirewallIP", eIpRowFirewall}, {"Ip", eIpRowIp},     {"Mask", eIpRowMask},
                  {"Range", eIpRowRange},         {"Name", eIpRowName}, {"List", eIpRowInclude}};
    for (const auto& k : kKinds)
        if (name == CQelString(k.name))
            return k.kind;
    return 0;
}

// ---- the tree data

CIpAddressListData2::CIpAddressListData2() {
    SetSize(1, 0);
    SetColumn(0, QTr("IP addresses' lists"), 300);
}

CIpAddressListData2::HTreeItem* CIpAddressListData2::AddSubtree(HTreeItem* parent, CQelXmlNode element,
                                                                bool redraw) {
    HTreeItem* item = AppendRow(parent, element, false);
    if (ZtRowKind(element) == eIpRowList) {
        for (CQelXmlNode child = element.GetFirstChild(); !child.IsNull(); child = child.GetNextSibling()) {
            const int32_t kind = ZtIpEntryKind(child.GetName());
            if (kind == 0)
                continue;
            ZtSetRowKind(child, kind);
            HTreeItem* entry = AppendRow(item, child, false);
            if (kind != eIpRowName)
                continue;
            for (CQelXmlNode ip = child.FindChild(CQelString("Ip")); !ip.IsNull();
                 ip = ip.NextWithSameName()) {
                ZtSetRowKind(ip, eIpRowResolved);
                AppendRow(entry, ip, false);
            }
        }
    }
    if (redraw)
        ChangeRowCount(m_nRows, 0, true);
    return item;
}

QString CIpAddressListData2::RowText(int row) {
    const CQelXmlNode node = GetRowNode(row);
    if (node.IsNull())
        return Tr("<null>");
    auto attr = [&node](const char* name) { return QelStringToCString(Attr(node, name)); };
    switch (ZtRowKind(node)) {
    case eIpRowRoot:
        return Tr("All IP addresses lists");
    case eIpRowList:
        return attr("name");
    case eIpRowFirewall:
        return Tr("Firewall IP");
    case eIpRowIp:
    case eIpRowName:
    case eIpRowResolved:
        return attr("value");
    case eIpRowMask: {
        QString text = Tr("%1 mask: %2");
        text.replace(QStringLiteral("%1"),
                     QelStringToCString(ZtSubnetText(Attr(node, "value"), Attr(node, "mask"))));
        return text.replace(QStringLiteral("%2"), attr("mask"));
    }
    case eIpRowRange: {
        QString text = Tr("%1 - %2");
        text.replace(QStringLiteral("%1"), attr("from"));
        return text.replace(QStringLiteral("%2"), attr("to"));
    }
    case eIpRowInclude:
        return ZtTr1("[%1]", kModule, attr("value"));
    default:
        return QString();
    }
}

int CIpAddressListData2::CompareRows(int first, int second) {
    const CQelXmlNode a = GetRowNode(first), b = GetRowNode(second);
    const int32_t ka = ZtRowKind(a), kb = ZtRowKind(b);
    if (ka != kb)
        return ka < kb ? -1 : 1;
    if (ka == eIpRowList)
        return CompareTexts(Attr(a, "name"), Attr(b, "name"));
    if (ka == eIpRowName || ka == eIpRowInclude)
        return CompareTexts(Attr(a, "value"), Attr(b, "value"));
    return 0;
}

// ---- the page

CIpAddressListPage::CIpAddressListPage(CQelXmlDocument* doc)
    : CListPageBase(eTemplateId, "IP addresses list", "#IP_addresses_lists", doc) {}

void CIpAddressListPage::OnInitDialog() {
    SetTitle(Tr("IP addresses lists"));
    CreateList(&m_Data, true, false);
    FillList();
}

void CIpAddressListPage::FillList() {
    Doc();
    m_Data.RemoveAllRows();
    if (m_pDoc == nullptr)
        return;
    CQelXmlNode root = m_pDoc->GetRootElement();
    CQelXmlNode lists = root.IsNull() ? CQelXmlNode() : root.FindChild(CQelString("IpAddressesLists"));
    if (lists.IsNull())
        return;
    ZtSetRowKind(lists, eIpRowRoot);
    HTreeItem* rootItem = m_Data.AddSubtree(nullptr, lists, true);
    rootItem->expanded = 1;
    for (CQelXmlNode list = lists.FindChild(CQelString("List")); !list.IsNull();
         list = list.NextWithSameName()) {
        ZtSetRowKind(list, eIpRowList);
        m_Data.AddSubtree(rootItem, list, true);
    }
}

void CIpAddressListPage::RefreshEntry(CQelXmlNode element) {
    const int32_t kind = ZtIpEntryKind(element.GetName());
    ZtSetRowKind(element, kind);
    HTreeItem* item = ZtNodeItem(element);
    std::vector<CQelXmlNode> children;
    for (CQelXmlNode c = element.GetFirstChild(); !c.IsNull(); c = c.GetNextSibling())
        children.push_back(c);
    for (CQelXmlNode& child : children) {
        HTreeItem* childItem = ZtNodeItem(child);
        const bool marked = child.GetHiddenValue(CQelString(kZtSideRemove), 0) != 0;
        if (kind != eIpRowName || marked) {
            // An entry that is no DNS name keeps no resolved addresses, and a
            // marked address goes whether or not it had a row.
            if (childItem != nullptr)
                m_Data.RemoveItem(childItem->row);
            else
                child.Remove();
            continue;
        }
        if (child.GetName() == CQelString("Ip") && childItem == nullptr && item != nullptr) {
            ZtSetRowKind(child, eIpRowResolved);
            m_Data.InsertItem(child, item, true);
        }
    }
    SetModified(1);
}

void CIpAddressListPage::ApplyResolution(CQelXmlNode element, const CZtResolveResult& result, bool quiet) {
    if (!result.resolved && !quiet)
        ShowError(this, Tr("Host name cannot be resolved to IP addresses"));
    ZtApplyResolvedAddresses(*m_pDoc, element, result.addresses);
    RefreshEntry(element);
}

void CIpAddressListPage::ResolveName(CQelXmlNode element, bool quiet) {
    if (element.IsNull() || element.GetName() != CQelString("Name") || m_pDoc == nullptr)
        return;
    const std::vector<CZtResolveResult> results = ZtResolveHosts(this, {Attr(element, "value")});
    ApplyResolution(element, results.empty() ? CZtResolveResult() : results[0], quiet);
}

void CIpAddressListPage::ResolveAll() {
    CQelXmlNode lists = m_pDoc->GetRootElement().FindChild(CQelString("IpAddressesLists"));
    std::vector<CQelXmlNode> names;
    std::vector<CQelString> hosts;
    for (CQelXmlNode list = lists.FindChild(CQelString("List")); !list.IsNull();
         list = list.NextWithSameName())
        for (CQelXmlNode name = list.FindChild(CQelString("Name")); !name.IsNull();
             name = name.NextWithSameName()) {
            names.push_back(name);
            hosts.push_back(Attr(name, "value"));
        }
    // One worker run for all names, so the progress counts them all.
    const std::vector<CZtResolveResult> results = ZtResolveHosts(this, hosts);
    for (size_t i = 0; i < names.size(); ++i)
        ApplyResolution(names[i], i < results.size() ? results[i] : CZtResolveResult(), true);
}

std::vector<CZtMenuItem> CIpAddressListPage::MenuForRow(int row) {
    const CQelXmlNode node = m_Data.GetRowNode(row);
    if (node.IsNull())
        return {};
    auto item = [](int32_t command, const char* caption) { return CZtMenuItem{command, Tr(caption)}; };
    switch (ZtRowKind(node)) {
    case eIpRowRoot:
        return {item(eCmdNewList, "&New list"), item(eCmdResolveAll, "&Resolve all DNS names")};
    case eIpRowList:
        return {item(eCmdAddItem, "&Add item"), item(eCmdImport, "&Import..."),
                item(eCmdEditName, "&Edit name"), item(eCmdRemoveList, "&Remove")};
    case eIpRowFirewall:
    case eIpRowIp:
    case eIpRowMask:
    case eIpRowRange:
        return {item(eCmdEdit, "&Edit"), item(eCmdRemove, "&Remove")};
    case eIpRowName:
        return {item(eCmdEdit, "&Edit"), item(eCmdResolve, "R&esolve"), item(eCmdRemove, "&Remove")};
    case eIpRowInclude:
        return {item(eCmdEdit, "&Change"), item(eCmdRemove, "&Remove")};
    case eIpRowResolved:
        return {item(eCmdCopy, "Copy text")};
    default:
        return {};
    }
}

void CIpAddressListPage::AddEntryRow(CQelXmlNode list, CQelXmlNode entry) {
    list.AppendChild(entry);
    ZtSetRowKind(entry, ZtIpEntryKind(entry.GetName()));
    m_Data.InsertItem(entry, ZtNodeItem(list), true);
    RefreshEntry(entry);
}

void CIpAddressListPage::DoCommand(int32_t command, int row) {
    CQelXmlNode node = m_Data.GetRowNode(row);
    if (node.IsNull() || m_pDoc == nullptr)
        return;
    switch (command) {
    case eCmdNewList:
        NewList();
        break;
    case eCmdResolveAll:
        ResolveAll();
        break;
    case eCmdEdit: {
        for (CQelXmlNode c = node.GetFirstChild(); !c.IsNull(); c = c.GetNextSibling())
            c.RemoveHiddenPtr(CQelString(kZtSideRemove), false);
        CEditIpAddressRecord dialog(*m_pDoc, node, CEditIpAddressRecord::eModeEdit);
        if (ZtRunDialog(dialog) == 0)
            RefreshEntry(node);
        break;
    }
    case eCmdResolve:
        ResolveName(node, false);
        break;
    case eCmdCopy:
        if (!ZtSetClipboardText(QelStringToCString(Attr(node, "value"))))
            ShowError(this, Tr("Can not set text to clipboard"));
        break;
    case eCmdAddItem: {
        CQelXmlNode entry = m_pDoc->CreateElement(CQelString("-"));
        CEditIpAddressRecord dialog(*m_pDoc, entry, CEditIpAddressRecord::eModeAdd);
        if (ZtRunDialog(dialog) == 0)
            AddEntryRow(node, entry);
        break;
    }
    case eCmdEditName:
        EditName(node);
        break;
    case eCmdImport:
        Import(node);
        break;
    case eCmdRemove:
        m_Data.RemoveItem(row);
        SetModified(1);
        break;
    case eCmdRemoveList:
        RemoveList(node);
        break;
    default:
        break;
    }
}

void CIpAddressListPage::NewList() {
    CQelXmlNode lists = m_pDoc->GetRootElement().FindChild(CQelString("IpAddressesLists"));
    CQelString name = MakeUniqueIpAddressListName(*m_pDoc);
    if (!ZtAskListName(this, kModule, true, name,
                       [this](const CQelString& n) { return IsIpAddressListNameFree(*m_pDoc, n); }))
        return;
    CQelXmlNode list = m_pDoc->CreateElement(CQelString("List"));
    list.SetAttribute(CQelString("name"), name);
    ZtSetRowKind(list, eIpRowList);
    lists.AppendChild(list);
    m_Data.InsertItem(list, ZtNodeItem(lists), true);
    SetModified(1);
}

void CIpAddressListPage::EditName(CQelXmlNode list) {
    const CQelString old = Attr(list, "name");
    CQelString name = old;
    if (!ZtAskListName(this, kModule, false, name,
                       [this](const CQelString& n) { return IsIpAddressListNameFree(*m_pDoc, n); }))
        return;
    RenameIpAddressListEverywhere(*m_pDoc, old, name);
    list.SetAttribute(CQelString("name"), name);
    CQelXmlNode lists = list.GetParent();
    for (CQelXmlNode l = lists.FindChild(CQelString("List")); !l.IsNull(); l = l.NextWithSameName())
        for (CQelXmlNode inc = l.FindChild(CQelString("List")); !inc.IsNull(); inc = inc.NextWithSameName())
            if (Attr(inc, "value") == old)
                inc.SetAttribute(CQelString("value"), name);
    m_Data.Redraw();
    SetModified(1);
}

void CIpAddressListPage::RemoveList(CQelXmlNode list) {
    const CQelString name = Attr(list, "name");
    CQelXmlNode lists = list.GetParent();
    std::vector<CQelXmlNode> inclusions;
    for (CQelXmlNode l = lists.FindChild(CQelString("List")); !l.IsNull(); l = l.NextWithSameName())
        for (CQelXmlNode inc = l.FindChild(CQelString("List")); !inc.IsNull(); inc = inc.NextWithSameName())
            if (Attr(inc, "value") == name && ZtNodeItem(inc) != nullptr)
                inclusions.push_back(inc);
    for (CQelXmlNode& inc : inclusions)
        m_Data.RemoveItem(ZtNodeItem(inc)->row);
    if (HTreeItem* item = ZtNodeItem(list); item != nullptr)
        m_Data.RemoveItem(item->row);
    DropIpAddressListEverywhere(*m_pDoc, name);
    SetModified(1);
}

void CIpAddressListPage::Import(CQelXmlNode list) {
    const QString folder = QDir::currentPath();
    CFileChooserRequest request;
    request.read = true;
    request.title = Tr("Choose IP addresses/subnets/ranges list file");
    request.startName = QStringLiteral("file.txt");
    request.filters = {Tr("All files (*.*)"), Tr("Text files (*.txt)")};
    request.filterIndex = 1;
    QString chosen;
    const bool ok = g_FileChooser != nullptr && g_FileChooser(this, request, chosen);
    if (ok)
        ImportFile(list, CStringToQelString(chosen));
    QDir::setCurrent(folder);
}

bool CIpAddressListPage::ImportFile(CQelXmlNode list, const CQelString& path) {
    std::vector<std::string> lines;
    QString error;
    if (!ReadTextLines(path, lines, error)) {
        ShowError(this, ZtTr1("Error: %1", kModule, error));
        return false;
    }
    auto ip = [](uint32_t v) { return CQelString(QelIpToStaticString(v)); };
    // A large file takes a while: a window-modal progress dialog keeps the
    // window painted and offers Cancel.
    std::unique_ptr<QProgressDialog> progress;
    const int total = static_cast<int>(lines.size());
    if (total >= eImportProgressLines) {
        progress = std::make_unique<QProgressDialog>(this);
        progress->setWindowTitle(Tr("Importing IP addresses"));
        progress->setLabelText(ZtTr1("Importing %1 lines ...", kModule, QString::number(total)));
        progress->setCancelButtonText(Tr("Cancel"));
        progress->setRange(0, total);
        progress->setMinimumDuration(0);
        progress->setWindowModality(Qt::WindowModal);
        progress->setAutoClose(false);
        progress->setAutoReset(false);
        progress->show();
        m_pImportProgress = progress.get();
    }
    // The entries go into the tree a step of lines at a time, so a
    // cancelled import leaves the document and the tree alike.
    HTreeItem* parent = ZtNodeItem(list);
    std::vector<CQelXmlNode> step;
    int added = 0;
    const auto flush = [&] {
        m_Data.InsertItems(step, parent);
        added += static_cast<int>(step.size());
        step.clear();
    };
    for (int done = 0; done < total; ++done) {
        if (done % eImportStepLines == 0) {
            flush();
            if (progress != nullptr) {
                progress->setValue(done);
                if (progress->wasCanceled())
                    break;
            }
        }
        const std::string& text = lines[static_cast<size_t>(done)];
        const CIpImportEntry entry =
            ZtParseIpImportLine(CQelString(text.data(), static_cast<int32_t>(text.size())));
        CQelXmlNode element;
        switch (entry.kind) {
        case CIpImportEntry::eIp:
            element = m_pDoc->CreateElement(CQelString("Ip"));
            element.SetAttribute(CQelString("value"), ip(entry.first));
            break;
        case CIpImportEntry::eMask:
            element = m_pDoc->CreateElement(CQelString("Mask"));
            element.SetAttribute(CQelString("value"), ip(entry.first));
            element.SetAttribute(CQelString("mask"), ip(entry.second));
            break;
        case CIpImportEntry::eRange:
            element = m_pDoc->CreateElement(CQelString("Range"));
            element.SetAttribute(CQelString("from"), ip(entry.first));
            element.SetAttribute(CQelString("to"), ip(entry.second));
            break;
        case CIpImportEntry::eName:
            element = m_pDoc->CreateElement(CQelString("Name"));
            element.SetAttribute(CQelString("value"), entry.name);
            break;
        default:
            continue;
        }
        list.AppendChild(element);
        ZtSetRowKind(element, ZtIpEntryKind(element.GetName()));
        step.push_back(element);
    }
    flush();
    if (added > 0)
        SetModified(1);
    m_pImportProgress = nullptr;
    return true;
}
