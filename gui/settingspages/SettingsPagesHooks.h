#pragma once
// What the settings, schedule, DHCP, VPN and gateway pages take from the
// world through one place each, so tests drive them: the calendar clock and
// the tick count, the commands they send to the service, the lines they
// write to the GUI's common log, and the system's folders that the VPN
// users' tools are looked up in. Every hook left empty uses the real thing.

#include <cstdint>
#include <functional>

#include "foundation/core/QelString.h"

class CGuiCommand;

// Seconds since 1970 (the scheduled tasks page's clock).
extern std::function<int64_t()> g_ZtPagesClock;
int64_t ZtPagesNow();
// The millisecond tick count (GuiTickCount unless replaced).
extern std::function<uint32_t()> g_ZtPagesTick;
uint32_t ZtPagesTick();

// Sends a command document (block 102); true when it was queued. Tests
// replace the sender and see the document's text.
extern std::function<bool(const CQelString& text)> g_ZtPagesCommandSender;
bool ZtSendPageCommand(const CGuiCommand& command);

// One line of the GUI's common log (without its line end).
extern std::function<void(const CQelString& line)> g_ZtPagesLog;
void ZtPagesLog(const CQelString& line);
