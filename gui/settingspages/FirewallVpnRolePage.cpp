#include "gui/settingspages/FirewallVpnRolePage.h"

#include <cstdio>
#include <ctime>
#include <string>

#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include "foundation/core/QelIp.h"
#include "gui/framework/EditLineDlg.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/framework/PSOD_Sheet.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/settingspages/SettingsPagesHooks.h"
#include "gui/settingspages/VpnLoginDlg.h"
#include "gui/shell/GuiLinkClient.h"
#include "gui/shell/GuiLinkCommands.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/ShellHelpers.h"
#include "gui/shell/ZTSheet.h"
#include "platform/Paths.h"
#include "service/config/TrString.h"
#include "service/vpn/core/VpnRsaKeys.h"

namespace {

const char* const kModule = "firewallvpnrolepage";

QString TrQ(const char* text) {
    return QString::fromUtf8(TrString(text, kModule));
}

CQelString Tr(const char* text) {
    return CQelString(TrString(text, kModule));
}

QString IpText(uint32_t ip) {
    return QString::fromLatin1(QelIpToStaticString(ip));
}

// A text whose first character is a digit, else empty.
CQelString DigitLed(const QString& text) {
    return !text.isEmpty() && text[0].isDigit() ? CStringToQelString(text) : CQelString("");
}

void Message(QWidget* owner, const CQelString& text, const CQelString& caption = CQelString()) {
    ShowMessageBox(owner, CMessageBoxText(text),
                   caption.Length() != 0 ? CMessageBoxText(caption) : CMessageBoxText(), MB_OK);
}

const char* const kFilters[] = {"All files (*.*)",   "*.*",  "Text files (*.txt)", "*.txt",
                                "Xml files (*.xml)", "*.xml"};

void SetKeyFileChooser(const char* title) {
    std::string filter;
    for (const char* f : kFilters) {
        filter += TrString(f, kModule);
        filter.push_back('\0');
    }
    g_FileChooserFilter = CQelString(filter.data(), int32_t(filter.size()));
    g_FileChooserReadTitle = Tr(title);
    g_FileChooserWriteTitle = Tr(title);
}

} // namespace

const char* const CFirewallVpnRolePage::kRoles[4] = {"StandAlone router", "Primary VPN Server",
                                                     "Secondary VPN Server", "VPN Client"};

CFirewallVpnRolePage::CFirewallVpnRolePage(CQelXmlDocument* doc)
    : PSOD_Page(eTemplateId), m_pDoc(doc != nullptr ? doc : ZtMainConfig()) {
    m_StateTimer.setInterval(eStateMs);
    QObject::connect(&m_StateTimer, &QTimer::timeout, this, [this] { OnTimer(1); });
}

CFirewallVpnRolePage::~CFirewallVpnRolePage() {
    m_StateTimer.stop();
}

CQelXmlNode CFirewallVpnRolePage::VpnRole() const {
    if (m_pDoc == nullptr)
        return CQelXmlNode();
    return m_pDoc->GetRootElement().FindChild("VpnRole");
}

