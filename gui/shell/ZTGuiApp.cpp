#include "gui/shell/ZTGuiApp.h"

#include <cstring>

#include <QKeySequence>
#include <QShortcut>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelGlobalLocks.h"
#include "foundation/core/QelThrowFlag.h"
#include "foundation/core/QelWin32Lock.h"
#include "foundation/core/QelLogging.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/shell/ConnectDialog.h"
#include "gui/shell/GuiLinkClient.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/RichEditMessageBox.h"
#include "gui/shell/ZTGuiTestDriver.h"
#include "gui/shell/ZTSheet.h"
#include "gui/shell/RichText.h"
#include "service/config/TrString.h"
#include "service/config/VpnNetworkFile.h"
#include "service/guilink/wire/GuiLinkSecret.h"

ZTGuiSecretReader g_ZTGuiReadSecret = [](uint8_t secret[32], std::string* error) {
    CGuiLinkSecret file;
    if (!file.Read(CGuiLinkSecret::FilePath(), error))
        return false;
    std::memcpy(secret, file.Bytes(), 32);
    return true;
};

std::function<int(CConnectSvcDlg&)> g_ZTGuiRunConnect = [](CConnectSvcDlg& dlg) { return dlg.exec(); };
std::function<int(CZTSheet&)> g_ZTGuiRunSheet = [](CZTSheet& sheet) { return sheet.DoModal(); };

namespace {

CQelString Copy(const CQelString& text) {
    CGuiDataLock hold("CZTApp::Copy()");
    return text;
}

} // namespace

CQelString ZTGuiAccessText() {
    return CQelString::FormatPositional(
        "%S",
        CQelString(TrString("Only administrators may use the service: ZTGui reads the link secret %1, "
                            "which root and the group zeltrane-admin may read. To give a person access, "
                            "root runs\n  groupadd --system zeltrane-admin   (once)\n  usermod -a -G "
                            "zeltrane-admin NAME   (then NAME logs in again)\n  chgrp zeltrane-admin %1   "
                            "(when the file was made before the group)",
                            "ZT")),
        CQelString(CGuiLinkSecret::FilePath().c_str()));
}

CQelString ZTGuiNoLinkText(EGuiLinkFailure failure, const CQelString& cause) {
    const char* format;
    switch (failure) {
    case eGuiLinkFailAuthentication:
    case eGuiLinkFailVersion:
        // the service runs: it refused this GUI
        format = "No link to the Zeltrane firewall service.\n%1.\n\n%2";
        return CQelString::FormatPositional("%S%S", CQelString(TrString(format, "ZT")), cause,
                                            ZTGuiAccessText());
    case eGuiLinkFailRefused:
    case eGuiLinkFailNone:
        format = "Zeltrane firewall service is not started.";
        if (cause.Length() == 0)
            return CQelString(TrString(format, "ZT"));
        format = "Zeltrane firewall service is not started.\n%1.";
        break;
    default:
        format = "No link to the Zeltrane firewall service.\n%1.";
        break;
    }
    return CQelString::FormatPositional("%S", CQelString(TrString(format, "ZT")), cause);
}

void CZTApp::OnHelp() {
    OpenUrl(CQelString("http://127.0.0.1:10000/Help/index.html"), 1);
}

void CZTApp::LoadLanguageFiles() {
    // the licence texts are the installer's; a translation equal to its key is none
    LoadTrStrings("Data\\Language\\Default\\Installer.xml");
    struct {
        const char* key;
        CQelString* text;
    } const licence[] = {{"Licence agreement\nLicence agreement\n", &LicenceAgreementText},
                         {"Zeltrane licence agreement", &LicenceAgreementCaption}};
    for (const auto& l : licence) {
        const char* translated = TrString(l.key, "ZeltraneInstallerDlg");
        const CQelString value =
            std::strcmp(translated, l.key) != 0 ? CQelString(translated) : CQelString("");
        CQelErrorLockScope hold;
        *l.text = value;
    }
    UnLoadTrStrings();
    LoadTrStrings();
}

