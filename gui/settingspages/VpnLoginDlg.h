#pragma once
// CVpnLoginDlg: asks for the user name and password with which this
// gateway's VPN client logs on to its VPN server (the service's dialog
// request). The password field starts with a placeholder of 31 asterisks,
// whatever the given password: OK with the placeholder untouched keeps the
// given password, anything else typed replaces it. The server is shown, not
// editable. Ends with 0 (OK) or 1 (Cancel, Escape).

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/core/QelString.h"

// The placeholder that stands for a stored password in the VPN pages.
inline constexpr const char* kVpnPasswordPlaceholder = "*******************************";

class CVpnLoginDlg : public QDialog {
public:
    enum : int32_t { eTemplateId = 171, eIdUser = 1002, eIdPassword = 1003, eIdServer = 1004 };

    CVpnLoginDlg(const CQelString& user, const CQelString& password, const CQelString& server,
                 QWidget* parent = nullptr);

    int DoModal();
    void OnInitDialog();
    void OnOK();
    void OnCancel();
    void reject() override { OnCancel(); }

    QLineEdit* UserEdit() const { return m_pUser; }
    QLineEdit* PasswordEdit() const { return m_pPassword; }
    QLineEdit* ServerEdit() const { return m_pServer; }

    CQelString m_UserName;
    CQelString m_Password;
    CQelString m_Server;

private:
    QLabel* m_pLabels[3] = {};
    QLineEdit* m_pUser;
    QLineEdit* m_pPassword;
    QLineEdit* m_pServer;
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pCancel = nullptr;
};
