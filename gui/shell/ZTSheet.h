#pragma once
// CZTSheet: the GUI's main window. A sheet with the tree of every page on
// the left, it owns the one configuration document that all pages read and
// edit (m_Config, parsed from the text the service sent), offers the pages
// their shared services (user names, the clipboard, help), sends the whole
// document back on Apply (block 101), and is the GUI's event centre: it acts
// on the link's notification words, answers the service's dialog requests,
// keeps the tray icon and its balloon messages, its timers and the system
// menu's entries (shown as the sheet's context menu: Qt windows have no
// system menu of their own).
//
// Use: the start-up creates it and runs it modally (DoModal: 0 ended by
// Exit, 1 cancelled). Tests make one and call
// Create(), which builds the window and runs the initialisation from the
// text in GuiConfigText without any modal loop and without a link:
//
//     GuiConfigText = "<ZeltraneConfig>...</ZeltraneConfig>";
//     CZTSheet sheet(nullptr);
//     ASSERT_TRUE(sheet.Create());
//     MainSheet->m_Config ...     // MainSheet is &sheet from construction on
//
// Pages are made by the factories of ZTSheetPages.h (registered before the
// sheet is constructed), or are placeholders. MainSheet is set from the
// constructor to the destructor, so that pages may reach the document from
// their own construction and initialisation; MainSheetWindow from the end of
// the initialisation until the window is destroyed; both under GuiDataLock.
//
// Configuration safety: a document that did not come from a parsed
// configuration is never sent (an Apply would save defaults over the
// service's file); Apply tells when the block was not sent, and Exit asks
// before it applies edits, and before closing with edits that did not reach
// the service.

#include <cstdint>
#include <functional>
#include <vector>

#include <QIcon>
#include <QPixmap>
#include <QPointer>

#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlNode.h"
#include "gui/framework/PSOD_Sheet.h"
#include "gui/shell/QelNTClipboard.h"

class QContextMenuEvent;
class QMenu;
class QSystemTrayIcon;
class QTimer;

// Where the sheet connects again when the link is lost; the start-up sets
// it (without one a lost link is only reported). The secret is read anew
// for each attempt: the service makes a new one when its file went.
struct CZtReconnectTarget {
    CQelString m_Host = "127.0.0.1";
    int32_t m_nPort = 10010;
    std::function<bool(uint8_t secret[32])> m_ReadSecret;
};

// Window messages of the main sheet, as posted Qt events (QEvent::User + n).
inline constexpr int WM_SHEET_NOTIFY = 2024;
inline constexpr int WM_SHEET_TRAY = 2025;
inline constexpr int WM_SHEET_ACTIVATE = 2026;

// One slot of TrayMessageTable: a negative priority is an empty slot.
struct CTrayMessage {
    int32_t m_nPriority = -1;
    uint32_t m_nDuration = 0; // ms
    uint32_t m_nSetTick = 0;
    CQelString m_Title;
    CQelString m_Text;
};
inline constexpr int kTrayMessageSlots = 25;
// Under GuiDataLock. Slot 9: dial-up messages, 10: dynamic DNS, 24: start-up.
extern CTrayMessage TrayMessageTable[kTrayMessageSlots];
// Fills the slot under GuiDataLock and stamps it with the tick count.
void SetTrayMessage(int32_t slot, int32_t priority, const CQelString& text, const CQelString& title,
                    uint32_t durationMs);

// Texts the update check and the start-up fill; read and written whole under
// the library's global string lock.
extern CQelString LatestVersionText, DownloadUrl;
extern CQelString LicenceAgreementText, LicenceAgreementCaption;

// The built-in version.
inline constexpr const char* kZtVersion = "1.9.6";

// The dialogs of the VPN pages that the dialog requests open; installed by
// the VPN pages, missing until then (kind 3 answers -100, kind 4 -3).
// Accepting a changed key: 0 accepted, positive the dialog's other result.
using ZtVpnAcceptKeyDialog = std::function<int(QWidget* owner, const CQelString& description)>;
// Logging into a VPN server: 0 confirmed with the login and password.
using ZtVpnLoginDialog = std::function<int(QWidget* owner, const CQelString& p0, const CQelString& p1,
                                           const CQelString& p2, CQelString& login, CQelString& password)>;