void CFirewallVpnRolePage::OnInitDialog() {
    m_bInitialised = true;
    GuiDeriveVpnValues();
    SetTitle(TrQ("Role for VPN"));
    auto edit = [this](bool readOnly) {
        auto* e = new QLineEdit(this);
        e->setReadOnly(readOnly);
        return e;
    };
    auto* roles = new QGroupBox(TrQ("Firewall role for VPN"), this);
    auto* rolesLayout = new QVBoxLayout(roles);
    const char* roleTexts[4] = {"Stand alone router (no VPN)", "Primary VPN Server", "Secondary VPN Server",
                                "VPN Client"};
    for (int i = 0; i < 4; ++i) {
        m_pRoles[i] = new QRadioButton(TrQ(roleTexts[i]), roles);
        rolesLayout->addWidget(m_pRoles[i]);
    }
    auto* network = new QGroupBox(TrQ("VPN network"), this);
    auto* netGrid = new QGridLayout(network);
    m_pIp = edit(true);
    m_pMask = edit(true);
    m_pGateway = edit(false);
    auto* change = new QPushButton(TrQ("Network/mask"), network);
    netGrid->addWidget(new QLabel(TrQ("IP"), network), 0, 0);
    netGrid->addWidget(m_pIp, 0, 1);
    netGrid->addWidget(new QLabel(TrQ("Mask"), network), 1, 0);
    netGrid->addWidget(m_pMask, 1, 1);
    netGrid->addWidget(new QLabel(TrQ("Gateway"), network), 2, 0);
    netGrid->addWidget(m_pGateway, 2, 1);
    netGrid->addWidget(new QLabel(TrQ("Change:"), network), 3, 0);
    netGrid->addWidget(change, 3, 1);
    m_pAdapter = new QComboBox(this);
    m_pLanRange = new QComboBox(this);
    m_pLanRange->setEditable(true);
    m_pLogin = edit(false);
    m_pPassword = edit(false);
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pServer = edit(false);
    m_pSavePassword = new QCheckBox(TrQ("Save password"), this);
    auto* generate = new QPushButton(TrQ("Generate new server keys"), this);
    auto* exportKey = new QPushButton(TrQ("Export public key"), this);
    auto* importKey = new QPushButton(TrQ("Import public key for client"), this);
    m_pServerFp = edit(true);
    m_pClientFp = edit(true);
    m_pStatus = edit(true);
    auto* grid = new QGridLayout;
    int r = 0;
    grid->addWidget(roles, r, 0, 1, 2);
    grid->addWidget(network, r++, 2, 1, 2);
    auto row = [&](const char* label, QWidget* w) {
        grid->addWidget(new QLabel(TrQ(label), this), r, 0);
        grid->addWidget(w, r++, 1, 1, 3);
    };
    row("VPN adapter", m_pAdapter);
    row("LAN IP range to VPN Bridge", m_pLanRange);
    row("User name", m_pLogin);
    row("Password", m_pPassword);
    row("Server IP[:port]", m_pServer);
    grid->addWidget(m_pSavePassword, r++, 1, 1, 3);
    grid->addWidget(generate, r, 0);
    grid->addWidget(exportKey, r, 1);
    grid->addWidget(new QLabel(TrQ("Fingerprint"), this), r, 2);
    grid->addWidget(m_pServerFp, r++, 3);
    grid->addWidget(importKey, r, 1);
    grid->addWidget(new QLabel(TrQ("Fingerprint"), this), r, 2);
    grid->addWidget(m_pClientFp, r++, 3);
    row("Status", m_pStatus);
    grid->setRowStretch(r, 1);
    grid->setColumnStretch(3, 1);
    setLayout(grid);
    QObject::connect(generate, &QPushButton::clicked, this, [this] { OnGenerateKeys(); });
    QObject::connect(exportKey, &QPushButton::clicked, this, [this] { OnExportPublicKey(); });
    QObject::connect(importKey, &QPushButton::clicked, this, [this] { OnImportPublicKey(); });
    QObject::connect(change, &QPushButton::clicked, this, [this] { OnSetVpnNetwork(); });
    Fill();
}

void CFirewallVpnRolePage::Fill() {
    CQelXmlNode role = VpnRole();
    const CQelString type = role.GetAttribute("Type");
    int checked = 0;
    for (int i = 0; i < 4; ++i)
        if (type == kRoles[i])
            checked = i;
    m_pRoles[checked]->setChecked(true);
    uint32_t first = 0, last = 0;
    {
        CGuiDataLock hold("CFirewallVpnRolePage::OnInitDialog()");
        first = g_VpnFirstIp;
        last = g_VpnLastIp;
    }
    m_pLanRange->clear();
    m_pLanRange->addItem(QStringLiteral("None"));
    m_pLanRange->setCurrentIndex(0);
    for (uint32_t k = 1; k <= 15; ++k) {
        const uint32_t from = (first & 0xFFFFFF00u) + 256 * k, to = from + 255;
        if (from >= first && to <= last)
            m_pLanRange->addItem(IpText(from) + "-" + IpText(to));
    }
    const CQelString range = role.GetAttribute("LanIpRangeToVpnBridge");
    if (range.Length() != 0)
        m_pLanRange->setEditText(QelStringToCString(range));
    m_pLogin->setText(QelStringToCString(role.GetAttribute("Login")));
    m_strShownPassword = role.GetAttribute("Password").Length() != 0
                             ? QString::fromLatin1(kVpnPasswordPlaceholder)
                             : QString();
    m_pPassword->setText(m_strShownPassword);
    m_pServer->setText(QelStringToCString(role.GetAttribute("ServerIp")));
    m_pSavePassword->setChecked(role.GetAttribute("SavePassword") == "true");
    m_pServerFp->clear();
    m_pClientFp->clear();
    m_pStatus->clear();
    uint32_t gateway = 0;
    const CQelString stored = role.GetAttribute("VpnGatewayIp");
    if (QelParseIp(stored, gateway) != 0)
        gateway = 0;
    if (gateway < first || gateway > last) {
        m_pGateway->setText(QStringLiteral("None"));
    } else {
        m_pGateway->setText(IpText(gateway));
        if (stored != QelIpToStaticString(gateway))
            role.SetAttribute("VpnGatewayIp", CQelString(QelIpToStaticString(gateway)));
    }
    FillAdapterCombo();
}

