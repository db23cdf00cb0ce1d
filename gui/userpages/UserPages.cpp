#include "gui/userpages/UserPages.h"

#include "gui/shell/ZTSheetPages.h"
#include "gui/userpages/TimeTablePage.h"
#include "gui/userpages/TrafficCostPage.h"
#include "gui/userpages/UserPagesTestAction.h"
#include "gui/userpages/UsersPage.h"

void RegisterUserPages() {
    // ZTGui's test driver runs its scripted page actions through it; nothing else does
    static CZtUserPagesTestAction testActions;
    ZtInstallTestPageActions(&testActions);
    ZtRegisterSheetPage("CUsersPage", [] { return new CUsersPage(); });
    ZtRegisterSheetPage("CTimeTablePage", [] { return new CTimeTablePage(); });
    ZtRegisterSheetPage("CTrafficCostPage", [] { return new CTrafficCostPage(); });
}
