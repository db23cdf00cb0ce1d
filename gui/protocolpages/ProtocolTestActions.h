#pragma once
// The scripted page actions of ZTGui's test driver (ZTGUI_TEST_PAGE_ACTIONS)
// on the HTTP cache, filters data, shapers and congestion-control pages, for the system tests against a
// running service. One action a line, each reported as a line of its outcome:
//   cache                  a new cache made on the HTTP cache page, with its
//                          proposed name and the URL mask of its own list
//   cachelink <entry> <cache>
//                          the cache named by the HTTP entry of the filters
//                          data page, chosen in the cache row's chooser
//   cachestat <cache>      waits (up to 30 s) for the cache's "Completed"
//                          row to count a file, and reports the row
//   cleanup <cache>        "Cleanup cache", then waits (up to 30 s) for the
//                          row to count none
//   shaper <name> <receive limit> <rule name>
//                          a new top-level shaper made on the shapers page,
//                          its name and receive limit typed in their cell
//                          editors, and named as the rule's default shaper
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
