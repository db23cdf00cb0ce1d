#include "gui/rulepages/AdaptersListsPage.h"

#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/rulepages/AdapterChooser.h"
#include "gui/rulepages/ListNameDialog.h"
#include "gui/rulepages/ListPageCells.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/shell/GuiConfigRefs.h"
#include "gui/shell/ZTSheet.h"

namespace {

const char* const kModule = "AdaptersListsPage";

QString Tr(const char* english) {
    return ZtTr(english, kModule);
}
CQelString QTr(const char* english) {
    return CStringToQelString(Tr(english));
}
CQelString NameOf(const CQelXmlNode& node) {
    return node.GetAttribute(CQelString("Name"));
}

} // namespace

// ---- the tree data

CAdaptersListsData2::CAdaptersListsData2() {
    SetSize(1, 0);
    SetColumn(0, QTr("Adapters' lists"), 300);
}

CAdaptersListsData2::HTreeItem* CAdaptersListsData2::AddSubtree(HTreeItem* parent, CQelXmlNode element,
                                                                bool redraw) {
    HTreeItem* item = AppendRow(parent, element, false);
    for (CQelXmlNode a = element.FindChild(CQelString("Adapter")); !a.IsNull(); a = a.NextWithSameName()) {
        ZtSetRowKind(a, eAdRowAdapter);
        AppendRow(item, a, false);
    }
    if (redraw)
        ChangeRowCount(m_nRows, 0, true);
    return item;
}

QString CAdaptersListsData2::RowText(int row) {
    const CQelXmlNode node = GetRowNode(row);
    if (node.IsNull())
        return Tr("<null>");
    switch (ZtRowKind(node)) {
    case eAdRowRoot:
        return Tr("All Adapters' lists");
    case eAdRowList:
    case eAdRowAdapter:
        return QelStringToCString(NameOf(node));
    default:
        return QString();
    }
}

int CAdaptersListsData2::CompareRows(int first, int second) {
    const CQelXmlNode a = GetRowNode(first), b = GetRowNode(second);
    const int32_t ka = ZtRowKind(a), kb = ZtRowKind(b);
    if (ka != kb)
        return ka < kb ? -1 : 1;
    if (ka == eAdRowList || ka == eAdRowAdapter)
        return CompareTexts(NameOf(a), NameOf(b));
    return 0;
}

// ---- the page

CAdaptersListsPage::CAdaptersListsPage(CQelXmlDocument* doc)
    : CListPageBase(eTemplateId, "Adapters lists", "#Adapters_lists", doc) {}

void CAdaptersListsPage::OnInitDialog() {
    SetTitle(Tr("Adapters lists"));
    CreateList(&m_Data, true, false);
    FillList();
}

void CAdaptersListsPage::FillList() {
    Doc();
    m_Data.RemoveAllRows();
    CQelXmlNode lists;
    if (m_pDoc != nullptr && !m_pDoc->GetRootElement().IsNull())
        lists = m_pDoc->GetRootElement().FindChild(CQelString("AdaptersLists"));
    // The root row exists even without AdaptersLists; it then shows "<null>".
    HTreeItem* rootItem = m_Data.AppendRow(nullptr, lists, true);
    rootItem->expanded = 1;
    if (!lists.IsNull()) {
        ZtSetRowKind(lists, eAdRowRoot);
        for (CQelXmlNode list = lists.FindChild(CQelString("List")); !list.IsNull();
             list = list.NextWithSameName()) {
            ZtSetRowKind(list, eAdRowList);
            m_Data.AddSubtree(rootItem, list, true);
        }
    }
}

void CAdaptersListsPage::RefreshAdapter(CQelXmlNode element) {
    ZtSetRowKind(element, eAdRowAdapter);
    m_Data.Redraw();
    SetModified(1);
}

std::vector<CZtMenuItem> CAdaptersListsPage::MenuForRow(int row) {
    const CQelXmlNode node = m_Data.GetRowNode(row);
    if (node.IsNull())
        return {};
    auto item = [](int32_t command, const char* caption) { return CZtMenuItem{command, Tr(caption)}; };
    switch (ZtRowKind(node)) {
    case eAdRowRoot:
        return {item(eCmdNewList, "&New list")};
    case eAdRowList:
        return {item(eCmdAddItem, "&Add item"), item(eCmdEditName, "&Edit name"), CZtMenuItem{},
                item(eCmdRemoveList, "&Remove")};
    case eAdRowAdapter:
        return {item(eCmdEdit, "&Edit"), CZtMenuItem{}, item(eCmdRemove, "&Remove")};
    default:
        return {};
    }
}

void CAdaptersListsPage::DoCommand(int32_t command, int row) {
    CQelXmlNode node = m_Data.GetRowNode(row);
    if (node.IsNull() || m_pDoc == nullptr)
        return;
    switch (command) {
    case eCmdNewList:
        NewList(node);
        break;
    case eCmdAddItem: {
        CQelXmlNode adapter = m_pDoc->CreateElement(CQelString("-"));
        CEditAdaptersListRecord chooser(MainSheet, adapter, CEditAdaptersListRecord::eModeAdd);
        if (ZtRunDialog(chooser) == 0) {
            node.AppendChild(adapter);
            m_Data.InsertItem(adapter, ZtNodeItem(node), true);
            RefreshAdapter(adapter);
        }
        break;
    }
    case eCmdEditName:
        EditName(node);
        break;
    case eCmdEdit: {
        CEditAdaptersListRecord chooser(MainSheet, node, CEditAdaptersListRecord::eModeEdit);
        if (ZtRunDialog(chooser) == 0)
            RefreshAdapter(node);
        break;
    }
    case eCmdRemove:
        m_Data.RemoveItem(row);
        SetModified(1);
        break;
    case eCmdRemoveList: {
        const CQelString name = NameOf(node);
        m_Data.RemoveItem(row);
        DropAdaptersListFromRules(*m_pDoc, name);
        SetModified(1);
        break;
    }
    default:
        break;
    }
}

void CAdaptersListsPage::NewList(CQelXmlNode lists) {
    CQelString name = MakeUniqueAdaptersListName(*m_pDoc);
    if (!ZtAskListName(this, kModule, true, name,
                       [this](const CQelString& n) { return IsAdaptersListNameFree(*m_pDoc, n); }))
        return;
    CQelXmlNode list = m_pDoc->CreateElement(CQelString("List"));
    list.SetAttribute(CQelString("Name"), name);
    ZtSetRowKind(list, eAdRowList);
    lists.AppendChild(list);
    m_Data.InsertItem(list, ZtNodeItem(lists), true);
    SetModified(1);
}

void CAdaptersListsPage::EditName(CQelXmlNode list) {
    const CQelString old = NameOf(list);
    CQelString name = old;
    if (!ZtAskListName(this, kModule, false, name,
                       [this](const CQelString& n) { return IsAdaptersListNameFree(*m_pDoc, n); }))
        return;
    RenameAdaptersListInRules(*m_pDoc, old, name);
    list.SetAttribute(CQelString("Name"), name);
    m_Data.Redraw();
    SetModified(1);
}
