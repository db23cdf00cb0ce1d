#pragma once
// CZtLogPage: what the log pages share: the list control over the view's
// process-wide list data, filling the page; the context menu's copy, save,
// find and exclude-mask entries; the selection of the last row when the
// window is made. The common, DNS and FTP pages add their own entries and
// texts. Menus, choosers, the line dialog and message boxes go through the
// replaceable hooks, so no test runs a modal loop.

#include <cstdint>
#include <vector>

#include <QPointer>

#include "foundation/core/QelString.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/monitor/LogListData.h"
#include "gui/rulepages/ListPagesHooks.h"

class CZtLogPage : public PSOD_Page, public IQelListOwner {
public:
    enum : int32_t {
        eIdList = 1016,
        eCmdSave = 1000,
        eCmdFindUp = 1001,
        eCmdFindDown = 1002,
        eCmdFindPrev = 1003,
        eCmdFindNext = 1004,
        eCmdMasks = 1005,
        eCmdAddMask = 1006,
        eCmdRelativeTime = 1007,
        eCmdCopyLine = 1010,
        eCmdCopyCell = 1020
    };

    // module: the translation source; saveName: the default file name's
    // layout ("Protocol %1 %2.txt"); help: the help topic.
    CZtLogPage(int32_t templateId, CZtLogListBase* data, const char* module, const char* title,
               const char* help, const char* saveName);
    ~CZtLogPage() override;

    void OnInitDialog() override;
    int OnSetActive() override;
    // Widens the columns to their titles and the newest rows' texts.
    void FitColumns();
    int OnKillActive() override { return 1; }
    int OnActivate(int code) override;
    void OnHelp() override;
    int OnListNotify(CQelMultiLineList* list, int code) override;

    // The menu of a right click on a row (-1: none) and column (-1: none).
    void OnContextMenu(int row, int column);
    virtual std::vector<CZtMenuItem> MenuItems(int row, int column);
    virtual void DoCommand(int32_t command, int row, int column);
    // Saves every row to a file the chooser gives (the default name from the
    // date and time); errors are shown, the rows stay as they were.
    void SaveToFile();
    // The clicked cell's text the "Add mask" entry proposes.
    virtual CQelString MaskText(int row, int column);

    CQelMultiLineList* List() const { return m_pList; }
    CZtLogListBase* Data() const { return m_pData; }
    QString Tr(const char* text) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Column titles and what else the page sets when its window is made.
    virtual void InitData() {}
    void Copy(const CQelString& text);

    CZtLogListBase* m_pData;
    const char* m_pModule;
    const char* m_pTitle;
    const char* m_pHelp;
    const char* m_pSaveName;
    bool m_bInitialised = false;
    bool m_bColumnsFitted = false; // fitted to the first rows; kept after
    QPointer<CQelMultiLineList> m_pList;
};
