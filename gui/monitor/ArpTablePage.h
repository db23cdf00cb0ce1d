#pragma once
// CArpTablePage: the gateway's ARP records beside the system's, from the
// state document's ArpTable section, refreshed ten times a second while the
// page is shown; static records first, each kind by address; the selection
// follows its address. Its menu copies texts, runs the system's "arp" to
// add or delete a static record (elevated, as an argument vector) and asks
// the service to forget a record or clear its table.
// CArpTablePageListData holds the rows.

#include <cstdint>
#include <vector>

#include <QPointer>
#include <QTimer>

#include "foundation/core/QelString.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/rulepages/ListPagesHooks.h"

class CArpTablePageListData : public CQelMLLDataInterface {
public:
    struct CData {
        uint32_t address = 0;
        uint8_t mac[6] = {};
        int32_t status = 0;
    };
    CArpTablePageListData();
    // Rebuilds the rows from the state document; the selection follows its address.
    void FillList();
    CQelString GetCellText(int row, int column) const;
    const CData* Row(int row) const;
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    int GetFixedRowHeight(QPainter& dc) override;
    // The command lines of a row: "arp -s <ip> <mac with ->" and "arp -d <ip>".
    CQelString SetLine(int row) const;
    CQelString DeleteLine(int row) const;

private:
    std::vector<CData> m_Rows;
};

class CArpTablePage : public PSOD_Page, public IQelListOwner {
public:
    enum : int32_t { eTemplateId = 176, eIdList = 1016, eRefreshMs = 100 };
    enum : int32_t {
        eCmdCopyCell = 1000,
        eCmdCopySet = 1001,
        eCmdCopyDelete = 1002,
        eCmdRemove = 1010,
        eCmdCleanup = 1020,
        eCmdRunSet = 1101,
        eCmdRunDelete = 1102
    };
    CArpTablePage();
    ~CArpTablePage() override;

    void OnInitDialog() override;
    int OnSetActive() override;
    int OnKillActive() override;
    int OnActivate(int code) override;
    void OnHelp() override;
    int OnListNotify(CQelMultiLineList* list, int code) override;
    void OnContextMenu(int row, int column);
    void DoCommand(int32_t command, int row, int column);
    // Fills the list; the first fill that brings rows widens its columns to
    // their texts, and later ones keep the widths, the user's among them.
    void Fill();

    CArpTablePageListData& Data() { return m_Data; }
    CQelMultiLineList* List() const { return m_pList; }
    bool TimerRunning() const { return m_Timer.isActive(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString Tr(const char* text) const;
    void Copy(const CQelString& text);

    CArpTablePageListData m_Data;
    bool m_bInitialised = false;
    bool m_bColumnsFitted = false; // fitted to the first rows
    QTimer m_Timer;
    QPointer<CQelMultiLineList> m_pList;
};
