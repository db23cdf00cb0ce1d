#pragma once
// CFirewallRulesPage: the page of the main sheet that shows the firewall
// rules as a list, one rule per row in the order of the document's Rule
// elements, coloured by action and marked by live activity. The page edits
// the rule's name and comment and everything about order (append, insert,
// copies, splitters, removal, moving up and down); the other cells open
// their rule editors; the menu also starts the rules wizard. Every change is
// made in the document at once and marks the page modified.

#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/rulepages/FirewallRulesListData.h"

class CFirewallRulesPage : public PSOD_Page, public IQelListOwner {
public:
    enum : int32_t { eTemplateId = 136, eIdList = 1016, eIdUp = 1084, eIdDown = 1085, eRefreshMs = 200 };
    enum : int32_t {
        eCmdAppend = 1000,
        eCmdEdit = 1001,
        eCmdRemove = 1002,
        eCmdInsert = 1003,
        eCmdAppendCopy = 1010,
        eCmdInsertCopy = 1013,
        eCmdSplitter = 1023,
        eCmdWizard = 1100
    };

    // The document is the main sheet's configuration unless one is given.
    explicit CFirewallRulesPage(CQelXmlDocument* doc = nullptr);
    ~CFirewallRulesPage() override;

    void OnInitDialog() override;
    int OnSetActive() override;
    int OnKillActive() override;
    int OnActivate(int code) override;
    void OnHelp() override;

    void FillList();
    void EditCell(int row, int column);
    // The pop-up menu of a right click on the row (-1: below the rows) and column.
    void OnContextMenu(int row, int column);
    void DoCommand(int32_t command, int row, int column);
    void OnMoveUp();
    void OnMoveDown();
    // One tick of the refresh timer: the list is repainted for the live markers.
    void OnRefreshTimer();

    int OnListNotify(CQelMultiLineList* list, int code) override;

    CFirewallRulesListData& Data() { return m_Data; }
    CQelMultiLineList* List() const { return m_pList; }
    bool RefreshTimerRunning() const { return m_Timer.isActive(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CQelXmlNode Rules() const;
    void Move(bool up);
    void AfterReorder(const CQelXmlNode& select);
    void Edited();

    CQelXmlDocument* m_pDoc;
    bool m_bInitialised = false;
    QTimer m_Timer;
    // The page's window may be destroyed (its widgets go) and made again.
    QPointer<CQelMultiLineList> m_pList;
    CFirewallRulesListData m_Data;
    QPointer<QPushButton> m_pUp;
    QPointer<QPushButton> m_pDown;
};

// The firewall rules page's registration with the main sheet.
void RegisterFirewallRulesPage();
