#pragma once
// CGatewayInfoDlg: the editor of one gateway ("Gateways"/"Gateway"): given
// either by its IPv4 address or by the adapter it is reached through, with
// its approximate send bandwidth in bytes per second. OK refuses an address
// that does not read exactly (a trailing blank included) and a bandwidth
// below 2000, writing nothing; otherwise it writes the address re-formatted
// (or the adapter), removes the other of "Ip" and "Adapter" and ends with 0.
// Cancel ends with 1.

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "foundation/core/QelXmlDocument.h"

class CGatewayInfoDlg : public QDialog {
public:
    enum : int32_t {
        eTemplateId = 169,
        eIdIp = 1061,
        eIdAddress = 1002,
        eIdAdapter = 1062,
        eIdAdapters = 1019
    };

    // existing: 1 for "Edit...", 0 for "Add gateway"; the adapters are the
    // document's "Adapters"/"Adapter" names.
    CGatewayInfoDlg(CQelXmlDocument* doc, const CQelXmlNode& gateway, int existing,
                    QWidget* parent = nullptr);

    int DoModal();
    void OnInitDialog();
    void OnOK();
    void OnCancel() { done(1); }
    void reject() override { OnCancel(); }
    void UpdateControls();

    QRadioButton* IpButton() const { return m_pIp; }
    QRadioButton* AdapterButton() const { return m_pAdapter; }
    QLineEdit* AddressEdit() const { return m_pAddress; }
    QComboBox* Adapters() const { return m_pAdapters; }
    QLineEdit* BandwidthEdit() const { return m_pBandwidth; }

private:
    CQelXmlDocument* m_pDoc;
    CQelXmlNode m_Gateway;
    int m_nExisting;
    QRadioButton* m_pIp;
    QRadioButton* m_pAdapter;
    QLineEdit* m_pAddress;
    QComboBox* m_pAdapters;
    QLabel* m_pBandwidthLabel;
    QLineEdit* m_pBandwidth;
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pCancel = nullptr;
};
