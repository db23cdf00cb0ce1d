#include "gui/settingspages/VpnLoginDlg.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include "gui/framework/QelGuiStrings.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "service/config/TrString.h"

namespace {

QString TrQ(const char* text) {
    return QString::fromUtf8(TrString(text, "vpnlogindlg"));
}

} // namespace

CVpnLoginDlg::CVpnLoginDlg(const CQelString& user, const CQelString& password, const CQelString& server,
                           QWidget* parent)
    : QDialog(parent), m_UserName(user), m_Password(password), m_Server(server) {
    auto* grid = new QGridLayout;
    m_pUser = new QLineEdit(this);
    m_pPassword = new QLineEdit(this);
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pServer = new QLineEdit(this);
    m_pServer->setReadOnly(true);
    QLineEdit* edits[3] = {m_pUser, m_pPassword, m_pServer};
    for (int i = 0; i < 3; ++i) {
        m_pLabels[i] = new QLabel(this);
        grid->addWidget(m_pLabels[i], i, 0);
        grid->addWidget(edits[i], i, 1);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(ZtOkCancelRow(this, m_pOk, m_pCancel));
    setMinimumWidth(420);
}

int CVpnLoginDlg::DoModal() {
    return ZtExecDialog(*this);
}

void CVpnLoginDlg::OnInitDialog() {
    setWindowTitle(TrQ("Login to VPN server"));
    const char* labels[3] = {"User name:", "Password:", "Server:"};
    for (int i = 0; i < 3; ++i)
        m_pLabels[i]->setText(TrQ(labels[i]));
    m_pOk->setText(TrQ("OK"));
    m_pCancel->setText(TrQ("Cancel"));
    m_pUser->setText(QelStringToCString(m_UserName));
    m_pPassword->setText(QString::fromLatin1(kVpnPasswordPlaceholder));
    m_pServer->setText(QelStringToCString(m_Server));
    m_pPassword->setFocus();
    m_pPassword->selectAll();
}

void CVpnLoginDlg::OnOK() {
    m_UserName = CStringToQelString(m_pUser->text());
    if (m_pPassword->text() != QString::fromLatin1(kVpnPasswordPlaceholder))
        m_Password = CStringToQelString(m_pPassword->text());
    done(0);
}

void CVpnLoginDlg::OnCancel() {
    done(1);
}
