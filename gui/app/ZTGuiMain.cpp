// ZTGui: the administration GUI of the Zeltrane firewall.

#include <string>
#include <vector>

#include <QApplication>

#include "foundation/net/QelSocketsLibrary.h"
#include "gui/shell/ZTGuiApp.h"
// The page folders register their pages with the main sheet's factory; a
// place that no folder fills shows a placeholder.
#include "gui/monitor/MonitorPages.h"
#include "gui/protocolpages/ProtocolPages.h"
#include "gui/reports/ReportPages.h"
#include "gui/rulepages/RulePages.h"
#include "gui/settingspages/SettingsPages.h"
#include "gui/userpages/UserPages.h"

extern CQelSocketsLibrary* g_pQelSocketsLibrary;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::vector<std::string> words(argv, argv + argc);
    // the socket library's clock and threads serve the link thread
    auto* library = new CQelSocketsLibrary(true);
    g_pQelSocketsLibrary = library;
    RegisterRulePages();
    RegisterUserPages();
    RegisterSettingsPages();
    RegisterMonitorPages();
    RegisterProtocolPages();
    RegisterReportPages();
    const int code = CZTApp().Run(words);
    g_pQelSocketsLibrary = nullptr;
    delete library;
    return code;
}
