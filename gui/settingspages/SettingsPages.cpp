#include "gui/settingspages/SettingsPages.h"

#include "gui/settingspages/CronTabPage.h"
#include "gui/settingspages/Settings2Page.h"
#include "gui/shell/ZTSheetPages.h"

void RegisterSettingsPages() {
    ZtRegisterSheetPage("CSettings2Page", [] { return new CSettings2Page(); });
    ZtRegisterSheetPage("CCronTabPage", [] { return new CCronTabPage(); });
}
