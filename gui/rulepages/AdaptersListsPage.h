#pragma once
// The adapter lists page: the configuration's adapter lists as a tree (the
// root row, a row per list, a row per adapter). Lists are created, renamed,
// removed and sorted, adapters added, changed (in the adapter chooser) and
// removed. Every change is made in the document at once and marks the page
// modified; renames and removals reach the rules that name the list.

#include <cstdint>
#include <vector>

#include "foundation/core/QelXmlDocument.h"
#include "gui/rulepages/ListPageBase.h"
#include "gui/rulepages/XmlTreeListData.h"

using CAdaptersListsCData2 = CXmlTreeRow;

enum : int32_t { eAdRowRoot = 1, eAdRowList = 2, eAdRowAdapter = 3 };

class CAdaptersListsData2 : public CXmlTreeListData {
public:
    CAdaptersListsData2();
    // Appends the element's row and a row for each of its `Adapter` children.
    HTreeItem* AddSubtree(HTreeItem* parent, CQelXmlNode element, bool redraw);
    QString RowText(int row) override;
    int CompareRows(int first, int second) override;
};

class CAdaptersListsPage : public CListPageBase {
public:
    using HTreeItem = CQelMLLDataInterface::HTreeItem;
    enum : int32_t { eTemplateId = 135 };
    enum : int32_t {
        eCmdNewList = 1000,
        eCmdEdit = 1003,
        eCmdAddItem = 1100,
        eCmdEditName = 1101,
        eCmdRemove = 2000,
        eCmdRemoveList = 2100
    };

    explicit CAdaptersListsPage(CQelXmlDocument* doc = nullptr);

    void OnInitDialog() override;
    void FillList() override;
    void RefreshAdapter(CQelXmlNode element);
    std::vector<CZtMenuItem> MenuForRow(int row) override;
    void DoCommand(int32_t command, int row) override;

    CAdaptersListsData2& Data() { return m_Data; }

private:
    void NewList(CQelXmlNode lists);
    void EditName(CQelXmlNode list);

    CAdaptersListsData2 m_Data;
};
