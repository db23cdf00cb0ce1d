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
#include "gui/rulepages/ListPageBase.h"
#include "gui/rulepages/XmlTreeListData.h"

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
    QString RowText(int row) override;
    int CompareRows(int first, int second) override;
};

class CIpAddressListPage : public CListPageBase {
public:
    using HTreeItem = CQelMLLDataInterface::HTreeItem;
    enum : int32_t { eTemplateId = 129 };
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

    explicit CIpAddressListPage(CQelXmlDocument* doc = nullptr);

    void OnInitDialog() override;
    void FillList() override;
    void ResolveName(CQelXmlNode element, bool quiet);
    void RefreshEntry(CQelXmlNode element);
    std::vector<CZtMenuItem> MenuForRow(int row) override;
    void DoCommand(int32_t command, int row) override;
    // Reads the file's lines into the list's entries; false with the error
    // shown when the file cannot be read. A large file shows a progress
    // dialog whose Cancel stops the import, keeping the entries read so far.
    bool ImportFile(CQelXmlNode list, const CQelString& path);
    enum : int32_t { eImportProgressLines = 10000, eImportStepLines = 1000 };
    // The progress dialog of the running import, null when none runs (for tests).
    QWidget* ImportProgress() const { return m_pImportProgress; }

    CIpAddressListData2& Data() { return m_Data; }

private:
    void NewList();
    void EditName(CQelXmlNode list);
    void RemoveList(CQelXmlNode list);
    void ResolveAll();
    void Import(CQelXmlNode list);
    void ApplyResolution(CQelXmlNode element, const struct CZtResolveResult& result, bool quiet);
    void AddEntryRow(CQelXmlNode list, CQelXmlNode entry);

    CIpAddressListData2 m_Data;
    QPointer<QWidget> m_pImportProgress;
};
