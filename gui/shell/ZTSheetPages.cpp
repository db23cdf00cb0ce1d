#include "gui/shell/ZTSheetPages.h"

#include <map>
#include <mutex>
#include <string>

#include <QFont>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/core/QelIp.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/shell/GuiLinkCommands.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/framework/PSOD_Sheet.h"
#include "gui/shell/ZTSheet.h"
#include "service/config/TrString.h"

namespace {

std::mutex g_FactoryLock;
std::map<std::string, ZtSheetPageFactory>& Factories() {
    static std::map<std::string, ZtSheetPageFactory> table;
    return table;
}

QString Tr(const char* text) {
    return QString::fromUtf8(TrString(text, "ZTSheetPages"));
}

QString IpText(uint32_t ip) {
    return QString::fromUtf8(QelIpToStaticString(ip));
}

QString MacText(const uint8_t mac[6]) {
    return QString::asprintf("%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

QString Attr(const CQelXmlNode& e, const char* name) {
    return QelStringToCString(e.GetAttribute(name));
}

} // namespace

void ZtRegisterSheetPage(const char* className, ZtSheetPageFactory factory) {
    std::lock_guard<std::mutex> g(g_FactoryLock);
    if (factory)
        Factories()[className] = std::move(factory);
    else
        Factories().erase(className);
}

ZtSheetPageFactory ZtFindSheetPageFactory(const char* className) {
    std::lock_guard<std::mutex> g(g_FactoryLock);
    auto it = Factories().find(className);
    return it == Factories().end() ? ZtSheetPageFactory() : it->second;
}

void ZtClearSheetPages() {
    std::lock_guard<std::mutex> g(g_FactoryLock);
    Factories().clear();
}

QString ZtAdapterRowsText() {
    CGuiDataLock hold("ZtAdapterRowsText()");
    QString text;
    for (const CMibIINicInfo& a : GuiAdapterList)
        text += QString("%1\t%2\t%3/%4\t%5\n")
                    .arg(QelStringToCString(a.m_Name), MacText(a.m_Mac), IpText(a.m_nIp), IpText(a.m_nMask),
                         QString::fromUtf8(a.m_RealName));
    return text;
}

QString ZtRouteRowsText() {
    CGuiDataLock hold("ZtRouteRowsText()");
    QString text;
    for (const CMibIIRouteRec& r : GuiRouteList)
        text += QString("%1/%2\t%3\t%4\t%5\n")
                    .arg(IpText(r.m_nDest), IpText(r.m_nMask), IpText(r.m_nNextHop))
                    .arg(r.m_nMetric)
                    .arg(QelStringToCString(r.m_Nic));
    return text;
}

QString ZtConnectionRowsText() {
    CGuiDataLock hold("ZtConnectionRowsText()");
    QString text;
    const CQelXmlNode root = GuiStateDocument.GetRootElement();
    for (CQelXmlNode c = root.FindChild("TcpConnections").FindChild("conn"); !c.IsNull();
         c.GetNextWithSameName())
        text += QString("%1:%2 -> %3:%4\t%5\t%6\n")
                    .arg(Attr(c, "k0_IPs"), Attr(c, "k0_PortS"), Attr(c, "k0_IPd"), Attr(c, "k0_PortD"),
                         Attr(c, "Protocol"), Attr(c, "Rule"));
    return text;
}

CZtPlaceholderPage::CZtPlaceholderPage(const char* className, const QString& title, const char* section)
    : PSOD_Page(0, title), m_ClassName(className), m_Section(section ? section : "") {}

void CZtPlaceholderPage::OnInitDialog() {
    auto* layout = new QVBoxLayout(this);
    m_pLine = new QLabel(Tr("This page is not part of this build yet."), this);
    m_pLine->setObjectName("PlaceholderLine");
    layout->addWidget(m_pLine);
    m_pText = new QPlainTextEdit(this);
    m_pText->setObjectName("PlaceholderText");
    m_pText->setReadOnly(true);
    m_pText->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(font().pointSize());
    m_pText->setFont(mono);
    layout->addWidget(m_pText, 1);
    // the live views follow the link's data; a document section does not change behind the page
    if (m_Section.Length() == 0 && m_pTimer.isNull()) {
        m_pTimer = new QTimer(this);
        m_pTimer->setInterval(1000);
        connect(m_pTimer, &QTimer::timeout, this, [this] {
            if (isVisible())
                Refresh();
        });
        m_pTimer->start();
    }
    Refresh();
}

int CZtPlaceholderPage::OnSetActive() {
    // the service sends the connections only while a view asks for them
    if (m_ClassName == "CConnectionsPage" && !m_bAskedConnections) {
        CGuiCommand ask("RetriveConnectionsInfo");
        ask.Set("TCP", CQelString("on"));
        m_bAskedConnections = ask.Send();
    }
    if (m_pSheet != nullptr && m_pSheet->GetPageList() != nullptr)
        stackUnder(m_pSheet->GetPageList());
    Refresh();
    return 1;
}

QString CZtPlaceholderPage::ShownText() const {
    return m_pText ? m_pText->toPlainText() : QString();
}

void CZtPlaceholderPage::Refresh() {
    if (m_pText.isNull())
        return;
    QString text;
    if (m_ClassName == "CAdapterListPage")
        text = ZtAdapterRowsText();
    else if (m_ClassName == "CRouteTablePage")
        text = ZtRouteRowsText();
    else if (m_ClassName == "CConnectionsPage")
        text = ZtConnectionRowsText();
    else if (m_Section.Length() != 0 && MainSheet != nullptr) {
        const CQelXmlNode section = MainSheet->m_Config.GetRootElement().FindChild(m_Section);
        if (!section.IsNull())
            text = QelStringToCString(section.Write(CQelString(""), CQelString(" "), CQelString("\n"), 0));
    }
    if (text != m_pText->toPlainText())
        m_pText->setPlainText(text);
}