void CFirewallVpnRolePage::FillAdapterCombo() {
    if (m_pAdapter == nullptr)
        return;
    m_pAdapter->clear();
    m_pAdapter->addItem(QStringLiteral("<None>"));
    if (m_pDoc != nullptr)
        for (CQelXmlNode a = m_pDoc->GetRootElement().FindChild("Adapters").FindChild("Adapter"); !a.IsNull();
             a = a.NextWithSameName())
            m_pAdapter->addItem(QelStringToCString(a.GetAttribute("name")));
    m_pAdapter->setCurrentIndex(0);
    const int found = m_pAdapter->findText(QelStringToCString(VpnRole().GetAttribute("VpnAdapter")),
                                           Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found >= 0)
        m_pAdapter->setCurrentIndex(found);
}

int CFirewallVpnRolePage::OnApply() {
    CQelXmlNode role = VpnRole();
    if (m_bInitialised && !role.IsNull()) {
        int checked = 0;
        for (int i = 0; i < 4; ++i)
            if (m_pRoles[i]->isChecked())
                checked = i;
        role.SetAttribute("Type", kRoles[checked]);
        role.SetAttribute("VpnAdapter", CStringToQelString(m_pAdapter->currentText()));
        role.SetAttribute("VpnGatewayIp", DigitLed(m_pGateway->text()));
        role.SetAttribute("LanIpRangeToVpnBridge", DigitLed(m_pLanRange->currentText()));
        role.SetAttribute("Login", CStringToQelString(m_pLogin->text()));
        // the stored form stays byte for byte unless a password was typed
        if (m_pPassword->text() != m_strShownPassword &&
            m_pPassword->text() != QString::fromLatin1(kVpnPasswordPlaceholder)) {
            role.SetAttribute("NewPassword", CStringToQelString(m_pPassword->text()));
            // once the document has gone to the service, the typed text goes
            QMetaObject::invokeMethod(
                this, [this] { ForgetTypedPassword(); }, Qt::QueuedConnection);
        }
        role.SetAttribute("ServerIp", CStringToQelString(m_pServer->text()));
        role.SetAttribute("SavePassword", m_pSavePassword->isChecked() ? "true" : "false");
    }
    return PSOD_Page::OnApply();
}

void CFirewallVpnRolePage::ForgetTypedPassword() {
    if (MainSheet == nullptr || MainSheet->LastApplyResult() != CZTSheet::eApplySent)
        return; // not sent: the next apply sends it again
    VpnRole().RemoveAttribute("NewPassword");
    if (m_pPassword != nullptr && m_pPassword->text() != m_strShownPassword) {
        m_strShownPassword =
            m_pPassword->text().isEmpty() ? QString() : QString::fromLatin1(kVpnPasswordPlaceholder);
        m_pPassword->setText(m_strShownPassword);
    }
}

int CFirewallVpnRolePage::OnSetActive() {
    if (m_pSheet != nullptr && m_pSheet->GetPageList() != nullptr)
        stackUnder(m_pSheet->GetPageList());
    FillAdapterCombo();
    m_StateTimer.start();
    OnTimer(1);
    return 1;
}

int CFirewallVpnRolePage::OnKillActive() {
    m_StateTimer.stop();
    return 1;
}

void CFirewallVpnRolePage::OnHelp() {
    ZtShowHelp("#VPN_role");
}

