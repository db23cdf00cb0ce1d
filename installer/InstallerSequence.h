#pragma once
// The install and upgrade sequence and the uninstall sequence on Linux.
//
// The installer works in place: its own folder is the installation folder,
// which receives the programs, root-owned and 0755, from its "Data"
// sub-folder. The service's writable data (configuration, list files, web
// site, journals, logs, cache, key store and binding list) live apart in the
// data folder "<system root>/var/lib/zeltrane", which the units name as
// ZELTRANE_HOME, so that the programs stay read-only to the service. System
// files go under the system root ("/" or ZELTRANE_SYSTEM_ROOT): the units
// (through the services' own switches), the desktop entries of the GUI and
// the uninstaller, and the GUI's autostart entry; the installer keeps a
// manifest of them so that the uninstall removes exactly those.
//
// Every question goes through the CZtInstallerUi hook, with the answer an
// unattended run takes; every line of the log page through its Log.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum EZtInstallerAnswer : int32_t {
    eZtAnswerOk = 1,
    eZtAnswerCancel = 2,
    eZtAnswerYes = 6,
    eZtAnswerNo = 7,
    eZtAnswerTryAgain = 10,
    eZtAnswerContinue = 11,
};
// Button sets of a question.
enum EZtInstallerButtons : int32_t {
    eZtButtonsOk = 0,
    eZtButtonsOkCancel = 1,
    eZtButtonsYesNoCancel = 3,
    eZtButtonsYesNo = 4,
    eZtButtonsContinue = 5,
    eZtButtonsCancelTryContinue = 6,
};

class CZtInstallerUi {
public:
    virtual ~CZtInstallerUi() = default;
    // One line of the log page (without its line end).
    virtual void Log(const std::string& line) = 0;
    // A question or notice; defaultAnswer is what an unattended run answers.
    virtual int32_t Ask(const std::string& text, const std::string& caption, int32_t buttons,
                        int32_t defaultAnswer) = 0;
};

struct CZtInstallLayout {
    std::string m_Folder;     // the installation folder (holds the installer and "Data")
    std::string m_SystemRoot; // "/" or a scratch root
    std::string m_DataFolder; // <system root>/var/lib/zeltrane
    // The system's interfaces as /sys/class/net shows them, under the root.
    std::string m_NetFolder;
    // The program the uninstall entry and the desktop entry run.
    std::string m_Installer;
};

// The layout of an installer in folder, under the system root of this process.
CZtInstallLayout ZtInstallerLayout(const std::string& folder);

// Runs an argument vector and, with wait, waits for it: its exit status, -1
// when it could not start. A waited-for program's output (standard output
// and error) reaches output line by line, when that is given. Replaced in
// tests.
using ZtInstallerRunner = std::function<int(const std::vector<std::string>& argv, bool wait)>;
int ZtInstallerRunProgram(const std::vector<std::string>& argv, bool wait,
                          const std::function<void(const std::string&)>& output = nullptr);

// The programs the installation folder receives from "Data", in the order
// they are put in place (the helper service before the service).
extern const std::vector<std::string> g_ZtInstalledPrograms;
inline constexpr const char kZtInstallerManifest[] = "Manifest.txt";

class CZtInstaller {
public:
    // Without a runner the programs run for real, their output on the log page.
    CZtInstaller(CZtInstallLayout layout, CZtInstallerUi& ui, ZtInstallerRunner runner = nullptr);

    // 0 after the whole sequence; -100 when the user stopped it; -1 when the
    // installation folder is not safe; -3 when a program could not be put in
    // place (the services are then not installed again).
    int32_t InstallProduct();
    // 0 when done, -100 when the user stopped it, -1 for an unsafe folder.
    int32_t UninstallProduct();
    // The binding list in the data folder, made when there is none.
    bool InstallDriver();

    // Texts through the loaded translations, when there are some.
    std::function<std::string(const std::string&, const std::string&)> m_Translate;
    // Whether to start ZTGui at the end (a display and someone to see it).
    bool m_StartGui = false;

private:
    std::string Tr(const std::string& text) const;
    void Log(const std::string& line) { m_Ui.Log(line); }
    std::string Program(const std::string& name) const { return m_Layout.m_Folder + "/" + name; }
    std::string Data(const std::string& relative) const { return m_Layout.m_DataFolder + "/" + relative; }
    int Run(const std::vector<std::string>& argv, bool wait = true);
    bool CheckFolders();
    void CopyDefaults();
    void UpdateCheckItem();
    void WriteUninstallEntry();
    void WriteDesktopEntries();
    int32_t DriverStep();
    bool UninstallDriver();
    void UninstallVpnAdapter(const std::string& list);
    int32_t ProgramsAndServices();
    std::vector<std::string> ReadManifest() const;
    void WriteManifest();

    CZtInstallLayout m_Layout;
    CZtInstallerUi& m_Ui;
    ZtInstallerRunner m_Runner;
    std::vector<std::string> m_Placed; // files put outside the installation folder
};
