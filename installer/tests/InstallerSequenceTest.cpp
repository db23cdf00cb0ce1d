// The install, upgrade and uninstall sequences on a scratch system root, with
// stand-in programs whose runs are recorded at the runner hook: where each
// file goes with its mode, what an upgrade keeps, what a failed copy leaves,
// what the uninstall keeps on Yes and removes on No.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "installer/InstallerSequence.h"
#include "platform/KeyStore.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

class CRecordingUi : public CZtInstallerUi {
public:
    void Log(const std::string& line) override { m_Log += line + "\n"; }
    int32_t Ask(const std::string& text, const std::string&, int32_t, int32_t defaultAnswer) override {
        m_Questions.push_back(text);
        for (const auto& [start, answer] : m_Answers)
            if (text.rfind(start, 0) == 0)
                return answer;
        return defaultAnswer;
    }
    std::string m_Log;
    std::vector<std::string> m_Questions;
    std::vector<std::pair<std::string, int32_t>> m_Answers;
};

class InstallerSequence : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "the installation folder must be root's: run as root";
        const char* home = std::getenv("ZELTRANE_HOME");
        m_SavedHome = home ? home : "";
        setenv("ZELTRANE_SYSTEM_ROOT", m_Root.Path().c_str(), 1);
        m_Folder = m_Root.File("opt/zeltrane");
        for (const auto& p : g_ZtInstalledPrograms)
            Put("Data/" + p, "#!/bin/sh\necho new " + p + "\n", 0755);
        Put("Data/Language/Default/ZT.xml", "<Config><Settings/></Config>", 0644);
        for (const char* f : {"Dns", "", "Ftp", "Http"})
            Put(std::string("Data/Language/Default/configs/") + f + "ExcludeMasks.txt", "# masks\n", 0644);
        Put("Data/Language/Default/gui.xml", "<T/>", 0644);
        Put("Data/ztaccess.txt", "# access\n", 0644);
        Put("Data/html/Default/index.html", "portal", 0644);
        Put("installer", "#!/bin/sh\n", 0755);
        chmod(m_Root.File("opt").c_str(), 0755);
        chmod(m_Folder.c_str(), 0755);
        for (const char* itf : {"eth0", "eth1"}) {
            std::string base = m_Root.File(std::string("sys/class/net/") + itf);
            fs::create_directories(base);
            std::ofstream(base + "/type") << "1\n";
            std::ofstream(base + "/flags") << "0x1003\n";
        }
    }
    void TearDown() override {
        unsetenv("ZELTRANE_SYSTEM_ROOT");
        if (m_SavedHome.empty())
            unsetenv("ZELTRANE_HOME");
        else
            setenv("ZELTRANE_HOME", m_SavedHome.c_str(), 1);
    }
    void Put(const std::string& relative, const std::string& text, mode_t mode) {
        std::string path = m_Folder + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
    }
    std::string Read(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    CZtInstaller Installer() {
        return CZtInstaller(ZtInstallerLayout(m_Folder), m_Ui,
                            [this](const std::vector<std::string>& argv, bool) {
                                std::string line = fs::path(argv[0]).filename().string();
                                for (size_t i = 1; i < argv.size(); i++)
                                    line += " " + argv[i];
                                m_Runs.push_back(line);
                                // What each release was given, read as it runs.
                                if (argv.size() == 3 && argv[1] == "--release")
                                    m_Released.push_back(Read(argv[2]));
                                return 0;
                            });
    }
    std::string Data(const std::string& relative) { return m_Root.File("var/lib/zeltrane/" + relative); }
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    CScratchFolder m_Root{CScratchFolder::eRun, "zi-seq"};
    std::string m_Folder, m_SavedHome;
    CRecordingUi m_Ui;
    std::vector<std::string> m_Runs;
    std::vector<std::string> m_Released;
};

using Lines = std::vector<std::string>;

