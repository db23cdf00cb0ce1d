#pragma once
// CCronTabPage: the page of the main sheet that lists the scheduled tasks,
// the "Item" children of the configuration's "CronTab", adds, edits and
// removes them through CCronTabInfoDlg, and sends an immediate update
// check. While it exists it also runs, on the GUI's copy of the document,
// the queueing that the service's scheduler runs on its own: ten seconds
// after the page's window was made a catch-up pass queues the items that a
// stopped program missed, each whole minute queues the items due then, and
// every tick dispatches the earliest queued item (moving "LastTime" and the
// items' "nPool"; the GUI starts no task). The clock and the tick count are
// the pages' (SettingsPagesHooks.h), so tests drive the passes.

#include <cstdint>

#include <QPointer>
#include <QTimer>

#include "foundation/core/QelUnivHash_New.h"
#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMLLDataInterface.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/settingspages/NodeRowsListData.h"

// The rows of the scheduled tasks list: one "Item" element per row.
class CCronTabListData : public CNodeRowsListData {
public:
    CCronTabListData();
    ~CCronTabListData() override;
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    int GetFixedRowHeight(QPainter& dc) override;

    CQelXmlNode GetItemNode(int row) const { return GetRowNode(row); }
    // The text of a cell: the time fields as stored, the task's display text.
    static QString CellText(const CQelXmlNode& item, int column);
};

class CCronTabPage : public PSOD_Page, public IQelListOwner {
public:
    enum : int32_t {
        eTemplateId = 166,
        eIdList = 1016,
        eTickMs = 1000,
        eCatchUpDelayMs = 10000,
        eCmdAdd = 1000,
        eCmdEdit = 1001,
        eCmdRemove = 1002,
        eCmdCheckNow = 1005,
    };

    explicit CCronTabPage(CQelXmlDocument* doc = nullptr);
    ~CCronTabPage() override;

    void OnInitDialog() override;
    int OnActivate(int code) override;
    void OnHelp() override;
    int OnListNotify(CQelMultiLineList* list, int code) override;
    // One tick of the timer: the catch-up pass (once), the minute pass and the dispatch.
    void OnTimer(int32_t timer);
    // The menu of a right click on the row (-1: below the rows).
    void OnContextMenu(int row);
    // A double click: the dialog on the row's item; nothing below the rows.
    void OnDoubleClick(int row);
    void FillList();

    CCronTabListData& Data() { return m_Data; }
    CQelMultiLineList* List() const { return m_pList; }
    uint32_t PoolCounter() const { return m_nPool; }

    // The program's counter of new items' ids (1000000 at start).
    static int32_t& IdCounter();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CQelXmlNode CronTab() const;
    void CatchUp(int64_t now);
    void MinutePass(int64_t now);
    void Dispatch(int64_t now);
    void Edited();

    CQelXmlDocument* m_pDoc;
    bool m_bInitialised = false;
    uint32_t m_nStartTick = 0;
    uint32_t m_nPool = 0;
    int64_t m_nLastMinute = 0;
    QTimer m_Timer;
    QPointer<CQelMultiLineList> m_pList;
    CCronTabListData m_Data;
};
