// The main sheet: its pages, the configuration document, the services for
// the pages, Apply and closing. The notifications, dialog requests, tray,
// timers and menus are in ZTSheetNotify.cpp.
#include "gui/shell/ZTSheet.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QKeyEvent>
#include <QPainter>
#include <QPolygon>
#include <QPushButton>

#include "foundation/core/QelGlobalLocks.h"
#include "foundation/core/QelIp.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/XVRKError.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/shell/AboutPage.h"
#include "gui/shell/GroupSplitterPage.h"
#include "gui/shell/GuiConfigRefs.h"
#include "gui/shell/GuiLinkClient.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/RichEditMessageBox.h"
#include "gui/shell/RichText.h"
#include "gui/shell/ZTSheetPages.h"
#include "service/config/TrString.h"
#include "service/config/XmlConfigVerifier.h"
#include "service/guilink/wire/GuiLinkBlocks.h"

CZTSheet* MainSheet = nullptr;
QWidget* MainSheetWindow = nullptr;

namespace {

const char kModule[] = "ZTSheet";

CQelString Tr(const char* text) {
    return CQelString(TrString(text, kModule));
}

// The attribute read as "%lg" reads it; 0 when it does not.
double ReadDouble(const CQelXmlNode& e, const char* name) {
    const CQelString text = e.GetAttribute(name);
    double value = 0;
    return std::sscanf(text.CStr(), "%lg", &value) == 1 ? value : 0;
}

// A 12 x 12 monochrome arrow for the list pages' move buttons.
QPixmap MakeArrow(bool up) {
    // A painter draws nothing on a one-bit image, so the arrow is painted in
    // black on white in full colour.
    QImage image(12, 12, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    const QPolygon tip = up ? QPolygon({QPoint(6, 2), QPoint(11, 8), QPoint(1, 8)})
                            : QPolygon({QPoint(6, 9), QPoint(11, 3), QPoint(1, 3)});
    p.drawPolygon(tip);
    p.end();
    return QPixmap::fromImage(image);
}

// The program icon: a red shield.
QIcon MakeProgramIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(222, 41, 33));
    p.setPen(QColor(120, 20, 10));
    p.drawPolygon(QPolygon(
        {QPoint(16, 2), QPoint(29, 7), QPoint(26, 22), QPoint(16, 30), QPoint(6, 22), QPoint(3, 7)}));
    p.setPen(Qt::white);
    QFont f(QStringLiteral("DejaVu Sans"), 14, QFont::Bold);
    p.setFont(f);
    p.drawText(QRect(0, 2, 32, 28), Qt::AlignCenter, QStringLiteral("Z"));
    p.end();
    return QIcon(pixmap);
}

// The notification word as a posted event (window message 2024).
class CSheetNotifyEvent : public QEvent {
public:
    explicit CSheetNotifyEvent(uint32_t code)
        : QEvent(QEvent::Type(QEvent::User + WM_SHEET_NOTIFY)), m_nCode(code) {}
    uint32_t m_nCode;
};

// The link's receiver of notification words: posts to the sheet's window.
// Called with GuiDataLock held, which also guards MainSheetWindow.
void PostToMainSheet(uint32_t code) {
    if (MainSheetWindow != nullptr)
        QCoreApplication::postEvent(MainSheetWindow, new CSheetNotifyEvent(code));
}

