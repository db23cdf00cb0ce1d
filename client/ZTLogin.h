#pragma once
// CZTLogin: the login dialog of one connection ("Login to Zeltrane
// firewall"): the server's name, the user name and the password (the run's
// NewLogin and NewPassword when the element has NewLogin, else the saved
// pair) and "Save password". OK protects both texts and stores them (the
// saved pair with "Save password", else the run's pair) and ends with 0;
// when they cannot be protected the failure is shown and the dialog stays
// open. Cancel ends with 1.

#include <QDialog>

#include "foundation/core/QelXmlNode.h"

class QCheckBox;
class QLineEdit;

class CZTLogin : public QDialog {
public:
    enum : int { eIdServer = 1000, eIdUser = 1001, eIdPassword = 1002, eIdSave = 1010 };
    CZTLogin(QWidget* parent, const CQelXmlElement& connection);
    int DoModal();
    // True when the texts were stored and the dialog ended.
    bool OnOK();
    QLineEdit* User() const { return m_pUser; }
    QLineEdit* Password() const { return m_pPassword; }
    QCheckBox* SavePassword() const { return m_pSave; }

private:
    CQelXmlElement m_Connection;
    QLineEdit* m_pServer;
    QLineEdit* m_pUser;
    QLineEdit* m_pPassword;
    QCheckBox* m_pSave;
};
