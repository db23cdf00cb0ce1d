#pragma once
// CTrafficCostDlg: the billing entry dialog. It edits one entry of the
// billing schemes ("TrafficCost"/"Entry"): its name and its ordered records
// ("Item": Dates, Times, In, Out), each saying on which dates or week days
// and between which times of day one megabyte of incoming and of outgoing
// traffic costs what. The records live in the dialog's own list while it
// runs; "Apply" stores the editing controls into the selected record, OK
// writes the entry and carries a new name over to the journals.

#include <cstdint>

#include <QDialog>

#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlNode.h"
#include "gui/framework/QelMLLData.h"
#include "gui/framework/QelMultiLineList.h"

class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;

struct CTrafficCostRecord {
    CQelString m_Dates, m_Times, m_In, m_Out;
};

// The dialog's records: "Dates", "Times", "In", "Out".
class CTrafficCostListData : public CQelMLLData<CTrafficCostRecord> {
public:
    CTrafficCostListData();
    static CTrafficCostRecord NewRecord();
    // Inserts a new record at the position (the end when outside the rows),
    // selects it and notifies the change.
    void InsertRow(int position);
    void RemoveRow(int row);
    void MoveUp();
    void MoveDown();
    void Store(int row, const CTrafficCostRecord& record) { SetRecord(row, record); }
    void AppendRecord(const CTrafficCostRecord& record);
    QString CellText(int row, int column);
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override;
    int GetFixedRowHeight(QPainter& dc) override;
};

class CTrafficCostDlg : public QDialog, public IQelListOwner {
public:
    enum : int32_t { eTemplateId = 144, eModeAdd = 0, eModeEdit = 1 };
    enum : int32_t { eCmdInsert = 1000, eCmdAppend = 1001, eCmdRemove = 1002 };
    enum EDateMode : int32_t { eDate = 0, eDateRange = 1, eDaysOfWeek = 2 };

    CTrafficCostDlg(CQelXmlDocument& doc, const CQelXmlNode& entry, int32_t mode, QWidget* parent = nullptr);
    ~CTrafficCostDlg() override;

    int DoModal();
    void OnInitDialog();
    void OnOK();
    void OnCancel() { done(1); }
    void reject() override { OnCancel(); }
    void OnDateMode();
    void OnDateRangeMode();
    void OnDaysOfWeekMode();
    // Loads the selected record into the editing controls.
    void OnRecordSelected();
    // Stores the editing controls into the selected record.
    void OnApplyRecord();
    // The records list's menu on the row (-1: below the rows).
    void OnNMRclickList(int row);
    int OnListNotify(CQelMultiLineList* list, int code) override;
    void OnListCommand(CQelMultiLineList* list, int code) override;

    CTrafficCostListData& Records() { return m_Records; }
    EDateMode Mode() const;

    QLineEdit* m_pName;
    QRadioButton* m_pModes[3];
    QDateEdit *m_pDate1, *m_pDate2;
    QCheckBox* m_pAllYears;
    QTimeEdit *m_pTime1, *m_pTime2;
    QCheckBox* m_pDays[7];
    QLineEdit *m_pIn, *m_pOut;
    QPushButton* m_pApplyRecord;
    QPushButton *m_pUp, *m_pDown;

private:
    void SelectMode(EDateMode mode);

    CQelXmlDocument& m_Doc;
    CQelXmlNode m_Entry;
    int32_t m_nMode;
    CTrafficCostListData m_Records;
    CQelMultiLineList* m_pList;
    QGroupBox* m_pGroup;
    QLabel *m_pNameLabel, *m_pInLabel, *m_pOutLabel;
    QPushButton *m_pOk, *m_pCancel;
};

// The week-day names of the records, Sunday first.
extern const char* const kZtWeekDayNames[7];
