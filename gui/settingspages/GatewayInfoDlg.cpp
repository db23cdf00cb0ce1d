#include "gui/settingspages/GatewayInfoDlg.h"

#include <cstdio>

#include <QGridLayout>
#include <QVBoxLayout>

#include "foundation/core/QelIp.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "service/config/TrString.h"

namespace {

QString TrQ(const char* text) {
    return QString::fromUtf8(TrString(text, "gatewayinfodlg"));
}

} // namespace

CGatewayInfoDlg::CGatewayInfoDlg(CQelXmlDocument* doc, const CQelXmlNode& gateway, int existing,
                                 QWidget* parent)
    : QDialog(parent), m_pDoc(doc), m_Gateway(gateway), m_nExisting(existing) {
    m_pIp = new QRadioButton(this);
    m_pAddress = new QLineEdit(this);
    m_pAdapter = new QRadioButton(this);
    m_pAdapters = new QComboBox(this);
    m_pBandwidthLabel = new QLabel(this);
    m_pBandwidth = new QLineEdit(this);
    auto* grid = new QGridLayout;
    grid->addWidget(m_pIp, 0, 0);
    grid->addWidget(m_pAddress, 0, 1);
    grid->addWidget(m_pAdapter, 1, 0);
    grid->addWidget(m_pAdapters, 1, 1);
    grid->addWidget(m_pBandwidthLabel, 2, 0);
    grid->addWidget(m_pBandwidth, 2, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(ZtOkCancelRow(this, m_pOk, m_pCancel));
    connect(m_pIp, &QRadioButton::clicked, this, [this] { UpdateControls(); });
    connect(m_pAdapter, &QRadioButton::clicked, this, [this] { UpdateControls(); });
}

int CGatewayInfoDlg::DoModal() {
    return ZtExecDialog(*this);
}

void CGatewayInfoDlg::OnInitDialog() {
    setWindowTitle(TrQ(m_nExisting != 0 ? "Gateway's info" : "Adding gateway..."));
    m_pIp->setText(TrQ("IP"));
    m_pAdapter->setText(TrQ("Adapter"));
    m_pBandwidthLabel->setText(TrQ("      Send bandwidth, Bytes/sec"));
    m_pOk->setText(TrQ("OK"));
    m_pCancel->setText(TrQ("Cancel"));
    m_pAddress->clear();
    m_pAdapters->clear();
    if (m_pDoc != nullptr)
        for (CQelXmlNode a = m_pDoc->GetRootElement().FindChild("Adapters").FindChild("Adapter"); !a.IsNull();
             a = a.NextWithSameName())
            m_pAdapters->addItem(QelStringToCString(a.GetAttribute("name")));
    m_pAdapters->setCurrentIndex(m_pAdapters->count() > 0 ? 0 : -1);
    m_pBandwidth->setText(QStringLiteral("32768"));
    m_pIp->setChecked(true);
    if (m_nExisting != 0) {
        m_pAddress->setText(QelStringToCString(m_Gateway.GetAttribute("Ip")));
        m_pBandwidth->setText(QelStringToCString(m_Gateway.GetAttribute("Bandwidth")));
        const int found = m_pAdapters->findText(QelStringToCString(m_Gateway.GetAttribute("Adapter")),
                                                Qt::MatchFixedString);
        if (m_Gateway.GetAttribute("Adapter").Length() != 0 && found >= 0) {
            m_pAdapter->setChecked(true);
            m_pAdapters->setCurrentIndex(found);
        }
    }
    UpdateControls();
}

void CGatewayInfoDlg::UpdateControls() {
    const bool byIp = m_pIp->isChecked();
    m_pAdapters->setEnabled(!byIp);
    m_pAddress->setEnabled(byIp);
}

void CGatewayInfoDlg::OnOK() {
    const bool byIp = m_pIp->isChecked();
    uint32_t address = 0;
    if (byIp && QelParseIp(CStringToQelString(m_pAddress->text()), address) != 0) {
        ShowMessageBox(this, CMessageBoxText(CStringToQelString(TrQ("Enter valid IP address of gateway"))),
                       CMessageBoxText(), MB_OK);
        return;
    }
    const CQelString adapter = CStringToQelString(m_pAdapters->currentText());
    int bandwidth = 0;
    const QByteArray typed = m_pBandwidth->text().toUtf8();
    if (std::sscanf(typed.constData(), "%d", &bandwidth) != 1 || bandwidth < 2000) {
        ShowMessageBox(
            this, CMessageBoxText(CStringToQelString(TrQ("Enter valid approximate send bandwidth (>2000)"))),
            CMessageBoxText(), MB_OK);
        return;
    }
    if (byIp) {
        m_Gateway.RemoveAttribute("Adapter");
        m_Gateway.SetAttribute("Ip", CQelString(QelIpToStaticString(address)));
    } else {
        m_Gateway.RemoveAttribute("Ip");
        m_Gateway.SetAttribute("Adapter", adapter);
    }
    m_Gateway.SetAttribute("Bandwidth", CQelString::Format("%d", bandwidth));
    done(0);
}
