#pragma once
// The network protocols page: the configuration's protocol definitions as a
// list (name, protocol, ports, direction, filter, broadcast), added and
// edited in the protocol editor, removed (with every rule's reference to
// them) and sorted. It also keeps the colour of every protocol whose colour
// is valid, for the connections view, and gives the rules wizard its
// services in list order.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelMLLData.h"
#include "gui/rulepages/ListPageBase.h"

class CNetProtocolsPage;

struct CNetProtocolRow {
    CNetProtocolRow() : m_Node() {}
    CQelXmlNode m_Node;
};

class CNetProtocolListData : public CQelMLLData<CNetProtocolRow> {
public:
    using CData = CNetProtocolRow;
    explicit CNetProtocolListData(CNetProtocolsPage* page);

    CQelXmlNode GetRowNode(int row) const;
    void AppendRow(const CQelXmlNode& node);
    void RemoveRow(int row);
    // The cell's text as the list shows it.
    QString CellText(int row, int column) const;
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    int GetFixedRowHeight(QPainter& dc) override;
    void OnColumnClick(int column) override;

private:
    CNetProtocolsPage* m_pPage;
};

class CNetProtocolsPage : public CListPageBase {
public:
    enum : int32_t { eTemplateId = 141 };
    enum : int32_t { eCmdAdd = 1000, eCmdEdit = 1001, eCmdRemove = 1002 };

    explicit CNetProtocolsPage(CQelXmlDocument* doc = nullptr);

    void OnInitDialog() override;
    void FillList() override;
    void SortProtocols();
    bool GetProtocolColor(const CQelString& name, QelColor* color) const;
    void OnNMDblclkList();
    std::vector<CZtMenuItem> MenuForRow(int row) override;
    void DoCommand(int32_t command, int row) override;
    int OnListNotify(CQelMultiLineList* list, int code) override;

    CNetProtocolListData& Data() { return m_Data; }

    std::map<std::string, QelColor> m_ProtocolColors;

private:
    void UpdateColor(const CQelXmlNode& element, const CQelString& previousName);

    CNetProtocolListData m_Data;
};

// The colour of a valid colour text ("#" and six hexadecimal digits).
bool ZtProtocolColor(const CQelString& text, QelColor* color);
