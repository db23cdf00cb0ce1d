#pragma once
// CFirewallVpnRolePage: the page of the main sheet that sets the gateway's
// role in the VPN and edits the configuration's "VpnRole": the role, the
// VPN adapter, the LAN range bridged into the VPN, the VPN client's login,
// password and server, and the VPN gateway address. It shows the VPN's live
// state from the state's "VpnInfo" (status, key fingerprints, this gateway's
// VPN address and mask) and sends four commands: new server keys, export of
// the server's public key to a file, import of a server's public key for the
// client, and a custom VPN network (whose reply, matched by request id,
// comes as a posted event).
//
// The stored password is never deciphered here: a stored one shows as a
// placeholder and stays byte for byte while the placeholder is untouched;
// a typed one goes to the service as "NewPassword" in the document (over
// the enciphered link), which the service keeps only in the stored form.

#include <cstdint>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "foundation/core/QelXmlDocument.h"
#include "gui/framework/PSOD_Page.h"
#include "gui/shell/GuiLinkCommands.h"
#include "gui/shell/ZTSheetPages.h"

class CFirewallVpnRolePage : public PSOD_Page, public IZtSheetNews {
public:
    // eReplyTimeoutMs: how long the custom network's reply is waited for.
    enum : int32_t { eTemplateId = 170, eStateMs = 300, eReplyTimeoutMs = 30000 };
    // The roles in the order of their buttons.
    static const char* const kRoles[4];

    explicit CFirewallVpnRolePage(CQelXmlDocument* doc = nullptr);
    ~CFirewallVpnRolePage() override;

    void OnInitDialog() override;
    int OnApply() override;
    int OnSetActive() override;
    int OnKillActive() override;
    void OnHelp() override;
    // 1: the state refresh.
    void OnTimer(int32_t timer);
    void OnExportedKey(const CQelString& text) override { SavePublicKey(text); }
    void OnVpnNetwork() override { ShowVpnNetwork(); }

    void FillAdapterCombo();
    void OnGenerateKeys();
    void OnExportPublicKey();
    void SavePublicKey(const CQelString& text);
    void OnImportPublicKey();
    void OnSetVpnNetwork();
    void ShowVpnNetwork();
    // The proposed name of an exported key file at a local time.
    static CQelString PublicKeyFileName(int64_t time);

    QRadioButton* Role(int i) const { return m_pRoles[i]; }
    QComboBox* Adapter() const { return m_pAdapter; }
    QComboBox* LanRange() const { return m_pLanRange; }
    QLineEdit* Login() const { return m_pLogin; }
    QLineEdit* Password() const { return m_pPassword; }
    QLineEdit* Server() const { return m_pServer; }
    QCheckBox* SavePassword() const { return m_pSavePassword; }
    QLineEdit* Gateway() const { return m_pGateway; }
    QLineEdit* Ip() const { return m_pIp; }
    QLineEdit* Mask() const { return m_pMask; }
    QLineEdit* Status() const { return m_pStatus; }
    QLineEdit* ServerFingerprint() const { return m_pServerFp; }
    QLineEdit* ClientFingerprint() const { return m_pClientFp; }
    const CQelString& ReqId() const { return m_ReqId; }
    // Whether the custom network's command waits for its reply.
    bool WaitingForReply() const { return m_bWaitingForNetwork; }

private:
    CQelXmlNode VpnRole() const;
    void Fill();
    void ForgetTypedPassword();
    // The reply to the custom network's request of that number (a later
    // request makes an earlier one's reply moot).
    void OnVpnNetworkReply(uint32_t request, CGuiReplyWait::EResult result, const CQelXmlDocument& reply);

    CQelXmlDocument* m_pDoc;
    bool m_bInitialised = false;
    CQelString m_ReqId = "----";
    QString m_strShownPassword; // what the password edit showed when filled
    QTimer m_StateTimer;
    uint32_t m_nNetworkRequest = 0;
    bool m_bWaitingForNetwork = false;
    QRadioButton* m_pRoles[4] = {};
    QPointer<QComboBox> m_pAdapter;
    QPointer<QComboBox> m_pLanRange;
    QPointer<QLineEdit> m_pLogin, m_pPassword, m_pServer, m_pGateway, m_pIp, m_pMask, m_pStatus;
    QPointer<QLineEdit> m_pServerFp, m_pClientFp;
    QPointer<QCheckBox> m_pSavePassword;
};
