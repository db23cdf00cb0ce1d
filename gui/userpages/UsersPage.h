#pragma once
// CUsersPage: every user account of the configuration ("UsersLists"/"User")
// with what the service reports about it now: the addresses it is logged on
// at, the TCP connections in use, the live balance and minimum, and in the
// first column how recently it was active. Its menu adds, edits and removes
// users (the rules follow a removal), sends messages, logs users out and
// starts the batch setting of balances; a header click sorts the list and
// the User elements of the document with it. The live cells follow the
// service ten times a second while the page is shown.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include <QColor>
#include <QTimer>

#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlNode.h"
#include "gui/framework/QelMLLData.h"
#include "gui/rulepages/ListPageBase.h"
#include "gui/shell/GuiSharedData.h"

class CUsersPage;

struct CUsersRow {
    CUsersRow() : m_Node() {}
    explicit CUsersRow(const CQelXmlNode& node) : m_Node(node) {}
    CQelXmlNode m_Node;
};

// What the logon table says of one user: its records, the first record's
// address and the smallest idle time (ms) over them.
struct CUserLogonSummary {
    int32_t m_nCount = 0;
    uint32_t m_nFirstIp = 0;
    uint32_t m_nMinIdle = 0;
};

class CUsersListData : public CQelMLLData<CUsersRow> {
public:
    enum : int32_t { eColumns = 10 };
    explicit CUsersListData(CUsersPage* page);

    // Adds the user's account to the GUI's copy and the element as the last row.
    void Append(const CQelXmlNode& user);
    // Drops the row and the copy's account with its logon records.
    void Remove(int row);
    CQelXmlNode GetRowNode(int row) const;
    void SetRowNode(int row, const CQelXmlNode& node) { SetRecord(row, CUsersRow(node)); }

    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    int GetFixedRowHeight(QPainter& dc) override;
    void OnColumnClick(int column) override;

    // The cell's text and fill from the GUI's tables now (invalid colour: none).
    QString CellText(int row, int column);
    QColor CellFill(int row, int column, bool selected);
    // The activity colour of an idle time.
    static QColor ActivityColour(uint32_t idleMs);
    // How often the logon table has been walked (once per repaint at most).
    int SummaryWalks() const { return m_nSummaryWalks; }

private:
    // The logon table read once per repaint: copied under the lock, then
    // summed per user outside it.
    const std::unordered_map<int32_t, CUserLogonSummary>& Summary(bool fresh);
    QString Text(int row, int column, const std::unordered_map<int32_t, CUserLogonSummary>& summary);
    QColor Fill(int row, int column, bool selected,
                const std::unordered_map<int32_t, CUserLogonSummary>& summary);

    CUsersPage* m_pPage;
    std::unordered_map<int32_t, CUserLogonSummary> m_Summary;
    std::vector<CLogonIp> m_LogonCopy; // kept for its capacity between repaints
    int m_nSummaryPaint = -1;
    int m_nSummaryWalks = 0;
};

class CUsersPage : public CListPageBase {
public:
    enum : int32_t { eTemplateId = 138 };
    enum : int32_t {
        eCmdAdd = 1000,
        eCmdEdit = 1001,
        eCmdRemove = 1002,
        eCmdBatch = 1010,
        eCmdLogoutUser = 1030,
        eCmdLogoutAll = 1040,
        eCmdMessageAll = 1100,
        eCmdMessageUser = 1101
    };

    explicit CUsersPage(CQelXmlDocument* doc = nullptr);
    ~CUsersPage() override;

    void OnInitDialog() override;
    int OnSetActive() override;
    int OnKillActive() override;
    void FillList() override;
    std::vector<CZtMenuItem> MenuForRow(int row) override;
    void DoCommand(int32_t command, int row) override;
    int OnListNotify(CQelMultiLineList* list, int code) override;
    void OnNMDblclkList(int row);
    void Sort(int column);
    int SortColumn() const { return m_nSortColumn; }
    bool TimerRuns() const { return m_Timer.isActive(); }

    CUsersListData& Data() { return m_Data; }

private:
    CQelXmlNode Users();
    void EditUser(int row);
    void SendMessage(int32_t userId);

    CUsersListData m_Data;
    QTimer m_Timer;
    int m_nSortColumn = 0;
};
