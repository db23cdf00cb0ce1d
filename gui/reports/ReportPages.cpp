// The journals page's registration.

#include "gui/reports/ReportPages.h"

#include "gui/reports/JournalsListPage.h"
#include "gui/reports/ReportsTestAction.h"
#include "gui/shell/ZTGuiTestDriver.h"
#include "gui/shell/ZTSheetPages.h"

void RegisterReportPages() {
    // ZTGui's test driver runs its scripted page actions through it; nothing else does
    static CZtReportsTestAction testActions;
    ZtInstallTestPageActions(&testActions);
    ZtRegisterSheetPage("CJournalsListPage", [] { return new CJournalsListPage(); });
}
