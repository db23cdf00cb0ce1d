#include "gui/rulepages/RulePages.h"

#include "gui/rulepages/FirewallRulesPage.h"

void RegisterRulePages() {
    RegisterFirewallRulesPage();
}
