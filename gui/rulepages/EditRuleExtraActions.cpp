#include "gui/rulepages/EditRuleExtraActions.h"

#include <cctype>
#include <optional>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "foundation/core/QelIp.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/rulepages/RuleDocument.h"
#include "gui/shell/RichEditMessageBox.h"
#include "service/config/TrString.h"

namespace {

const char* const kModule = "EditRuleSpecials";
const char* const kHostStack = "<Host TCP stack>";
const char* const kStandardStack = "<Current PC standard TCP stack>";

std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}
std::string Text(const QComboBox* combo) {
    return combo->currentText().toStdString();
}

// The decimal integer at the start of the text (after blanks, with a sign),
// or none.
std::optional<int64_t> LeadingInteger(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    if (i >= text.size() || !isdigit(static_cast<unsigned char>(text[i])))
        return std::nullopt;
    int64_t value = 0;
    for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), INT64_C(1) << 40);
    return negative ? -value : value;
}

// The normalised dotted form of an address, or none.
std::optional<std::string> NormalisedIp(const std::string& text) {
    uint32_t address = 0;
    if (QelParseIp(text.c_str(), address) != 0)
        return std::nullopt;
    char buffer[kQelIpTextSize];
    return std::string(QelIpToString(buffer, address));
}

bool StartsWithDigit(const std::string& text) {
    return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

// The item whose text equals the value, letter case ignored; -1 when none.
int FindItemNoCase(const QComboBox* combo, const std::string& value) {
    return combo->findText(QString::fromStdString(value), Qt::MatchFixedString);
}

} // namespace

CEditRuleSpecials::CEditRuleSpecials(CZTSheet* sheet, const CQelXmlNode& rule, QWidget* parent)
    : CRuleEditorFrame(sheet, rule, parent, kModule) {}

CEditRuleSpecials::~CEditRuleSpecials() {
    m_Timer.stop();
}

