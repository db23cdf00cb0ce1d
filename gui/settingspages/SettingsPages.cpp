#include "gui/settingspages/SettingsPages.h"

#include "gui/rulepages/ListPagesHooks.h"
#include "gui/settingspages/CronTabPage.h"
#include "gui/settingspages/DhcpServersPage.h"
#include "gui/settingspages/FirewallVpnRolePage.h"
#include "gui/settingspages/GatewaysPage.h"
#include "gui/settingspages/Settings2Page.h"
#include "gui/settingspages/SettingsTestActions.h"
#include "gui/settingspages/VpnAcceptRsaPublicKeyDlg.h"
#include "gui/settingspages/VpnLoginDlg.h"
#include "gui/settingspages/VpnUsersListPage.h"
#include "gui/shell/ZTSheet.h"
#include "gui/shell/ZTSheetPages.h"

int ZtRunVpnAcceptKeyDialog(QWidget* owner, const CQelString& fingerprint) {
    CVpnAcceptRsaPublicKeyDlg dialog(fingerprint, owner);
    if (g_ZtDialogHook == nullptr)
        return dialog.DoModal();
    // the hook presses a button; its result tells the three apart
    dialog.OnInitDialog();
    dialog.setResult(CVpnAcceptRsaPublicKeyDlg::eCancel);
    g_ZtDialogHook(&dialog);
    return dialog.result();
}

int ZtRunVpnLoginDialog(QWidget* owner, const CQelString& user, const CQelString& password,
                        const CQelString& server, CQelString& login, CQelString& typed) {
    CVpnLoginDlg dialog(user, password, server, owner);
    const int result = ZtRunDialog(dialog);
    if (result == 0) {
        login = dialog.m_UserName;
        typed = dialog.m_Password;
    }
    return result;
}

void RegisterSettingsPages() {
    ZtRegisterSheetPage("CSettings2Page", [] { return new CSettings2Page(); });
    ZtRegisterSheetPage("CCronTabPage", [] { return new CCronTabPage(); });
    ZtRegisterSheetPage("CDhcpServersPage", [] { return new CDhcpServersPage(); });
    ZtRegisterSheetPage("CFirewallVpnRolePage", [] { return new CFirewallVpnRolePage(); });
    ZtRegisterSheetPage("CVpnUsersListPage", [] { return new CVpnUsersListPage(); });
    ZtRegisterSheetPage("CGatewaysPage", [] { return new CGatewaysPage(); });
    g_ZtVpnAcceptKeyDialog = ZtRunVpnAcceptKeyDialog;
    // ZTGui's test driver runs its scripted page actions through it; nothing else does
    static CSettingsTestActions testActions;
    ZtInstallTestPageActions(&testActions);
    g_ZtVpnLoginDialog = ZtRunVpnLoginDialog;
}