// The pages of the tree, in order. A parent of "group:..." hangs the page
// under that group; section: the configuration element a placeholder shows.
struct CPageDef {
    const char* className;
    const char* title;
    const char* group;
    const char* section;
};
const CPageDef kPages[] = {
    {"CSettings2Page", "General settings", nullptr, "Settings"},
    {"group:Network info", nullptr, nullptr, nullptr},
    {"CAdapterListPage", "Adapters", "Network info", nullptr},
    {"CRouteTablePage", "Routing table", "Network info", nullptr},
    {"CArpTablePage", "ARP table", "Network info", nullptr},
    {"group:Lists", nullptr, nullptr, nullptr},
    {"CAdaptersListsPage", "Adapter lists", "Lists", "AdaptersLists"},
    {"CIpAddressListPage", "IP address lists", "Lists", "IpAddressesLists"},
    {"CNetProtocolsPage", "Network protocols", "Lists", "NetworkProtocols"},
    {"CTimeTablePage", "Time tables", "Lists", "TimeTable"},
    {"CDhcpServersPage", "DHCP servers", nullptr, "DhcpServers"},
    {"CTcpCCServersPage", "Congestion-control servers", nullptr, nullptr},
    {"CHttpCacheManagementPage", "HTTP caches", nullptr, "HttpCache"},
    {"CFiltersDataPage", "Filters data", nullptr, "FiltersData"},
    {"CTrafficCostPage", "Billing schemes", nullptr, "TrafficCost"},
    {"CJournalsListPage", "Journals", nullptr, "Journals"},
    {"CUsersPage", "Users", nullptr, "UsersLists"},
    {"CShapersPage", "Shapers", nullptr, "ShapersLists"},
    {"CCronTabPage", "Scheduled tasks", nullptr, "CronTab"},
    {"CGatewaysPage", "Gateways", nullptr, "Gateways"},
    {"group:VPN", nullptr, nullptr, nullptr},
    {"CFirewallVpnRolePage", "VPN role", "VPN", "VpnRole"},
    {"CVpnUsersListPage", "VPN users", "VPN", nullptr},
    {"CFirewallRulesPage", "Firewall rules", nullptr, "Rules"},
    {"CConnectionsPage", "Connections", nullptr, nullptr},
    {"group:Protocols", nullptr, nullptr, nullptr},
    {"CHttpProtocolPage", "HTTP log", "Protocols", nullptr},
    {"CFtpProtocolPage", "FTP log", "Protocols", nullptr},
    {"CDnsLogPage", "DNS log", "Protocols", nullptr},
    {"CProtocolPage", "Common log", "Protocols", nullptr},
};

struct CGroupDef {
    const char* title;
    const char* text;
    PSOD_Page* CZTSheet::*member;
};
const CGroupDef kGroups[] = {
    {"Network info", "Network info", &CZTSheet::m_pGroupNetworkInfo},
    {"Lists", "Adapters' and IP addresses' lists", &CZTSheet::m_pGroupLists},
    {"VPN", "VPN settings", &CZTSheet::m_pGroupVpn},
    {"Protocols", "Protocols pages", &CZTSheet::m_pGroupProtocols},
};

} // namespace

ZtVpnAcceptKeyDialog g_ZtVpnAcceptKeyDialog;
ZtVpnLoginDialog g_ZtVpnLoginDialog;

CZTSheet::CZTSheet(QWidget* parent) : PSOD_Sheet(parent), m_Config(CQelString("ZeltraneConfig")) {
    setWindowTitle(QStringLiteral("Zeltrane"));
    m_hIcon = MakeProgramIcon();
    m_bmpUp = MakeArrow(true);
    m_bmpDown = MakeArrow(false);
    {
        CGuiDataLock hold("CZTSheet::CZTSheet()");
        MainSheet = this;
    }
    BuildPages();
    // the desktop session ends: apply without asking, as Exit would
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
            if (IsInitialised())
                OnQueryEndSession();
        });
}

CZTSheet::~CZTSheet() {
    OnDestroy();
    CGuiDataLock hold("CZTSheet::~CZTSheet()");
    if (MainSheet == this)
        MainSheet = nullptr;
}

PSOD_Page* CZTSheet::MakePage(const char* className, const char* title, const char* section,
                              PSOD_Page* parent) {
    PSOD_Page* page = nullptr;
    if (ZtSheetPageFactory factory = ZtFindSheetPageFactory(className))
        page = factory();
    if (page == nullptr)
        page = new CZtPlaceholderPage(className, QelStringToCString(Tr(title)), section);
    page->m_nPageFlags |= ePSOD_PageOwned;
    AddPage(page, parent);
    m_PagesByClass.push_back(CPageEntry{CQelString(className), page});
    return page;
}

