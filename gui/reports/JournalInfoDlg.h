#pragma once
// CJournalInfoDlg: creates or edits one journal ("Journals"/"Journal"): its
// name (fixed once made), the period in whole minutes and the billing
// scheme ("Free" removes it). A new name must be unused and one the service
// takes as a folder name inside its journals' folder.

#include <cstdint>

#include <QDialog>

#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlNode.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CJournalInfoDlg : public QDialog {
public:
    enum : int32_t { eTemplateId = 143, eModeCreate = 0, eModeModify = 1 };

    CJournalInfoDlg(CQelXmlDocument& doc, const CQelXmlNode& journal, int32_t mode,
                    QWidget* parent = nullptr);

    int DoModal();
    void OnInitDialog();
    // Writes the element and ends with 0; a refused name keeps the dialog open.
    void OnOK();
    void OnCancel() { done(1); }
    void reject() override { OnCancel(); }

    // Whether the service can use the name as a journal's folder name.
    static bool IsUsableName(const CQelString& name);

    QLineEdit* m_pName = nullptr;
    QComboBox* m_pInterval = nullptr;
    QComboBox* m_pBilling = nullptr;
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pCancel = nullptr;

private:
    CQelXmlDocument& m_Doc;
    CQelXmlNode m_Journal;
    int32_t m_nMode;
};

// "%d" of a period attribute (60 when missing or unreadable).
int32_t ZtJournalPeriod(const CQelXmlNode& journal);
