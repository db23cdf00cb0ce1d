#include "gui/rulepages/RulePages.h"

#include "gui/rulepages/AdaptersListsPage.h"
#include "gui/rulepages/FirewallRulesPage.h"
#include "gui/rulepages/IpAddressListPage.h"
#include "gui/rulepages/NetProtocolsPage.h"
#include "gui/rulepages/ZWizardTestRun.h"
#include "gui/shell/ZTSheetPages.h"

void RegisterRulePages() {
    // ZTGui's test driver runs the wizard through it; nothing else does
    static CZWizardTestRun testWizard;
    ZtInstallTestWizard(&testWizard);
    RegisterFirewallRulesPage();
    ZtRegisterSheetPage("CIpAddressListPage", [] { return new CIpAddressListPage(); });
    ZtRegisterSheetPage("CAdaptersListsPage", [] { return new CAdaptersListsPage(); });
    ZtRegisterSheetPage("CNetProtocolsPage", [] { return new CNetProtocolsPage(); });
}
