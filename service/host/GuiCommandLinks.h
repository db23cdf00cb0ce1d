#pragma once
// Fills the GUI command interpreter's host hook: the filters' connection
// commands, the main object's dialog slots and daily-log flush, the dump
// of the service's table sizes, and the DHCP helper (the helper service).

// Installs the hook (the service's start-up, before the GUI server listens).
void ZtInstallGuiCommandLinks();
