#pragma once
// The scripted page actions of ZTGui's test driver (ZTGUI_TEST_PAGE_ACTIONS)
// on the congestion-control page, for the system tests against a running
// service. One action a line, each reported as a line of its outcome:
//   ccserver <bridged ip:port> <host-only ip> <port range>
//                          a new relay server added on the page, its rows
//                          set as their editors commit them (the second
//                          interfaces left empty)
//   ccwait <server name>   waits (up to 30 s) until the server's algorithms
//                          have arrived and one shows "Enabled", then
//                          reports every algorithm row as name=mark
// Nothing here runs outside tests.

#include <QString>

#include "gui/shell/ZTGuiTestDriver.h"

class CProtocolTestActions : public IZtTestPageActions {
public:
    bool Run(CZTSheet* sheet, const QStringList& words, QString* report) override;
};
