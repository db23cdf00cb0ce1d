#pragma once
// CSelectUsersPage: step 2 of the traffic report wizard: the service's list
// of the users with traffic in the journal within the period, with their
// totals, and the moves between all users and the selected ones; Next hands
// the selection to the traffic tables.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMLLData.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/shell/GuiLinkCommands.h"

class CTrafficReportSheet;
class QLabel;
class QPushButton;

struct CSelectUsersRow {
    CQelString m_Name;
    int32_t m_nId = 0;
    int32_t m_nSortKey = 0; // the user id
    int64_t m_nIn = 0, m_nOut = 0;
};

class CSelectUsersListData : public CQelMLLData<CSelectUsersRow> {
public:
    // columns: 1 ("All users") or 4 ("Selected users", "In", "Out", "Total")
    explicit CSelectUsersListData(int columns);
    // Before the first row with a greater key (equals after); it becomes selected.
    void InsertSorted(const CSelectUsersRow& record, bool notify);
    // The rows after it move up; the row now in its place becomes selected.
    void RemoveRow(int row, bool notify);
    void Clear();
    CSelectUsersRow Row(int row) const;
    std::string CellText(int row, int column) const;
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    int GetFixedRowHeight(QPainter& dc) override;
};

class CSelectUsersPage : public PSOD_Page, public IQelListOwner {
public:
    enum : int32_t {
        eTemplateId = 155,
        eIdAll = 1018,
        eIdSelected = 1016,
        eIdAdd = 1042,
        eIdRemove = 1043,
        eIdAddAll = 1022,
        eIdRemoveAll = 1023
    };

    explicit CSelectUsersPage(CTrafficReportSheet* sheet);
    ~CSelectUsersPage() override;

    void OnInitDialog() override;
    int OnSetActive() override;
    int OnWizardNext() override;
    int OnWizardBack() override;
    int OnKillActive() override;
    void OnHelp() override;

    CGuiCommand BuildCommand() const;
    void RequestUsers();
    // The posted reply of request number `request` (a request that was
    // cancelled or sent again since is dropped).
    void OnUsersReply(uint32_t request, CGuiReplyWait::EResult result, const CQelXmlDocument& reply);
    // The page's reply: its "rec" children go to "All users".
    void ReadReply(const CQelXmlNode& root);
    void OnAdd();
    void OnRemove();
    void OnAddAll();
    void OnRemoveAll();

    const std::vector<int32_t>& SelectedIds() const { return m_SelectedIds; }
    const std::set<int32_t>& SelectedSet() const { return m_SelectedSet; }
    CSelectUsersListData& AllUsers() { return m_All; }
    CSelectUsersListData& Selected() { return m_Selected; }
    // Whether a request waits for its reply (the page shows a busy cursor).
    bool Waiting() const { return m_bWaiting; }

    int OnListNotify(CQelMultiLineList* list, int code) override;
    void OnListCommand(CQelMultiLineList* list, int code) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void SetButtons();
    void SetWaiting(bool waiting);
    void Move(CSelectUsersListData& from, CSelectUsersListData& to);

    CTrafficReportSheet* m_pReport;
    CSelectUsersListData m_All, m_Selected;
    std::vector<int32_t> m_SelectedIds;
    std::set<int32_t> m_SelectedSet;
    uint32_t m_nRequest = 0;
    bool m_bInitialised = false, m_bRefresh = false, m_bWaiting = false;
    // the page's window owns them: gone when the window is destroyed
    QPointer<CQelMultiLineList> m_pAllList, m_pSelectedList;
    QPointer<QLabel> m_pLabel;
    QPointer<QPushButton> m_pButtons[4];
};
