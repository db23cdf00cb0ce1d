#pragma once
// Registers the factories of the settings, scheduled tasks, DHCP servers,
// VPN role, VPN users and gateways pages with the main sheet's page factory,
// and installs the VPN login and server-key dialogs that the sheet opens on
// the service's requests; the program's main calls it before the sheet is built.

#include "foundation/core/QelString.h"

class QWidget;

void RegisterSettingsPages();

// The two VPN dialogs as the main sheet runs them (through the dialog hook
// when tests set one): the key dialog's 0, 1 or 2; the login dialog's 0
// with the login and password, or 1.
int ZtRunVpnAcceptKeyDialog(QWidget* owner, const CQelString& fingerprint);
int ZtRunVpnLoginDialog(QWidget* owner, const CQelString& user, const CQelString& password,
                        const CQelString& server, CQelString& login, CQelString& typed);
