// Registers the pages of this folder with the main sheet's page factory.
#include "gui/protocolpages/ProtocolPages.h"

#include "gui/protocolpages/FiltersDataPage.h"
#include "gui/protocolpages/HttpCacheManagementPage.h"
#include "gui/protocolpages/ProtocolTestActions.h"
#include "gui/protocolpages/ShapersPage.h"
#include "gui/protocolpages/TcpCCServersPage.h"
#include "gui/shell/ZTSheetPages.h"

void RegisterProtocolPages() {
    ZtRegisterSheetPage("CShapersPage", [] { return new CShapersPage(); });
    ZtRegisterSheetPage("CHttpCacheManagementPage", [] { return new CHttpCacheManagementPage(); });
    ZtRegisterSheetPage("CFiltersDataPage", [] { return new CFiltersDataPage(); });
    ZtRegisterSheetPage("CTcpCCServersPage", [] { return new CTcpCCServersPage(); });
    static CProtocolTestActions testActions;
    static bool installed = false;
    if (!installed)
        ZtInstallTestPageActions(&testActions);
    installed = true;
}
