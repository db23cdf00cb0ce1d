// The main sheet as the GUI's event centre: the link's notification words,
// the service's dialog requests with their answers, the update check, the
// tray icon with its balloon messages, the sheet's timers, and the entries
// of its window menu (the system menu's, shown as the sheet's context menu).
#include <chrono>
#include <cstring>
#include <ctime>

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTime>
#include <QTimer>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelFile.h"
#include "foundation/core/QelGlobalLocks.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/QelStringEdit.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/shell/AboutPage.h"
#include "gui/shell/GuiLinkClient.h"
#include "gui/shell/GuiLinkCommands.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/RichEditMessageBox.h"
#include "gui/shell/RichText.h"
#include "gui/shell/ZTSheet.h"
#include "gui/shell/ZTSheetPages.h"
#include "service/config/TrString.h"

CTrayMessage TrayMessageTable[kTrayMessageSlots];
CQelString LatestVersionText, DownloadUrl;
CQelString LicenceAgreementText, LicenceAgreementCaption;
std::function<bool()> g_ZtTrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

namespace {

const char kModule[] = "ZTSheet";
constexpr int32_t kTrayIconId = 100;
// The tray callback's mouse and balloon messages.
enum : int32_t {
    eTrayRightDown = 0x204,
    eTrayContextMenu = 0x7B,
    eTrayLeftDown = 0x201,
    eTrayLeftDouble = 0x203,
    eTrayBalloonHide = 0x403,
    eTrayBalloonTimeout = 0x404,
    eTrayBalloonClick = 0x405,
};
// The system menu's commands and the tray menu's.
enum : int32_t {
    eSysAbout = 16,
    eSysSite = 32,
    eSysForum = 48,
    eSysBugReport = 64,
    eSysLicence = 80,
    eSysMinimize = 0xF020,
    eSysClose = 0xF060,
};
enum : int32_t {
    eTrayShow = 2000,
    eTrayExit = 2020,
    eTrayCancel = 2030,
    eTraySite = 2040,
    eTrayForum = 2050,
    eTrayBugReport = 2060
};

CQelString Tr(const char* text) {
    return CQelString(TrString(text, kModule));
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Russian() {
    return Tr("Eng") == "Rus";
}

// The product's addresses, by language.
const char* const kSite[2] = {"https://zeltrane.org/", "https://zeltrane.org/ru/"};
const char* const kForum[2] = {"https://zeltrane.org/forum/", "https://zeltrane.org/ru/forum/"};
const char* const kBugReport[2] = {"https://zeltrane.org/feedback/", "https://zeltrane.org/ru/feedback/"};
const char* const kDownload[2] = {"https://zeltrane.org/download/", "https://zeltrane.org/ru/download/"};

bool HasScheme(const CQelString& url, std::initializer_list<const char*> schemes) {
    for (const char* s : schemes)
        if (url.Left(int32_t(std::strlen(s))) == s)
            return true;
    return false;
}

// The first characters of a UTF-8 text (never half a character).
CQelString FirstChars(const CQelString& text, int32_t count) {
    return CStringToQelString(QelStringToCString(text).left(count));
}

void Message(const CQelString& text) {
    RichEditMessageBox(CMessageBoxText(text), CMessageBoxText(""), 0);
}

} // namespace

void SetTrayMessage(int32_t slot, int32_t priority, const CQelString& text, const CQelString& title,
                    uint32_t durationMs) {
    if (slot < 0 || slot >= kTrayMessageSlots)
        return;
    CGuiDataLock hold("SetTrayMessage()");
    CTrayMessage& m = TrayMessageTable[slot];
    m.m_nPriority = priority;
    m.m_Text = text;
    m.m_Title = title;
    m.m_nDuration = durationMs;
    m.m_nSetTick = GuiTickCount();
}

// ---- the end of the initialisation

void CZTSheet::FinishInit() {
    BuildSystemMenu();
    setWindowIcon(m_hIcon);
    m_bHadLink = m_bHadLink || m_bConfigParsed;
    RegisterWindow();
    OnZTNotify(eGuiNotifyAdapters | eGuiNotifyRoutes);
    OnZTNotify(eGuiNotifyCongestionList);
    const int32_t periods[3] = {100, 2000, 100};
    for (int i = 0; i < 3; ++i) {
        m_pTimers[i] = new QTimer(this);
        m_pTimers[i]->setInterval(periods[i]);
    }
    const int32_t numbers[3] = {4, 10, 17};
    for (int i = 0; i < 3; ++i)
        connect(m_pTimers[i], &QTimer::timeout, this, [this, n = numbers[i]] { OnTimer(n); });
    m_pTimers[0]->start();
    m_pTimers[1]->start();
    BuildTrayMenu();
    {
        CGuiDataLock hold("CZTSheet::FinishInit()");
        TrayMessageTable[24].m_nPriority = -2;
    }
    AddTrayIcon();
    m_pTimers[2]->start();
    UpdateTitle();
    // the first idle moment
    QTimer::singleShot(0, this, [this] { OnKickIdle(); });
}

void CZTSheet::StopTimers() {
    for (QTimer*& t : m_pTimers) {
        delete t;
        t = nullptr;
    }
}

// ---- notification words

void CZTSheet::OnZTNotify(uint32_t code) {
    if ((code & eGuiNotifyAdapters) != 0)
        if (auto* news = dynamic_cast<IZtSheetNews*>(FindPageByClass("CAdapterListPage")))
            news->OnAdapterListChanged();
    if ((code & eGuiNotifyRoutes) != 0)
        if (auto* news = dynamic_cast<IZtSheetNews*>(FindPageByClass("CRouteTablePage")))
            news->OnRouteTableChanged();
    if ((code & eGuiNotifyDialogs) != 0)
        OnDialogRequests();
    switch (int8_t(code & 0xFF)) {
    case int8_t(eGuiNotifyState):
        // every state merges the VPN peers, so stale ones turn grey
        m_bStateSeen = true;
        if (auto* news = dynamic_cast<IZtSheetNews*>(FindPageByClass("CVpnUsersListPage")))
            news->OnVpnUsersList(CQelString(""));
        break;
    case int8_t(eGuiNotifyVpnNetwork):
        if (auto* news = dynamic_cast<IZtSheetNews*>(FindPageByClass("CFirewallVpnRolePage")))
            news->OnVpnNetwork();
        break;
    case int8_t(eGuiNotifyExportedKey):
        if (!m_bExportedKeyBusy) {
            m_bExportedKeyBusy = true;
            CQelString key;
            {
                CGuiDataLock hold("CZTSheet::OnZTNotify()");
                key = GuiExportedKeyText;
            }
            if (auto* news = dynamic_cast<IZtSheetNews*>(FindPageByClass("CFirewallVpnRolePage")))
                news->OnExportedKey(key);
            m_bExportedKeyBusy = false;
        }
        break;
    case int8_t(eGuiNotifyLinkUp):
        // a reconnect attempt's configuration: the step runs now, not at the next tick
        ReconnectStep();
        break;
    case int8_t(eGuiNotifyApplyAnswer): {
        if (!m_bAwaitingApplyAnswer)
            break;
        bool accepted;
        CQelString line;
        int64_t at;
        {
            CGuiDataLock hold("CZTSheet::OnZTNotify()");
            accepted = GuiApplyAccepted;
            line = GuiApplyAnswerText;
            at = GuiApplyAnswerTime;
        }
        // the log's older lines (a new link gets the service's recent ones
        // again) are no answer to this Apply
        if (at != 0 && at + 1 < m_nApplySentAt)
            break;
        m_bAwaitingApplyAnswer = false;
        const QString now = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
        if (accepted)
            SetStatusText(QelStringToCString(Tr("The service took the configuration at %1.")).arg(now));
        else
            SetStatusText(QelStringToCString(Tr("The service refused the configuration at %1: %2"))
                              .arg(now, QelStringToCString(line).trimmed()));
        break;
    }
    case int8_t(eGuiNotifyCongestionList): {
        CQelString list;
        {
            CGuiDataLock hold("CZTSheet::OnZTNotify()");
            list = GuiCongestionListText;
        }
        if (auto* news = dynamic_cast<IZtSheetNews*>(FindPageByClass("CTcpCCServersPage")))
            news->OnCongestionList(list);
        break;
    }
    case int8_t(eGuiNotifyLinkLost):
        OnLinkLost();
        break;
    default:
        break;
    }
}

void CZTSheet::OnLinkLost() {
    // a failed reconnect attempt's end: the next step runs now
    if (m_bLinkLost && Reconnecting()) {
        ReconnectStep();
        return;
    }
    // a link that never came up is not lost, and a loss is told once
    if (!m_bHadLink || m_bLinkLost)
        return;
    m_bLinkLost = true;
    char first = 0;
    {
        CQelFile marker("developer_machine.txt", "R|SrSw");
        if (marker.IsOpen() && marker.Read(&first, 1) != 1)
            first = 0;
    }
    if (first == '!') {
        done(0);
        return;
    }
    ++m_nLinkLostMessages;
    if (m_Reconnect.m_ReadSecret) {
        // the sheet stays, its edits with it, and the link is tried again on
        // the connect dialog's schedule; the status line says how it goes
        GuiLinkStop();
        {
            CGuiDataLock hold("CZTSheet::OnLinkLost()");
            GuiConfigText.Empty();
        }
        m_bAttempting = false;
        m_nReconnectTries = 0;
        m_nNextAttemptMs = NowMs() + kReconnectRetryMs;
        if (m_pReconnectTimer == nullptr) {
            m_pReconnectTimer = new QTimer(this);
            m_pReconnectTimer->setInterval(100);
            connect(m_pReconnectTimer, &QTimer::timeout, this, [this] { ReconnectStep(); });
        }
        m_pReconnectTimer->start();
        LogPrintf(nullptr, "The link to the service is lost: connecting again\n");
        UpdateReconnectStatus();
        UpdateTitle();
        return;
    }
    if (first == 'x') {
        const int answer =
            ShowRichEditMessageBox(Tr("Connection to a service is lost.\nQuit ?"), Tr("Time left %1 sec"),
                                   MB_YESNO, RMB_KEEP_CLOSE, nullptr, nullptr, 20000);
        if (answer == IDYES || answer == IDCOUNTDOWNEND)
            done(0);
        return;
    }
    Message(Tr("Connection to a service is lost."));
}

void CZTSheet::ReconnectStep() {
    if (!Reconnecting())
        return;
    const int64_t now = NowMs();
    if (m_bAttempting) {
        bool config;
        {
            CGuiDataLock hold("CZTSheet::ReconnectStep()");
            config = GuiConfigText.Length() != 0;
        }
        if (config) {
            m_bAttempting = false;
            OnLinkBack();
            return;
        }
        // the attempt ends when its client goes, or when it had no answer in time
        if (!GuiLoginEvent.Wait(0) && now - m_nAttemptStartMs < kReconnectAttemptMs)
            return;
        {
            CGuiDataLock hold("CZTSheet::ReconnectStep()");
            if (GuiLinkClient != nullptr)
                GuiLinkSetFailure(eGuiLinkFailNoAnswer,
                                  CQelString::Format("%S:%d", m_Reconnect.m_Host, m_Reconnect.m_nPort));
        }
        GuiLinkStop();
        {
            CGuiDataLock hold("CZTSheet::ReconnectStep()");
            GuiConfigText.Empty();
        }
        m_bAttempting = false;
        m_nNextAttemptMs = now + kReconnectRetryMs;
        UpdateReconnectStatus();
        return;
    }
    if (now < m_nNextAttemptMs)
        return;
    ++m_nReconnectTries;
    m_nNextAttemptMs = now + kReconnectRetryMs;
    uint8_t secret[32] = {};
    if (!m_Reconnect.m_ReadSecret(secret)) {
        CGuiDataLock hold("CZTSheet::ReconnectStep()");
        GuiLinkErrorText = Tr("The GUI link secret cannot be read");
    } else {
        CQelString error;
        if (GuiLinkStart(m_Reconnect.m_Host, m_Reconnect.m_nPort, secret, &error)) {
            m_bAttempting = true;
            m_nAttemptStartMs = now;
        }
    }
    std::memset(secret, 0, sizeof secret);
    UpdateReconnectStatus();
}

void CZTSheet::UpdateReconnectStatus() {
    if (!Reconnecting())
        return;
    CQelString cause;
    {
        CGuiDataLock hold("CZTSheet::UpdateReconnectStatus()");
        cause = GuiLinkErrorText;
    }
    QString text =
        QelStringToCString(Tr("The link to the service is lost; connecting again (try %1). Changes "
                              "stay in this window until the link is back."))
            .arg(m_nReconnectTries + (m_bAttempting ? 0 : 1));
    if (cause.Length() != 0)
        text +=
            QStringLiteral(" ") + QelStringToCString(Tr("Last error: %1.")).arg(QelStringToCString(cause));
    SetStatusText(text);
}

void CZTSheet::OnLinkBack() {
    m_bLinkLost = false;
    if (m_pReconnectTimer != nullptr)
        m_pReconnectTimer->stop();
    CQelString text;
    {
        CGuiDataLock hold("CZTSheet::OnLinkBack()");
        text = GuiConfigText;
    }
    text = LockedCopyText(text);
    LogPrintf(nullptr, "The link to the service is back\n");
    SetStatusText(QelStringToCString(Tr("Connected to the service again.")));
    UpdateTitle();
    if (m_bConfigParsed && DocumentModified()) {
        // the edits are the administrator's: never applied without asking
        const int answer = RichEditMessageBox(
            CMessageBoxText(Tr("The link to the service is back. This window holds changes that the service "
                               "does not have.\n\nYes: apply the changes to the service.\nNo: drop them and "
                               "show the service's configuration.")),
            CMessageBoxText(""), MB_YESNO | MB_ICONQUESTION);
        if (answer == IDYES) {
            if (OnApply() != 0)
                SetStatusText(
                    QelStringToCString(Tr("Connected to the service again; the changes were applied.")));
            return;
        }
        if (answer == IDNO) {
            m_bReload = true;
            done(kReloadResult);
        }
        return;
    }
    // the service may have started on another configuration: show the one it has
    if (text != m_LoadedText) {
        m_bReload = true;
        done(kReloadResult);
    }
}

// ---- dialog requests

void CZTSheet::OnDialogRequests() {
    CQelXmlNode root;
    {
        CGuiDataLock hold("CZTSheet::OnDialogRequests()");
        root = GuiDialogsText.GetRootElement();
    }
    if (root.IsNull() || root.GetName() != "Dialogs")
        return;
    for (CQelXmlNode d = root.FindChild("dialog"); !d.IsNull(); d.GetNextWithSameName()) {
        const CQelString id = d.GetAttribute("Id");
        int32_t kind = 0, type = 0;
        if (!XmlGetAttrInt(d, "Idx", &kind) || !XmlGetAttrInt(d, "Type", &type))
            continue;
        if (kind < 0 || kind > 255)
            continue;
        CDialogKind& k = m_DialogKinds[kind];
        if (k.m_nAnsweredAt != 0 && k.m_LastId == id)
            continue;
        CQelString params[7], results[7];
        for (int i = 0; i < 7; ++i)
            params[i] = d.GetAttribute(CQelString::Format("Param%d", i));
        if (kind != 5 && k.m_bBusy)
            continue;
        bool answer = true;
        k.m_bBusy = true;
        const int32_t result = HandleDialogRequest(kind, type, id, params, results, &answer);
        k.m_bBusy = false;
        if (answer && result < 1)
            AnswerDialog(kind, id, result, results);
    }
}

int32_t CZTSheet::HandleDialogRequest(int32_t kind, int32_t type, const CQelString& /*id*/,
                                      CQelString params[7], CQelString results[7], bool* answer) {
    switch (kind) {
    case 3: {
        if (!g_ZtVpnAcceptKeyDialog)
            return -100;
        const int r = g_ZtVpnAcceptKeyDialog(this, params[0]);
        if (r != 0)
            return r > 0 ? -r : -100;
        CQelXmlNode key = m_Config.GetRootElement().FindChild("VpnRole").FindChild("RsaPublicKey");
        key.SetAttribute("n", params[1]);
        key.SetAttribute("e", params[2]);
        OnApply();
        return 0;
    }
    case 4:
        if (type == 1) {
            Message(Tr("Bad user name or password for logging into VPN Server"));
            return -1;
        }
        if (type == 11) {
            Message(Tr("Remote VPN server is not configured to give you VPN access or your VPN access is "
                       "not permitted"));
            return -1;
        }
        if (g_ZtVpnLoginDialog &&
            g_ZtVpnLoginDialog(this, params[0], params[1], params[2], results[0], results[1]) == 0)
            return -2;
        return -3;
    case 5:
        if (auto* news = dynamic_cast<IZtSheetNews*>(FindPageByClass("CVpnUsersListPage")))
            news->OnVpnUsersList(params[0]);
        return 0;
    case 7:
        Message(params[0]);
        return 0;
    case 12:
        if (type == 1)
            Message(Tr("Error parsing Zeltrane update informaton."));
        else if (type == 2)
            Message(Tr("Error getting update info"));
        return 0;
    case 13:
        Message(Tr("Bad VPN gateway IP specified"));
        return 0;
    case 15:
        HandleUpdateInfo(type, params);
        return 0;
    case 37:
    case 38:
        if (type == 1)
            SetTrayMessage(
                9, kind == 37 ? 9 : 10,
                CQelString::FormatPositional("%S",
                                             Tr(kind == 37 ? "Ras connection to %1 is connected"
                                                           : "Ras connection to %1 is disconnected"),
                                             params[0]),
                Tr("Ras connection"), 30000);
        return 0;
    case 39: {
        {
            CGuiDataLock hold("CZTSheet::HandleDialogRequest()");
            if (TrayMessageTable[9].m_nPriority == 9)
                TrayMessageTable[9].m_nPriority = -1;
        }
        const uint32_t duration = type == 3 || params[0] == "abuse" ? 600000 : 30000;
        SetTrayMessage(10, 10, params[0], Tr("Dynamic DNS message"), duration);
        return 0;
    }
    default:
        *answer = false;
        return 0;
    }
}

void CZTSheet::AnswerDialog(int32_t kind, const CQelString& id, int32_t result, const CQelString results[7]) {
    CGuiCommand answer("DialogResult");
    answer.Set("Idx", CQelString::Format("%d", kind));
    answer.Set("Id", id);
    answer.Set("Result", CQelString::Format("%d", result));
    for (int i = 0; i < 7; ++i)
        answer.Set(CQelString::Format("Result%d", i).CStr(), results[i]);
    answer.Send();
    CDialogKind& k = m_DialogKinds[kind & 0xFF];
    k.m_nAnsweredAt = int64_t(time(nullptr));
    if (k.m_nAnsweredAt == 0)
        k.m_nAnsweredAt = 1;
    k.m_LastId = id;
}

void CZTSheet::HandleUpdateInfo(int32_t type, CQelString params[7]) {
    const int32_t base = type & 0xFF;
    if (base != 1 && base != 2)
        return;
    CQelXmlDocument info;
    if (!info.Parse(params[1]))
        return;
    const CQelXmlNode z = info.GetRootElement().FindChild("Zeltrane");
    CQelString url = z.GetAttribute(Russian() ? "Rus" : "Eng");
    if (HasScheme(url, {"http://", "https://"}) && url.Mid(1).Find("?") >= 0)
        url += "&fromversion=1.9.6";
    if (base == 1) {
        int64_t checked = 0;
        if (!QelParseInt64(params[3].CStr(), &checked))
            checked = int64_t(time(nullptr));
        const CQelString latest =
            CQelString::FormatPositional("%s%S", Tr("%1 (you have installed, update is checked %2)"),
                                         kZtVersion, QelFormatDateTime(checked, 0));
        {
            CQelErrorLockScope hold;
            LatestVersionText = latest;
            DownloadUrl = url;
        }
        if (type == 1)
            Message(Tr("Current version of Zeltrane is up to date."));
        return;
    }
    {
        CQelErrorLockScope hold;
        LatestVersionText = FirstChars(params[0], 128);
        DownloadUrl = url;
    }
    // the update server's texts are shown, never read as markup
    const CQelString question =
        CQelString::FormatPositional("%S%S",
                                     Tr("New version %1 of Zeltrane is available for downloading.\nDo you "
                                        "want to download the new version "
                                        "from the following location:\n<url>%2</url>"),
                                     EscapeRichText(params[0]), EscapeRichText(url));
    const int answer =
        ShowRichEditMessageBox(question, type == 258 ? Tr("Cron tab update check info") : CQelString(""),
                               MB_YESNO | MB_ICONQUESTION, RMB_KEEP_CLOSE);
    if (answer == IDYES && HasScheme(url, {"http://", "https://", "ftp://"}))
        OpenUrl(url, 1);
}

void CZTSheet::CheckForUpdates(const CQelString& task, int32_t quiet) {
    if (quiet == 0 && task == "CheckForUpdates")
        CGuiCommand("CheckForUpdates").Send();
}

// ---- the About text and the links

CQelString CZTSheet::AboutText() const {
    CQelString latest, url;
    {
        CQelErrorLockScope hold;
        latest = LatestVersionText;
        url = DownloadUrl;
    }
    const bool russian = Russian();
    if (url.Length() == 0)
        url = kDownload[russian ? 1 : 0];
    const char* layout =
        russian ? "Межсетевой экран Zeltrane Firewall, Version %1\nCopyright (c) 2005-%2\nДомашняя страница: "
                  "<url>https://zeltrane.org/ru/</url>\nПоследнюю версию %3%4можно загрузить здесь: "
                  "<url>%5</url>\n"
                : "Zeltrane Firewall, Version %1\nCopyright (c) 2005-%2 Zeltrane team\nHome page: "
                  "<url>https://zeltrane.org/</url>\nYou can download the latest version %3%4here: "
                  "<url>%5</url>\n";
    return CQelString::FormatPositional("%s%d%S%s%S", CQelString(layout), kZtVersion,
                                        CAboutPage::ProductYear(), EscapeRichText(latest),
                                        latest.Length() != 0 ? " " : "", EscapeRichText(url));
}

void CZTSheet::OpenLink(int32_t which) {
    const int lang = Russian() ? 1 : 0;
    const char* url = which == eSysSite ? kSite[lang] : which == eSysForum ? kForum[lang] : kBugReport[lang];
    OpenUrl(CQelString(url), 1);
}

// ---- the window menu

void CZTSheet::BuildSystemMenu() {
    m_SystemMenu.clear();
    m_SystemMenu.push_back(CMenuEntry{0, CQelString("")});
    m_SystemMenu.push_back(CMenuEntry{eSysAbout, Tr("About Zeltrane")});
    CQelString licence;
    {
        CQelErrorLockScope hold;
        licence = LicenceAgreementText;
    }
    if (licence.Length() != 0)
        m_SystemMenu.push_back(CMenuEntry{eSysLicence, Tr("View licence agreement")});
    m_SystemMenu.push_back(CMenuEntry{0, CQelString("")});
    m_SystemMenu.push_back(CMenuEntry{eSysSite, Tr("Go to site")});
    m_SystemMenu.push_back(CMenuEntry{eSysForum, Tr("Go to forum")});
    m_SystemMenu.push_back(CMenuEntry{eSysBugReport, Tr("Send bug report")});
}

void CZTSheet::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    for (const CMenuEntry& e : m_SystemMenu) {
        if (e.command == 0) {
            if (!menu.isEmpty())
                menu.addSeparator();
            continue;
        }
        QAction* a = menu.addAction(QelStringToCString(e.text));
        connect(a, &QAction::triggered, this, [this, c = e.command] { OnSysCommand(uint32_t(c)); });
    }
    menu.exec(event->globalPos());
}