void CZTSheet::BuildPages() {
    m_pAboutPage = new CAboutPage();
    m_pAboutPage->m_nPageFlags |= ePSOD_PageOwned;
    AddPage(m_pAboutPage);
    m_PagesByClass.push_back(CPageEntry{CQelString("CAboutPage"), m_pAboutPage});
    PSOD_Page* groups[4] = {};
    for (const CPageDef& def : kPages) {
        const CQelString name(def.className);
        if (name.Left(6) == "group:") {
            for (int i = 0; i < 4; ++i) {
                if (name != CQelString("group:") + kGroups[i].title)
                    continue;
                PSOD_Page* group = new CGroupSplitterPage(Tr(kGroups[i].title), Tr(kGroups[i].text));
                group->m_nPageFlags |= ePSOD_PageOwned;
                AddPage(group);
                m_PagesByClass.push_back(CPageEntry{CQelString("CGroupSplitterPage"), group});
                this->*kGroups[i].member = group;
                groups[i] = group;
            }
            continue;
        }
        PSOD_Page* parent = nullptr;
        for (int i = 0; i < 4 && def.group != nullptr; ++i)
            if (CQelString(def.group) == kGroups[i].title)
                parent = groups[i];
        MakePage(def.className, def.title, def.section, parent);
    }
}

PSOD_Page* CZTSheet::FindPageByClass(const char* className) {
    for (const CPageEntry& e : m_PagesByClass)
        if (e.m_ClassName == className && !e.m_pPage.isNull())
            return e.m_pPage.data();
    return nullptr;
}

// ---- the configuration document

void CZTSheet::LoadConfig() {
    CQelString text;
    {
        CGuiDataLock hold("CZTSheet::LoadConfig()");
        text = GuiConfigText;
    }
    text = LockedCopyText(text);
    m_bHadLink = text.Length() != 0;
    m_LoadedText = text;
    if (text.Length() != 0) {
        CQelXmlDocument parsed(CQelString("ZeltraneConfig"));
        CQelString message;
        int32_t line = 0, column = 0;
        try {
            if (parsed.Parse(text, &message, &line, &column)) {
                m_Config = parsed;
                m_bConfigParsed = true;
            } else {
                RichEditMessageBox(
                    CMessageBoxText(CQelString::FormatPositional(
                        "%s%d%d%S", Tr("Error in config file \"%1\"\nLine: %2, Column: %3, Error: %4"),
                        "ZT.xml", line, column, message)),
                    CMessageBoxText(""), 0);
            }
        } catch (const XVRKLastError& e) {
            RichEditMessageBox(CMessageBoxText(CQelString::FormatPositional("%s", Tr("Error: %1"),
                                                                            e.GetMsg() ? e.GetMsg() : "")),
                               CMessageBoxText(""), 0);
        } catch (...) {
            RichEditMessageBox(CMessageBoxText(CQelString::FormatPositional(
                                   "%s", Tr("Unknown error in config file \"%1\""), "ZT.xml")),
                               CMessageBoxText(""), 0);
        }
    }
    try {
        XmlConfigVerifier().Verify(m_Config);
    } catch (const XVRKError& e) {
        LogPrintf(nullptr, "The configuration could not be completed: %s\n", e.GetMsg() ? e.GetMsg() : "");
    }
    // The service's verifier leaves out the congestion-control servers, whose
    // missing section tells the service to leave its relay links alone; the
    // pages that edit them always find it in the GUI's document.
    CQelXmlNode root = m_Config.GetRootElement();
    if (!root.IsNull() && root.FindChild(CQelString("CCTcpServers")).IsNull()) {
        CQelXmlElement servers = m_Config.CreateElement(CQelString("CCTcpServers"));
        if (!servers.IsNull())
            root.AppendChild(servers);
    }
}

void CZTSheet::AddUserAccounts() {
    CGuiDataLock hold("CZTSheet::AddUserAccounts()");
    const CQelXmlNode users = m_Config.GetRootElement().FindChild("UsersLists");
    for (CQelXmlNode u = users.FindChild("User"); !u.IsNull(); u.GetNextWithSameName()) {
        int32_t id = -1;
        XmlGetAttrInt(u, "Id", &id);
        if (id == -1)
            continue;
        GuiAddNewUser(id, ReadDouble(u, "Balance"), ReadDouble(u, "MinimumBalance"));
    }
}

void CZTSheet::BuildUserNameMap() {
    m_UserNames.RemoveAll();
    const CQelXmlNode users = m_Config.GetRootElement().FindChild("UsersLists");
    for (CQelXmlNode u = users.FindChild("User"); !u.IsNull(); u.GetNextWithSameName()) {
        int32_t id = 0;
        if (XmlGetAttrInt(u, "Id", &id))
            m_UserNames.Add(id, u.GetAttribute("Login"), 0);
    }
    m_UserNames.Add(-1, Tr("Anonymous"), 0);
}

