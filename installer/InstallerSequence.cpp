// The install, upgrade and uninstall sequences.
#include "installer/InstallerSequence.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/BindingList.h"
#include "driver/ZeltraneIoctl.h"
#include "foundation/core/QelFileNames.h"
#include "foundation/core/QelXmlText.h"
#include "foundation/crypto/CryptRandom.h"
#include "installer/InstallerFiles.h"
#include "installer/InstallerSetup.h"
#include "platform/DeviceIo.h"
#include "platform/KeyStore.h"
#include "platform/ServiceControl.h"

extern char** environ;

const std::vector<std::string> g_ZtInstalledPrograms = {"ZTSvcHlp", "ZTSvcHlpLease", "ZTSvc",   "ZTGui",
                                                        "zeltrane", "runscript",     "ZTClient"};

namespace {

const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zeltrane";
const char kGuiEntry[] = "usr/share/applications/zeltrane-gui.desktop";
const char kUninstallEntry[] = "usr/share/applications/zeltrane-uninstall.desktop";
const char kAutostartEntry[] = "etc/xdg/autostart/zeltrane-gui.desktop";
const char kPolkitAction[] = "usr/share/polkit-1/actions/org.zeltrane.installer.policy";

// A path as the text of an XML element: the writer's escaping.
std::string XmlText(const std::string& text) {
    return std::string(
        QelXmlEscape(CQelString(text.data(), int32_t(text.size())), kQelXmlEscapeGreater).View());
}

std::string Under(const std::string& root, const std::string& relative) {
    return (root == "/" ? "" : root) + "/" + relative;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A REG_SZ value: UTF-16 little-endian with its terminating zero.
std::string RegText(const std::string& utf8) {
    std::u16string wide;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = utf8[i];
        uint32_t code = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        code = extra == 3 ? c & 7 : extra == 2 ? c & 15 : extra == 1 ? c & 31 : c;
        i++;
        for (int k = 0; k < extra && i < utf8.size(); k++, i++)
            code = (code << 6) | (uint8_t(utf8[i]) & 0x3F);
        if (code >= 0x10000) {
            code -= 0x10000;
            wide += char16_t(0xD800 + (code >> 10));
            wide += char16_t(0xDC00 + (code & 0x3FF));
        } else {
            wide += char16_t(code);
        }
    }
    wide += u'\0';
    std::string bytes;
    for (char16_t w : wide) {
        bytes += char(w & 0xFF);
        bytes += char(w >> 8);
    }
    return bytes;
}

// A desktop entry's Exec value: each argument quoted as the format asks.
std::string DesktopQuote(const std::string& arg) {
    // Inside quotes '"', '`', '$' and '\\' take a backslash, and the file's
    // own string escapes double every backslash again; '%' is "%%".
    std::string out = "\"";
    for (char c : arg) {
        if (c == '\\')
            out += "\\\\\\\\";
        else if (c == '"' || c == '`' || c == '$')
            out += std::string("\\\\") + c;
        else if (c == '%')
            out += "%%";
        else
            out += c;
    }
    return out + "\"";
}

void RemoveKeyTree(const std::string& path) {
    std::vector<std::string> subKeys;
    if (PlatformKeySubKeys("HKLM", path, subKeys) == kPlatformKeySuccess)
        for (auto it = subKeys.rbegin(); it != subKeys.rend(); ++it)
            RemoveKeyTree(path + "\\" + *it);
    PlatformKeyDelete("HKLM", path);
}

} // namespace

