#include "gui/rulepages/IpAddressRecordDlg.h"

#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "foundation/core/QelIp.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelGuiXml.h"
#include "gui/rulepages/HostResolution.h"
#include "gui/rulepages/ListPageCells.h"
#include "gui/rulepages/ListPagesHooks.h"

namespace {

const char* const kModule = "EditIpAddressRecord";
const char* const kKindNames[CEditIpAddressRecord::eKinds] = {"FirewallIP", "Ip",   "Mask",
                                                              "Range",      "Name", "List"};
const char* const kKindTexts[CEditIpAddressRecord::eKinds] = {"Firewall IP", "IP address", "Subnet",
                                                              "IP range",    "DNS name",   "Include list"};

CQelString Text(const QLineEdit* edit) {
    return CStringToQelString(edit->text());
}

// Calls the handler when the edit loses the focus.
class CKillFocusFilter : public QObject {
public:
    CKillFocusFilter(QObject* parent, std::function<void()> handler) : QObject(parent), m_Handler(handler) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusOut)
            m_Handler();
        return false;
    }

private:
    std::function<void()> m_Handler;
};

// The address at the start of the text (followed by "/" or nothing).
bool LeadingAddress(const CQelString& text, uint32_t& address, int* slash) {
    const int at = QelParseIpAt(text, address, "/");
    if (slash != nullptr)
        *slash = at;
    return at >= 0;
}

// The decimal number right after position p, or -1.
int64_t NumberAfter(const CQelString& text, int p) {
    int64_t n = -1;
    for (int i = p; i < text.Length() && text.CStr()[i] >= '0' && text.CStr()[i] <= '9' && n < 1000; ++i)
        n = (n < 0 ? 0 : n * 10) + (text.CStr()[i] - '0');
    return n;
}

} // namespace

CQelString ZtSubnetText(const CQelString& value, const CQelString& mask) {
    CQelString text = value;
    uint32_t m = 0;
    if (QelParseIp(mask, m) == 0) {
        const int32_t prefix = QelMaskToPrefixLength(m);
        if (prefix >= 0)
            text = CQelString(
                (std::string(value.CStr() != nullptr ? value.CStr() : "") + "/" + std::to_string(prefix))
                    .c_str());
    }
    return text;
}

