#pragma once
// CEditAdaptersListRecord, the adapter chooser: a small modal dialog that
// lists the adapters the service reports (GuiAdapterList) with their
// details, refreshed every second, and on OK makes the given element an
// `Adapter` whose only attribute is `Name`, the chosen adapter's name. The
// adapter lists page runs it on its entries; ZtChooseAdapterName serves
// editors that want a name alone.

#include <cstdint>
#include <memory>
#include <vector>

#include <QDialog>
#include <QTimer>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlNode.h"
#include "gui/framework/QelMLLData.h"
#include "gui/framework/QelMultiLineList.h"

class CZTSheet;
class CZeltraneApiSml;
class QLabel;
class QPushButton;

// One adapter as the chooser shows it.
struct CAdapterChoice {
    CQelString name;
    uint32_t ip = 0;
    uint32_t mask = 0;
    uint8_t mac[6] = {};
    int32_t status = 0;
    bool wan = false;
    int32_t number = -1; // the driver's adapter number, -1 when unknown
    // Read from the driver every second; zero while it does not answer.
    uint32_t linkSpeed = 0; // in units of 100 bit/s
    uint32_t mtu = 0;
};

// The adapters the service reported, in its order (takes GuiDataLock).
std::vector<CAdapterChoice> ZtCurrentAdapters();

// The chooser's rows: name, address, mask, MAC address, and the live link
// speed and MTU that the driver reports.
class CAdapterChoiceListData : public CQelMLLData<CAdapterChoice> {
public:
    CAdapterChoiceListData();
    // Copies the adapters into the rows; answers the last row whose name is
    // the given one, -1 when none.
    int CopyRowsFrom(const std::vector<CAdapterChoice>& adapters, const CQelString& name);
    CQelString RowName(int row) const;
    // Reads every row's live columns from the driver (false: no driver).
    bool ReadLiveValues(CZeltraneApiSml& driver);
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    int GetFixedRowHeight(QPainter& dc) override;
};

class CEditAdaptersListRecord : public QDialog {
public:
    enum : int32_t { eModeAdd = 0, eModeEdit = 1 };
    enum : int { eIdLabel = 1019, eIdList = 1016, eTimerMs = 1000 };

    // The element is an entry of a list (edit) or a new, unattached element
    // (add); the sheet is borrowed.
    CEditAdaptersListRecord(CZTSheet* sheet, const CQelXmlNode& element, int32_t mode,
                            QWidget* parent = nullptr);
    ~CEditAdaptersListRecord() override;

    // 0 when the element was written, 1 otherwise.
    int DoModal();
    void OnInitDialog();
    void OnOK();
    void OnCancel() { done(1); }
    void reject() override { OnCancel(); }
    void done(int result) override;

    CQelMultiLineList* List() const { return m_pList; }
    CAdapterChoiceListData& Data() { return m_Data; }
    // The adapters shown; by default those of ZtCurrentAdapters at opening.
    std::vector<CAdapterChoice> m_Adapters;
    bool m_bAdaptersGiven = false;

private:
    CZTSheet* m_pSheet;
    CQelXmlNode m_Element;
    int32_t m_nMode;
    QTimer m_Timer;
    // The driver's interface for the live columns, while the chooser is open.
    std::unique_ptr<CZeltraneApiSml> m_pDriver;
    CQelMultiLineList* m_pList;
    CAdapterChoiceListData m_Data;
    QLabel* m_pLabel;
    QPushButton* m_pOk;
    QPushButton* m_pCancel;
};

// Shows the chooser over a name: true with the chosen adapter's name.
bool ZtChooseAdapterName(CZTSheet* sheet, CQelString& name, QWidget* parent = nullptr);
