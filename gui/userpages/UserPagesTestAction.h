#pragma once
// The scripted page actions of ZTGui's test driver (ZTGUI_TEST_PAGE_ACTIONS)
// for the users and time-table pages, so that a system test can do what an
// administrator does with the running service. One action a line, words
// separated by blanks:
//   adduser <login> <password> [<batch value>]   "&Add user", typed and OK
//   addbalance <login> <amount>                  the editor's "Add"
//   logout <login> <address>                     the editor's "Logout <address>"
//   batch                                        "&Batch set balances", Yes
//   waitcell <login> <column> <text>             waits (30 s at most) until
//                                                the users page shows the text
//   record <list> <six fields>                   the list's first record edited
//                                                (added when it has none)
//   rows                                         the users page's rows
// Each line reports what it did, or why not.

#include <QString>

#include "gui/shell/ZTGuiTestDriver.h"

class CZtUserPagesTestAction : public IZtTestPageActions {
public:
    bool Run(CZTSheet* sheet, const QStringList& words, QString* report) override;
    // One action on the sheet's pages; its report line.
    QString RunLine(CZTSheet* sheet, const QString& line);
};
