#pragma once
// Registers the factories of the rule, list and wizard pages with the main
// sheet's page factory; the program's main calls it before the sheet is built.

void RegisterRulePages();
