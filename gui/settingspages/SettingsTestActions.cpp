#include "gui/settingspages/SettingsTestActions.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QStringList>

#include "gui/framework/EditLineDlg.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/settingspages/DhcpServersPage.h"
#include "gui/settingspages/FirewallVpnRolePage.h"
#include "gui/settingspages/Settings2Page.h"
#include "gui/shell/ShellHelpers.h"
#include "gui/shell/ZTSheet.h"

namespace {

template <class P> P* Page(CZTSheet* sheet, const char* className) {
    return dynamic_cast<P*>(ZtTestShowPage(sheet, className));
}

QString g_ChosenFile;
QString g_TypedLine;

QString Settings(CZTSheet* sheet, const QStringList& w) {
    auto* page = Page<CSettings2Page>(sheet, "CSettings2Page");
    if (page == nullptr || w.size() < 3)
        return "settings: no page or no value";
    const int row = page->RowOf(w[1].toUtf8().constData());
    CSettingsRow r;
    if (row < 0 || !page->Data().GetRecord(row, &r))
        return "settings: no row " + w[1];
    r.m_Value = CStringToQelString(w[2]);
    page->Data().SetRecord(row, r);
    page->SetModified(1); // as the row's editor does when it commits
    // the usage lines once the service's numbers are in
    ZtTestWaitFor(
        [page] {
            page->OnTimer(2);
            return page->MemoryLine()->text().startsWith("Memory usage:");
        },
        10000);
    return QString("settings %1=%2\nusage %3\nusage %4")
        .arg(w[1], w[2], page->MemoryLine()->text(), page->CpuLine()->text());
}

QString Dhcp(CZTSheet* sheet, const QStringList& w) {
    auto* page = Page<CDhcpServersPage>(sheet, "CDhcpServersPage");
    if (page == nullptr || w.size() < 5)
        return "dhcp: no page or too few values";
    const ZtPopupMenuHook old = g_ZtPopupMenuHook;
    g_ZtPopupMenuHook = [](QWidget*, const std::vector<CZtMenuItem>&) {
        return int32_t(CDhcpServersPage::eCmdAddServer);
    };
    page->OnContextMenu(0);
    g_ZtPopupMenuHook = old;
    page->Data().EndEdit(true);
    const int first = page->Data().GetRowCount() - 10;
    const char* attributes[4] = {"AdapterName", "IpAddressRange", "SubnetMask", "RouterIp"};
    for (int i = 0; i < 4; ++i)
        for (int row = first; row < page->Data().GetRowCount(); ++row) {
            CDhcpRow r;
            if (page->Data().GetRecord(row, &r) && r.m_Attribute == attributes[i]) {
                r.m_Value = CStringToQelString(w[i + 1]);
                page->Data().SetRecord(row, r);
            }
        }
    page->OnApply();
    return QString("dhcp %1 %2 %3 %4").arg(w[1], w[2], w[3], w[4]);
}

QString VpnKeys(CZTSheet* sheet) {
    auto* page = Page<CFirewallVpnRolePage>(sheet, "CFirewallVpnRolePage");
    if (page == nullptr)
        return "vpnkeys: no page";
    page->OnTimer(1);
    ZtTestWaitFor(
        [page] {
            page->OnTimer(1);
            return !page->ServerFingerprint()->text().isEmpty();
        },
        10000);
    const QString before = page->ServerFingerprint()->text();
    page->OnGenerateKeys();
    const bool changed = ZtTestWaitFor(
        [page, before] {
            page->OnTimer(1);
            const QString now = page->ServerFingerprint()->text();
            return !now.isEmpty() && now != before;
        },
        120000);
    return QString("vpnkeys %1 -> %2%3")
        .arg(before, page->ServerFingerprint()->text(), changed ? "" : " (unchanged)");
}

QString Export(CZTSheet* sheet, const QStringList& w) {
    auto* page = Page<CFirewallVpnRolePage>(sheet, "CFirewallVpnRolePage");
    if (page == nullptr || w.size() < 2)
        return "export: no page or no file";
    g_ChosenFile = w[1];
    const QelFileChooser old = g_FileChooser;
    g_FileChooser = [](QWidget*, const CFileChooserRequest&, QString& chosen) {
        chosen = g_ChosenFile;
        return true;
    };
    QFile::remove(w[1]);
    page->OnExportPublicKey();
    const bool saved = ZtTestWaitFor([&w] { return QFileInfo(w[1]).size() > 0; }, 30000);
    g_FileChooser = old;
    return QString("export %1 %2").arg(w[1], saved ? "saved" : "not saved");
}

QString VpnNet(CZTSheet* sheet, const QStringList& w) {
    auto* page = Page<CFirewallVpnRolePage>(sheet, "CFirewallVpnRolePage");
    if (page == nullptr || w.size() < 2)
        return "vpnnet: no page or no network";
    g_TypedLine = w[1];
    const ZtDialogHook old = g_ZtDialogHook;
    g_ZtDialogHook = [](QDialog* d) {
        auto* line = dynamic_cast<CEditLineDlg*>(d);
        if (line == nullptr)
            return 1;
        line->ValueEdit()->setText(g_TypedLine);
        line->OnOK();
        return 0;
    };
    page->OnSetVpnNetwork();
    g_ZtDialogHook = old;
    const bool answered = ZtTestWaitFor([page] { return !page->WaitingForReply(); }, 30000);
    return QString("vpnnet %1 %2").arg(w[1], answered ? "answered" : "no answer");
}

} // namespace

bool CSettingsTestActions::Run(CZTSheet* sheet, const QStringList& w, QString* report) {
    if (w[0] == "settings")
        *report = Settings(sheet, w);
    else if (w[0] == "dhcp")
        *report = Dhcp(sheet, w);
    else if (w[0] == "vpnkeys")
        *report = VpnKeys(sheet);
    else if (w[0] == "export")
        *report = Export(sheet, w);
    else if (w[0] == "vpnnet")
        *report = VpnNet(sheet, w);
    else
        return false;
    return true;
}
