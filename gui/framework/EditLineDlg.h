#pragma once
// The one-line entry dialog: asks for one line of text (a new list name, a
// value) under the caller's caption and prompt. Ends with 0 when the user
// confirmed (the value text holds the result) and 1 when cancelled (the
// value text keeps what it held before).

#include <QDialog>
#include <QString>

#include "foundation/core/QelString.h"

class QLabel;
class QLineEdit;
class QPushButton;

class CEditLineDlg : public QDialog {
public:
    enum : int { eIdPrompt = 1001, eIdValue = 1002 };

    explicit CEditLineDlg(QWidget* parent = nullptr);

    // Shows the dialog modally; 0 confirmed, 1 cancelled.
    int DoModal();
    // The steps of the modal run, for callers and tests that drive it directly.
    void OnInitDialog();
    void OnOK();
    void OnCancel();
    void reject() override { OnCancel(); }

    QLineEdit* ValueEdit() const { return m_pValue; }

    QString m_strPrompt;
    QString m_strValue;
    CQelString m_PromptText;
    CQelString m_ValueText;
    CQelString m_CaptionText;

private:
    QLabel* m_pPrompt;
    QLineEdit* m_pValue;
    QPushButton* m_pOk;
    QPushButton* m_pCancel;
};
