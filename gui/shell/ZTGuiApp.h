#pragma once
// CZTApp: the GUI's start-up and end. Run prepares the process (the lock
// diagnostics to the common log, the program folder as the current one, the
// custom VPN network from "vpn.txt", the message box, the licence texts and
// the GUI's translations), lets the connect dialog open the link and wait
// for the configuration, reports a service that is not started, runs the
// main sheet, and then takes the link, the translations and the message box
// down again. The system tests drive a running ZTGui through the
// environment variables of ZTGuiTestDriver.h.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/core/QelString.h"
#include "gui/shell/GuiLinkClient.h"

class CZTSheet;
class CConnectSvcDlg;

class CZTApp {
public:
    // words: the command line, the program first. Answers the exit code.
    int Run(const std::vector<std::string>& words);
    // The help command (F1): the help index on the service's web server.
    static void OnHelp();
    // The installer's language file for the licence texts, then the GUI's own.
    static void LoadLanguageFiles();
};

// What the start-up says when no configuration arrived: the link's own
// cause (cause: GuiLinkErrorText), and for a refused secret how a person
// gets access.
CQelString ZTGuiNoLinkText(EGuiLinkFailure failure, const CQelString& cause);
// How a person gets access: the link secret's file and the administrators' group.
CQelString ZTGuiAccessText();

// The installation's link secret: false with the reason when it cannot be
// read. The default reads the file beside the program; tests give theirs.
using ZTGuiSecretReader = std::function<bool(uint8_t secret[32], std::string* error)>;
extern ZTGuiSecretReader g_ZTGuiReadSecret;

// Runs the connect dialog and the main sheet (already initialised); the
// defaults run them modally, tests may replace them (the connect dialog
// ends by itself).
extern std::function<int(CConnectSvcDlg&)> g_ZTGuiRunConnect;
extern std::function<int(CZTSheet&)> g_ZTGuiRunSheet;
