#pragma once
// CSettings2Page: the page of the main sheet that edits the gateway's
// general settings, the attributes of the configuration's "Settings"
// element, as a tree grid of option rows under headings (CSettingsRow).
// Above the grid: the GUI program's own process priority (stored in the same
// element as "Priority") and the service's memory and processor usage from
// the state's "Usage" section, which the page also hands to the main sheet's
// window title. A right click on the dial-up log row shows the log's tail.
// Edits reach the document at the next apply; a minute after the page was
// built it applies once by itself unless the page was left first.

#include <cstdint>
#include <functional>

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/OptionsListData.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/settingspages/SettingsRow.h"

// The process priority of the GUI (platform/ProcessPriority.h unless
// replaced): read the nice value, set it (false with the last error).
extern std::function<bool(int32_t& nice)> g_ZtGetGuiNice;
extern std::function<bool(int32_t nice)> g_ZtSetGuiNice;

class CSettings2Page : public PSOD_Page, public IQelListOwner {
public:
    using CData = CSettingsRow;
    enum : int32_t {
        eTemplateId = 174,
        eIdPriorityLabel = 1019,
        eIdPriority = 1014,
        eIdCpu = 1021,
        eIdMemory = 1020,
        eIdList = 1016,
        eAutoApplyMs = 60000,
        eUsageMs = 200,
        eLogLines = 250,
        eCmdViewLog = 1000,
    };

    // The document is the main sheet's configuration unless one is given.
    explicit CSettings2Page(CQelXmlDocument* doc = nullptr);
    ~CSettings2Page() override;

    void OnInitDialog() override;
    int OnApply() override;
    int OnSetActive() override;
    int OnKillActive() override;
    int OnActivate(int code) override;
    void OnHelp() override;
    // 1: the automatic apply (acts once its minute, on ZtPagesTick, is over); 2: the usage texts.
    void OnTimer(int32_t timer);
    int OnListNotify(CQelMultiLineList* list, int code) override;

    void FillList();
    void SaveRow(const CData& row, CQelXmlNode& settings);
    // Opens the editor of a cell (a double click).
    void EditCell(int row, int column);
    // The context menu of a right click on the row (the log viewer).
    void OnViewLog(int row);
    // The text the log viewer shows for a file: the skipped-lines notice and
    // the last 250 lines; false with the error's text when it cannot be read.
    static bool LogTail(const CQelString& path, CQelString& text, CQelString& error);

    COptionsListData<CData>& Data() { return m_Data; }
    CQelMultiLineList* List() const { return m_pList; }
    QComboBox* Priority() const { return m_pPriority; }
    QLabel* CpuLine() const { return m_pCpu; }
    QLabel* MemoryLine() const { return m_pMemory; }
    bool AutoApplyPending() const { return m_bAutoApply; }
    // The row of an attribute, -1 when none.
    int RowOf(const char* attribute);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CQelXmlNode Settings() const;
    void RefreshUsage();
    void ApplyPriority(int index);

    CQelXmlDocument* m_pDoc;
    bool m_bInitialised = false;
    bool m_bAutoApply = false;
    uint32_t m_nInitTick = 0;
    QTimer m_AutoApplyTimer;
    QTimer m_UsageTimer;
    QPointer<CQelMultiLineList> m_pList;
    QPointer<QComboBox> m_pPriority;
    QPointer<QLabel> m_pPriorityLabel;
    QPointer<QLabel> m_pCpu;
    QPointer<QLabel> m_pMemory;
    COptionsListData<CData> m_Data;
};