int ZtInstallerRunProgram(const std::vector<std::string>& args, bool wait,
                          const std::function<void(const std::string&)>& output) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A program waited for writes into a pipe read here; one left running
    // keeps this process's own output.
    int pipeFds[2] = {-1, -1};
    const bool capture = wait && output && pipe2(pipeFds, O_CLOEXEC) == 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    }
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (capture)
        close(pipeFds[1]);
    if (rc != 0) {
        if (capture)
            close(pipeFds[0]);
        return -1;
    }
    if (!wait)
        return 0;
    if (capture) {
        // Until every writer closed it: the program and whatever it left
        // running with its output (a service started without systemd gets
        // its own).
        std::string pending;
        char buffer[4096];
        for (;;) {
            ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            pending.append(buffer, size_t(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                output(pending.substr(0, end));
            // A line without an end is shown in pieces rather than held without bound.
            if (pending.size() > 4096) {
                output(pending);
                pending.clear();
            }
        }
        if (!pending.empty())
            output(pending);
        close(pipeFds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CZtInstallLayout ZtInstallerLayout(const std::string& folder) {
    CZtInstallLayout layout;
    layout.m_Folder = folder;
    layout.m_SystemRoot = PlatformSystemRoot();
    layout.m_DataFolder = Under(layout.m_SystemRoot, "var/lib/zeltrane");
    layout.m_NetFolder = Under(layout.m_SystemRoot, "sys/class/net");
    layout.m_Installer = folder + "/" + g_QelInstallerName;
    return layout;
}

CZtInstaller::CZtInstaller(CZtInstallLayout layout, CZtInstallerUi& ui, ZtInstallerRunner runner)
    : m_Layout(std::move(layout)), m_Ui(ui), m_Runner(std::move(runner)) {}

std::string CZtInstaller::Tr(const std::string& text) const {
    return m_Translate ? m_Translate(text, "ZeltraneInstaller") : text;
}

int CZtInstaller::Run(const std::vector<std::string>& argv, bool wait) {
    std::string line;
    for (const auto& a : argv)
        line += (line.empty() ? "" : " ") + a;
    Log("Running " + line);
    int code = m_Runner
                   ? m_Runner(argv, wait)
                   : ZtInstallerRunProgram(argv, wait, [this](const std::string& out) { Log("  " + out); });
    if (code < 0)
        Log(Tr("Error creating process") + ": " + line);
    else if (code != 0)
        Log(line + ": exit code " + std::to_string(code));
    return code;
}

bool CZtInstaller::CheckFolders() {
    std::string reason;
    for (const std::string& folder : {m_Layout.m_Folder, m_Layout.m_DataFolder}) {
        // The paths go into unit files and desktop entries, one per line.
        for (char c : folder)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                Log(Tr("The folder is not safe to install in") + ": its path holds a control character");
                return false;
            }
        std::string check = folder;
        // The data folder may not exist yet: its nearest existing parent counts.
        while (!Exists(check) && check.size() > 1)
            check = check.substr(0, std::max<size_t>(1, check.find_last_of('/')));
        if (!ZtInstallFolderIsSafe(check, &reason)) {
            Log(Tr("The folder is not safe to install in") + ": " + reason);
            return false;
        }
    }
    return true;
}

void CZtInstaller::CopyDefaults() {
    std::string error;
    std::string data = m_Layout.m_Folder + "/Data/";
    if (!ZtInstallMakeFolders(m_Layout.m_DataFolder, 0755, &error))
        Log(error);
    chmod(m_Layout.m_DataFolder.c_str(), 0755);
    // The programs' language files and the chosen web site and help pages.
    if (!ZtInstallCopyTree(data + "Language/Default", Data("Data/Language/Default"), true, 0644, &error))
        Log(error);
    if (Exists(data + "html/Default") &&
        !ZtInstallCopyTree(data + "html/Default", Data("html"), true, 0644, &error))
        Log(error);
    if (Exists(data + "html/Help/Default") &&
        !ZtInstallCopyTree(data + "html/Help/Default", Data("html/Help/Default"), true, 0644, &error))
        Log(error);
    struct CDefault {
        const char* m_Target;
        const char* m_Source;
        mode_t m_Mode;
    };
    const CDefault defaults[] = {
        {g_QelConfigFileName, "Language/Default/ZT.xml", 0600},
        {"configs/DnsExcludeMasks.txt", "Language/Default/configs/DnsExcludeMasks.txt", 0644},
        {"configs/ExcludeMasks.txt", "Language/Default/configs/ExcludeMasks.txt", 0644},
        {"configs/FtpExcludeMasks.txt", "Language/Default/configs/FtpExcludeMasks.txt", 0644},
        {"configs/HttpExcludeMasks.txt", "Language/Default/configs/HttpExcludeMasks.txt", 0644},
        {"html/ztaccess.txt", "ztaccess.txt", 0644},
    };
    bool first = true;
    for (const auto& d : defaults) {
        std::string existing;
        if (ZtInstallReadFile(Data(d.m_Target), existing, 65536, nullptr)) {
            Log(std::string("Kept ") + d.m_Target);
        } else if (!ZtInstallCopyFile(data + d.m_Source, Data(d.m_Target), d.m_Mode, &error)) {
            if (first)
                m_Ui.Ask(error, Tr("File copy error"), eZtButtonsOk, eZtAnswerOk);
            Log(error);
        } else {
            Log(std::string("Copied ") + d.m_Target);
        }
        first = false;
    }
}

void CZtInstaller::UpdateCheckItem() {
    std::string text, out, error;
    if (!ZtInstallReadFile(Data(g_QelConfigFileName), text, 500000, &error))
        return;
    uint32_t random = 0;
    QelGenRandom(&random, sizeof random);
    bool changed = false;
    if (!ZtInstallerUpdateCheckItem(text, random % 60, out, &changed) || !changed)
        return;
    if (!ZtInstallWriteFile(Data(g_QelConfigFileName), out, 0600, &error))
        Log(error);
}

void CZtInstaller::WriteUninstallEntry() {
    // The key store is the data folder's (the process names it as its home).
    auto [major, minor] = ZtInstallerVersionValues(kZtProductVersion);
    const std::pair<const char*, std::string> values[] = {
        {"DisplayName", "Zeltrane firewall"},
        {"InstallLocation", m_Layout.m_Folder + "/"},
        {"Publisher", "Orvenco"},
        {"UninstallString", "\"" + m_Layout.m_Installer + "\" /uninstall"},
        {"VersionMajor", major},
        {"VersionMinor", minor},
    };
    if (PlatformKeyCreate("HKLM", kUninstallKey) != kPlatformKeySuccess) {
        Log("Cannot write the uninstall entry");
        return;
    }
    for (const auto& [name, value] : values)
        if (PlatformKeySetValue("HKLM", kUninstallKey, name, kPlatformRegSz, RegText(value)) !=
            kPlatformKeySuccess) {
            Log(std::string("Cannot write the uninstall entry's ") + name);
            return;
        }
    std::string error;
    std::string autostart = Under(m_Layout.m_SystemRoot, kAutostartEntry);
    std::string entry =
        "[Desktop Entry]\nType=Application\nName=Zeltrane firewall\nExec=" + DesktopQuote(Program("ZTGui")) +
        " /tries=135 /timeout=250 /minimize\n" + "X-GNOME-Autostart-enabled=true\n";
    if (ZtInstallWriteFile(autostart, entry, 0644, &error))
        m_Placed.push_back(autostart);
    else
        Log(error);
    // The resolver's negative cache is the host's own setting here.
    Log("The DNS client's negative cache time (60 s) is left to the host's resolver");
}

void CZtInstaller::WriteDesktopEntries() {
    std::string error;
    const std::pair<const char*, std::string> entries[] = {
        {kGuiEntry,
         "[Desktop Entry]\nType=Application\nName=Zeltrane firewall\nExec=" + DesktopQuote(Program("ZTGui")) +
             "\nPath=" + m_Layout.m_Folder + "\nCategories=Network;System;\n"},
        {kUninstallEntry, "[Desktop Entry]\nType=Application\nName=Uninstall Zeltrane firewall\nExec=" +
                              DesktopQuote(m_Layout.m_Installer) + " /uninstall\nPath=" + m_Layout.m_Folder +
                              "\nCategories=System;\n"},
        // The installer started from the desktop entry relaunches itself
        // through pkexec, which keeps the display for this program only when
        // an action names it so; the administrator's password is asked.
        {kPolkitAction,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE policyconfig PUBLIC \"-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd\">\n"
         "<policyconfig>\n <action id=\"org.zeltrane.installer\">\n"
         "  <description>Install or remove Zeltrane firewall</description>\n"
         "  <message>Authentication is required to install or remove Zeltrane firewall</message>\n"
         "  <defaults><allow_any>auth_admin</allow_any><allow_inactive>auth_admin</allow_inactive>"
         "<allow_active>auth_admin</allow_active></defaults>\n"
         "  <annotate key=\"org.freedesktop.policykit.exec.path\">" +
             XmlText(m_Layout.m_Installer) +
             "</annotate>\n"
             "  <annotate key=\"org.freedesktop.policykit.exec.allow_gui\">true</annotate>\n"
             " </action>\n</policyconfig>\n"},
    };
    for (const auto& [relative, text] : entries) {
        std::string path = Under(m_Layout.m_SystemRoot, relative);
        if (ZtInstallWriteFile(path, text, 0644, &error))
            m_Placed.push_back(path);
        else
            Log(error);
    }
}

bool CZtInstaller::UninstallDriver() {
    std::string list = Data(kZtBindingListFile);
    if (!Exists(list) || !Exists(Program("zeltrane")))
        return true;
    // The VPN adapter is the list's "- <TAP name>" line. Yes takes it out of
    // the list before the release, so that a reinstall keeping the list does
    // not make it again, and removes its TAP; No keeps it in the list (the
    // release below removes every TAP of the list either way).
    if (m_Ui.Ask(Tr("Uninstall VPN adapter(s)?"), "", eZtButtonsYesNo, eZtAnswerNo) == eZtAnswerYes)
        UninstallVpnAdapter(list);
    if (!Exists(list))
        return true; // the adapter was all the list held
    Log("Uninstalling Zeltrane Driver...");
    return Run({Program("zeltrane"), "--release", list}) == 0;
}

void CZtInstaller::UninstallVpnAdapter(const std::string& list) {
    std::string text, vpn, error;
    if (!ZtInstallReadFile(list, text, 1 << 20, &error)) {
        Log(error);
        return;
    }
    std::string rest = ZtInstallerWithoutVpnAdapter(text, &vpn);
    if (vpn.empty()) {
        Log("Uninstalling VPN adapter: the binding list names none");
        return;
    }
    // The adapter's own list for its release, then the list without it; a
    // list left without any entry goes, so that a reinstall makes a new one.
    std::string vpnList = list + ".vpn";
    std::vector<CZtBindingEntry> entries;
    bool empty = ZtParseBindingList(rest, entries, nullptr) && entries.empty();
    if (!ZtInstallWriteFile(vpnList, vpn, 0644, &error) ||
        !(empty ? unlink(list.c_str()) == 0 || errno == ENOENT
                : ZtInstallWriteFile(list, rest, 0644, &error))) {
        Log(error.empty() ? "Cannot remove " + list + ": " + std::strerror(errno) : error);
        unlink(vpnList.c_str());
        return;
    }
    std::vector<std::string> argv = {Program("zeltrane"), "--release", vpnList};
    Log("Uninstalling VPN adapter: " + Program("zeltrane") + " --release " + vpnList);
    if (Run(argv) < 0)
        Log(Tr("Uninstalling VPN adapter: Error creating process"));
    unlink(vpnList.c_str());
}

bool CZtInstaller::InstallDriver() {
    std::string list = Data(kZtBindingListFile);
    if (Exists(list)) {
        Log(std::string("Kept the binding list ") + list);
        return true;
    }
    auto interfaces = ZtReadNetInterfaces(m_Layout.m_NetFolder);
    for (const auto& itf : interfaces) {
        std::string why;
        Log(itf.m_Name + (ZtInstallerBindsInterface(itf, &why) ? ": bound" : ": not bound (" + why + ")"));
    }
    bool vpn = m_Ui.Ask(Tr("Install VPN adapter?"), "", eZtButtonsYesNo, eZtAnswerNo) == eZtAnswerYes;
    std::string text = ZtInstallerBindingList(interfaces, vpn);
    std::vector<CZtBindingEntry> entries;
    std::string error;
    if (!ZtParseBindingList(text, entries, &error) || entries.empty()) {
        Log("No interface to bind: the binding list is not written");
        return false;
    }
    m_Ui.Ask(Tr("The network connections of the bound interfaces are cut for a moment when the service "
                "starts: the interfaces move behind the firewall."),
             "", eZtButtonsOk, eZtAnswerOk);
    if (!ZtInstallWriteFile(list, text, 0644, &error)) {
        Log(error);
        return false;
    }
    Log("Wrote the binding list " + list);
    return true;
}

int32_t CZtInstaller::DriverStep() {
    int fd = PlatformDeviceOpen(kZeltraneDeviceName);
    if (fd >= 0) {
        PlatformDeviceClose(fd);
        int32_t answer =
            m_Ui.Ask(Tr("The previous version of Zeltrane driver will be uninstalled now.\n\nDo you wish to "
                        "uninstall previous version of Zeltrane driver?"),
                     Tr("Zeltrane driver install/uninstall"), eZtButtonsYesNoCancel, eZtAnswerYes);
        if (answer == eZtAnswerCancel)
            return -100;
        if (answer == eZtAnswerNo)
            return 0;
        // The driver runs inside the old service: it stops with it.
        for (const char* name : {"ZTSvc", "ZTSvcHlp"})
            if (Exists(Program(name)))
                Run({Program(name), "/uninstall"});
        UninstallDriver();
    }
    InstallDriver();
    return 0;
}

int32_t CZtInstaller::ProgramsAndServices() {
    for (const char* name : {"ZTSvc", "ZTSvcHlp"})
        if (Exists(Program(name)))
            Run({Program(name), "/uninstall"});
    // Each program is copied beside its target and renamed over it whole, so
    // a failed copy leaves the old program in place and stops here.
    for (const auto& name : g_ZtInstalledPrograms) {
        std::string error;
        if (!ZtInstallCopyFile(m_Layout.m_Folder + "/Data/" + name, Program(name), 0755, &error)) {
            m_Ui.Ask(error, Tr("File copy error"), eZtButtonsOk, eZtAnswerOk);
            Log(error);
            Log("Stopped: the services are not installed again");
            return -3;
        }
        chown(Program(name).c_str(), 0, 0);
        Log("Installed " + name);
    }
    for (const char* name : {"ZTSvcHlp", "ZTSvc"})
        if (Run({Program(name), "/install", "-opt:reinstall"}) != 0)
            m_Ui.Ask(Tr("Create process error") + ": " + Program(name) + " /install -opt:reinstall", "",
                     eZtButtonsOk, eZtAnswerOk);
    // The GUI starts where someone can see it; elsewhere the administrator
    // is told how to open it on a display.
    if (m_StartGui)
        Run({Program("ZTGui"), "/tries=35", "/timeout=45"}, false);
    else
        Log(Tr("To open the firewall's window, run on a display") + ": " +
            ZtInstallerShellWord(Program("ZTGui")));
    return 0;
}

std::vector<std::string> CZtInstaller::ReadManifest() const {
    std::vector<std::string> lines;
    std::ifstream in(Program(kZtInstallerManifest));
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '/')
            lines.push_back(line);
    return lines;
}

void CZtInstaller::WriteManifest() {
    std::set<std::string> all;
    for (const auto& line : ReadManifest())
        all.insert(line);
    for (const auto& line : m_Placed)
        all.insert(line);
    std::string text = "# Files the installer put outside its folder\n";
    for (const auto& line : all)
        text += line + "\n";
    std::string error;
    if (!ZtInstallWriteFile(Program(kZtInstallerManifest), text, 0644, &error))
        Log(error);
}

int32_t CZtInstaller::InstallProduct() {
    struct utsname name {};
    uname(&name);
    Log(std::string("System: ") + name.sysname + " " + name.release + " " + name.machine);
    if (!CheckFolders())
        return -1;
    // A service that runs holds the filter listener's port.
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(10001);
    bool free = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    if (probe >= 0)
        close(probe);
    if (!free &&
        m_Ui.Ask(Tr("Exit from previous version of Zeltrane firewall before installing.\nContinue ?"), "",
                 eZtButtonsYesNo, eZtAnswerYes) != eZtAnswerYes)
        return -100;
    // The service and the key store use the data folder as their home.
    setenv("ZELTRANE_HOME", m_Layout.m_DataFolder.c_str(), 1);
    CopyDefaults();
    UpdateCheckItem();
    WriteUninstallEntry();
    if (DriverStep() == -100)
        return -100;
    WriteDesktopEntries();
    WriteManifest();
    return ProgramsAndServices();
}

int32_t CZtInstaller::UninstallProduct() {
    if (m_Ui.Ask(Tr("Exit from Zeltrane firewall GUI application."), "", eZtButtonsOkCancel, eZtAnswerOk) !=
        eZtAnswerOk) {
        Log(Tr("Cancelled"));
        return -100;
    }
    if (!CheckFolders())
        return -1;
    setenv("ZELTRANE_HOME", m_Layout.m_DataFolder.c_str(), 1);
    for (const char* name : {"ZTSvc", "ZTSvcHlp"})
        if (Exists(Program(name)))
            Run({Program(name), "/uninstall"});
    int32_t keep =
        m_Ui.Ask(Tr("Keep journals, help and config files?"), "", eZtButtonsYesNoCancel, eZtAnswerYes);
    if (keep == eZtAnswerCancel)
        return -100;
    if (!UninstallDriver() &&
        m_Ui.Ask(Tr("Error uninstalling driver.\nProceed the next?"), Tr("Zeltrane uninstall"),
                 eZtButtonsYesNo, eZtAnswerYes) != eZtAnswerYes)
        return -100;
    RemoveKeyTree(kUninstallKey);
    std::string error;
    // The data folder: the user's data stays on request, the rest goes.
    const std::set<std::string> kept = {g_QelJournalsFolder,  g_QelConfigsFolder, g_QelHtmlFolder,
                                        g_QelLogsFolder,      g_QelCacheFolder,   g_QelConfigFileName,
                                        g_QelConfigBackupName};
    if (keep == eZtAnswerNo) {
        if (!ZtInstallRemoveTree(m_Layout.m_DataFolder, &error))
            Log(error);
    } else {
        std::vector<std::string> names;
        if (DIR* dir = opendir(m_Layout.m_DataFolder.c_str())) {
            while (dirent* e = readdir(dir))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
                    !kept.count(e->d_name))
                    names.emplace_back(e->d_name);
            closedir(dir);
        }
        for (const auto& n : names)
            if (!ZtInstallRemoveTree(Data(n), &error))
                Log(error);
    }
    // Exactly the files the installer put outside its folder.
    for (const auto& path : ReadManifest())
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            Log("Cannot remove " + path + ": " + std::strerror(errno));
    // Only what the installation put in its folder, then the folder when empty.
    std::vector<std::string> names = g_ZtInstalledPrograms;
    for (const char* n : {"Data", kZtInstallerManifest, g_QelInstallerName})
        names.emplace_back(n);
    for (const auto& n : names)
        if (!ZtInstallRemoveTree(Program(n), &error))
            Log(error);
    if (rmdir(m_Layout.m_Folder.c_str()) != 0 && errno != ENOENT)
        Log("Kept " + m_Layout.m_Folder + ": " + std::strerror(errno));
    return 0;
}
