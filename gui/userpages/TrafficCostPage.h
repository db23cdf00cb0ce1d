#pragma once
// CTrafficCostPage: the billing schemes of the configuration
// ("TrafficCost"/"Entry"), each with the number of its records. Entries are
// added and edited in the billing entry dialog and removed from the menu
// (every journal that named a removed entry loses its "BillingScheme"); a
// click on the name column sorts the entries by name, in the document too.

#include <cstdint>
#include <vector>

#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlNode.h"
#include "gui/framework/QelMLLData.h"
#include "gui/rulepages/ListPageBase.h"

class CTrafficCostPage;

struct CTrafficCostEntryRow {
    CTrafficCostEntryRow() : m_Node() {}
    explicit CTrafficCostEntryRow(const CQelXmlNode& node) : m_Node(node) {}
    CQelXmlNode m_Node;
};

class CTrafficCostListData1 : public CQelMLLData<CTrafficCostEntryRow> {
public:
    explicit CTrafficCostListData1(CTrafficCostPage* page);
    CQelXmlNode GetEntry(int row) const;
    void AppendEntry(const CQelXmlNode& entry);
    void SetEntry(int row, const CQelXmlNode& entry) { SetRecord(row, CTrafficCostEntryRow(entry)); }
    void RemoveRow(int row);
    QString CellText(int row, int column);
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    int GetFixedRowHeight(QPainter& dc) override;
    void OnColumnClick(int column) override;

private:
    CTrafficCostPage* m_pPage;
};

class CTrafficCostPage : public CListPageBase {
public:
    enum : int32_t { eTemplateId = 145 };
    enum : int32_t { eCmdAdd = 1000, eCmdEdit = 1001, eCmdRemove = 1002 };

    explicit CTrafficCostPage(CQelXmlDocument* doc = nullptr);

    void OnInitDialog() override;
    void FillList() override;
    std::vector<CZtMenuItem> MenuForRow(int row) override;
    void DoCommand(int32_t command, int row) override;
    int OnListNotify(CQelMultiLineList* list, int code) override;
    void OnNMDblclkList(int row);
    void SortByName();

    CTrafficCostListData1& Data() { return m_Data; }

private:
    CQelXmlNode Costs();
    void Edit(int row);

    CTrafficCostListData1 m_Data;
};
