#pragma once
// The journals and traffic reports' registration with the main sheet.

// Registers the journals page ("CJournalsListPage").
void RegisterReportPages();
