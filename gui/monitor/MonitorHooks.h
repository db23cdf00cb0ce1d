#pragma once
// The monitor pages' way to the service: every command document they send
// goes through this hook, which is SendBlock unless a test captures it.

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "foundation/core/QelString.h"

using ZtMonitorSender = bool (*)(uint32_t type, const CQelString& body);
extern ZtMonitorSender g_ZtMonitorSend;

// A GuiCommands document with one empty command element named name, or
// with the attributes given in pairs, sent as block 102.
bool ZtSendMonitorCommand(const char* name,
                          std::initializer_list<std::pair<const char*, CQelString>> attrs = {});
