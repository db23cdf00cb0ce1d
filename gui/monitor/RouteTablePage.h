#pragma once
// CRouteTablePage: the routes the service reports, in the order of
// GuiRouteList, copied into the configuration's RoutingTable section at
// every fill (which marks the page modified); its Update button asks the
// service to read its adapters and routes again. CRouteTableListData holds
// the rows.

#include <cstdint>
#include <vector>

#include <QPointer>
#include <QPushButton>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/shell/ZTSheetPages.h"

class CRouteTableListData : public CQelMLLDataInterface {
public:
    struct CData {
        uint32_t destination = 0, mask = 0, gateway = 0;
        CQelString interfaceName;
        uint32_t metric = 0;
    };
    CRouteTableListData();
    CQelString GetCellText(int row, int column) const;
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    int GetFixedRowHeight(QPainter& dc) override;
    std::vector<CData> m_Rows;
};

class CRouteTablePage : public PSOD_Page, public IQelListOwner, public IZtSheetNews {
public:
    enum : int32_t { eTemplateId = 134, eIdList = 1016, eIdUpdate = 1018, eCmdCopyCell = 1020 };
    // The document is the main sheet's configuration unless one is given.
    explicit CRouteTablePage(CQelXmlDocument* doc = nullptr);
    ~CRouteTablePage() override;

    void OnInitDialog() override;
    int OnActivate(int code) override;
    void OnHelp() override;
    void OnRouteTableChanged() override { FillList(); }
    int OnListNotify(CQelMultiLineList* list, int code) override;
    void OnContextMenu(int row, int column);

    CQelMultiLineList* List() const { return m_pList; }
    void FillList();
    void OnUpdate();
    CRouteTableListData& Data() { return m_Data; }
    QPushButton* UpdateButton() const { return m_pUpdate; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CQelXmlDocument* m_pDoc;
    CRouteTableListData m_Data;
    bool m_bInitialised = false;
    bool m_bColumnsFitted = false; // fitted to the first rows; kept after
    QPointer<CQelMultiLineList> m_pList;
    QPointer<QPushButton> m_pUpdate;
};
