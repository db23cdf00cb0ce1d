#pragma once
// CTimeTablePage: the named time tables of the configuration ("TimeTable"/
// "Item", each a list of cron-like "Rec" records) as a tree: the root, a row
// per list, a row per record with its six fields and whether it is in force
// now ("Active" on light green, "Inactive" on light yellow, evaluated again
// ten times a second while the page is shown). Lists are created, renamed,
// removed and sorted; records added, edited and removed. A rename or removal
// reaches every rule's "TimeTable". The records are tested with the
// service's own per-field test, so the page shows what the rules will do.

#include <cstdint>
#include <ctime>
#include <vector>

#include <QTimer>

#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlNode.h"
#include "gui/rulepages/ListPageBase.h"
#include "gui/rulepages/XmlTreeListData.h"

// Row kinds ("Index").
enum : int32_t { eTtRowRoot = 1, eTtRowList = 2, eTtRowRecord = 3 };

// Whether the moment (local calendar time) lies in the record: every field
// holds its value, the day of week also as 7 on a Sunday; an empty or
// missing field never holds.
bool ZtTimeTableRecordMatches(const CQelXmlNode& record, const std::tm& moment);
// The same for the present moment of the computer that runs the GUI.
bool IsNowInTimeTableRecord(const CQelXmlNode& record);

class CTimeTableData : public CXmlTreeListData {
public:
    enum : int32_t { eColumns = 7 };
    CTimeTableData();
    // Appends the element's row under the parent and, for a list, a row per
    // "Rec" child (their kinds set); answers the element's item.
    HTreeItem* AddRows(HTreeItem* parent, CQelXmlNode element, bool refresh);

    QString RowText(int row) override;
    // The cell's text: column 0 as RowText, 1 to 6 a record's fields.
    QString CellText(int row, int column);
    int CompareRows(int first, int second) override;
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    void GetUnionRectOffset(int row, int column, int* columns, int* rows) override;
};

class CTimeTablePage : public CListPageBase {
public:
    using HTreeItem = CQelMLLDataInterface::HTreeItem;
    enum : int32_t { eTemplateId = 178 };
    enum : int32_t {
        eCmdNewList = 1000,
        eCmdEditRecord = 1003,
        eCmdAddItem = 1100,
        eCmdEditName = 1101,
        eCmdRemoveRecord = 2000,
        eCmdRemoveList = 2100
    };

    explicit CTimeTablePage(CQelXmlDocument* doc = nullptr);
    ~CTimeTablePage() override;

    void OnInitDialog() override;
    int OnSetActive() override;
    int OnKillActive() override;
    void FillList() override;
    std::vector<CZtMenuItem> MenuForRow(int row) override;
    void DoCommand(int32_t command, int row) override;
    int OnListNotify(CQelMultiLineList* list, int code) override;
    void OnNMDblclkList(int row);
    void OnRecordChanged(CQelXmlNode record);
    bool TimerRuns() const { return m_Timer.isActive(); }

    CTimeTableData& Data() { return m_Data; }

private:
    void NewList();
    void EditName(CQelXmlNode list);

    CTimeTableData m_Data;
    QTimer m_Timer;
};
