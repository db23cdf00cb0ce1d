#pragma once
// CHttpCacheManagementPage: the page of the main sheet that configures the
// service's HTTP disk caches (HttpCache): each cache with its file, size,
// live statistics from the service's state document and its URL lists (an
// action with its parameters, switches and the URL and domain masks and
// list files it applies to), as an option tree. The page keeps its state in
// its rows and rebuilds HttpCache from them when it is left and at Apply;
// duplicate cache names or files are refused there. The menu adds, moves
// and removes entries, imports list files from a folder and sends the
// caches' maintenance commands.

#include <QPointer>
#include <QTimer>

#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/OptionsListData.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMultiLineList.h"

struct CZtMenuItem;

class CHttpCacheManagementPage : public PSOD_Page, public IQelListOwner {
public:
    enum : int32_t { eTemplateId = 184, eIdList = 1016, eTimerMs = 100 };
    enum : int32_t {
        eKindTop = -1,
        eKindUrls = -2,
        eKindSize = 0,
        eKindSwitch = 1,
        eKindText = 3,
        eKindNumber = 4,
        eKindFile = 7,
        eKindCache = 10,
        eKindAction = 11,
        eKindMask = 33,
        eKindPassword = 42,
        eKindSubst = 77,
        eKindDomainFile = 777,
        eKindUrlFile = 7777,
        eKindStatCompleted = 1000,
        eKindStatTotal = 1003
    };
    enum : int32_t {
        eCmdAddCache = 1,
        eCmdEditName,
        eCmdAddUrls,
        eCmdPrune,
        eCmdCleanup,
        eCmdRemoveCache,
        eCmdAddBlacklist,
        eCmdAddMask,
        eCmdAddDomainMask,
        eCmdAddUrlFile,
        eCmdAddDomainFile,
        eCmdImportUrlFiles,
        eCmdImportDomainFiles,
        eCmdAddReferer,
        eCmdAddUserAgent,
        eCmdAddIgnoreIp,
        eCmdAddIgnoreNoCache,
        eCmdUp,
        eCmdDown,
        eCmdRemoveUrls,
        eCmdRemoveEntry,
        eCmdRemove
    };

    class CData : public COptionsListDataItem {
    public:
        CData() = default;
        // A row with its value normalised by kind.
        CData(int32_t kind, const char* attribute, const CQelString& label, const CQelString& value,
              const CQelString& sample);
        int32_t m_nKind = eKindUrls;
        CQelString m_Attribute, m_Label, m_Value, m_Sample;

        CQelString GetText(int row, int column) override;
        void GetSpan(int row, int column, int* columns, int* rows) override;
        int GetEditKind(int row, int column) override;
        void FillCombo(int row, int column, QComboBox* combo) override;
        void SetEditorText(int row, int column, QWidget* editor) override;
        void CommitText(int row, int column, QLineEdit* edit) override;
        void CommitCombo(int row, int column, QComboBox* combo) override;
        bool ChooseFile();
    };

    class CListData : public COptionsListData<CData> {
    public:
        CListData();
        void OnEndEdit(int row, int column, bool cancelled) override;
        CData Row(int row) const;
        void Put(int row, const CData& record) { SetRecord(row, record); }
        HTreeItem* Add(HTreeItem* parent, const CData& record) { return AddItem(parent, record, false); }
        // Moves the row with its subtree so that it starts at the final row number to.
        void MoveBlock(int from, int count, int to);
    };

    // Sends a command document (block 102); tests replace it.
    using CommandSender = bool (*)(const CQelString& text);
    static CommandSender s_SendCommand;

    explicit CHttpCacheManagementPage(CQelXmlDocument* doc = nullptr);
    ~CHttpCacheManagementPage() override;

    void OnInitDialog() override;
    int OnApply() override;
    int OnSetActive() override;
    int OnKillActive() override;
    int OnActivate(int code) override;
    void OnHelp() override;
    int OnListNotify(CQelMultiLineList* list, int code) override;

    void FillList();
    // One pass over the statistics rows from the state document.
    void UpdateStatistics();
    std::vector<CZtMenuItem> MenuItems(int row);
    void OnContextMenu(int row, int column);
    void DoCommand(int32_t command, int row);
    void OnDoubleClick(int row, int column);

    CListData& Data() { return m_Data; }
    CQelMultiLineList* List() const { return m_pList; }
    bool TimerRunning() const { return m_Timer.isActive(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CQelMLLDataInterface::HTreeItem* AddCacheRows(const CQelString& name, const CQelString& file,
                                                  const CQelString& size);
    CQelMLLDataInterface::HTreeItem* AddUrlGroup(CQelMLLDataInterface::HTreeItem* cache, bool blacklist);
    CData EntryRow(int32_t command) const;
    bool CheckUnique();
    void Select(int row, bool scroll);
    void Import(int row, bool urls);

    CQelXmlDocument* m_pDoc;
    bool m_bInitialised = false;
    bool m_bFilled = false;
    QPointer<CQelMultiLineList> m_pList;
    CListData m_Data;
    QTimer m_Timer;
};