TEST_F(InstallerSequence, InstallPutsEachFileInPlaceAndAnUpgradeKeepsTheData) {
    ASSERT_EQ(Installer().InstallProduct(), 0) << m_Ui.m_Log;
    EXPECT_EQ(m_Runs, (Lines{"ZTSvcHlp /install -opt:reinstall", "ZTSvc /install -opt:reinstall"}));
    for (const auto& p : g_ZtInstalledPrograms) {
        EXPECT_EQ(Read(m_Folder + "/" + p), "#!/bin/sh\necho new " + p + "\n");
        EXPECT_EQ(Mode(m_Folder + "/" + p), 0755u) << p;
    }
    struct {
        const char* m_File;
        mode_t m_Mode;
    } data[] = {{"ZT.xml", 0600},
                {"configs/ExcludeMasks.txt", 0644},
                {"configs/DnsExcludeMasks.txt", 0644},
                {"configs/FtpExcludeMasks.txt", 0644},
                {"configs/HttpExcludeMasks.txt", 0644},
                {"html/ztaccess.txt", 0644},
                {"html/index.html", 0644},
                {"Data/Language/Default/gui.xml", 0644},
                {"Bindings.txt", 0644},
                {"", 0755},
                {"configs", 0755}};
    for (const auto& d : data)
        EXPECT_EQ(Mode(Data(d.m_File)), d.m_Mode) << d.m_File;
    EXPECT_NE(Read(Data("ZT.xml")).find("Task=\"CheckForUpdates\""), std::string::npos);
    EXPECT_NE(Read(Data("Bindings.txt")).find("\neth0 zt0\neth1 zt1\n"), std::string::npos);
    for (const char* entry :
         {"usr/share/applications/zeltrane-gui.desktop", "usr/share/applications/zeltrane-uninstall.desktop",
          "etc/xdg/autostart/zeltrane-gui.desktop"}) {
        EXPECT_EQ(Mode(m_Root.File(entry)), 0644u) << entry;
        EXPECT_NE(Read(m_Folder + "/Manifest.txt").find(m_Root.File(entry)), std::string::npos) << entry;
    }
    EXPECT_NE(Read(m_Root.File("etc/xdg/autostart/zeltrane-gui.desktop"))
                  .find("/ZTGui\" /tries=135 /timeout=250 /minimize\n"),
              std::string::npos);
    uint32_t type = 0;
    std::string value;
    ASSERT_EQ(PlatformKeyQueryValue("HKLM",
                                    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zeltrane",
                                    "VersionMajor", type, value),
              0u);
    EXPECT_EQ(value, std::string("1\0.\0009\0\0\0", 8));
    EXPECT_EQ(Mode(Data("ZTRegistry.dat")) & 022, 0u);

    // Run again with nothing changed: the configuration is not written
    // again (a rename would give it a new inode); a default file that went
    // missing comes back, one that was edited stays.
    struct stat before {};
    stat(Data("ZT.xml").c_str(), &before);
    fs::remove(Data("configs/FtpExcludeMasks.txt"));
    std::ofstream(Data("configs/ExcludeMasks.txt")) << "mine\n";
    ASSERT_EQ(Installer().InstallProduct(), 0) << m_Ui.m_Log;
    struct stat after {};
    stat(Data("ZT.xml").c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << "ZT.xml was rewritten with the same text";
    EXPECT_EQ(Read(Data("configs/FtpExcludeMasks.txt")), "# masks\n");
    EXPECT_EQ(Read(Data("configs/ExcludeMasks.txt")), "mine\n");

    // The upgrade: new programs, the user's configuration, journal and
    // bindings as they were.
    std::ofstream(Data("ZT.xml")) << "<Config mine=\"1\"><CronTab><Item Task=\"CheckForUpdates\" "
                                     "AtStartupIfInactive=\"true\"/></CronTab></Config>";
    fs::create_directories(Data("Journals"));
    std::ofstream(Data("Journals/2026-12-19.ztj")) << "journal";
    std::ofstream(Data("Bindings.txt")) << "eth9 zt0\n";
    Put("Data/ZTSvc", "#!/bin/sh\necho newer\n", 0755);
    m_Runs.clear();
    m_Ui.m_Log.clear();
    ASSERT_EQ(Installer().InstallProduct(), 0) << m_Ui.m_Log;
    EXPECT_EQ(m_Runs, (Lines{"ZTSvc /uninstall", "ZTSvcHlp /uninstall", "ZTSvcHlp /install -opt:reinstall",
                             "ZTSvc /install -opt:reinstall"}));
    EXPECT_EQ(Read(m_Folder + "/ZTSvc"), "#!/bin/sh\necho newer\n");
    EXPECT_NE(Read(Data("ZT.xml")).find("mine=\"1\""), std::string::npos);
    EXPECT_EQ(Read(Data("Journals/2026-12-19.ztj")), "journal");
    EXPECT_EQ(Read(Data("Bindings.txt")), "eth9 zt0\n");
}

// A program that cannot be copied leaves the old one in place and stops the
// sequence before the services are installed again.
TEST_F(InstallerSequence, AFailedCopyKeepsTheOldProgramAndInstallsNoService) {
    Put("ZTSvc", "old service", 0755);
    fs::remove(m_Folder + "/Data/ZTSvc");
    EXPECT_EQ(Installer().InstallProduct(), -3);
    EXPECT_EQ(Read(m_Folder + "/ZTSvc"), "old service");
    EXPECT_EQ(m_Runs, (Lines{"ZTSvc /uninstall"}));
    EXPECT_NE(m_Ui.m_Log.find("the services are not installed again"), std::string::npos) << m_Ui.m_Log;
}

TEST_F(InstallerSequence, AnInstallationFolderOthersCanWriteIsRefused) {
    chmod(m_Folder.c_str(), 0775);
    EXPECT_EQ(Installer().InstallProduct(), -1);
    EXPECT_NE(m_Ui.m_Log.find("can be written by others than root"), std::string::npos) << m_Ui.m_Log;
    EXPECT_TRUE(m_Runs.empty());
    EXPECT_FALSE(fs::exists(Data("ZT.xml")));
    chmod(m_Folder.c_str(), 0755);
    chmod(m_Root.File("opt").c_str(), 0777);
    EXPECT_EQ(Installer().InstallProduct(), -1) << "a parent open to all, without the sticky bit";
    EXPECT_FALSE(fs::exists(Data("ZT.xml")));
}

// The folder's path goes into desktop entries and units, one per line: a
// line end in it is refused, the desktop entry's special characters are
// quoted as its format says.
TEST_F(InstallerSequence, TheFolderPathIsQuotedInEntriesAndRefusedWithALineEnd) {
    std::string odd = m_Root.File("opt/zel$t%r \"ne\\");
    fs::rename(m_Folder, odd);
    m_Folder = odd;
    ASSERT_EQ(Installer().InstallProduct(), 0) << m_Ui.m_Log;
    std::string entry = Read(m_Root.File("usr/share/applications/zeltrane-gui.desktop"));
    EXPECT_NE(entry.find("\nExec=\"" + m_Root.File("opt/zel\\\\$t%%r \\\\\"ne\\\\\\\\/ZTGui\"\n")),
              std::string::npos)
        << entry;
    std::string broken = m_Root.File("opt/zel\nExec=evil");
    fs::rename(m_Folder, broken);
    m_Folder = broken;
    m_Ui.m_Log.clear();
    EXPECT_EQ(Installer().InstallProduct(), -1);
    EXPECT_NE(m_Ui.m_Log.find("its path holds a control character"), std::string::npos) << m_Ui.m_Log;
}

TEST_F(InstallerSequence, UninstallKeepsTheUsersDataOnYesAndRemovesEverythingOnNo) {
    for (int32_t answer : {eZtAnswerYes, eZtAnswerNo}) {
        SCOPED_TRACE(answer == eZtAnswerYes ? "Yes" : "No");
        ASSERT_EQ(Installer().InstallProduct(), 0) << m_Ui.m_Log;
        for (const char* folder : {"Journals", "Logs", "cache", "Client", "RecordTraffic"})
            fs::create_directories(Data(folder));
        std::ofstream(Data("ZT.xml.bak")) << "old";
        std::ofstream(Data("Journals/day.ztj")) << "journal";
        // A link out of the data folder is removed, never followed.
        fs::create_directories(m_Root.File("elsewhere"));
        std::ofstream(m_Root.File("elsewhere/precious")) << "keep";
        fs::create_directory_symlink(m_Root.File("elsewhere"), Data("Client/link"));
        m_Ui.m_Answers = {{"Keep journals", answer}};
        m_Runs.clear();
        ASSERT_EQ(Installer().UninstallProduct(), 0) << m_Ui.m_Log;
        EXPECT_EQ(m_Runs, (Lines{"ZTSvc /uninstall", "ZTSvcHlp /uninstall",
                                 "zeltrane --release " + Data("Bindings.txt")}));
        EXPECT_EQ(Read(m_Root.File("elsewhere/precious")), "keep");
        EXPECT_FALSE(fs::exists(m_Folder)) << "the installation folder";
        for (const char* entry :
             {"usr/share/applications/zeltrane-gui.desktop",
              "usr/share/applications/zeltrane-uninstall.desktop", "etc/xdg/autostart/zeltrane-gui.desktop"})
            EXPECT_FALSE(fs::exists(m_Root.File(entry))) << entry;
        if (answer == eZtAnswerYes) {
            std::vector<std::string> left;
            for (auto& e : fs::directory_iterator(Data("")))
                left.push_back(e.path().filename().string());
            std::sort(left.begin(), left.end());
            EXPECT_EQ(left, (Lines{"Journals", "Logs", "ZT.xml", "ZT.xml.bak", "cache", "configs", "html"}));
            EXPECT_EQ(Read(Data("Journals/day.ztj")), "journal");
        } else {
            EXPECT_FALSE(fs::exists(Data("")));
        }
        SetUp(); // a fresh payload for the next round
    }
}

// The VPN adapter is the binding list's "- <TAP name>" line. Yes takes it
// out of the list before the release and releases its TAP on its own; No
// keeps it in the list the driver's release is given; the unattended answer
// is No. A list left without any entry goes.
TEST_F(InstallerSequence, UninstallVpnAdapterTakesItsLineOutOnYesAndKeepsItOnNo) {
    const std::string wired = "eth0 zt0\neth1 zt1\n";
    const struct {
        const char* m_Name;
        std::string m_List;
        int32_t m_Answer; // 0: the default
        Lines m_Runs;     // after the two services' uninstalls
        Lines m_Released;
    } cases[] = {
        {"Yes",
         "# mine\n" + wired + "- zt2\n",
         eZtAnswerYes,
         {"zeltrane --release " + Data("Bindings.txt.vpn"), "zeltrane --release " + Data("Bindings.txt")},
         {"- zt2\n", "# mine\n" + wired}},
        {"No",
         "# mine\n" + wired + "- zt2\n",
         eZtAnswerNo,
         {"zeltrane --release " + Data("Bindings.txt")},
         {"# mine\n" + wired + "- zt2\n"}},
        {"unattended",
         wired + "- zt2\n",
         0,
         {"zeltrane --release " + Data("Bindings.txt")},
         {wired + "- zt2\n"}},
        {"Yes, no adapter in the list",
         wired,
         eZtAnswerYes,
         {"zeltrane --release " + Data("Bindings.txt")},
         {wired}},
        {"Yes, the adapter alone",
         "- zt0\n",
         eZtAnswerYes,
         {"zeltrane --release " + Data("Bindings.txt.vpn")},
         {"- zt0\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_Name);
        ASSERT_EQ(Installer().InstallProduct(), 0) << m_Ui.m_Log;
        std::ofstream(Data("Bindings.txt")) << c.m_List;
        m_Ui.m_Answers.clear();
        if (c.m_Answer != 0)
            m_Ui.m_Answers = {{"Uninstall VPN adapter(s)?", c.m_Answer}};
        m_Ui.m_Questions.clear();
        m_Ui.m_Log.clear();
        m_Runs.clear();
        m_Released.clear();
        ASSERT_EQ(Installer().UninstallProduct(), 0) << m_Ui.m_Log;
        EXPECT_EQ(std::count(m_Ui.m_Questions.begin(), m_Ui.m_Questions.end(), "Uninstall VPN adapter(s)?"),
                  1);
        Lines runs = {"ZTSvc /uninstall", "ZTSvcHlp /uninstall"};
        runs.insert(runs.end(), c.m_Runs.begin(), c.m_Runs.end());
        EXPECT_EQ(m_Runs, runs);
        EXPECT_EQ(m_Released, c.m_Released);
        bool adapter = c.m_Runs.front().find(".vpn") != std::string::npos;
        EXPECT_EQ(m_Ui.m_Log.find("Uninstalling VPN adapter: " + m_Folder + "/zeltrane --release ") !=
                      std::string::npos,
                  adapter)
            << m_Ui.m_Log;
        EXPECT_FALSE(fs::exists(Data("Bindings.txt.vpn")));
        SetUp();
    }
}

// The end of the install: the GUI started, without waiting, where it can
// be seen; else the command that opens it on the log page and nothing run.
TEST_F(InstallerSequence, TheInstallStartsTheGuiOrTellsHowToOpenIt) {
    for (bool startGui : {false, true}) {
        SCOPED_TRACE(startGui ? "on a display" : "without one");
        CZtInstaller installer = Installer();
        installer.m_StartGui = startGui;
        m_Runs.clear();
        m_Ui.m_Log.clear();
        ASSERT_EQ(installer.InstallProduct(), 0) << m_Ui.m_Log;
        EXPECT_EQ(m_Runs.back() == "ZTGui /tries=35 /timeout=45", startGui);
        EXPECT_EQ(m_Ui.m_Log.find("To open the firewall's window, run on a display: " + m_Folder +
                                  "/ZTGui\n") != std::string::npos,
                  !startGui)
            << m_Ui.m_Log;
    }
}

} // namespace
