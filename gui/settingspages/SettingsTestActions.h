#pragma once
// The scripted page actions of ZTGui's test driver (ZTGUI_TEST_PAGE_ACTIONS)
// on these pages, for the system tests against a running service. One
// action a line, each reported as a line of its outcome:
//   settings <attribute> <value>       a row of the settings page set, then
//                                      the page's usage lines reported
//   dhcp <adapter> <range> <mask> <router>
//                                      a new DHCP server added on the DHCP page
//   vpnkeys                            "Generate new server keys", waiting
//                                      (up to 120 s) for the fingerprint to change
//   export <file>                      "Export public key" into the file,
//                                      waiting (up to 30 s) for it
//   vpnnet <address/prefix>            a custom VPN network, waiting (up to
//                                      30 s) for the service's reply
// Modal steps are answered by the script; nothing here runs outside tests.

#include <QString>

#include "gui/shell/ZTGuiTestDriver.h"

class CSettingsTestActions : public IZtTestPageActions {
public:
    bool Run(CZTSheet* sheet, const QStringList& words, QString* report) override;
};
