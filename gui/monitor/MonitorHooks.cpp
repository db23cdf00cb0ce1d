// The monitor pages' command sender.

#include "gui/monitor/MonitorHooks.h"

#include "gui/shell/GuiLinkClient.h"
#include "gui/shell/GuiLinkCommands.h"

ZtMonitorSender g_ZtMonitorSend = &SendBlock;

bool ZtSendMonitorCommand(const char* name, std::initializer_list<std::pair<const char*, CQelString>> attrs) {
    CGuiCommand command(name);
    for (const auto& [attr, value] : attrs)
        command.Set(attr, value);
    return g_ZtMonitorSend != nullptr && g_ZtMonitorSend(102, command.Text());
}
