#pragma once
// CZTApp: the GUI's start-up and end. Run prepares the process, lets the
// connect dialog open the link and wait for the configuration, reports a
// service that is not started, runs the sheet, and then takes the link and
// the message box down again.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CZTSheet;
class CConnectSvcDlg;

class CZTApp {
public:
    // words: the command line, the program first. Answers the exit code.
    int Run(const std::vector<std::string>& words);
};

// The installation's link secret: false with the reason when it cannot be
// read. The default reads the file beside the program; tests give theirs.
using ZTGuiSecretReader = std::function<bool(uint8_t secret[32], std::string* error)>;
extern ZTGuiSecretReader g_ZTGuiReadSecret;

// Runs the connect dialog and the main sheet (already initialised); the
// defaults run them modally, tests may replace them (the connect dialog
// ends by itself).
extern std::function<int(CConnectSvcDlg&)> g_ZTGuiRunConnect;
extern std::function<int(CZTSheet&)> g_ZTGuiRunSheet;