bool CZTSheet::GetUserNameById(int32_t id, CQelString& name) {
    if (m_UserNames.Find(id, &name) == 0)
        return true;
    name = CQelString::FormatPositional("%d", Tr("User Id=%1"), id);
    return false;
}

CQelXmlNode CZTSheet::FindUserByVpnIp(uint32_t ip, const CQelXmlNode& skip) {
    const CQelXmlNode users = m_Config.GetRootElement().FindChild("UsersLists");
    for (CQelXmlNode u = users.FindChild("User"); !u.IsNull(); u.GetNextWithSameName()) {
        if (!skip.IsNull() && u.GetId() == skip.GetId())
            continue;
        uint32_t address = 0;
        if (QelParseIp(u.GetAttribute("VpnUserIp"), address) == 0 && address == ip)
            return u;
    }
    return CQelXmlNode();
}

// ---- initialisation

bool CZTSheet::Create() {
    if (m_bCreated)
        return false;
    m_bCreated = true;
    return OnInitDialog();
}

bool CZTSheet::OnInitDialog() {
    m_bCreated = true;
    LoadConfig();
    AddUserAccounts();
    // plain passwords stay as they came: the service digests them when the
    // document is applied, with a key only the service may read
    BuildUserNameMap();

    m_nListId = 1016;
    m_nListWidth = 175;
    m_nFlags &= ~ePSOD_TreeImages;
    m_szMinPage = QSize(500, 300);
    if (!PSOD_Sheet::OnInitDialog())
        return false;
    // room for the About page's logo beside its version, and for the lists
    setMinimumSize(300, 200);
    resize(std::max(width(), 1000), std::max(height(), 620));

    struct {
        int32_t id;
        const char* text;
    } const captions[] = {{ePSOD_IdHelp, "Help"}, {ePSOD_IdCancel, "Cancel"}, {ePSOD_IdApply, "Apply"},
                          {ePSOD_IdOK, "Exit"},   {ePSOD_IdFinish, "Finish"}, {ePSOD_IdNext, "Next"},
                          {ePSOD_IdBack, "Back"}};
    for (const auto& c : captions)
        if (QPushButton* b = GetButton(c.id))
            b->setText(QelStringToCString(Tr(c.text)));

    for (PSOD_Page* group : {m_pGroupNetworkInfo, m_pGroupLists, m_pGroupVpn, m_pGroupProtocols})
        if (group != nullptr && group->m_pRow != nullptr)
            group->m_pRow->expanded = 1;
    GetPageData().RecalcRows(false);
    GetPageData().Redraw();
    SetActivePage(m_pAboutPage, -1);

    FinishInit();
    return true;
}

// ---- Apply and closing

int CZTSheet::OnApply() {
    if (!m_bConfigParsed) {
        // defaults were never the service's: sending them would replace its configuration
        m_eLastApply = eApplyNoConfig;
        SetModified(1);
        RichEditMessageBox(
            CMessageBoxText(Tr("No configuration was received from the service, so nothing is sent to it.")),
            CMessageBoxText(""), MB_ICONWARNING);
        return 0;
    }
    bool pagesModified = false;
    for (const CPageEntry& e : m_PagesByClass)
        if (!e.m_pPage.isNull() && e.m_pPage->IsModified() != 0)
            pagesModified = true;
    if (PSOD_Sheet::OnApply() == 0) {
        m_eLastApply = eApplyRefused;
        SetModified(1);
        return 0;
    }
    const CQelString text = m_Config.Write(-1, CQelString(""), CQelString(" "), CQelString("\n"));
    const bool sent = text.Length() != 0 && SendBlock(eGuiBlockNewConfig, text);
    SetModified(1);
    if (!sent) {
        m_eLastApply = eApplyNotSent;
        m_bUnsentEdits = m_bUnsentEdits || pagesModified;
        if (!m_bQuietApply)
            RichEditMessageBox(CMessageBoxText(Tr("The configuration was not sent: there is no link to the "
                                                  "service. Your changes are kept in this window only.")),
                               CMessageBoxText(""), MB_ICONWARNING);
        return 0;
    }
    m_eLastApply = eApplySent;
    m_bUnsentEdits = false;
    m_bAwaitingApplyAnswer = true;
    m_nApplySentAt = int64_t(std::time(nullptr));
    SetStatusText(
        QelStringToCString(Tr("The configuration was sent to the service; waiting for its answer...")));
    return 1;
}

