#pragma once
// CFiltersDataPage: the page of the main sheet that edits the settings sets
// of the HTTP and DNS filters (FiltersData): each entry a branch of an
// option tree with its switches, the HTTP caches it names and its forced
// NTLM proxy authentication blocks. The page keeps its state in its rows and
// rebuilds the two Filter elements from them when it is left and when the
// sheet applies; a page that was never filled writes nothing.

#include <QPointer>

#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/OptionsListData.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMultiLineList.h"

struct CZtMenuItem;

class CFiltersDataPage : public PSOD_Page, public IQelListOwner {
public:
    enum : int32_t { eTemplateId = 185, eIdList = 1016 };
    enum : int32_t {
        eKindRoot = -1,
        eKindSwitch = 1,
        eKindText = 3,
        eKindHttpGroup = 100,
        eKindHttpEntry = 101,
        eKindCache = 103,
        eKindNtlm = 104,
        eKindPassword = 105,
        eKindDnsGroup = 200,
        eKindDnsEntry = 201
    };
    enum : int32_t {
        eCmdAddHttp = 1000,
        eCmdAddCache = 1010,
        eCmdRemoveHttp = 1011,
        eCmdEditHttpName = 1017,
        eCmdCacheUp = 1030,
        eCmdCacheDown = 1031,
        eCmdRemoveCache = 1032,
        eCmdAddNtlm = 1040,
        eCmdRemoveNtlm = 1041,
        eCmdAddDns = 2000,
        eCmdRemoveDns = 2011,
        eCmdEditDnsName = 2017
    };

    class CData : public COptionsListDataItem {
    public:
        int32_t m_nKind = eKindRoot;
        CQelString m_Attribute, m_Label, m_Value, m_Sample;
        CQelXmlDocument* m_pDoc = nullptr; // for the caches a link may name

        CQelString GetText(int row, int column) override;
        void GetSpan(int row, int column, int* columns, int* rows) override;
        int GetEditKind(int row, int column) override;
        void FillCombo(int row, int column, QComboBox* combo) override;
        void SetEditorText(int row, int column, QWidget* editor) override;
        void CommitText(int row, int column, QLineEdit* edit) override;
        void CommitCombo(int row, int column, QComboBox* combo) override;
        bool IsGroup() const;
    };

    class COptData : public COptionsListData<CData> {
    public:
        COptData();
        CData Row(int row) const;
        HTreeItem* Add(HTreeItem* parent, const CData& record) { return AddItem(parent, record, false); }
        // Moves a row without children among its parent's children to the final row number.
        void MoveLeaf(int from, int to);
    };

    // The document is the main sheet's configuration unless one is given.
    explicit CFiltersDataPage(CQelXmlDocument* doc = nullptr);
    ~CFiltersDataPage() override;

    void OnInitDialog() override;
    int OnApply() override;
    int OnKillActive() override;
    int OnActivate(int code) override;
    void OnHelp() override;
    int OnListNotify(CQelMultiLineList* list, int code) override;

    void FillList();
    std::vector<CZtMenuItem> MenuItems(int row);
    void OnContextMenu(int row, int column);
    void DoCommand(int32_t command, int row);
    void OnDoubleClick(int row, int column);

    COptData& Data() { return m_Data; }
    CQelMultiLineList* List() const { return m_pList; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CQelMLLDataInterface::HTreeItem* AddRow(CQelMLLDataInterface::HTreeItem* parent, int32_t kind,
                                            const char* attribute, const CQelString& label,
                                            const CQelString& value, const CQelString& sample);
    void AddSwitch(CQelMLLDataInterface::HTreeItem* entry, const char* label, const char* attribute,
                   const CQelXmlNode& data);
    void AddNtlm(CQelMLLDataInterface::HTreeItem* entry, const CQelXmlNode& block);
    void WriteFilter(CQelXmlNode& filters, const char* name, int32_t groupKind);
    void Select(int row, bool scroll);

    CQelXmlDocument* m_pDoc;
    bool m_bInitialised = false;
    bool m_bFilled = false;
    QPointer<CQelMultiLineList> m_pList;
    COptData m_Data;
};
