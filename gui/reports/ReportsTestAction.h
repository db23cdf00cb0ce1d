#pragma once
// The scripted page actions of ZTGui's test driver (ZTGUI_TEST_PAGE_ACTIONS)
// for the journals page and the traffic report wizard, so that a system
// test can run a report against the running service as an administrator
// does. One action a line:
//   journals                    the journals page's rows
//   report <journal> <folder>   the wizard on today: every user of step 2
//                               selected, the first row taken down to the
//                               hours, the hour table exported as
//                               comma-separated text and as a workbook, and
//                               the first hour's top-30 and top-50 reports
//                               with their workbooks, all into the folder
// Each reports what it saw, one line per step. With ZTGUI_REPORTS_SHOT set,
// the top-30 dialog is shown and its picture saved there.

#include <QString>

#include "gui/shell/ZTGuiTestDriver.h"

class CZtReportsTestAction : public IZtTestPageActions {
public:
    bool Run(CZTSheet* sheet, const QStringList& words, QString* report) override;
};