CEditIpAddressRecord::CEditIpAddressRecord(CQelXmlDocument& doc, const CQelXmlNode& element, int32_t mode,
                                           QWidget* parent)
    : QDialog(parent), m_Doc(doc), m_Element(element), m_nMode(mode) {
    m_pGroup = new QGroupBox(this);
    auto* radios = new QVBoxLayout(m_pGroup);
    for (int k = 0; k < eKinds; ++k) {
        m_pRadio[k] = new QRadioButton(m_pGroup);
        radios->addWidget(m_pRadio[k]);
        connect(m_pRadio[k], &QRadioButton::clicked, this, [this, k] { SelectKind(k); });
    }
    m_pAddress = new QLineEdit(this);
    m_pNetwork = new QLineEdit(this);
    m_pMask = new QLineEdit(this);
    m_pFrom = new QLineEdit(this);
    m_pTo = new QLineEdit(this);
    m_pHost = new QLineEdit(this);
    m_pResolve = new QCheckBox(this);
    m_pLists = new QComboBox(this);
    m_pLists->setEditable(false);
    m_pNetwork->installEventFilter(new CKillFocusFilter(m_pNetwork, [this] { OnNetworkKillFocus(); }));
    m_pMask->installEventFilter(new CKillFocusFilter(m_pMask, [this] { OnMaskKillFocus(); }));

    auto* fields = new QVBoxLayout;
    for (QWidget* w :
         {static_cast<QWidget*>(m_pAddress), static_cast<QWidget*>(m_pNetwork),
          static_cast<QWidget*>(m_pMask), static_cast<QWidget*>(m_pFrom), static_cast<QWidget*>(m_pTo),
          static_cast<QWidget*>(m_pHost), static_cast<QWidget*>(m_pResolve), static_cast<QWidget*>(m_pLists)})
        fields->addWidget(w);
    fields->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(m_pGroup);
    top->addLayout(fields, 1);
    QHBoxLayout* buttons = ZtOkCancelRow(this, m_pOk, m_pCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
}

QLineEdit* CEditIpAddressRecord::Field(int id) const {
    switch (id) {
    case eIdAddress:
        return m_pAddress;
    case eIdNetwork:
        return m_pNetwork;
    case eIdMask:
        return m_pMask;
    case eIdFrom:
        return m_pFrom;
    case eIdTo:
        return m_pTo;
    case eIdHost:
        return m_pHost;
    default:
        return nullptr;
    }
}

void CEditIpAddressRecord::OnInitDialog() {
    m_pResolve->setChecked(true);
    setWindowTitle(ZtTr(m_nMode == eModeEdit ? "Edit element" : "Create element", kModule));
    m_pGroup->setTitle(ZtTr("Type of record", kModule));
    for (int k = 0; k < eKinds; ++k)
        m_pRadio[k]->setText(ZtTr(kKindTexts[k], kModule));
    m_pResolve->setText(ZtTr("Resolve now", kModule));

    m_pLists->clear();
    QStringList names;
    const CQelXmlNode lists = m_Doc.GetRootElement().FindChild(CQelString("IpAddressesLists"));
    for (CQelXmlNode l = lists.FindChild(CQelString("List")); !l.IsNull(); l = l.NextWithSameName())
        names.push_back(QelStringToCString(l.GetAttribute(CQelString("name"))));
    names.sort(Qt::CaseInsensitive); // the drop-down list keeps its items sorted
    m_pLists->addItems(names);
    m_pLists->setCurrentIndex(names.isEmpty() ? -1 : 0);

    const CQelString name = m_Element.GetName();
    int32_t kind = eFirewall;
    for (int k = 0; k < eKinds; ++k)
        if (name == CQelString(kKindNames[k]))
            kind = k;
    auto attr = [this](const char* a) { return QelStringToCString(m_Element.GetAttribute(CQelString(a))); };
    switch (kind) {
    case eIp:
        m_pAddress->setText(attr("value"));
        break;
    case eSubnet:
        m_pNetwork->setText(QelStringToCString(ZtSubnetText(m_Element.GetAttribute(CQelString("value")),
                                                            m_Element.GetAttribute(CQelString("mask")))));
        m_pMask->setText(attr("mask"));
        break;
    case eRange:
        m_pFrom->setText(attr("from"));
        m_pTo->setText(attr("to"));
        break;
    case eName:
        m_pHost->setText(attr("value"));
        break;
    case eInclude: {
        // The first item that begins with the text, letter case ignored.
        const QString value = attr("value");
        for (int i = 0; i < m_pLists->count(); ++i)
            if (m_pLists->itemText(i).startsWith(value, Qt::CaseInsensitive)) {
                m_pLists->setCurrentIndex(i);
                break;
            }
        break;
    }
    default:
        break;
    }
    SelectKind(kind);
    m_pOk->setText(ZtTr("OK", kModule));
    m_pCancel->setText(ZtTr("Cancel", kModule));
}

void CEditIpAddressRecord::SelectKind(int32_t kind) {
    m_nKind = kind;
    const std::vector<QWidget*> fields[eKinds] = {
        {}, {m_pAddress}, {m_pNetwork, m_pMask}, {m_pFrom, m_pTo}, {m_pHost, m_pResolve}, {m_pLists}};
    for (int k = 0; k < eKinds; ++k) {
        m_pRadio[k]->setChecked(k == kind);
        for (QWidget* w : fields[k])
            w->setVisible(k == kind);
    }
}

void CEditIpAddressRecord::OnNetworkKillFocus() {
    const CQelString text = Text(m_pNetwork);
    uint32_t address = 0;
    int slash = -1;
    if (!LeadingAddress(text, address, &slash) || slash >= text.Length() || text.CStr()[slash] != '/')
        return;
    const int64_t n = NumberAfter(text, slash + 1);
    if (n < 0 || n > 32)
        return;
    m_pMask->setText(QString::fromLatin1(QelIpToStaticString(QelPrefixToMask(static_cast<int>(n)))));
}

void CEditIpAddressRecord::OnMaskKillFocus() {
    uint32_t mask = 0;
    if (QelParseIp(Text(m_pMask), mask) != 0)
        return;
    const int32_t prefix = QelMaskToPrefixLength(mask);
    uint32_t address = 0;
    if (prefix < 0 || !LeadingAddress(Text(m_pNetwork), address, nullptr))
        return;
    m_pNetwork->setText(QString::fromLatin1(QelIpToStaticString(address)) + QStringLiteral("/") +
                        QString::number(prefix));
}

bool CEditIpAddressRecord::Refuse(const char* message) {
    ShowMessageBox(this, CMessageBoxText(CStringToQelString(ZtTr(message, kModule))),
                   CMessageBoxText(CStringToQelString(ZtTr("Error", kModule))), MB_OK | MB_ICONERROR);
    return false;
}

void CEditIpAddressRecord::ResolveInto(const CQelString& host) {
    std::vector<uint32_t> addresses;
    if (m_pResolve->isChecked()) {
        const std::vector<CZtResolveResult> results = ZtResolveHosts(this, {host});
        if (!results.empty() && results[0].resolved)
            addresses = results[0].addresses;
        else
            ShowMessageBox(this,
                           CMessageBoxText(CStringToQelString(
                               ZtTr("Host name cannot be resolved to IP addresses", kModule))),
                           CMessageBoxText(""), MB_OK | MB_ICONERROR);
    }
    ZtApplyResolvedAddresses(m_Doc, m_Element, addresses);
}

void CEditIpAddressRecord::OnOK() {
    uint32_t a = 0, b = 0;
    auto ip = [](uint32_t v) { return CQelString(QelIpToStaticString(v)); };
    auto rewrite = [this](int32_t kind) {
        QelXmlRemoveAllAttributes(m_Element);
        QelXmlSetName(m_Element, CQelString(kKindNames[kind]));
    };
    switch (m_nKind) {
    case eIp:
        if (QelParseIp(Text(m_pAddress), a) != 0)
            return (void)Refuse("Type IP address correctly");
        rewrite(eIp);
        m_Element.SetAttribute(CQelString("value"), ip(a));
        break;
    case eSubnet:
        if (!LeadingAddress(Text(m_pNetwork), a, nullptr))
            return (void)Refuse("Type IP address of network correctly");
        if (QelParseIp(Text(m_pMask), b) != 0)
            return (void)Refuse("Type Mask correctly");
        rewrite(eSubnet);
        m_Element.SetAttribute(CQelString("value"), ip(a));
        m_Element.SetAttribute(CQelString("mask"), ip(b));
        break;
    case eRange:
        if (QelParseIp(Text(m_pFrom), a) != 0)
            return (void)Refuse("Type the first IP address correctly");
        if (QelParseIp(Text(m_pTo), b) != 0)
            return (void)Refuse("Type the second IP address correctly");
        rewrite(eRange);
        m_Element.SetAttribute(CQelString("from"), ip(a));
        m_Element.SetAttribute(CQelString("to"), ip(b));
        break;
    case eName: {
        const CQelString host = Text(m_pHost);
        rewrite(eName);
        m_Element.SetAttribute(CQelString("value"), host);
        ResolveInto(host);
        break;
    }
    case eInclude:
        rewrite(eInclude);
        m_Element.SetAttribute(CQelString("value"), CStringToQelString(m_pLists->currentText()));
        break;
    default:
        rewrite(eFirewall);
        break;
    }
    done(0);
}

int CEditIpAddressRecord::DoModal() {
    return ZtExecDialog(*this);
}
