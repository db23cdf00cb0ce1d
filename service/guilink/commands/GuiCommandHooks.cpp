#include "service/guilink/commands/GuiCommandHooks.h"

ZtGuiCommandHookSet& ZtGuiCommandHooks() {
    static ZtGuiCommandHookSet hooks;
    return hooks;
}
