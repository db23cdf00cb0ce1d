#include "gui/rulepages/ProtocolEditorDlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelGuiXml.h"
#include "gui/rulepages/ListPageCells.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/shell/GuiConfigRefs.h"

namespace {

const char* const kModule = "ProtocolInfoDlg";
constexpr QelColor kWhite = QelRGB(255, 255, 255);
const QelColor kBuiltInColors[] = {
    QelRGB(0xFF, 0xFF, 0xFF), QelRGB(0xC8, 0xFF, 0xC8), QelRGB(0xFF, 0xC8, 0xC8), QelRGB(0xC8, 0xC8, 0xFF),
    QelRGB(0xC8, 0xC8, 0xC8), QelRGB(0xFF, 0xFF, 0x80), QelRGB(0xFF, 0x80, 0x80)};

QString Tr(const char* english) {
    return ZtTr(english, kModule);
}
CQelString QTr(const char* english) {
    return CStringToQelString(Tr(english));
}
const auto Attr = &ZtAttr;
QelColor ColorOf(const CQelXmlNode& node, bool* valid) {
    return ParseColorText(Attr(node, "Color"), kWhite, valid);
}

void Fill(QComboBox* box, const QStringList& items) {
    box->clear();
    box->addItems(items);
    box->setCurrentIndex(items.isEmpty() ? -1 : 0);
}

int FindWhole(const QComboBox* box, const QString& text) {
    for (int i = 0; i < box->count(); ++i)
        if (box->itemText(i).compare(text, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

} // namespace

// ---- the colour list

int CMyODColorComboBox::InsertColor(int index, const CQelString& text, QelColor color) {
    if (index < 0 || index > count())
        return -1;
    const int32_t key = m_nNextKey++;
    insertItem(index, QelStringToCString(text), key);
    setItemData(index, QelToQColor(color), Qt::BackgroundRole);
    setItemData(index, QColor(Qt::black), Qt::ForegroundRole);
    m_Items[key] = CItem{key, text, color};
    return index;
}

int CMyODColorComboBox::AddColor(const CQelString& text, QelColor color) {
    return InsertColor(count(), text, color);
}

bool CMyODColorComboBox::GetColorItem(int index, CQelString* text, QelColor* color) const {
    if (index < 0 || index >= count())
        return false;
    const auto it = m_Items.find(itemData(index).toInt());
    if (it == m_Items.end())
        return false;
    if (text != nullptr)
        *text = it->second.text;
    if (color != nullptr)
        *color = it->second.color;
    return true;
}

void CMyODColorComboBox::FillColors(const CQelXmlNode& firstProtocol, const CQelXmlNode& edited) {
    clear();
    m_Items.clear();
    bool valid = false;
    QelColor current = ColorOf(edited, &valid);
    if (!valid)
        current = kWhite;
    std::map<QelColor, int> listed;
    int choose = -1;
    for (size_t i = 0; i < std::size(kBuiltInColors); ++i) {
        const QelColor c = kBuiltInColors[i];
        const CQelString text = i == 0 ? QTr("Default") : (c == current ? QTr("Current") : CQelString(""));
        const int index = AddColor(text, c);
        listed.emplace(c, index);
    }
    for (CQelXmlNode p = firstProtocol; !p.IsNull(); p = p.NextWithSameName()) {
        QelColor c = ColorOf(p, &valid);
        if (!valid)
            c = kWhite;
        if (listed.count(c) != 0)
            continue;
        const CQelString text = c == current
                                    ? QTr("Current")
                                    : CStringToQelString(ZtTr1("Color of %1", kModule, Attr(p, "Name")));
        listed.emplace(c, AddColor(text, c));
    }
    if (const auto it = listed.find(current); it != listed.end())
        choose = it->second;
    else
        choose = AddColor(QTr("Current"), current);
    AddColor(QTr("Add custom"), kWhite);
    setCurrentIndex(choose);
}

// ---- the dialog

CNetProtocolInfoDlg::CNetProtocolInfoDlg(CQelXmlDocument& doc, const CQelXmlNode& element, int32_t mode,
                                         QWidget* parent)
    : QDialog(parent), m_Doc(doc), m_Element(element), m_nMode(mode) {
    setWindowTitle(QStringLiteral("Protocol info"));
    m_pNameLabel = new QLabel(QStringLiteral("Name"), this);
    m_pName = new QLineEdit(this);
    m_pTypeLabel = new QLabel(QStringLiteral("Protocol"), this);
    m_pType = new QComboBox(this);
    m_pSourceLabel = new QLabel(QStringLiteral("Source ports"), this);
    m_pSource = new QComboBox(this);
    m_pSource->setEditable(true);
    m_pDestinationLabel = new QLabel(QStringLiteral("Destination ports"), this);
    m_pDestination = new QComboBox(this);
    m_pDestination->setEditable(true);
    m_pBidirectional = new QCheckBox(QStringLiteral("Bi-directional"), this);
    m_pBroadcast = new QCheckBox(QStringLiteral("Broadcast"), this);
    m_pBroadcast->setTristate(true);
    m_pFilterLabel = new QLabel(QStringLiteral("Filter"), this);
    m_pFilter = new QComboBox(this);
    m_pFilterDataLabel = new QLabel(QStringLiteral("Filter data"), this);
    m_pFilterData = new QComboBox(this);
    m_pColorLabel = new QLabel(QStringLiteral("Color"), this);
    m_pColor = new CMyODColorComboBox(this);

    auto* grid = new QGridLayout;
    int row = 0;
    for (auto [label, field] : {std::pair<QWidget*, QWidget*>{m_pNameLabel, m_pName},
                                {m_pTypeLabel, m_pType},
                                {m_pSourceLabel, m_pSource},
                                {m_pDestinationLabel, m_pDestination},
                                {nullptr, m_pBidirectional},
                                {nullptr, m_pBroadcast},
                                {m_pFilterLabel, m_pFilter},
                                {m_pFilterDataLabel, m_pFilterData},
                                {m_pColorLabel, m_pColor}}) {
        if (label != nullptr)
            grid->addWidget(label, row, 0);
        grid->addWidget(field, row, 1);
        ++row;
    }
    QHBoxLayout* buttons = ZtOkCancelRow(this, m_pOk, m_pCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    connect(m_pType, QOverload<int>::of(&QComboBox::activated), this, [this](int) { OnSelchangeProtocol(); });
    connect(m_pSource, QOverload<int>::of(&QComboBox::activated), this,
            [this](int) { OnSelchangeSourcePorts(); });
    connect(m_pFilter, QOverload<int>::of(&QComboBox::activated), this, [this](int) { OnSelchangeFilter(); });
    connect(m_pColor, QOverload<int>::of(&QComboBox::activated), this, [this](int) { OnSelchangeColor(); });
}

void CNetProtocolInfoDlg::OnInitDialog() {
    setWindowTitle(Tr(m_nMode == eModeEdit ? "Protocol's info" : "Adding protocol..."));
    m_pNameLabel->setText(Tr("Name"));
    m_pTypeLabel->setText(Tr("Protocol"));
    m_pBidirectional->setText(Tr("Bi-directional"));
    m_pBroadcast->setText(Tr("Broadcast"));
    m_pFilterLabel->setText(Tr("Filter"));
    m_pFilterDataLabel->setText(Tr("Filter data"));
    m_pColorLabel->setText(Tr("Color"));
    m_pName->setText(QelStringToCString(Attr(m_Element, "Name")));
    Fill(m_pType,
         {QStringLiteral("TCP"), QStringLiteral("UDP"), QStringLiteral("ICMP"), QStringLiteral("IP")});
    m_pBidirectional->setChecked(true);
    m_pBroadcast->setCheckState(Qt::Unchecked);
    const CQelXmlNode protocols = Root().FindChild(CQelString("NetworkProtocols"));
    m_pColor->FillColors(protocols.FindChild(CQelString("Protocol")), m_Element);
    m_pOk->setText(Tr("OK"));
    m_pCancel->setText(Tr("Cancel"));
    OnSelchangeProtocol();
    if (m_nMode != eModeEdit) {
        OnSelchangeFilter();
        return;
    }
    const QString type = QelStringToCString(Attr(m_Element, "Type"));
    for (int i = 0; i < m_pType->count(); ++i)
        if (m_pType->itemText(i).startsWith(type, Qt::CaseInsensitive)) {
            m_pType->setCurrentIndex(i);
            break;
        }
    OnSelchangeProtocol();
    m_pSource->setEditText(QelStringToCString(Attr(m_Element, "SourcePorts")));
    m_pDestination->setEditText(QelStringToCString(Attr(m_Element, "DestinationPorts")));
    m_pBidirectional->setChecked(Attr(m_Element, "Bidirectional") == CQelString("true"));
    const CQelString broadcast = Attr(m_Element, "Broadcast");
    m_pBroadcast->setCheckState(broadcast == CQelString("indeterminate") ? Qt::PartiallyChecked
                                : broadcast == CQelString("true")        ? Qt::Checked
                                                                         : Qt::Unchecked);
    const int filter = FindWhole(m_pFilter, QelStringToCString(Attr(m_Element, "Filter")));
    if (filter >= 0)
        m_pFilter->setCurrentIndex(filter);
    OnSelchangeFilter();
}

void CNetProtocolInfoDlg::OnSelchangeProtocol() {
    const QString type = m_pType->currentText();
    const bool icmp = type == QStringLiteral("ICMP"), ip = type == QStringLiteral("IP");
    const bool udp = type == QStringLiteral("UDP");
    const QString none = Tr("None");
    if (icmp) {
        m_pSourceLabel->setText(Tr("Type"));
        QStringList types;
        const CQelXmlNode symbols = Root().FindChild(CQelString("IcmpSymbols"));
        for (CQelXmlNode t = symbols.FindChild(CQelString("Type")); !t.IsNull(); t = t.NextWithSameName())
            types.push_back(QelStringToCString(Attr(t, "val")));
        Fill(m_pSource, types);
        m_pDestinationLabel->setText(Tr("Code"));
        OnSelchangeSourcePorts();
        Fill(m_pFilter, {none, QStringLiteral("PING")});
    } else if (ip) {
        m_pSourceLabel->setText(Tr("Protocol number"));
        Fill(m_pSource, {QStringLiteral("0-255")});
        m_pDestination->clear();
        m_pFilter->clear();
    } else {
        m_pSourceLabel->setText(Tr("Source port"));
        Fill(m_pSource, {QStringLiteral("0-65535"), QStringLiteral("1024-65535")});
        m_pDestinationLabel->setText(Tr("Destination port"));
        Fill(m_pDestination, {QStringLiteral("0-65535")});
        m_pDestination->setEditText(QStringLiteral("0"));
        if (udp)
            Fill(m_pFilter, {none, QStringLiteral("DNS")});
        else
            Fill(m_pFilter, {none, QStringLiteral("HTTP <= 1.7.10"), QStringLiteral("HTTP"),
                             QStringLiteral("FTP"), QStringLiteral("POP3"), QStringLiteral("SMTP"),
                             QStringLiteral("IRC"), QStringLiteral("PPTP")});
    }
    m_pDestinationLabel->setVisible(!ip);
    m_pDestination->setVisible(!ip);
    m_pBidirectional->setVisible(udp || icmp);
    m_pBroadcast->setVisible(udp || ip);
    m_pFilter->setVisible(!ip);
    m_pFilterLabel->setVisible(!ip);
    m_pFilterData->setVisible(!ip);
    m_pFilterDataLabel->setVisible(!ip);
    OnSelchangeFilter();
}

void CNetProtocolInfoDlg::OnSelchangeSourcePorts() {
    if (m_pType->currentText() != QStringLiteral("ICMP"))
        return;
    const CQelXmlNode symbols = Root().FindChild(CQelString("IcmpSymbols"));
    const CQelXmlNode type = symbols.FindChildByAttribute(CQelString("Type"), CQelString("val"),
                                                          CStringToQelString(m_pSource->currentText()));
    QStringList codes;
    for (CQelXmlNode c = type.FindChild(CQelString("Code")); !c.IsNull(); c = c.NextWithSameName())
        codes.push_back(QelStringToCString(Attr(c, "val")));
    if (codes.isEmpty())
        codes.push_back(QStringLiteral("0-255"));
    Fill(m_pDestination, codes);
}

void CNetProtocolInfoDlg::OnSelchangeFilter() {
    Fill(m_pFilterData, {Tr("None")});
    if (m_pFilter->currentIndex() < 0)
        return;
    const QString chosen = m_pFilter->currentText();
    QString lookup = chosen;
    if (lookup == QStringLiteral("HTTP <= 1.7.10") || lookup == QStringLiteral("HTTP 1.8.x"))
        lookup = QStringLiteral("HTTP");
    const CQelXmlNode filters = Root().FindChild(CQelString("FiltersData"));
    const CQelXmlNode filter =
        filters.FindChildByAttribute(CQelString("Filter"), CQelString("Name"), CStringToQelString(lookup));
    for (CQelXmlNode d = filter.FindChild(CQelString("Data")); !d.IsNull(); d = d.NextWithSameName())
        m_pFilterData->addItem(QelStringToCString(Attr(d, "Name")));
    if (QelStringToCString(Attr(m_Element, "Filter")) == chosen) {
        const int data = FindWhole(m_pFilterData, QelStringToCString(Attr(m_Element, "FilterData")));
        if (data > 0)
            m_pFilterData->setCurrentIndex(data);
    }
}

void CNetProtocolInfoDlg::OnSelchangeColor() {
    const int last = m_pColor->count() - 1;
    if (m_pColor->currentIndex() != last)
        return;
    QColor chosen;
    if (!ZtChooseColor(this, QColor(Qt::black), chosen))
        return;
    const int index =
        m_pColor->InsertColor(last, QTr("New color"), QelRGB(chosen.red(), chosen.green(), chosen.blue()));
    if (index >= 0)
        m_pColor->setCurrentIndex(index);
}

void CNetProtocolInfoDlg::OnOK() {
    const CQelString name = CStringToQelString(m_pName->text());
    const CQelXmlNode protocols = Root().FindChild(CQelString("NetworkProtocols"));
    for (CQelXmlNode p = protocols.FindChild(CQelString("Protocol")); !p.IsNull(); p = p.NextWithSameName())
        if (p.GetId() != m_Element.GetId() && Attr(p, "Name") == name) {
            ShowMessageBox(this,
                           CMessageBoxText(CStringToQelString(ZtTr1(
                               "Protocol name \"%1\" is already used.\nSpecify the other protocol name.",
                               kModule, name))),
                           CMessageBoxText(""), 0);
            return;
        }
    const CQelString previous = Attr(m_Element, "Name");
    const QString type = m_pType->currentText();
    auto set = [this](const char* attribute, const QString& value) {
        m_Element.SetAttribute(CQelString(attribute), CStringToQelString(value));
    };
    QelXmlRemoveAllAttributes(m_Element);
    m_Element.SetAttribute(CQelString("Name"), name);
    set("Type", type);
    if (type == QStringLiteral("UDP") || type == QStringLiteral("IP")) {
        const Qt::CheckState s = m_pBroadcast->checkState();
        set("Broadcast", s == Qt::Checked            ? QStringLiteral("true")
                         : s == Qt::PartiallyChecked ? QStringLiteral("indeterminate")
                                                     : QStringLiteral("false"));
    }
    const bool filtered = type != QStringLiteral("IP") && m_pFilter->currentIndex() > 0;
    if (type == QStringLiteral("IP")) {
        set("SourcePorts", m_pSource->currentText());
    } else {
        set("SourcePorts", m_pSource->currentText());
        set("DestinationPorts", m_pDestination->currentText());
        if (type != QStringLiteral("TCP"))
            set("Bidirectional",
                m_pBidirectional->isChecked() ? QStringLiteral("true") : QStringLiteral("false"));
        if (filtered)
            set("Filter", m_pFilter->currentText());
    }
    if (m_pFilterData->currentIndex() > 0)
        set("FilterData", m_pFilterData->currentText());
    if (m_pColor->currentIndex() > 0) {
        QelColor color = kWhite;
        if (!m_pColor->GetColorItem(m_pColor->currentIndex(), nullptr, &color))
            color = kWhite;
        m_Element.SetAttribute(CQelString("Color"), ColorToText(color));
    }
    if (m_nMode == eModeEdit)
        RenameProtocolInRules(m_Doc, previous, name);
    done(0);
}

int CNetProtocolInfoDlg::DoModal() {
    return ZtExecDialog(*this);
}
