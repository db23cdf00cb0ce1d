#include "gui/settingspages/SettingsPagesHooks.h"

#include <cstdio>
#include <ctime>

#include "gui/shell/GuiLinkCommands.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/RichEditMessageBox.h"

std::function<int64_t()> g_ZtPagesClock;
std::function<uint32_t()> g_ZtPagesTick;
std::function<bool(const CQelString& text)> g_ZtPagesCommandSender;
std::function<void(const CQelString& line)> g_ZtPagesLog;

int64_t ZtPagesNow() {
    if (g_ZtPagesClock)
        return g_ZtPagesClock();
    return int64_t(std::time(nullptr));
}

uint32_t ZtPagesTick() {
    if (g_ZtPagesTick)
        return g_ZtPagesTick();
    return GuiTickCount();
}

bool ZtSendPageCommand(const CGuiCommand& command) {
    if (g_ZtPagesCommandSender)
        return g_ZtPagesCommandSender(command.Text());
    return command.Send();
}

void ZtPagesLog(const CQelString& line) {
    if (g_ZtPagesLog) {
        g_ZtPagesLog(line);
        return;
    }
    if (g_MessageBoxCommonLog) {
        g_MessageBoxCommonLog(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.CStr());
}
