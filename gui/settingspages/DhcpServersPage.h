#pragma once
// CDhcpServersPage: the page of the main sheet that edits the gateway's DHCP
// servers (the configuration's "DhcpServers"/"DhcpServer" elements) as a
// tree of option rows: a root, one group per server and under it the
// server's adapter, address range, mask, router, DNS and WINS servers, lease
// timers, domain name and fixed maps of Ethernet to IP addresses. Applying
// (and leaving the page) rebuilds "DhcpServers" from the grid. The adapter
// drop-down offers the live adapters: the exact name is selected first, a
// prefix only when one adapter alone begins with it; "<Disabled>" is stored
// untranslated (its translation still reads as it).

#include <cstdint>

#include <QPointer>

#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/OptionsListData.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMultiLineList.h"

// One row of the DHCP grid (CDhcpServersPage::CData).
class CDhcpRow : public COptionsListDataItem {
public:
    enum : int32_t {
        eRoot = -1,
        eTimer = 0,
        eDomain = 3,
        eServer = 10,
        eAdapter = 11,
        eRange = 12,
        eMask = 13,
        eRouter = 14, // the WINS server too
        eDns = 15,
        eMap = 20,
    };
    CDhcpRow() = default;
    CDhcpRow(int32_t kind, const char* attribute, const CQelString& label, const CQelString& value,
             const CQelString& sample);

    CQelString GetText(int row, int column) override;
    void GetSpan(int row, int column, int* columns, int* rows) override;
    int GetEditKind(int row, int column) override;
    void FillCombo(int row, int column, QComboBox* combo) override;
    void SetEditorText(int row, int column, QWidget* editor) override;
    void CommitText(int row, int column, QLineEdit* edit) override;
    void CommitCombo(int row, int column, QComboBox* combo) override;

    int32_t m_nKind = eRoot;
    CQelString m_Attribute;
    CQelString m_Label;
    CQelString m_Value;
    CQelString m_Sample;
};

inline constexpr const char* kDhcpDisabled = "<Disabled>";

class CDhcpServersPage : public PSOD_Page, public IQelListOwner {
public:
    using CData = CDhcpRow;
    enum : int32_t {
        eTemplateId = 183,
        eIdList = 1016,
        eCmdAddServer = 1000,
        eCmdAddMap = 1010,
        eCmdRemoveMap = 1020,
        eCmdRemoveServer = 1040,
    };

    explicit CDhcpServersPage(CQelXmlDocument* doc = nullptr);
    ~CDhcpServersPage() override;

    void OnInitDialog() override;
    int OnApply() override;
    int OnKillActive() override;
    int OnActivate(int code) override;
    void OnHelp() override;
    int OnListNotify(CQelMultiLineList* list, int code) override;
    void FillList();
    void EditCell(int row, int column);
    void OnContextMenu(int row);

    COptionsListData<CData>& Data() { return m_Data; }
    CQelMultiLineList* List() const { return m_pList; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void AddServer(const CQelXmlNode& server, bool fresh);

    CQelXmlDocument* m_pDoc;
    bool m_bInitialised = false;
    QPointer<CQelMultiLineList> m_pList;
    COptionsListData<CData> m_Data;
};
