// The journals page's registration.

#include "gui/reports/ReportPages.h"

#include "gui/reports/JournalsListPage.h"
#include "gui/shell/ZTSheetPages.h"

void RegisterReportPages() {
    ZtRegisterSheetPage("CJournalsListPage", [] { return new CJournalsListPage(); });
}
