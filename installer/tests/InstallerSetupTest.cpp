// The installer's decisions: the mode switches, the relaunch's argument
// vector at the launcher hook, the version values, the update check item of
// the configuration, and the binding list made from an interface folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gui/shell/ShellHelpers.h"
#include "installer/InstallerApp.h"
#include "installer/InstallerSetup.h"
#include "tests/support/ScratchFolder.h"

namespace {

using Args = std::vector<std::string>;

TEST(InstallerCommandLine, TheLastModeSwitchWinsWhateverItsCase) {
    struct {
        Args m_Args;
        bool m_Install;
        bool m_Elevated;
    } cases[] = {
        {{}, true, false},
        {{"/install"}, true, false},
        {{"/UNINSTALL"}, false, false},
        {{"/Uninstall", "/noreboot"}, false, false},
        {{"/install", "/uninstall"}, false, false},
        {{"/uninstall", "/install"}, true, false},
        {{"uninstall", "-uninstall", "/uninstall.exe"}, true, false},
        {{"/StartWithRightsAreElevated", "/uninstall"}, false, true},
        {{"/startwithrightsareelevated"}, true, true},
        {{"/install", "/StartWithRightsAreElevated"}, true, false},
    };
    for (const auto& c : cases) {
        CZtInstallerCommandLine line = ZtParseInstallerCommandLine(c.m_Args);
        std::string shown;
        for (const auto& a : c.m_Args)
            shown += a + " ";
        EXPECT_EQ(line.m_Install, c.m_Install) << shown;
        EXPECT_EQ(line.m_Elevated, c.m_Elevated) << shown;
    }
    CZtInstallerCommandLine line = ZtParseInstallerCommandLine({"/TEXT", "/Unattended", "/NoReboot"});
    EXPECT_TRUE(line.m_Text && line.m_Unattended && line.m_NoReboot);
}

std::vector<std::string> g_Launched;
bool g_LaunchWorks = true;
bool CaptureLaunch(const std::vector<std::string>& argv, int* pid) {
    g_Launched = argv;
    *pid = 0;
    return g_LaunchWorks;
}

TEST(InstallerCommandLine, TheRelaunchRunsPkexecWithTheMarkerAndTheArgumentsUnchanged) {
    QelProcessLauncher saved = g_ProcessLauncher;
    g_ProcessLauncher = CaptureLaunch;
    struct {
        Args m_Args;
    } cases[] = {{{}},
                 {{"/uninstall"}},
                 {{"/install", "/text", "/unattended"}},
                 {{"/Install", "a folder with blanks"}},
                 {{"/install", "/StartWithRightsAreElevated"}}};
    for (const auto& c : cases) {
        g_Launched.clear();
        EXPECT_TRUE(ZtInstallerRelaunch("/opt/zeltrane/installer", c.m_Args, nullptr));
        Args expected{"pkexec", "/opt/zeltrane/installer", "/StartWithRightsAreElevated"};
        expected.insert(expected.end(), c.m_Args.begin(), c.m_Args.end());
        EXPECT_EQ(g_Launched, expected);
        EXPECT_EQ(ZtInstallerRelaunchArgs("/opt/zeltrane/installer", c.m_Args), expected);
    }
    g_LaunchWorks = false;
    EXPECT_FALSE(ZtInstallerRelaunch("/opt/zeltrane/installer", {"/install"}, nullptr));
    g_LaunchWorks = true;
    g_ProcessLauncher = saved;
}

TEST(InstallerSetup, VersionValuesSplitAtTheSecondDot) {
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(ZtInstallerVersionValues("1.9.6"), (P{"1.9", "6"}));
    EXPECT_EQ(ZtInstallerVersionValues("2.10.3.1"), (P{"2.10", "3.1"}));
    EXPECT_EQ(ZtInstallerVersionValues("1.9"), (P{"1.9", ""}));
    EXPECT_EQ(ZtInstallerVersionValues("7"), (P{"7", ""}));
}

// The end of an install starts the GUI only on a display and never
// unattended; elsewhere it prints the command, quoted for the shell.
TEST(InstallerSetup, TheGuiStartsOnlyOnADisplayAndTheCommandIsQuotedForTheShell) {
    const struct {
        bool m_Unattended;
        const char* m_X11;
        const char* m_Wayland;
        bool m_Starts;
    } cases[] = {
        {false, ":0", nullptr, true},     {false, nullptr, "wayland-0", true},
        {false, nullptr, nullptr, false}, {false, "", "", false},
        {true, ":0", nullptr, false},     {true, nullptr, "wayland-0", false},
        {true, nullptr, nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZtInstallerStartsGui(c.m_Unattended, c.m_X11, c.m_Wayland), c.m_Starts)
            << c.m_Unattended << " " << (c.m_X11 ? c.m_X11 : "-") << " " << (c.m_Wayland ? c.m_Wayland : "-");
    using P = std::pair<std::string, std::string>;
    for (const auto& [word, quoted] :
         {P{"/opt/zeltrane/ZTGui", "/opt/zeltrane/ZTGui"}, P{"/opt/my zel/ZTGui", "'/opt/my zel/ZTGui'"},
          P{"/opt/it's/$x`y`", "'/opt/it'\\''s/$x`y`'"}, P{"", "''"}})
        EXPECT_EQ(ZtInstallerShellWord(word), quoted) << word;
}

TEST(InstallerSetup, TheUpdateCheckItemIsAddedOrMadeToRunAtStart) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Config>\n";
    struct {
        const char* m_Name;
        std::string m_Text;
        std::vector<std::string> m_Has;
        std::vector<std::string> m_HasNot;
    } cases[] = {
        {"no CronTab",
         "<Config><Settings/></Config>",
         {"<CronTab>", "Minute=\"37\" Hour=\"12\" DayOfMonth=\"*\" Month=\"*\" DayOfWeek=\"0,2\" "
                       "Task=\"CheckForUpdates\" AtStartupIfInactive=\"true\""},
         {"Disable"}},
        {"CronTab with another task",
         "<Config><CronTab><Item Minute=\"5\" Task=\"Other\"/></CronTab></Config>",
         {"Minute=\"5\" Task=\"Other\"", "Minute=\"37\"", "Task=\"CheckForUpdates\""},
         {}},
        {"an existing item keeps its schedule",
         "<Config><CronTab><Item Minute=\"3\" Hour=\"4\" DayOfMonth=\"*\" Month=\"*\" DayOfWeek=\"1\" "
         "Task=\"CheckForUpdates\" Disable=\"true\"/></CronTab></Config>",
         {"Minute=\"3\" Hour=\"4\"", "DayOfWeek=\"1\"", "AtStartupIfInactive=\"true\""},
         {"Disable", "Minute=\"37\""}},
    };
    for (const auto& c : cases) {
        std::string out;
        bool changed = false;
        ASSERT_TRUE(ZtInstallerUpdateCheckItem(c.m_Text, 97, out, &changed)) << c.m_Name;
        EXPECT_TRUE(changed) << c.m_Name;
        for (const auto& s : c.m_Has)
            EXPECT_NE(out.find(s), std::string::npos) << c.m_Name << ": " << s << "\n" << out;
        for (const auto& s : c.m_HasNot)
            EXPECT_EQ(out.find(s), std::string::npos) << c.m_Name << ": " << s << "\n" << out;
        // Run again on its own output: nothing to write.
        std::string again;
        ASSERT_TRUE(ZtInstallerUpdateCheckItem(out, 11, again, &changed));
        EXPECT_FALSE(changed) << c.m_Name;
        EXPECT_EQ(again, out);
    }
    std::string out;
    EXPECT_FALSE(ZtInstallerUpdateCheckItem("<Config><CronTab>", 1, out, nullptr)) << "cut text";
    EXPECT_FALSE(ZtInstallerUpdateCheckItem("", 1, out, nullptr));
    (void)head;
}

// An interface folder laid out as /sys/class/net: one of each kind.
TEST(InstallerSetup, TheBindingListHoldsTheWiredEthernetInterfacesOnly) {
    CScratchFolder dir(0, "zi-net");
    struct {
        const char* m_Name;
        int m_Type;
        const char* m_Flags;
        int m_Index;
        int m_Link;
        std::vector<const char*> m_Extra;
        bool m_Bound;
    } cases[] = {
        {"lo", 772, "0x9", 1, 1, {}, false},          {"enp1s0", 1, "0x1003", 2, 2, {"device"}, true},
        {"eth1", 1, "0x1003", 3, 3, {}, true},        {"ppp0", 512, "0x10d1", 4, 4, {}, false},
        {"tun-ptp", 65534, "0x10", 5, 5, {}, false},  {"br0", 1, "0x1003", 6, 6, {"bridge"}, false},
        {"veth7", 1, "0x1003", 7, 8, {}, false},      {"tap3", 1, "0x1003", 9, 9, {"tun_flags"}, false},
        {"vboxnet0", 1, "0x1003", 10, 10, {}, false}, {"vmnet8", 1, "0x1003", 11, 11, {}, false},
        {"wg0", 65534, "0x91", 12, 12, {}, false},
    };
    for (const auto& c : cases) {
        std::string base = dir.File(std::string("net/") + c.m_Name);
        std::filesystem::create_directories(base);
        std::ofstream(base + "/type") << c.m_Type << "\n";
        std::ofstream(base + "/flags") << c.m_Flags << "\n";
        std::ofstream(base + "/ifindex") << c.m_Index << "\n";
        std::ofstream(base + "/iflink") << c.m_Link << "\n";
        for (const char* extra : c.m_Extra)
            std::filesystem::create_directories(base + "/" + extra);
    }
    auto interfaces = ZtReadNetInterfaces(dir.File("net"));
    ASSERT_EQ(interfaces.size(), std::size(cases));
    for (const auto& c : cases) {
        bool found = false;
        for (const auto& itf : interfaces)
            if (itf.m_Name == c.m_Name) {
                found = true;
                EXPECT_EQ(ZtInstallerBindsInterface(itf), c.m_Bound) << c.m_Name;
            }
        EXPECT_TRUE(found) << c.m_Name;
    }
    EXPECT_EQ(ZtInstallerBindingList(interfaces, false),
              "# <interface> <TAP name>; \"-\" is the VPN adapter without a wire\nenp1s0 zt0\neth1 zt1\n");
    EXPECT_EQ(
        ZtInstallerBindingList(interfaces, true),
        "# <interface> <TAP name>; \"-\" is the VPN adapter without a wire\nenp1s0 zt0\neth1 zt1\n- zt2\n");
    EXPECT_TRUE(ZtReadNetInterfaces(dir.File("no-such-folder")).empty());
}

} // namespace
