#pragma once
// CFirewallRulesListData: the rows of the firewall rules page, one per Rule
// element of the document's Rules in document order, each holding a handle
// that shares the element with the document. It draws each row on the
// colour of its action, the activity marker of the rule's live counters in
// the Name cell, merges a splitter row's columns 1 to 7 into one cell, and
// makes each row as high as its tallest cell.

#include <string>

#include <QColor>

#include "foundation/core/QelXmlNode.h"
#include "gui/framework/QelMLLData.h"
#include "gui/rulepages/RuleEditorFrame.h"

class CFirewallRulesListData : public CRuleRowsData<CRuleNodeRow> {
public:
    enum : int {
        eColName = 0,
        eColSourceAdapter,
        eColSourceIp,
        eColUsers,
        eColDestinationAdapter,
        eColDestinationIp,
        eColProtocol,
        eColTime,
        eColJournal,
        eColSpecials,
        eColAction,
        eColComment,
        eColumns
    };
    CFirewallRulesListData();

    CQelXmlNode GetRowNode(int row);
    // Stores the element at the position (clamped; negative: the end), the
    // later rows moving down, and selects it without scrolling.
    void InsertRow(int position, const CQelXmlNode& element);
    void RemoveRow(int row);
    // Every row again from the Rule children of Rules.
    void Rebuild(const CQelXmlNode& rules);
    // The row whose element is the node, -1 when none.
    int FindRow(const CQelXmlNode& node);

    // The cell's text as drawn.
    std::string CellText(int row, int column);
    // The row's background, invalid when the list's own shows.
    QColor RowBackground(int row);
    // The Name cell's activity marker at the tick count, invalid when none.
    QColor ActivityMarker(int row, uint32_t now);

    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    void GetUnionRectOffset(int row, int column, int* columns, int* rows) override;
    int GetRowHeight(QPainter& dc, int row) override;
    int GetCellWidth(QPainter& dc, int row, int column) override;
    bool GetCellWidthText(int row, int column, QString* text, int* padding) override;

    static bool IsSplitter(const CQelXmlNode& rule);
};

// The texts of a rule's cells, as the rules page shows them.
std::string RuleUsersText(const CQelXmlNode& rule);
std::string RuleSpecialsText(const CQelXmlNode& rule);
std::string RuleJournalText(const CQelXmlNode& rule);
