#include "gui/settingspages/VpnAcceptRsaPublicKeyDlg.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/framework/QelGuiStrings.h"
#include "service/config/TrString.h"

namespace {

QString TrQ(const char* text) {
    return QString::fromUtf8(TrString(text, "vpnacceptrsapublickeydlg"));
}

} // namespace

CVpnAcceptRsaPublicKeyDlg::CVpnAcceptRsaPublicKeyDlg(const CQelString& fingerprint, QWidget* parent)
    : QDialog(parent), m_Fingerprint(fingerprint) {
    m_pText = new QLabel(this);
    m_pText->setAlignment(Qt::AlignHCenter);
    m_pLabel = new QLabel(this);
    m_pFingerprint = new QLineEdit(this);
    m_pFingerprint->setReadOnly(true);
    m_pSave = new QPushButton(this);
    m_pAccept = new QPushButton(this);
    m_pCancel = new QPushButton(this);
    m_pSave->setDefault(true);
    connect(m_pSave, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_pAccept, &QPushButton::clicked, this, [this] { OnAccept(); });
    connect(m_pCancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    auto* row = new QHBoxLayout;
    row->addWidget(m_pLabel);
    row->addWidget(m_pFingerprint, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_pSave);
    buttons->addWidget(m_pAccept);
    buttons->addWidget(m_pCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pText);
    layout->addLayout(row);
    layout->addLayout(buttons);
}

int CVpnAcceptRsaPublicKeyDlg::DoModal() {
    OnInitDialog();
    setResult(eCancel);
    exec();
    return result();
}

void CVpnAcceptRsaPublicKeyDlg::OnInitDialog() {
    setWindowTitle(TrQ("RSA key on the server is changed"));
    m_pText->setText(
        TrQ("Public key received from server\nis different from key stored in your config\n\nTo operate with "
            "this server normally\nyou have to accept this key or cancel connection.\n\nNote: be carefully, "
            "public key is received from unsecure connection\nand can be affected by \"man in the middle "
            "attack\".\n\nTo help you validate the key we provide fingerprint (small hash) of key.\n"));
    m_pLabel->setText(TrQ("Fingerprint:"));
    m_pFingerprint->setText(QelStringToCString(m_Fingerprint));
    m_pSave->setText(TrQ("Accept and save"));
    m_pAccept->setText(TrQ("Accept"));
    m_pCancel->setText(TrQ("Cancel"));
}