extern ZtVpnAcceptKeyDialog g_ZtVpnAcceptKeyDialog;
extern ZtVpnLoginDialog g_ZtVpnLoginDialog;
// Whether the desktop has a tray to put the icon in (tests replace it).
extern std::function<bool()> g_ZtTrayAvailable;

class CZTSheet : public PSOD_Sheet {
public:
    explicit CZTSheet(QWidget* parent = nullptr);
    ~CZTSheet() override;

    // Builds the window and initialises it, without a modal loop; false when
    // it was initialised already or the initialisation failed.
    bool Create();

    bool OnInitDialog() override;
    // True when every page accepted and the document was queued to the service.
    int OnApply() override;
    void OnPageActivated(int code) override;
    void OnActivatePage();
    // Exit: closes; with a modified document it first asks whether to apply
    // (Yes applies and closes, No closes, Cancel stays), and then asks again
    // when the edits could not be sent. Return presses no button.
    void OnOK() override;
    // Cancel and the close box: close without applying; with a modified
    // document they first ask whether to drop the edits.
    void OnCancel() override;
    // Whether a page holds edits the service has not taken.
    bool DocumentModified() const;
    // The desktop session ends: applies without asking; the sheet ends unless a page refused.
    void OnQueryEndSession();

    // How the last Apply ended.
    enum EApplyResult { eApplyNone, eApplySent, eApplyRefused, eApplyNoConfig, eApplyNotSent };
    EApplyResult LastApplyResult() const { return m_eLastApply; }
    // Whether the document came from a configuration that parsed.
    bool ConfigParsed() const { return m_bConfigParsed; }

    // ---- services for the pages
    CQelXmlDocument m_Config;
    CQelNTClipboard m_Clipboard;
    QPixmap m_bmpUp, m_bmpDown;
    void BuildUserNameMap();
    // The login of the user with that id; false and "User Id=<id>" when absent.
    bool GetUserNameById(int32_t id, CQelString& name);
    // The first User of UsersLists other than skip whose VpnUserIp is ip; null when none.
    CQelXmlNode FindUserByVpnIp(uint32_t ip, const CQelXmlNode& skip);
    // The page that the factory of that class made (or its placeholder); null when none.
    PSOD_Page* FindPageByClass(const char* className);
    // The four group pages, by their help topic's group (for their help).
    PSOD_Page* m_pGroupNetworkInfo = nullptr;
    PSOD_Page* m_pGroupLists = nullptr;
    PSOD_Page* m_pGroupVpn = nullptr;
    PSOD_Page* m_pGroupProtocols = nullptr;
    PSOD_Page* m_pAboutPage = nullptr;

    // ---- notifications, dialog requests, tray, timers and menus
    void OnZTNotify(uint32_t code);
    void OnDialogRequests();
    void OnSysCommand(uint32_t command);
    void OnTrayCommand(int32_t command);
    void OnTrayNotify(int32_t iconId, int32_t message);
    void OnTimer(int32_t timer);
    void OnShow();
    void OnKickIdle();
    bool AddTrayIcon();
    bool TrayIconAdded() const { return m_bTrayAdded; }
    void PickTrayMessage();
    int32_t PickedTraySlot() const { return m_nTraySlot; }
    void CheckForUpdates(const CQelString& task, int32_t quiet);
    // The About text of the system menu's "About Zeltrane".
    CQelString AboutText() const;
    // The system menu's entries (command, text), as the window's menu shows them.
    struct CMenuEntry {
        int32_t command; // 0: separator
        CQelString text;
    };
    const std::vector<CMenuEntry>& SystemMenuEntries() const { return m_SystemMenu; }
    QMenu* TrayMenu() const { return m_pTrayMenu; }
    int32_t LinkLostMessages() const { return m_nLinkLostMessages; }