void CZTSheet::OnSysCommand(uint32_t command) {
    if (command == eSysClose) {
        done(1);
        return;
    }
    switch (command & ~0xFu) {
    case eSysMinimize:
        AddTrayIcon();
        if (m_bTrayAdded)
            hide();
        else
            showMinimized();
        return;
    case eSysAbout:
        ShowRichEditMessageBox(AboutText(), Tr("About Zeltrane firewall"), MB_OK, 0);
        return;
    case eSysLicence: {
        CQelString text, caption;
        {
            CQelErrorLockScope hold;
            text = LicenceAgreementText;
            caption = LicenceAgreementCaption;
        }
        ShowRichEditMessageBox(text, caption, MB_OK, RMB_PLAIN | RMB_PRINT);
        return;
    }
    case eSysSite:
    case eSysForum:
    case eSysBugReport:
        OpenLink(int32_t(command & ~0xFu));
        return;
    default:
        return;
    }
}

void CZTSheet::closeEvent(QCloseEvent* event) {
    // the close box ends the sheet without applying, as Cancel does
    event->ignore();
    OnCancel();
}

void CZTSheet::changeEvent(QEvent* event) {
    PSOD_Sheet::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        AddTrayIcon();
        if (m_bTrayAdded) {
            setWindowState(windowState() & ~Qt::WindowMinimized);
            QTimer::singleShot(0, this, [this] { hide(); });
        }
    }
}

