#pragma once
// The rule, list and wizard pages' registration with the main sheet's page
// factory; the program calls it before the sheet is built.

void RegisterRulePages();