void CEditRuleSpecials::OnInitEditor() {
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    int line = 0;
    auto check = [&](int id, const char* text) { return Bind(id, new QCheckBox(TrQ(text), this)); };
    auto row = [&](QWidget* first, QWidget* second = nullptr, QWidget* third = nullptr) {
        grid->addWidget(first, line, 0);
        if (second != nullptr)
            grid->addWidget(second, line, 1);
        if (third != nullptr)
            grid->addWidget(third, line, 2);
        ++line;
    };
    auto* redirectIpCheck = check(eIdRedirectIpCheck, "Redirect to Ip");
    auto* redirectIp = Bind(eIdRedirectIp, new QLineEdit(this));
    auto* redirectPortCheck = check(eIdRedirectPortCheck, "Redirect to port");
    auto* redirectPort = Bind(eIdRedirectPort, new QLineEdit(this));
    auto* counterCheck = check(eIdCounterCheck, "Counter in 15 min > X or \"X/ip\" (per IPs)");
    auto* counter = Bind(eIdCounter, new QLineEdit(this));
    auto* natCheck = check(eIdNatCheck, "NAT");
    auto* nat = Bind(eIdNat, new QComboBox(this));
    nat->setEditable(true);
    auto* xmitCheck = check(eIdXmitCheck, "Xmit to adapter");
    auto* xmit = Bind(eIdXmit, new QComboBox(this));
    auto* gatewayCheck = check(eIdGatewayCheck, "Xmit through gateway");
    auto* gateway = Bind(eIdGateway, new QComboBox(this));
    gateway->setEditable(true);
    auto* keepCheck = check(eIdKeepCheck, "Keep source adapter");
    auto* keep = Bind(eIdKeep, new QComboBox(this));
    auto* vpnCheck = check(eIdVpnBcastCheck, "Don't duplicate Broadcasts on VPN adapter");
    auto* vpn = Bind(eIdVpnBcast, new QComboBox(this));
    auto* bcastCheck = check(eIdBcastCheck, "Broadcast retranslator");
    auto* bcast = Bind(eIdBcast, new QComboBox(this));
    auto* userOnFinal = check(eIdUserOnFinal, "User is on final Ip");
    auto* validUser = check(eIdValidUserOnFinal, "When logged on user is on final Ip");
    auto* reverseNat = check(eIdReverseNat, "Reverse NAT");
    auto* disabled = check(eIdDisabled, "Disable this rule");
    auto* antiSyn = check(eIdAntiSyn, "Anti-SYN flood protection");
    auto* connLimitCheck = check(eIdConnLimitCheck, "TCP connections limit");
    auto* connLimit = Bind(eIdConnLimit, new QLineEdit(this));
    auto* used = Bind(eIdUsed, new QLabel(this));
    auto* primaryLabel = Bind(eIdPrimaryLabel, new QLabel(TrQ("Primary connection TCP algoritm"), this));
    auto* primary = Bind(eIdPrimaryCC, new QComboBox(this));
    auto* secondaryLabel =
        Bind(eIdSecondaryLabel, new QLabel(TrQ("Secondary connection TCP algoritm"), this));
    auto* secondary = Bind(eIdSecondaryCC, new QComboBox(this));
    row(redirectIpCheck, redirectIp);
    row(redirectPortCheck, redirectPort);
    row(counterCheck, counter);
    row(natCheck, nat);
    row(xmitCheck, xmit);
    row(gatewayCheck, gateway);
    row(keepCheck, keep);
    row(vpnCheck, vpn);
    row(bcastCheck, bcast);
    row(userOnFinal);
    row(validUser);
    row(reverseNat);
    row(disabled);
    row(antiSyn);
    row(connLimitCheck, connLimit, used);
    row(primaryLabel, primary);
    row(secondaryLabel, secondary);
    layout->addLayout(grid);
    AddOkCancel(layout);

    const std::string redirect = AttrText(m_Rule, "RedirectToIp");
    redirectIp->setText(QString::fromStdString(redirect));
    redirectIpCheck->setChecked(!redirect.empty());
    const std::string counterText = AttrText(m_Rule, "Counter15");
    counter->setText(QString::fromStdString(counterText));
    counterCheck->setChecked(!counterText.empty());
    const std::string port = AttrText(m_Rule, "RedirectToPort");
    redirectPort->setText(QString::fromStdString(port));
    redirectPortCheck->setChecked(!port.empty());

    const std::string natText = AttrText(m_Rule, "NAT");
    nat->addItem(TrQ("Default"));
    natCheck->setChecked(!natText.empty() && natText != "false");
    if (StartsWithDigit(natText)) {
        nat->addItem(QString::fromStdString(natText));
        nat->setCurrentIndex(1);
    } else {
        nat->setCurrentIndex(0);
    }

    const CQelXmlNode root = ConfigRoot();
    keep->addItem(TrQ("Default"));
    for (const CQelXmlNode& adapter : ListsOf(root, "Adapters", "Adapter")) {
        const QString name = QelStringToCString(adapter.GetAttribute(CQelString("name")));
        xmit->addItem(name);
        keep->addItem(name);
    }
    for (const CQelXmlNode& list : ListsOf(root, "AdaptersLists", "List"))
        bcast->addItem(QelStringToCString(list.GetAttribute(CQelString("Name"))));

    xmit->setCurrentIndex(xmit->count() > 0 ? 0 : -1);
    if (const int i = FindItemNoCase(xmit, AttrText(m_Rule, "XmitToAdapter"));
        HasAttr(m_Rule, "XmitToAdapter") && i >= 0) {
        xmit->setCurrentIndex(i);
        xmitCheck->setChecked(true);
    }
    keep->setCurrentIndex(0);
    const int keepItem =
        HasAttr(m_Rule, "KeepAdapter") ? FindItemNoCase(keep, AttrText(m_Rule, "KeepAdapter")) : -1;
    if (keepItem >= 0)
        keep->setCurrentIndex(keepItem);
    keepCheck->setChecked(AttrText(m_Rule, "KeepSourceAdapter") == "true" || keepItem >= 0);

    vpn->addItem(TrQ("Send to VPN channel only"));
    vpn->addItem(TrQ("Send to Bridged LAN only"));
    const std::string vpnText = AttrText(m_Rule, "VpnBroadcastDupOption");
    vpnCheck->setChecked(vpnText == "VPN" || vpnText == "LAN");
    vpn->setCurrentIndex(vpnText == "LAN" ? 1 : 0);

    bcast->setCurrentIndex(bcast->count() > 0 ? 0 : -1);
    if (const int i = FindItemNoCase(bcast, AttrText(m_Rule, "BroadcastRetranslateTo"));
        HasAttr(m_Rule, "BroadcastRetranslateTo") && i >= 0) {
        bcast->setCurrentIndex(i);
        bcastCheck->setChecked(true);
    }
    disabled->setChecked(AttrText(m_Rule, "Disabled") == "true");
    userOnFinal->setChecked(AttrText(m_Rule, "UserOnFinalIp") == "true");
    validUser->setChecked(AttrText(m_Rule, "ValidUserOnFinalIp") == "true");
    reverseNat->setChecked(AttrText(m_Rule, "ReverseNat") == "true");
    antiSyn->setChecked(AttrText(m_Rule, "AntiSynFlood") == "true");
    const std::optional<int64_t> limit = LeadingInteger(AttrText(m_Rule, "ConnLimit"));
    if (limit && *limit != kNoConnLimit && *limit >= INT32_MIN && *limit <= INT32_MAX) {
        connLimit->setText(QString::number(*limit));
        connLimitCheck->setChecked(true);
    }
    used->clear();
    const std::string gatewayText = AttrText(m_Rule, "Gateway");
    if (!gatewayText.empty()) {
        gateway->addItem(QString::fromStdString(gatewayText));
        gateway->setCurrentIndex(0);
        gatewayCheck->setChecked(true);
    }
    m_Timer.setInterval(100);
    connect(&m_Timer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_Timer.start();
    FillCCList(primary, m_PrimaryCC, "PrimaryCCAlgoritm");
    FillCCList(secondary, m_SecondaryCC, "SecondaryCCAlgoritm");
}

void CEditRuleSpecials::FillCCList(QComboBox* list, std::vector<std::string>& values, const char* attribute) {
    list->clear();
    values.clear();
    auto add = [&](const QString& shown, const std::string& stored) {
        list->addItem(shown);
        values.push_back(stored);
        return list->count() - 1;
    };
    add(TrQ("<Default>"), kHostStack);
    add(TrQ(kStandardStack), kStandardStack);
    list->setCurrentIndex(0);
    const std::string current = AttrText(m_Rule, attribute);
    int matched = -1;
    for (const CQelXmlNode& server : ListsOf(ConfigRoot(), "CCTcpServers", "CCTcpServer")) {
        const std::string serverName = AttrText(server, "Name");
        for (const CQelXmlNode& algo : ChildrenNamed(server.FindChild(CQelString("List")), "FlowPacing")) {
            const std::string ccName = AttrText(algo, "ccName");
            std::string stored = ccName;
            stored += '\0';
            stored += serverName;
            const int item = add(QString::fromStdString(ccName + "/" + serverName), stored);
            if (stored == current)
                matched = item;
        }
    }
    if (current.empty() || current == kHostStack)
        list->setCurrentIndex(0);
    else if (current == kStandardStack)
        list->setCurrentIndex(1);
    else if (matched >= 0)
        list->setCurrentIndex(matched);
    else
        list->setCurrentIndex(
            add(QString::fromStdString(CCReferenceText(current)) + TrQ(" - removed"), current));
}

void CEditRuleSpecials::OnTimer() {
    int32_t count = 0;
    QString text;
    if (GetRuleLiveCounters("CEditRuleSpecials::OnTimer", m_Rule.GetAttribute(CQelString("Name")), &count,
                            nullptr))
        text = QelStringToCString(CQelString::FormatPositional("%d", Tr("Used: %1"), count));
    QLabel* used = Ctl<QLabel>(eIdUsed);
    if (used->text() != text)
        used->setText(text);
}

bool CEditRuleSpecials::Refuse(const char* message) {
    RichEditMessageBox(CMessageBoxText(Tr(message)), CMessageBoxText(), 0);
    return false;
}

void CEditRuleSpecials::OnOK() {
    auto ticked = [this](int id) { return Ctl<QCheckBox>(id)->isChecked(); };
    // Collect and validate; nothing is written before every field passed.
    std::optional<std::string> redirectIp, redirectPort, counter, nat, xmit, gateway;
    if (ticked(eIdRedirectIpCheck)) {
        const std::string text = Text(Ctl<QLineEdit>(eIdRedirectIp));
        if (text.size() >= 3 && strncasecmp(text.c_str(), "dns", 3) == 0)
            redirectIp = text;
        else if (!(redirectIp = NormalisedIp(text)))
            return (void)Refuse("Enter valid IP address for redirect");
    }
    if (ticked(eIdRedirectPortCheck)) {
        const int64_t port = LeadingInteger(Text(Ctl<QLineEdit>(eIdRedirectPort))).value_or(-1);
        if (port < 0 || port > 65535)
            return (void)Refuse("Enter valid port number for redirect");
        redirectPort = std::to_string(port);
    }
    if (ticked(eIdCounterCheck)) {
        const std::string text = Text(Ctl<QLineEdit>(eIdCounter));
        if (LeadingInteger(text))
            counter = text;
    }
    if (ticked(eIdNatCheck)) {
        const std::string text = Text(Ctl<QComboBox>(eIdNat));
        if (!StartsWithDigit(text))
            nat = "true";
        else if (!(nat = NormalisedIp(text)))
            return (void)Refuse("Enter valid NAT IP address");
    }
    if (ticked(eIdXmitCheck) && Ctl<QComboBox>(eIdXmit)->count() > 0)
        xmit = Text(Ctl<QComboBox>(eIdXmit));
    if (ticked(eIdGatewayCheck) && !(gateway = NormalisedIp(Text(Ctl<QComboBox>(eIdGateway)))))
        return (void)Refuse("Enter valid gateway IP address");

    auto put = [this](const char* name, const std::optional<std::string>& value) {
        if (value)
            SetAttrText(m_Rule, name, *value);
        else
            RemoveAttr(m_Rule, name);
    };
    auto flag = [&](const char* name, int id) {
        put(name, ticked(id) ? std::optional<std::string>("true") : std::nullopt);
    };
    put("RedirectToIp", redirectIp);
    put("RedirectToPort", redirectPort);
    put("Counter15", counter);
    put("NAT", nat);
    put("XmitToAdapter", xmit);
    put("Gateway", gateway);
    const QComboBox* keep = Ctl<QComboBox>(eIdKeep);
    const bool keepSource = ticked(eIdKeepCheck);
    flag("KeepSourceAdapter", eIdKeepCheck);
    put("KeepAdapter",
        keepSource && keep->currentIndex() > 0 ? std::optional<std::string>(Text(keep)) : std::nullopt);
    const int vpnItem = Ctl<QComboBox>(eIdVpnBcast)->currentIndex();
    put("VpnBroadcastDupOption", ticked(eIdVpnBcastCheck) && vpnItem >= 0
                                     ? std::optional<std::string>(vpnItem == 0 ? "VPN" : "LAN")
                                     : std::nullopt);
    const QComboBox* bcast = Ctl<QComboBox>(eIdBcast);
    put("BroadcastRetranslateTo", ticked(eIdBcastCheck) && bcast->currentIndex() >= 0
                                      ? std::optional<std::string>(Text(bcast))
                                      : std::nullopt);
    flag("UserOnFinalIp", eIdUserOnFinal);
    flag("ValidUserOnFinalIp", eIdValidUserOnFinal);
    flag("ReverseNat", eIdReverseNat);
    flag("Disabled", eIdDisabled);
    RemoveAttr(m_Rule, "AntiSynFlood");
    if (ticked(eIdAntiSyn))
        SetAttrText(m_Rule, "AntiSynFlood", "true");
    RemoveAttr(m_Rule, "ConnLimit");
    if (ticked(eIdConnLimitCheck)) {
        const std::optional<int64_t> limit = LeadingInteger(Text(Ctl<QLineEdit>(eIdConnLimit)));
        if (limit && *limit != kNoConnLimit && *limit >= INT32_MIN && *limit <= INT32_MAX)
            SetAttrText(m_Rule, "ConnLimit", std::to_string(*limit));
    }
    auto cc = [&](const char* name, int id, const std::vector<std::string>& values) {
        const int item = Ctl<QComboBox>(id)->currentIndex();
        const std::string value =
            item >= 0 && item < static_cast<int>(values.size()) ? values[item] : std::string();
        put(name, value.empty() || value == kHostStack ? std::nullopt : std::optional<std::string>(value));
    };
    cc("PrimaryCCAlgoritm", eIdPrimaryCC, m_PrimaryCC);
    cc("SecondaryCCAlgoritm", eIdSecondaryCC, m_SecondaryCC);
    m_Timer.stop();
    EndDialog(eWritten);
}
