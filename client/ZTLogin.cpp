// The login dialog of a connection.
#include "client/ZTLogin.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

#include "client/ClientConfig.h"
#include "client/ClientTexts.h"
#include "foundation/crypto/Wipe.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelGuiStrings.h"

namespace {
const char* const kModule = "ZTLogin";
QString Tr(const char* text) {
    return QString::fromStdString(ZTTr(text, kModule));
}
} // namespace

CZTLogin::CZTLogin(QWidget* parent, const CQelXmlElement& connection)
    : QDialog(parent), m_Connection(connection) {
    setWindowTitle(Tr("Login to Zeltrane firewall"));
    auto* form = new QFormLayout(this);
    m_pServer = new QLineEdit(this);
    m_pServer->setReadOnly(true);
    m_pServer->setText(QelStringToCString(connection.GetAttribute(CQelString("Name"))));
    m_pServer->setMinimumWidth(240);
    m_pUser = new QLineEdit(this);
    m_pPassword = new QLineEdit(this);
    m_pPassword->setEchoMode(QLineEdit::Password);
    CQelString login, password;
    CZTClientConfig::ReadLogin(connection, &login, &password);
    m_pUser->setText(QelStringToCString(login));
    m_pPassword->setText(QelStringToCString(password));
    if (password.Length() > 0)
        QelWipe(password.MakePrivate(), size_t(password.Length()));
    m_pSave = new QCheckBox(Tr("Save password"), this);
    form->addRow(Tr("Server name"), m_pServer);
    form->addRow(Tr("User name"), m_pUser);
    form->addRow(Tr("Password"), m_pPassword);
    form->addRow(QString(), m_pSave);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(Tr("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(Tr("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(1); });
    form->addRow(buttons);
}

bool CZTLogin::OnOK() {
    const CQelString login = CStringToQelString(m_pUser->text());
    const CQelString password = CStringToQelString(m_pPassword->text());
    if (!CZTClientConfig::StoreLogin(m_Connection, login, password, m_pSave->isChecked())) {
        // nothing was stored: the user may try again or cancel
        ShowMessageBox(
            this, CMessageBoxText(ZTTr("The login and password could not be protected", kModule).c_str()),
            CMessageBoxText(), MB_OK | MB_ICONERROR);
        return false;
    }
    done(0);
    return true;
}

int CZTLogin::DoModal() {
    return exec();
}
