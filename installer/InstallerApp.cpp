// The installer program: rights, mode, terminal or wizard, RunSetup.
#include "installer/InstallerApp.h"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "foundation/core/QelString.h"
#include <QApplication>
#include <QFile>
#include <QTimer>

#include "gui/shell/RichEditMessageBox.h"
#include "gui/shell/ShellHelpers.h"
#include "installer/InstallerSheet.h"
#include "installer/InstallerLanguage.h"
#include "platform/Paths.h"

namespace {

const char kElevationFailed[] =
    "Can not start installer with rights elevated.\nIt is recommended to start Zeltrane installer manually "
    "with "
    "administrative rights to allow all parts of software (including drivers) to be installed/uninstalled "
    "propriately\nDo you want to exit from setup?";

// A word of the relaunch's command line, quoted when it holds a blank.
std::string Quoted(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t") == std::string::npos)
        return word;
    return "\"" + word + "\"";
}

} // namespace

void CZtTextUi::Log(const std::string& line) {
    std::fprintf(m_Out, "%s\n", line.c_str());
    std::fflush(m_Out);
}

int32_t CZtTextUi::Ask(const std::string& text, const std::string& caption, int32_t buttons,
                       int32_t defaultAnswer) {
    struct CChoice {
        char m_Key;
        const char* m_Name;
        int32_t m_Answer;
    };
    std::vector<CChoice> choices;
    switch (buttons) {
    case eZtButtonsOkCancel:
        choices = {{'o', "OK", eZtAnswerOk}, {'c', "Cancel", eZtAnswerCancel}};
        break;
    case eZtButtonsYesNoCancel:
        choices = {{'y', "Yes", eZtAnswerYes}, {'n', "No", eZtAnswerNo}, {'c', "Cancel", eZtAnswerCancel}};
        break;
    case eZtButtonsYesNo:
        choices = {{'y', "Yes", eZtAnswerYes}, {'n', "No", eZtAnswerNo}};
        break;
    case eZtButtonsCancelTryContinue:
        choices = {{'c', "Cancel", eZtAnswerCancel},
                   {'t', "Try Again", eZtAnswerTryAgain},
                   {'o', "Continue", eZtAnswerContinue}};
        break;
    case eZtButtonsContinue:
        choices = {{'c', "Continue", eZtAnswerContinue}};
        break;
    default:
        choices = {{'o', "OK", eZtAnswerOk}};
        break;
    }
    const char* defaultName = choices[0].m_Name;
    for (const auto& c : choices)
        if (c.m_Answer == defaultAnswer)
            defaultName = c.m_Name;
    std::fprintf(m_Out, "%s%s%s\n", caption.empty() ? "" : caption.c_str(), caption.empty() ? "" : ": ",
                 text.c_str());
    if (m_Unattended || choices.size() == 1) {
        std::fprintf(m_Out, "-> %s\n", defaultName);
        std::fflush(m_Out);
        return choices.size() == 1 ? choices[0].m_Answer : defaultAnswer;
    }
    for (;;) {
        std::string prompt;
        for (const auto& c : choices)
            prompt += std::string(prompt.empty() ? "" : " / ") + c.m_Name + " (" + c.m_Key + ")";
        std::fprintf(m_Out, "%s [%s]: ", prompt.c_str(), defaultName);
        std::fflush(m_Out);
        char buffer[64];
        if (!std::fgets(buffer, sizeof buffer, m_In))
            return defaultAnswer; // no terminal: the default, as unattended
        std::string answer(buffer);
        while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back())))
            answer.pop_back();
        if (answer.empty())
            return defaultAnswer;
        for (const auto& c : choices)
            if (std::tolower(static_cast<unsigned char>(answer[0])) == c.m_Key)
                return c.m_Answer;
    }
}

bool ZtInstallerRelaunch(const std::string& program, const std::vector<std::string>& args, int* exitCode) {
    std::string parameters = kZtInstallerElevatedMarker;
    for (const auto& a : args)
        parameters += " " + Quoted(a);
    CQelString file(program.c_str()), params(parameters.c_str());
    int32_t code = -1;
    bool started = ShellExecuteAndWait(nullptr, "runas", file, &params, nullptr, 0xFFFFFFFFu, &code, false);
    if (exitCode)
        *exitCode = code;
    return started;
}

