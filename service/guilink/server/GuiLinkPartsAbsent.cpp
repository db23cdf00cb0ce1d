// Stand-ins for the command interpreter and the state document's builder
// while they are built apart: no command is carried out, and the state
// document holds no section.
#include "service/guilink/GuiLinkParts.h"

void ZtGuiRunCommands(IZtGuiCommandLink&, const std::string&) {}

std::string ZtGuiStateDocument(uint32_t) {
    return "<!DOCTYPE FirewallStateInfo>\n<FirewallStateInfo/>\n";
}
