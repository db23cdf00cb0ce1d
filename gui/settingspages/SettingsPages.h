#pragma once
// Registers the factories of the settings, scheduled tasks, DHCP servers,
// VPN role, VPN users and gateways pages with the main sheet's page factory,
// and installs the VPN login and server-key dialogs that the sheet opens on
// the service's requests; the program's main calls it before the sheet is built.

void RegisterSettingsPages();
