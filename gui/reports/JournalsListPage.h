#pragma once
// CJournalsListPage: the traffic journals of the configuration
// ("Journals"/"Journal": Name, Period, BillingScheme), edited in the
// journal editor, removed from the menu, sorted by name or billing scheme
// (in the document too), and the traffic report wizard opened for a
// journal by its Report command or a double click.

#include <cstdint>
#include <vector>

#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlNode.h"
#include "gui/framework/QelMLLData.h"
#include "gui/rulepages/ListPageBase.h"

class CJournalsListPage;

struct CJournalRow {
    CJournalRow() : m_Node() {}
    explicit CJournalRow(const CQelXmlNode& node) : m_Node(node) {}
    CQelXmlNode m_Node;
};

class CJournalsListData : public CQelMLLData<CJournalRow> {
public:
    explicit CJournalsListData(CJournalsListPage* page);
    CQelXmlNode GetJournal(int row) const;
    void AppendJournal(const CQelXmlNode& journal);
    void SetJournal(int row, const CQelXmlNode& journal) { SetRecord(row, CJournalRow(journal)); }
    void RemoveRow(int row);
    QString CellText(int row, int column) const;
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    int GetFixedRowHeight(QPainter& dc) override;
    void OnColumnClick(int column) override;

private:
    CJournalsListPage* m_pPage;
};

class CJournalsListPage : public CListPageBase {
public:
    enum : int32_t { eTemplateId = 139 };
    enum : int32_t { eCmdCreate = 1000, eCmdEdit = 1001, eCmdRemove = 1002, eCmdReport = 1004 };

    explicit CJournalsListPage(CQelXmlDocument* doc = nullptr);

    void OnInitDialog() override;
    void FillList() override;
    std::vector<CZtMenuItem> MenuForRow(int row) override;
    void DoCommand(int32_t command, int row) override;
    int OnListNotify(CQelMultiLineList* list, int code) override;
    void OnOpenReport(int row);
    void SortBy(int column);

    CJournalsListData& Data() { return m_Data; }

private:
    CQelXmlNode Journals();

    CJournalsListData m_Data;
};

// "%1 min", or "%1, %2 sec" when seconds remain: the period of a journal.
QString ZtJournalPeriodText(int32_t seconds);