// ---- the tray

void CZTSheet::BuildTrayMenu() {
    m_pTrayMenu = new QMenu(this);
    struct {
        int32_t command;
        const char* text;
    } const items[] = {{eTrayShow, "Show"},         {eTraySite, "Go to site"},
                       {eTrayForum, "Go to forum"}, {eTrayBugReport, "Send bug report"},
                       {eTrayExit, "Exit"},         {eTrayCancel, "Cancel"}};
    for (const auto& item : items) {
        QAction* a = m_pTrayMenu->addAction(QelStringToCString(Tr(item.text)));
        a->setData(item.command);
        connect(a, &QAction::triggered, this, [this, c = item.command] { OnTrayCommand(c); });
        if (item.command == eTrayShow)
            m_pTrayMenu->setDefaultAction(a);
    }
}

void CZTSheet::OnTrayCommand(int32_t command) {
    switch (command) {
    case eTrayShow:
        OnShow();
        break;
    case eTraySite:
        OpenLink(eSysSite);
        break;
    case eTrayForum:
        OpenLink(eSysForum);
        break;
    case eTrayBugReport:
        OpenLink(eSysBugReport);
        break;
    case eTrayExit:
        OnOK();
        break;
    default:
        break;
    }
}

bool CZTSheet::AddTrayIcon() {
    CGuiDataLock hold("CZTSheet::AddTrayIcon()");
    if (m_bTrayAdded)
        return true;
    CQelString caption = GuiLinkCaption;
    m_TrayTip = caption.Length() != 0 ? CQelString::Format("Zeltrane %S", caption) : CQelString("Zeltrane");
    m_TrayTip = FirstChars(m_TrayTip, 127);
    if (TrayMessageTable[24].m_nPriority == -2)
        SetTrayMessage(24, 0, CQelString::FormatPositional("%S", Tr("%1 is started"), m_TrayTip),
                       CQelString(""), 1000);
    delete m_pTray;
    m_pTray = nullptr;
    if (!g_ZtTrayAvailable || !g_ZtTrayAvailable())
        return false;
    m_pTray = new QSystemTrayIcon(m_hIcon, this);
    m_pTray->setToolTip(QelStringToCString(m_TrayTip));
    m_pTray->setContextMenu(m_pTrayMenu);
    connect(m_pTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Context)
            OnTrayNotify(kTrayIconId, eTrayContextMenu);
        else if (reason == QSystemTrayIcon::Trigger)
            OnTrayNotify(kTrayIconId, eTrayLeftDown);
        else if (reason == QSystemTrayIcon::DoubleClick)
            OnTrayNotify(kTrayIconId, eTrayLeftDouble);
    });
    connect(m_pTray, &QSystemTrayIcon::messageClicked, this,
            [this] { OnTrayNotify(kTrayIconId, eTrayBalloonClick); });
    m_pTray->show();
    if (!m_pTray->isVisible()) {
        delete m_pTray;
        m_pTray = nullptr;
        return false;
    }
    m_bTrayAdded = true;
    PickTrayMessage();
    if (m_TrayPicked.m_Title.Length() != 0 || m_TrayPicked.m_Text.Length() != 0) {
        m_pTray->showMessage(QelStringToCString(FirstChars(m_TrayPicked.m_Title, 63)),
                             QelStringToCString(FirstChars(m_TrayPicked.m_Text, 255)),
                             QSystemTrayIcon::NoIcon, 10000);
        m_nBalloonShownTick = m_TrayPicked.m_nSetTick;
        m_nBalloonTimeLeft = m_TrayPicked.m_nDuration;
        m_LastBalloonText = m_TrayPicked.m_Text;
    }
    return true;
}