void CFirewallVpnRolePage::OnTimer(int32_t timer) {
    if (timer == 1) {
        if (!m_bInitialised)
            return;
        CQelString serverFp, clientFp, status;
        uint32_t client = 0, mask = 0, adapterIp = 0;
        bool adapterFound = false;
        const CQelString adapter = VpnRole().GetAttribute("VpnAdapter");
        {
            CGuiDataLock hold("CFirewallVpnRolePage::OnTimer()");
            const CQelXmlNode root = GuiStateDocument.GetRootElement();
            GuiRefreshVpnValues(root);
            const CQelXmlNode info = root.FindChild("VpnInfo");
            serverFp = info.GetAttribute("ServerFingerprint");
            clientFp = info.GetAttribute("ClientFingerprint");
            status = g_VpnConnectStatus;
            client = g_VpnClientIp;
            mask = g_VpnMask;
            for (const CMibIINicInfo& a : GuiAdapterList)
                if (a.GetName() == adapter) {
                    adapterFound = true;
                    adapterIp = a.m_nIp;
                    break;
                }
        }
        if (serverFp == "<no key>")
            serverFp = Tr("<no key>");
        if (clientFp == "<no key>")
            clientFp = Tr("<no key>");
        auto set = [](QLineEdit* e, const QString& t) {
            if (e != nullptr && e->text() != t)
                e->setText(t);
        };
        set(m_pStatus, QelStringToCString(status));
        set(m_pServerFp, QelStringToCString(serverFp));
        set(m_pClientFp, QelStringToCString(clientFp));
        set(m_pIp,
            adapterFound && adapterIp != client ? TrQ("%1 - error").arg(IpText(client)) : IpText(client));
        set(m_pMask, IpText(mask));
        return;
    }
}

void CFirewallVpnRolePage::OnVpnNetworkReply(uint32_t request, CGuiReplyWait::EResult result,
                                             const CQelXmlDocument& reply) {
    if (request != m_nNetworkRequest)
        return;
    m_bWaitingForNetwork = false;
    m_ReqId = "----";
    switch (result) {
    case CGuiReplyWait::eReply:
        break;
    case CGuiReplyWait::eError:
        Message(this, Tr("Error"));
        return;
    case CGuiReplyWait::eWaiting:
        Message(this, Tr("The service did not answer the custom VPN network's command."));
        return;
    default:
        // the link ended: the sheet says so
        return;
    }
    const CQelXmlNode root = reply.GetRootElement();
    if (root.GetAttribute("Status") == "OK") {
        Message(this,
                Tr("The file \"vpn.txt\": with required settings is placed to a Zeltrane folder.\nYou need "
                   "to restart Zeltrane service and temporarily disabling and enabling VPN adapter, restart "
                   "GUI (or simple reboot the computer) for changes to take effect.\n\nYou should to place "
                   "the same vpn.txt file to the all Zeltrane client and server computers interconnected or "
                   "set up the same Network IP and Mask number from there Zeltrane GUI application if "
                   "settings are not default."));
        return;
    }
    const CQelString error = root.GetAttribute("ErrorText");
    Message(this, error.Length() != 0 ? error : Tr("The error occured."), Tr("The error occured."));
}

void CFirewallVpnRolePage::OnGenerateKeys() {
    ZtSendPageCommand(CGuiCommand("GenerateRsaVpnKeys"));
}

void CFirewallVpnRolePage::OnExportPublicKey() {
    m_ReqId = CQelString::Format("%d", int32_t(ZtPagesTick()));
    CGuiCommand command("ExportServerPublicKey");
    command.Set("ReqId", m_ReqId);
    ZtSendPageCommand(command);
}

CQelString CFirewallVpnRolePage::PublicKeyFileName(int64_t time) {
    std::tm local{};
    const std::time_t t = std::time_t(time);
    if (localtime_r(&t, &local) == nullptr) {
        local = std::tm{};
        local.tm_mday = 0;
    }
    return CQelString::FormatPositional("%2d%02d%d%02d%02d%02d", "PublicKey %1.%2.%3 %4_%5_%6.txt",
                                        int32_t(local.tm_mday), int32_t(local.tm_mon + 1),
                                        int32_t(local.tm_year + 1900), int32_t(local.tm_hour),
                                        int32_t(local.tm_min), int32_t(local.tm_sec));
}

void CFirewallVpnRolePage::SavePublicKey(const CQelString& text) {
    SetKeyFileChooser("Choose output file name");
    CQelString path;
    if (!ChooseFileName(path, 'w', PublicKeyFileName(ZtPagesNow()), 2))
        return;
    QFile file(QelStringToCString(path));
    file.remove();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text.CStr(), text.Length()) != text.Length()) {
        Message(this, CStringToQelString(file.errorString()));
        return;
    }
    file.close();
}

