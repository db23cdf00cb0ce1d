#pragma once
// The adapter lists page: the configuration's adapter lists as a tree (the
// root row, a row per list, a row per adapter). Lists are created, renamed,
// removed and sorted, adapters added, changed (in the adapter chooser) and
// removed. Every change is made in the document at once and marks the page
// modified; renames and removals reach the rules that name the list.

#include <cstdint>
#include <vector>

#include <QPointer>

#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/XmlTreeListData.h"
#include "gui/shell/ZTSheetPages.h"

using CAdaptersListsCData2 = CXmlTreeRow;

enum : int32_t { eAdRowRoot = 1, eAdRowList = 2, eAdRowAdapter = 3 };

class CAdaptersListsData2 : public CXmlTreeListData {
public:
    CAdaptersListsData2();
    // Appends the element's row and a row for each of its `Adapter` children.
    HTreeItem* AddSubtree(HTreeItem* parent, CQelXmlNode element, bool redraw);
    QString RowText(int row);
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    int GetFixedRowHeight(QPainter& dc) override;
    int CompareRows(int first, int second) override;
};

class CAdaptersListsPage : public PSOD_Page, public IQelListOwner, public IZtSheetNews {
public:
    using HTreeItem = CQelMLLDataInterface::HTreeItem;
    enum : int32_t { eTemplateId = 135, eIdList = 1016 };
    enum : int32_t {
        eCmdNewList = 1000,
        eCmdEdit = 1003,
        eCmdAddItem = 1100,
        eCmdEditName = 1101,
        eCmdRemove = 2000,
        eCmdRemoveList = 2100
    };

    explicit CAdaptersListsPage(CQelXmlDocument* doc = nullptr);
    ~CAdaptersListsPage() override;

    void OnInitDialog() override;
    int OnSetActive() override { return 1; }
    int OnActivate(int code) override;
    void OnHelp() override;
    void OnDocumentListsChanged() override { FillList(); }

    void FillList();
    void RefreshAdapter(CQelXmlNode element);
    void OnNMRclickList();
    std::vector<CZtMenuItem> MenuForRow(int row);
    void DoCommand(int32_t command, int row);
    int OnListNotify(CQelMultiLineList* list, int code) override;

    CAdaptersListsData2& Data() { return m_Data; }
    CQelMultiLineList* List() const { return m_pList; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void NewList(CQelXmlNode lists);
    void EditName(CQelXmlNode list);

    CQelXmlDocument* m_pDoc;
    bool m_bInitialised = false;
    QPointer<CQelMultiLineList> m_pList;
    CAdaptersListsData2 m_Data;
};