int32_t ZtInstallerRunSetup(const CZtInstallerCommandLine& line, CZtInstaller& installer,
                            CZtInstallerUi& ui) {
    int32_t result;
    if (line.m_Install) {
        ui.Ask("If setup or use of Zeltrane gives you difficulties, please contact Orvenco or ask on the "
               "product's forum.",
               "", eZtButtonsContinue, eZtAnswerContinue);
        result = installer.InstallProduct();
    } else {
        result = installer.UninstallProduct();
    }
    ui.Log("Done");
    return result;
}

int ZtInstallerMain(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The mode is parsed once; the sheet and the sequence both use it.
    CZtInstallerCommandLine line = ZtParseInstallerCommandLine(args);
    std::string program = PlatformExecutablePath();
    std::string folder = program.substr(0, program.rfind('/'));
    if (folder.empty())
        folder = "/";
    if (chdir(folder.c_str()) != 0)
        std::perror(folder.c_str());
    // A window where there is a display, unless "/text" asks for the
    // terminal or "/unattended" runs for a script; the terminal else. The
    // screenshot test drives the window with the default answers.
    const char* shots = std::getenv("ZT_INSTALLER_TEST_SHOTS");
    const bool testShots = shots && *shots;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") ||
                         (platform && std::string(platform) == "offscreen");
    const bool window = display && !line.m_Text && (!line.m_Unattended || testShots);
    std::unique_ptr<QApplication> app;
    if (window) {
        static int qtArgc = 1;
        static char* qtArgv[] = {argv[0], nullptr};
        app = std::make_unique<QApplication>(qtArgc, qtArgv);
        InstallRichEditMessageBox(CQelString("Zeltrane installer"));
    }
    CZtTextUi ui(line.m_Unattended);
    if (geteuid() != 0 && !line.m_Elevated) {
        for (;;) {
            int code = 1;
            if (ZtInstallerRelaunch(program, args, &code))
                return code;
            int32_t answer = window
                                 ? ShowRichEditMessageBox(CQelString(kElevationFailed), CQelString(),
                                                          MB_CANCELTRYCONTINUE, 0)
                                 : ui.Ask(kElevationFailed, "", eZtButtonsCancelTryContinue, eZtAnswerCancel);
            if (answer == eZtAnswerContinue)
                break; // on as this user, without the rights
            if (answer != eZtAnswerTryAgain)
                return 1;
        }
    }
    if (window) {
        CZeltraneInstallerSheet sheet(line, folder);
        sheet.m_bStartGui = !line.m_Unattended && !testShots;
        // The screenshot test: the licence page, Accept, and the log page
        // after the run, each kept as a picture.
        if (testShots) {
            std::string prefix = shots;
            sheet.m_bAnswerDefaults = true;
            sheet.m_AfterRun = [&sheet, prefix] {
                sheet.grab().save(QString::fromStdString(prefix + "-log.png"));
                QTimer::singleShot(0, &sheet, [&sheet] { sheet.done(0); });
            };
            QTimer::singleShot(0, &sheet, [&sheet, prefix] {
                if (sheet.IsInstallMode()) {
                    sheet.grab().save(QString::fromStdString(prefix + "-language.png"));
                    sheet.OnCommand(ePSOD_IdNext & 0xFFFF);
                }
            });
        }
        sheet.DoModal();
        // Declined or closed before the run: nothing was done.
        return !sheet.RunPending() && sheet.Result() == 0 ? 0 : 1;
    }
    if (line.m_Install) {
        // Without the language page the active language (English when none
        // was chosen yet) is the one applied.
        auto languages = ZtInstallerLanguages(folder);
        int active = ZtInstallerActiveLanguage(folder, languages);
        std::string error;
        if (active >= 0 && !ZtInstallerApplyLanguage(folder, languages[size_t(active)].m_Folder, &error))
            ui.Log(error);
    }
    CZtInstaller installer(ZtInstallerLayout(folder), ui);
    installer.m_StartGui =
        ZtInstallerStartsGui(line.m_Unattended, std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
    int32_t result = ZtInstallerRunSetup(line, installer, ui);
    return result == 0 ? 0 : 1;
}
