#include "gui/rulepages/RulePages.h"

#include "gui/rulepages/AdaptersListsPage.h"
#include "gui/rulepages/FirewallRulesPage.h"
#include "gui/rulepages/IpAddressListPage.h"
#include "gui/rulepages/NetProtocolsPage.h"
#include "gui/shell/ZTSheetPages.h"

void RegisterRulePages() {
    RegisterFirewallRulesPage();
    ZtRegisterSheetPage("CIpAddressListPage", [] { return new CIpAddressListPage(); });
    ZtRegisterSheetPage("CAdaptersListsPage", [] { return new CAdaptersListsPage(); });
    ZtRegisterSheetPage("CNetProtocolsPage", [] { return new CNetProtocolsPage(); });
}