    // ---- a lost link comes back
    // The sheet's DoModal result when it ended to show the service's
    // configuration anew (the start-up makes a new sheet on the same link).
    static constexpr int kReloadResult = 2;
    static constexpr int64_t kReconnectRetryMs = 3000; // the connect dialog's schedule
    static constexpr int64_t kReconnectAttemptMs = 20000;
    void SetReconnectTarget(const CZtReconnectTarget& target) { m_Reconnect = target; }
    bool Reconnecting() const { return m_bLinkLost && bool(m_Reconnect.m_ReadSecret); }
    int32_t ReconnectAttempts() const { return m_nReconnectTries; }
    // Whether the sheet ended to be made anew on the service's configuration.
    bool ReloadWanted() const { return m_bReload; }
    // One step of the reconnect timer; public so tests may drive it.
    void ReconnectStep();
    // The per-kind record of answered dialog requests.
    struct CDialogKind {
        CQelString m_LastId;
        int64_t m_nAnsweredAt = 0;
        bool m_bBusy = false;
    };
    const CDialogKind& DialogKind(int32_t kind) const { return m_DialogKinds[kind & 0xFF]; }

protected:
    void customEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void OnDestroy() override;

private:
    void BuildPages();
    PSOD_Page* MakePage(const char* className, const char* title, const char* section, PSOD_Page* parent);
    void LoadConfig();
    void AddUserAccounts();
    void FinishInit();
    void BuildSystemMenu();
    void BuildTrayMenu();
    void UpdateTitle();
    void UpdateTrayBalloon();
    int32_t HandleDialogRequest(int32_t kind, int32_t type, const CQelString& id, CQelString params[7],
                                CQelString results[7], bool* answer);
    void HandleUpdateInfo(int32_t type, CQelString params[7]);
    void OpenLink(int32_t which);
    void AnswerDialog(int32_t kind, const CQelString& id, int32_t result, const CQelString results[7]);
    // Exit's and the session end's Apply, without the "not sent" message.
    EApplyResult ApplyForClosing();
    void RegisterWindow();
    void OnLinkLost();
    void OnLinkBack();
    void UpdateReconnectStatus();
    void StopTimers();
    void RemoveTrayIcon();

    struct CPageEntry {
        CQelString m_ClassName;
        QPointer<PSOD_Page> m_pPage;
    };
    std::vector<CPageEntry> m_PagesByClass;
    CQelUnivHash_New<int32_t, CQelString> m_UserNames{16};
    bool m_bConfigParsed = false;
    bool m_bCreated = false;
    EApplyResult m_eLastApply = eApplyNone;
    bool m_bQuietApply = false;  // Exit asks its own question instead of the "not sent" message
    bool m_bUnsentEdits = false; // pages' edits that an Apply could not send
    bool m_bStateSeen = false;
    bool m_bExportedKeyBusy = false;
    bool m_bKickedIdle = false;
    bool m_bHadLink = false; // a configuration text arrived, so the link was up
    bool m_bLinkLost = false;
    int32_t m_nLinkLostMessages = 0;
    CZtReconnectTarget m_Reconnect;
    QTimer* m_pReconnectTimer = nullptr;
    bool m_bAttempting = false;
    bool m_bReload = false;
    bool m_bAwaitingApplyAnswer = false; // a configuration was sent; its answer goes to the status line
    int64_t m_nApplySentAt = 0;          // when (seconds since 1970)
    int32_t m_nReconnectTries = 0;
    int64_t m_nNextAttemptMs = 0;
    int64_t m_nAttemptStartMs = 0;
    CQelString m_LoadedText; // the configuration text the document came from
    CDialogKind m_DialogKinds[256];

    // the tray (all under GuiDataLock)
    QIcon m_hIcon;
    QSystemTrayIcon* m_pTray = nullptr;
    QMenu* m_pTrayMenu = nullptr;
    bool m_bTrayAdded = false;
    CQelString m_TrayTip;
    CQelString m_LastBalloonText;
    uint32_t m_nBalloonShownTick = 0;
    int64_t m_nBalloonTimeLeft = 0;
    int32_t m_nTraySlot = -1;
    CTrayMessage m_TrayPicked;

    std::vector<CMenuEntry> m_SystemMenu;
    QTimer* m_pTimers[3] = {}; // 4, 10, 17
};

// The main sheet and its window, under GuiDataLock (see the file's head).
extern CZTSheet* MainSheet;
extern QWidget* MainSheetWindow;

// Opens the help page of the topic ("#..." becomes "index.htm#...") on the
// service's web server at 127.0.0.1:10000 through the URL opener.
void ShowHelpTopic(const CQelString& topic);