void CZTSheet::RemoveTrayIcon() {
    CGuiDataLock hold("CZTSheet::RemoveTrayIcon()");
    delete m_pTray;
    m_pTray = nullptr;
    m_bTrayAdded = false;
}

void CZTSheet::PickTrayMessage() {
    CGuiDataLock hold("CZTSheet::PickTrayMessage()");
    const uint32_t now = GuiTickCount();
    m_nTraySlot = -1;
    m_TrayPicked = CTrayMessage();
    for (int32_t i = 0; i < kTrayMessageSlots; ++i) {
        const CTrayMessage& m = TrayMessageTable[i];
        if (m.m_nPriority < 0 || uint32_t(now - m.m_nSetTick) >= m.m_nDuration)
            continue;
        if (m_nTraySlot < 0 || m.m_nPriority > TrayMessageTable[m_nTraySlot].m_nPriority)
            m_nTraySlot = i;
    }
    if (m_nTraySlot >= 0)
        m_TrayPicked = TrayMessageTable[m_nTraySlot];
}

void CZTSheet::UpdateTrayBalloon() {
    PickTrayMessage();
    CGuiDataLock hold("CZTSheet::UpdateTrayBalloon()");
    if (!m_bTrayAdded || m_pTray == nullptr)
        return;
    const uint32_t now = GuiTickCount();
    const bool changed = m_TrayPicked.m_Text != m_LastBalloonText;
    const bool again = m_LastBalloonText.Length() != 0 &&
                       (uint32_t(now - m_nBalloonShownTick) >= 29000 ||
                        uint32_t(now - m_TrayPicked.m_nSetTick) >= m_TrayPicked.m_nDuration);
    if (!changed && !again)
        return;
    if (m_TrayPicked.m_Text.Length() != 0 || m_TrayPicked.m_Title.Length() != 0 ||
        m_LastBalloonText.Length() != 0) {
        m_nBalloonTimeLeft = int64_t(m_TrayPicked.m_nSetTick) + m_TrayPicked.m_nDuration - now;
        m_nBalloonShownTick = now;
        if (m_nTraySlot >= 0 && m_nBalloonTimeLeft > 0)
            m_pTray->showMessage(QelStringToCString(FirstChars(m_TrayPicked.m_Title, 63)),
                                 QelStringToCString(FirstChars(m_TrayPicked.m_Text, 255)),
                                 QSystemTrayIcon::NoIcon, int(std::min<int64_t>(m_nBalloonTimeLeft, 30000)));
        else
            m_pTray->showMessage(QString(), QString(), QSystemTrayIcon::NoIcon, 0);
    } else {
        LogPrintf(nullptr, "off Message\n");
    }
    m_LastBalloonText = m_TrayPicked.m_Text;
    m_pTray->setToolTip(QelStringToCString(m_TrayTip));
}