CZTSheet::EApplyResult CZTSheet::ApplyForClosing() {
    // nothing came from the service, so there is nothing to give back
    if (!m_bConfigParsed)
        return eApplyNoConfig;
    m_bQuietApply = true;
    OnApply();
    m_bQuietApply = false;
    return m_eLastApply;
}

bool CZTSheet::DocumentModified() const {
    if (m_bUnsentEdits)
        return true;
    for (const CPageEntry& e : m_PagesByClass)
        if (!e.m_pPage.isNull() && e.m_pPage->IsModified() != 0)
            return true;
    return false;
}

void CZTSheet::OnOK() {
    // edits reach the service only when the administrator says so
    if (m_bConfigParsed && DocumentModified()) {
        const int ask = RichEditMessageBox(
            CMessageBoxText(
                Tr("The configuration was changed in this window.\nApply the changes to the service "
                   "before exiting?")),
            CMessageBoxText(""), MB_YESNOCANCEL | MB_ICONQUESTION);
        if (ask == IDNO) {
            done(0);
            return;
        }
        if (ask != IDYES)
            return;
    } else {
        done(0);
        return;
    }
    const EApplyResult applied = ApplyForClosing();
    if (applied == eApplyRefused)
        return;
    if (applied == eApplyNotSent && m_bUnsentEdits) {
        const int answer = RichEditMessageBox(
            CMessageBoxText(Tr("The configuration could not be sent to the service, so your changes would be "
                               "lost.\nExit anyway?")),
            CMessageBoxText(""), MB_YESNO | MB_ICONWARNING);
        if (answer != IDYES)
            return;
    }
    done(0);
}

void CZTSheet::OnCancel() {
    if (m_bConfigParsed && DocumentModified()) {
        const int ask = RichEditMessageBox(
            CMessageBoxText(
                Tr("The configuration was changed in this window.\nClose it and drop the changes?")),
            CMessageBoxText(""), MB_YESNO | MB_ICONQUESTION);
        if (ask != IDYES)
            return;
    }
    done(1);
}

void CZTSheet::OnQueryEndSession() {
    if (ApplyForClosing() != eApplyRefused)
        done(0);
}

void CZTSheet::OnPageActivated(int code) {
    if (code == 1)
        QCoreApplication::postEvent(this, new QEvent(QEvent::Type(QEvent::User + WM_SHEET_ACTIVATE)));
}

void CZTSheet::OnActivatePage() {
    if (PSOD_Page* page = GetActivePage())
        page->OnActivate(1);
}

void CZTSheet::customEvent(QEvent* event) {
    if (event->type() == QEvent::Type(QEvent::User + WM_SHEET_NOTIFY)) {
        OnZTNotify(static_cast<CSheetNotifyEvent*>(event)->m_nCode);
        return;
    }
    if (event->type() == QEvent::Type(QEvent::User + WM_SHEET_ACTIVATE)) {
        OnActivatePage();
        return;
    }
    PSOD_Sheet::customEvent(event);
}

void CZTSheet::keyPressEvent(QKeyEvent* event) {
    // Return is no button's: it never applies or closes; Escape is Cancel
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    PSOD_Sheet::keyPressEvent(event);
}

void CZTSheet::OnDestroy() {
    StopTimers();
    SetMainSheetNotifyReceiver(nullptr);
    {
        CGuiDataLock hold("CZTSheet::OnDestroy()");
        if (MainSheetWindow == this)
            MainSheetWindow = nullptr;
    }
    RemoveTrayIcon();
    if (g_pMessageBoxOwner == this)
        g_pMessageBoxOwner = nullptr;
    PSOD_Sheet::OnDestroy();
}

void CZTSheet::RegisterWindow() {
    CGuiDataLock hold("CZTSheet::RegisterWindow()");
    MainSheet = this;
    MainSheetWindow = this;
    g_pMessageBoxOwner = this;
    SetMainSheetNotifyReceiver(&PostToMainSheet);
}

void ShowHelpTopic(const CQelString& topic) {
    CQelString page = topic;
    if (page.Left(1) == "#")
        page = CQelString("index.htm") + page;
    OpenUrl(CQelString("http://127.0.0.1:10000/Help/Default/") + page, 1);
}
