#pragma once
// CVpnAcceptRsaPublicKeyDlg: tells the administrator that the VPN server
// presented a public key that differs from the stored one, shows the new
// key's fingerprint, and ends with 0 "Accept and save" (the default button),
// 1 "Accept" (for this connection only) or 2 "Cancel" (also Escape).

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/core/QelString.h"

class CVpnAcceptRsaPublicKeyDlg : public QDialog {
public:
    enum : int32_t { eTemplateId = 172, eAcceptAndSave = 0, eAccept = 1, eCancel = 2 };

    explicit CVpnAcceptRsaPublicKeyDlg(const CQelString& fingerprint, QWidget* parent = nullptr);

    int DoModal();
    void OnInitDialog();
    // The buttons: "Accept and save", "Accept", "Cancel".
    void OnOK() { done(eAcceptAndSave); }
    void OnAccept() { done(eAccept); }
    void OnCancel() { done(eCancel); }
    void reject() override { OnCancel(); }

    QLineEdit* FingerprintEdit() const { return m_pFingerprint; }
    QPushButton* SaveButton() const { return m_pSave; }
    QPushButton* AcceptButton() const { return m_pAccept; }
    QPushButton* CancelButton() const { return m_pCancel; }

    CQelString m_Fingerprint;

private:
    QLabel* m_pText;
    QLabel* m_pLabel;
    QLineEdit* m_pFingerprint;
    QPushButton* m_pSave;
    QPushButton* m_pAccept;
    QPushButton* m_pCancel;
};
