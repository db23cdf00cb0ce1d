#pragma once
// CTimeTableRecEditDlg: the modal dialog in which the six fields of one
// time-table record ("Rec": Second, Minute, Mour for the hour, Day, Month,
// DayOfWeek) are typed. OK stores each field exactly as typed; nothing is
// checked (a field no moment can match leaves the record inactive).

#include <cstdint>

#include <QDialog>

#include "foundation/core/QelXmlNode.h"

class QLabel;
class QLineEdit;
class QPushButton;

class CTimeTableRecEditDlg : public QDialog {
public:
    enum : int32_t { eTemplateId = 179, eModeAdd = 0, eModeEdit = 1, eFields = 6 };
    // The attributes of the fields, in the dialog's order.
    static const char* const kAttributes[eFields];

    // element: a "Rec" element (a new one may still be detached).
    CTimeTableRecEditDlg(const CQelXmlNode& element, int32_t mode, QWidget* parent = nullptr);

    int DoModal();
    void OnInitDialog();
    void OnOK();
    void OnCancel() { done(1); }
    void reject() override { OnCancel(); }

    QLineEdit* Field(int index) const { return m_pFields[index]; }

private:
    CQelXmlNode m_Element;
    int32_t m_nMode;
    QLabel* m_pLabels[eFields];
    QLineEdit* m_pFields[eFields];
    QLabel* m_pNote;
    QLabel* m_pExample;
    QPushButton *m_pOk, *m_pCancel;
};
