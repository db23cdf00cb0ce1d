#pragma once
// CGatewaysPage: the page of the main sheet that keeps the configuration's
// gateways ("Gateways"/"Gateway": by address or by adapter, with a send
// bandwidth), one row each in document order; its menu adds, edits (also a
// double click) and removes them through CGatewayInfoDlg. The page never
// creates the "Gateways" element.

#include <QPointer>
#include <QTimer>

#include "foundation/core/QelUnivHash_New.h"
#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/framework/QelMLLDataInterface.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/settingspages/NodeRowsListData.h"

class CGatewaysListData : public CNodeRowsListData {
public:
    CGatewaysListData();
    ~CGatewaysListData() override;
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    int GetFixedRowHeight(QPainter& dc) override;

    static QString CellText(const CQelXmlNode& gateway, int column);
};

class CGatewaysPage : public PSOD_Page, public IQelListOwner {
public:
    enum : int32_t { eTemplateId = 168, eIdList = 1016, eCmdAdd = 1000, eCmdEdit = 1001, eCmdRemove = 1002 };

    explicit CGatewaysPage(CQelXmlDocument* doc = nullptr);
    ~CGatewaysPage() override;

    void OnInitDialog() override;
    int OnSetActive() override;
    int OnKillActive() override;
    int OnActivate(int code) override;
    int OnListNotify(CQelMultiLineList* list, int code) override;
    void FillList();
    void OnContextMenu(int row);
    void OnDoubleClick(int row);

    CGatewaysListData& Data() { return m_Data; }
    CQelMultiLineList* List() const { return m_pList; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Edit(int row);

    CQelXmlDocument* m_pDoc;
    bool m_bInitialised = false;
    QTimer m_Timer;
    QPointer<CQelMultiLineList> m_pList;
    CGatewaysListData m_Data;
};
