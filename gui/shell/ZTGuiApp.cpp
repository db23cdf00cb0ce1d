#include "gui/shell/ZTGuiApp.h"

#include <cstring>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelLogging.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/shell/ConnectDialog.h"
#include "gui/shell/GuiLinkClient.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/RichEditMessageBox.h"
#include "gui/shell/ZTSheet.h"
#include "service/guilink/wire/GuiLinkSecret.h"

ZTGuiSecretReader g_ZTGuiReadSecret = [](uint8_t secret[32], std::string* error) {
    CGuiLinkSecret file;
    if (!file.Read(CGuiLinkSecret::FilePath(), error))
        return false;
    std::memcpy(secret, file.Bytes(), 32);
    return true;
};

std::function<int(CConnectSvcDlg&)> g_ZTGuiRunConnect = [](CConnectSvcDlg& dlg) { return dlg.exec(); };
std::function<int(CZTSheet&)> g_ZTGuiRunSheet = [](CZTSheet& sheet) { return sheet.RunModal(); };

namespace {

// Words that reach the sheet before it exists are kept for it; those of
// the connect stage (the failed attempts' "link lost") are not its news.
void DropWord(uint32_t) {}

CQelString Copy(const CQelString& text) {
    CGuiDataLock hold("CZTApp::Copy()");
    return text;
}

} // namespace

int CZTApp::Run(const std::vector<std::string>& words) {
    // every relative path of the GUI resolves beside the program
    const CQelString folder = CQelFile::GetExeDirectory();
    if (folder.Length() != 0)
        CQelFile::chdir(folder);
    InstallRichEditMessageBox(CQelString(""));
    {
        CGuiDataLock hold("CZTApp::Run()");
        GuiConfigText.Empty();
        GuiLinkErrorText.Empty();
    }

    uint8_t secret[32] = {};
    std::string error;
    if (g_ZTGuiReadSecret(secret, &error)) {
        SetMainSheetNotifyReceiver(&DropWord);
        {
            CConnectSvcDlg dlg(nullptr, ParseConnectCommandLine(words), secret);
            g_ZTGuiRunConnect(dlg);
        }
        SetMainSheetNotifyReceiver(nullptr);
    } else {
        LogPrintf(nullptr, "The GUI link secret cannot be read: %s\n", error.c_str());
        ShowMessageBox(
            nullptr,
            CMessageBoxText(CQelString::Format("The GUI link secret cannot be read: %s", error.c_str())),
            CMessageBoxText(""), MB_ICONERROR);
    }
    std::memset(secret, 0, sizeof secret);

    const bool hadLink = Copy(GuiConfigText).Length() != 0;
    if (!hadLink) {
        LogPrintf(nullptr, "\n");
        {
            CQelLogColorScope colours(0x00FFFF, 0x0000FF);
            LogPrintf(nullptr, "Zeltrane firewall service is not started.\n");
        }
        LogPrintf(nullptr, "\n");
        ShowMessageBox(nullptr, CMessageBoxText("Zeltrane firewall service is not started."),
                       CMessageBoxText(""), MB_ICONERROR);
    }
    {
        CZTSheet sheet(nullptr);
        sheet.Create();
        g_ZTGuiRunSheet(sheet);
        // the link ends on its own thread before the sheet goes
        GuiLinkStop();
    }
    GuiClearSharedData();
    ResetMessageBoxHooks();
    return 0;
}
