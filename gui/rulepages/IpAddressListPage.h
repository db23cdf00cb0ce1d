#pragma once
// The IP address lists page: every list of the configuration as a tree (the
// root row, a row per list, a row per entry, and under a DNS name the
// addresses it resolved to). Lists are created, renamed, removed and sorted,
// entries added, edited, removed and imported from a text file, DNS names
// resolved (on a worker, with progress). Every change is made in the
// document at once and marks the page modified; renames and removals reach
// every reference to the list.

#include <cstdint>
#include <vector>

#include <QPointer>

#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/XmlTreeListData.h"
#include "gui/shell/ZTSheetPages.h"

using CIpAddressListCData2 = CXmlTreeRow;

// Row kinds ("Index").
enum : int32_t {
    eIpRowRoot = 1,
    eIpRowList = 2,
    eIpRowFirewall = 3,
    eIpRowIp = 4,
    eIpRowMask = 5,
    eIpRowRange = 6,
    eIpRowName = 7,
    eIpRowInclude = 8,
    eIpRowResolved = 100
};

// The kind of a list's child by its element name; 0 for an unknown name.
int32_t ZtIpEntryKind(const CQelString& elementName);

class CIpAddressListData2 : public CXmlTreeListData {
public:
    CIpAddressListData2();
    // Appends the element's row (its kind from "Index"); a list brings its
    // entries and their resolved addresses.
    HTreeItem* AddSubtree(HTreeItem* parent, CQelXmlNode element, bool redraw);
    // The row's text as the page shows it.
    QString RowText(int row);
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    int GetFixedRowHeight(QPainter& dc) override;
    int CompareRows(int first, int second) override;
};

class CIpAddressListPage : public PSOD_Page, public IQelListOwner, public IZtSheetNews {
public:
    using HTreeItem = CQelMLLDataInterface::HTreeItem;
    enum : int32_t { eTemplateId = 129, eIdList = 1016 };
    enum : int32_t {
        eCmdNewList = 1000,
        eCmdResolveAll = 1001,
        eCmdEdit = 1003,
        eCmdResolve = 1004,
        eCmdCopy = 1005,
        eCmdAddItem = 1100,
        eCmdEditName = 1101,
        eCmdImport = 1102,
        eCmdRemove = 2000,
        eCmdRemoveList = 2100
    };

    // The document is the main sheet's unless one is given.
    explicit CIpAddressListPage(CQelXmlDocument* doc = nullptr);
    ~CIpAddressListPage() override;

    void OnInitDialog() override;
    int OnSetActive() override;
    int OnActivate(int code) override;
    void OnHelp() override;

    void FillList();
    void OnDocumentListsChanged() override { FillList(); }
    void ResolveName(CQelXmlNode element, bool quiet);
    void RefreshEntry(CQelXmlNode element);
    // The right click: the menu of the row under the cursor, then its command.
    void OnNMRclickList();
    // The menu of a row by its kind (empty for none).
    std::vector<CZtMenuItem> MenuForRow(int row);
    void DoCommand(int32_t command, int row);
    // Reads the file's lines into the list's entries; false with the error
    // shown when the file cannot be read.
    bool ImportFile(CQelXmlNode list, const CQelString& path);

    CIpAddressListData2& Data() { return m_Data; }
    CQelMultiLineList* List() const { return m_pList; }
    CQelXmlDocument* Document() const { return m_pDoc; }
    int OnListNotify(CQelMultiLineList* list, int code) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void NewList();
    void EditName(CQelXmlNode list);
    void RemoveList(CQelXmlNode list);
    void ResolveAll();
    void Import(CQelXmlNode list);
    void ApplyResolution(CQelXmlNode element, const struct CZtResolveResult& result, bool quiet);
    void AddEntryRow(CQelXmlNode list, CQelXmlNode entry);

    CQelXmlDocument* m_pDoc;
    bool m_bInitialised = false;
    QPointer<CQelMultiLineList> m_pList;
    CIpAddressListData2 m_Data;
};