void CZTSheet::OnTrayNotify(int32_t iconId, int32_t message) {
    if (iconId != kTrayIconId)
        return;
    switch (message) {
    case eTrayRightDown:
    case eTrayContextMenu:
        if (m_pTrayMenu != nullptr)
            m_pTrayMenu->popup(QCursor::pos());
        break;
    case eTrayLeftDown:
    case eTrayLeftDouble:
        OnShow();
        break;
    case eTrayBalloonHide:
    case eTrayBalloonTimeout:
    case eTrayBalloonClick: {
        CGuiDataLock hold("CZTSheet::OnTrayNotify()");
        const uint32_t now = GuiTickCount();
        if (m_nTraySlot >= 0 && (uint32_t(now - m_nBalloonShownTick) > 99 ||
                                 uint32_t(now - m_TrayPicked.m_nSetTick) >= m_TrayPicked.m_nDuration))
            TrayMessageTable[m_nTraySlot].m_nPriority = -65536;
        break;
    }
    default:
        break;
    }
}

void CZTSheet::OnShow() {
    if (isMaximized())
        showMaximized();
    else
        showNormal();
    raise();
    activateWindow();
}

void CZTSheet::OnKickIdle() {
    if (m_bKickedIdle)
        return;
    m_bKickedIdle = true;
    AddTrayIcon();
    // with a tray the program lives there; without one the sheet stays in sight
    if (m_bTrayAdded)
        hide();
    else
        show();
}

// ---- timers

void CZTSheet::OnTimer(int32_t timer) {
    switch (timer) {
    case 4:
        UpdateTitle();
        break;
    case 10:
        AddTrayIcon();
        if (m_pTimers[1] != nullptr)
            m_pTimers[1]->stop();
        break;
    case 17:
        UpdateTrayBalloon();
        break;
    default:
        break;
    }
}

void CZTSheet::UpdateTitle() {
    CQelString caption, usage;
    {
        CGuiDataLock hold("CZTSheet::UpdateTitle()");
        caption = GuiLinkCaption;
        usage = GuiUsageLine;
    }
    CQelString title =
        caption.Length() == 0
            ? CQelString("Zeltrane")
            : CQelString::FormatPositional("%s%S", Tr("%1 (remote host is %2)"), "Zeltrane", caption);
    if (usage.Length() != 0)
        title = title + "   " + usage;
    QString text = QelStringToCString(title);
    if (Reconnecting())
        text += QStringLiteral(" - ") + QelStringToCString(Tr("no link to the service"));
    if (windowTitle() != text)
        setWindowTitle(text);
}