int CZTApp::Run(const std::vector<std::string>& words) {
    // the lock library's diagnostics reach the common log; failed allocations throw
    g_QelLockErrorHook = [](const char* text) { LogPrintf(nullptr, "%s\n", text); };
    g_QelThrowFlag = true;
    // every relative path of the GUI resolves beside the program
    const CQelString folder = CQelFile::GetExeDirectory();
    if (folder.Length() != 0)
        CQelFile::chdir(folder);
    {
        uint32_t address = 0;
        int32_t prefix = 0;
        if (ZtReadVpnNetworkFile(nullptr, &address, &prefix)) {
            CGuiDataLock hold("CZTApp::Run()");
            GuiVpnNetwork = address;
            GuiVpnPrefix = prefix;
        }
        // the VPN values the pages read follow the loaded network
        GuiDeriveVpnValues();
    }
    InstallRichEditMessageBox(CQelString(""));
    LoadLanguageFiles();
    CZTGuiTestDriver::InstallMessageBoxes();
    {
        CGuiDataLock hold("CZTApp::Run()");
        GuiConfigText.Empty();
        GuiLinkErrorText.Empty();
        GuiLinkFailure = eGuiLinkFailNone;
    }

    uint8_t secret[32] = {};
    std::string error;
    const bool secretRead = g_ZTGuiReadSecret(secret, &error);
    bool cancelled = false;
    if (secretRead) {
        SetMainSheetNotifyReceiver(&CConnectSvcDlg::LinkNews);
        {
            CConnectSvcDlg dlg(nullptr, ParseConnectCommandLine(words), secret);
            g_ZTGuiRunConnect(dlg);
            cancelled = dlg.Cancelled();
        }
        SetMainSheetNotifyReceiver(nullptr);
    } else {
        LogPrintf(nullptr, "The GUI link secret cannot be read: %s\n", error.c_str());
        const CQelString text = CQelString::FormatPositional(
            "%S%S", CQelString(TrString("The GUI link secret cannot be read: %1\n\n%2", "ZT")),
            CQelString(error.c_str()), ZTGuiAccessText());
        ShowMessageBox(nullptr, CMessageBoxText(text), CMessageBoxText(""), MB_ICONERROR);
    }
    std::memset(secret, 0, sizeof secret);

    const bool hadLink = Copy(GuiConfigText).Length() != 0;
    if (!hadLink && secretRead) {
        EGuiLinkFailure failure;
        CQelString cause;
        {
            CGuiDataLock hold("CZTApp::Run()");
            failure = GuiLinkFailure;
            cause = GuiLinkErrorText;
        }
        const CQelString text =
            cancelled && failure == eGuiLinkFailNone
                ? CQelString(TrString("Connecting to the Zeltrane firewall service was cancelled.", "ZT"))
                : ZTGuiNoLinkText(failure, cause);
        LogPrintf(nullptr, "\n");
        {
            CQelLogColorScope colours(0x00FFFF, 0x0000FF);
            LogPrintf(nullptr, "%S\n", text);
        }
        LogPrintf(nullptr, "\n");
        ShowMessageBox(nullptr, CMessageBoxText(text), CMessageBoxText(""), MB_ICONERROR);
    }
    const SConnectOptions options = ParseConnectCommandLine(words);
    CZtReconnectTarget target;
    target.m_Host = options.m_Host;
    target.m_nPort = options.m_nPort;
    if (secretRead)
        target.m_ReadSecret = [](uint8_t secret[32]) {
            std::string why;
            return g_ZTGuiReadSecret(secret, &why);
        };
    for (bool again = true; again;) {
        CZTSheet sheet(nullptr);
        sheet.SetReconnectTarget(target);
        sheet.Create();
        auto* help = new QShortcut(QKeySequence(Qt::Key_F1), &sheet);
        QObject::connect(help, &QShortcut::activated, [] { CZTApp::OnHelp(); });
        CZTGuiTestDriver::FromEnvironment(&sheet);
        g_ZTGuiRunSheet(sheet);
        // a sheet that ended to show the service's configuration anew is
        // made again on the same link
        again = sheet.ReloadWanted();
        if (!again)
            // the link ends on its own thread before the sheet goes
            GuiLinkStop();
    }
    GuiRemoveAllUsers();
    UnLoadTrStrings();
    GuiClearSharedData();
    ResetMessageBoxHooks();
    g_QelLockErrorHook = nullptr;
    return 0;
}
