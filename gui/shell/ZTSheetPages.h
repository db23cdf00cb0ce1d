#pragma once
// The main sheet's page factory: every page of the sheet's tree is made by
// the factory registered under its class name ("CFirewallRulesPage",
// "CIpAddressListPage", ...). The page folders register theirs before the
// sheet is built (RegisterRulePages and the like, called by the program's
// main); a class with no factory gets a placeholder page with that title.
// The sheet owns, and deletes, every page its factories made.
//
// A page that wants the link's news (adapters or routes changed, the
// congestion-control list, the exported key, the VPN users' list) also
// derives from IZtSheetNews; the sheet calls the page of the class that the
// news belongs to.

#include <functional>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "foundation/core/QelString.h"
#include "gui/framework/PSOD_Page.h"

using ZtSheetPageFactory = std::function<PSOD_Page*()>;

// Registers (or, with an empty factory, removes) the factory of a class;
// a later registration of the same class replaces the earlier one.
void ZtRegisterSheetPage(const char* className, ZtSheetPageFactory factory);
// The factory of the class; empty when none is registered.
ZtSheetPageFactory ZtFindSheetPageFactory(const char* className);
// Removes every registration (tests).
void ZtClearSheetPages();

// The link's news as the main sheet hands it to its pages, on the
// user-interface thread. Every default does nothing.
class IZtSheetNews {
public:
    virtual ~IZtSheetNews() = default;
    // CAdapterListPage: GuiAdapterList changed, refill (FillList).
    virtual void OnAdapterListChanged() {}
    // CRouteTablePage: GuiRouteList changed, refill (FillList).
    virtual void OnRouteTableChanged() {}
    // CVpnUsersListPage: refill from the text (empty: from the state document).
    virtual void OnVpnUsersList(const CQelString& /*text*/) {}
    // CFirewallVpnRolePage: the service exported the public key.
    virtual void OnExportedKey(const CQelString& /*text*/) {}
    // CFirewallVpnRolePage: the VPN's router, client address or mask changed.
    virtual void OnVpnNetwork() {}
    // CTcpCCServersPage: the service's congestion-control algorithms.
    virtual void OnCongestionList(const CQelString& /*text*/) {}
    // CJournalsListPage and the list pages: the document's lists changed
    // behind the page (the rules wizard), refill from the document.
    virtual void OnDocumentListsChanged() {}
};

// The page of a class that has no factory yet: its title and a line saying
// so, and below, read-only, what it would show: the configuration section
// it edits, or for the live views the rows the link delivers (adapters,
// routes, connections), refreshed on the news and every second.
class CZtPlaceholderPage : public PSOD_Page, public IZtSheetNews {
public:
    // section: the configuration element the page edits (may be null).
    CZtPlaceholderPage(const char* className, const QString& title, const char* section);
    const CQelString& ClassName() const { return m_ClassName; }
    // The text the page shows below its line (for tests).
    QString ShownText() const;

    void OnInitDialog() override;
    int OnSetActive() override;
    void OnAdapterListChanged() override { Refresh(); }
    void OnRouteTableChanged() override { Refresh(); }
    void OnDocumentListsChanged() override { Refresh(); }
    // Fills the text from the document or the link's data.
    void Refresh();

private:
    CQelString m_ClassName;
    CQelString m_Section;
    // the page's window owns them: gone when the window is destroyed
    QPointer<QLabel> m_pLine;
    QPointer<QPlainTextEdit> m_pText;
    QPointer<QTimer> m_pTimer;
    bool m_bAskedConnections = false;
};

// The rows of the link's live data as the placeholders show them: one line
// per adapter of GuiAdapterList, per route of GuiRouteList, per connection
// of the state document's "TcpConnections" (each takes GuiDataLock).
QString ZtAdapterRowsText();
QString ZtRouteRowsText();
QString ZtConnectionRowsText();
