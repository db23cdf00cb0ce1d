#pragma once
// CTcpCCServersPage: the page of the main sheet that edits the
// congestion-control relay servers (CCTcpServers): each server a branch of
// an option tree with its switch, addresses, port range, guest system and
// algorithm list, edited in the document at once. The service's
// congestion-control list is merged in: the algorithms a relay can use are
// marked (bEnabled, shown "Enabled"), descriptions are refreshed and new
// algorithms appended. The last list received is merged again after every
// fill of the grid, so the marks survive a rebuild.

#include <QPointer>

#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/OptionsListData.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/shell/ZTSheetPages.h"

struct CZtMenuItem;

class CTcpCCServersPage : public PSOD_Page, public IQelListOwner, public IZtSheetNews {
public:
    enum : int32_t { eTemplateId = 186, eIdList = 1016, eMaxAlgorithms = 100, eMaxServers = 100 };
    enum : int32_t {
        eKindRoot = -1, // also the algorithm list row (attribute "List")
        eKindSystem = -2,
        eKindLongDescription = -3,
        eKindAlgorithm = -10,
        eKindSwitch = 1,
        eKindAddress = 3,
        eKindServer = 10
    };
    enum : int32_t {
        eCmdAddServer = 1000,
        eCmdRemoveDisabled = 1010,
        eCmdEditName = 1011,
        eCmdRemoveAlgorithm = 1020,
        eCmdRemoveServer = 1040
    };

    class CData : public COptionsListDataItem {
    public:
        int32_t m_nKind = eKindRoot;
        CQelString m_Attribute, m_Label, m_Value, m_Sample;
        CQelXmlNode m_Element;

        CQelString GetText(int row, int column) override;
        void GetSpan(int row, int column, int* columns, int* rows) override;
        int GetEditKind(int row, int column) override;
        void FillCombo(int row, int column, QComboBox* combo) override;
        void CommitText(int row, int column, QLineEdit* edit) override;
        void CommitCombo(int row, int column, QComboBox* combo) override;
        bool IsUsable() const;
    };

    class COptData : public COptionsListData<CData> {
    public:
        COptData();
        int GetFixedRowHeight(QPainter& /*dc*/) override { return -1; }
        int GetRowHeight(QPainter& dc, int row) override;
        void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
        CData Row(int row) const;
        void Put(int row, const CData& record) { SetRecord(row, record); }
        HTreeItem* Add(HTreeItem* parent, const CData& record) { return AddItem(parent, record, false); }
        void RemoveAllRows();
    };

    // The document is the main sheet's configuration unless one is given.
    explicit CTcpCCServersPage(CQelXmlDocument* doc = nullptr);
    ~CTcpCCServersPage() override;

    void OnInitDialog() override;
    int OnKillActive() override;
    int OnActivate(int code) override;
    void OnHelp() override;
    int OnListNotify(CQelMultiLineList* list, int code) override;
    void OnCongestionList(const CQelString& text) override { OnCCListGot(text); }

    // Builds the grid from the document, then merges the last list received.
    void FillList();
    // The service's list: merged unless it is the text merged last.
    void OnCCListGot(const CQelString& text);
    void MergeCCList(const CQelXmlNode& list);

    std::vector<CZtMenuItem> MenuItems(int row);
    void OnContextMenu(int row, int column);
    void DoCommand(int32_t command, int row);
    void OnDoubleClick(int row, int column);

    // The first child row of the item with that kind and attribute; -1 when none.
    int FindChildRow(CQelMLLDataInterface::HTreeItem* parent, int32_t kind, const char* attribute) const;

    COptData& Data() { return m_Data; }
    CQelMultiLineList* List() const { return m_pList; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CQelXmlNode Servers() const;
    CQelMLLDataInterface::HTreeItem* AddServerRows(const CQelXmlNode& server, bool expanded);
    void AddAlgorithmRows(CQelMLLDataInterface::HTreeItem* list, const CQelXmlNode& algorithm);
    void RemoveRowAndElement(int row);

    CQelXmlDocument* m_pDoc;
    bool m_bInitialised = false;
    QPointer<CQelMultiLineList> m_pList;
    COptData m_Data;
    CQelString m_LastText;
};