void CFirewallVpnRolePage::OnImportPublicKey() {
    SetKeyFileChooser("Choose input file name");
    CQelString path;
    if (!ChooseFileName(path, 'r', CQelString("PublicKey.txt"), 2))
        return;
    QFile file(QelStringToCString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        Message(this, CStringToQelString(file.errorString()));
        return;
    }
    const QByteArray bytes = file.read(65536);
    CQelXmlDocument doc;
    CQelString error;
    int32_t line = 0, column = 0;
    if (!doc.Parse(CQelString(bytes.constData(), int32_t(bytes.size())), &error, &line, &column)) {
        Message(this, CQelString::FormatPositional("%S%d%d%S",
                                                   Tr("Error in key file \"%1\"\nLine: %2, Column: "
                                                      "%3, Error: %4"),
                                                   path, line, column, error));
        return;
    }
    // only hexadecimal numbers the key reader takes count as a key
    const CQelXmlNode key = doc.GetRootElement().FindChild("RsaPublicKey");
    CVpnRsaKeys reader;
    if (key.IsNull() || !reader.ReadPublicKey(key) || !reader.HasPublicKey()) {
        Message(this, Tr("There is no public key in this file"));
        return;
    }
    CGuiCommand command("ImportPublicKey");
    command.Set("n", key.GetAttribute("n"));
    command.Set("e", key.GetAttribute("e"));
    ZtSendPageCommand(command);
    CQelXmlNode stored = VpnRole().FindChild("RsaPublicKey");
    stored.SetAttribute("n", key.GetAttribute("n"));
    stored.SetAttribute("e", key.GetAttribute("e"));
}

void CFirewallVpnRolePage::OnSetVpnNetwork() {
    uint32_t mask = 0, first = 0;
    {
        CGuiDataLock hold("CFirewallVpnRolePage::OnSetVpnNetwork()");
        mask = g_VpnMask;
        first = g_VpnFirstIp;
    }
    CEditLineDlg dialog(this);
    dialog.m_CaptionText = Tr("Enter your custom VPN network IP address and mask number");
    dialog.m_PromptText = Tr("\n\nEnter your custom VPN network IP address and mask number");
    dialog.m_ValueText =
        CQelString::Format("%s/%d", QelIpToStaticString(mask & first), QelMaskToPrefixLength(mask));
    if (ZtRunDialog(dialog) != 0)
        return;
    const CQelString value = dialog.m_ValueText;
    uint32_t address = 0;
    const int at = QelParseIpAt(value, address, "/");
    if (at < 0 || address == 0)
        return;
    int prefix = 24;
    if (value.CStr()[at] == '/' && std::sscanf(value.CStr() + at + 1, "%d", &prefix) != 1)
        prefix = 24;
    if (prefix < 8 || prefix > 24)
        prefix = 24;
    const uint32_t netMask = QelPrefixToMask(prefix), network = address & netMask;
    const std::string folder = PlatformProgramFolder();
    const std::string target = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + "vpn.txt";
    CQelString fileText = CQelString::Format("%s/%d", QelIpToStaticString(network), prefix);
    for (const std::string& line :
         {std::string(";examples:"), std::string(";192.168.92.0/24"), std::string(";10.10.0.0/16"),
          ";copy this file with your subnet ip/mask to " + target + " to all",
          std::string(";computers with Zeltrane (VPN servers, clients), restart Zeltrane service"),
          std::string(";and GUI, disable and enable VPN adapter"), std::string(";"),
          std::string(";for /24 subnet the 251 addresses space is used for VPN servers and clients hosts")})
        fileText = fileText + "\r\n" + line.c_str();
    fileText = fileText + "\r\n";
    CGuiCommand command("SetCustomVPNNetworkAndMask");
    command.Set("Network", CQelString(QelIpToStaticString(network)));
    command.Set("Mask", CQelString(QelIpToStaticString(netMask)));
    command.Set("MaskNum", CQelString::Format("%d", prefix));
    command.Set("FileText", fileText);
    // the reply comes as a posted event, matched by the request id the send gives
    const uint32_t request = ++m_nNetworkRequest;
    m_bWaitingForNetwork = GuiSendCommandVia(
        command, [](const CGuiCommand& c) { return ZtSendPageCommand(c); }, this,
        [this, request](CGuiReplyWait::EResult result, const CQelXmlDocument& reply) {
            OnVpnNetworkReply(request, result, reply);
        },
        eReplyTimeoutMs, true);
    m_ReqId = m_bWaitingForNetwork ? command.Element().GetAttribute("ReqId") : CQelString("----");
}

void CFirewallVpnRolePage::ShowVpnNetwork() {
    OnTimer(1);
    uint32_t router = 0;
    {
        CGuiDataLock hold("CFirewallVpnRolePage::ShowVpnNetwork()");
        router = g_VpnRouterIp;
    }
    if (m_pGateway != nullptr)
        m_pGateway->setText(router == 0 ? QStringLiteral("None") : IpText(router));
}
