#pragma once
// CEditRuleSpecials: everything a rule does beyond choosing its traffic and
// its action: redirection, NAT, the adapter and gateway to send through,
// keeping the source adapter, VPN broadcasts, broadcast retranslation, the
// user checks on the final address, reverse NAT, anti-SYN flood, the TCP
// connection limit with the rule's live count, the 15-minute counter,
// disabling, and the congestion-control algorithms of the primary and
// secondary connections. The one editor that validates and can refuse OK.

#include <string>
#include <vector>

#include <QTimer>

#include "gui/rulepages/RuleEditorFrame.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class CEditRuleSpecials : public CRuleEditorFrame {
public:
    enum : int {
        eIdRedirectIpCheck = 1015,
        eIdRedirectIp = 1002,
        eIdRedirectPortCheck = 1020,
        eIdRedirectPort = 1003,
        eIdCounterCheck = 1034,
        eIdCounter = 1005,
        eIdNatCheck = 1016,
        eIdNat = 1014,
        eIdXmitCheck = 1017,
        eIdXmit = 1018,
        eIdGatewayCheck = 1031,
        eIdGateway = 1032,
        eIdKeepCheck = 1019,
        eIdKeep = 1025,
        eIdVpnBcastCheck = 1029,
        eIdVpnBcast = 1030,
        eIdBcastCheck = 1027,
        eIdBcast = 1028,
        eIdUserOnFinal = 1022,
        eIdValidUserOnFinal = 1023,
        eIdReverseNat = 1024,
        eIdDisabled = 1021,
        eIdAntiSyn = 1033,
        eIdConnLimitCheck = 1026,
        eIdConnLimit = 1004,
        eIdUsed = 1049,
        eIdPrimaryLabel = 1066,
        eIdPrimaryCC = 1035,
        eIdSecondaryLabel = 1067,
        eIdSecondaryCC = 1037
    };
    static constexpr int32_t kNoConnLimit = 2147483647;

    CEditRuleSpecials(CZTSheet* sheet, const CQelXmlNode& rule, QWidget* parent = nullptr);
    ~CEditRuleSpecials() override;
    void OnOK() override;
    // One tick of the live count.
    void OnTimer();
    // The stored values of a congestion-control list's items.
    const std::vector<std::string>& CCValues(bool primary) const {
        return primary ? m_PrimaryCC : m_SecondaryCC;
    }

protected:
    void OnInitEditor() override;

private:
    void FillCCList(QComboBox* list, std::vector<std::string>& values, const char* attribute);
    bool Refuse(const char* message);

    QTimer m_Timer;
    std::vector<std::string> m_PrimaryCC, m_SecondaryCC;
};
