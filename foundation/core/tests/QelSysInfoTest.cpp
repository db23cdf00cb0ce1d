#include "foundation/core/QelSysInfo.h"

#include <cstring>
#include <gtest/gtest.h>
#include <pthread.h>
#include <regex>
#include <sched.h>
#include <thread>

#include "foundation/core/XVRKError.h"
#include "foundation/core/tests/PythonOracle.h"

TEST(QelSysInfoTest, CountsProcessorsInTheLowByte) {
    struct Case {
        uint64_t m_Mask;
        int m_Minimum, m_Count;
    } cases[] = {{0xFFFF, 1, 8}, {0x5, 1, 2}, {0, 1, 1}, {0x5, 4, 4}, {0xFF00, 1, 1}, {0x80, 0, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(QelCountProcessors(c.m_Mask, c.m_Minimum), c.m_Count) << std::hex << c.m_Mask;
    int count = QelGetProcessorCount(1);
    EXPECT_GE(count, 1);
    EXPECT_LE(count, 8);
    EXPECT_GE(QelGetProcessorCount(1, true), count);
    if (std::thread::hardware_concurrency() < 3)
        GTEST_SKIP() << "fewer than 3 processors";
    // A thread bound to processors 0 and 2 may use two.
    int bound = 0;
    std::thread([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(0, &set);
        CPU_SET(2, &set);
        if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0)
            bound = QelGetProcessorCount(1);
    }).join();
    EXPECT_EQ(bound, 2);
}

TEST(QelSysInfoTest, NamesTheProcessor) {
    char brand[48] = {};
    std::memcpy(brand, "  Intel(R)  Core(TM)    i7-8700 CPU @ 3.20GHz   ", 48);
    const uint32_t fourCores = (3u << 26) | 0x21, noCache = 3u << 26, oneCore = 0x21;
    EXPECT_EQ(QelProcessorNameFrom(brand, nullptr), "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
    EXPECT_EQ(QelProcessorNameFrom(brand, &fourCores), "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz, 4 cores");
    EXPECT_EQ(QelProcessorNameFrom(brand, &noCache), "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
    EXPECT_EQ(QelProcessorNameFrom(brand, &oneCore), "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
    EXPECT_EQ(QelProcessorNameFrom(nullptr, &fourCores), ", 4 cores");
    EXPECT_EQ(QelProcessorNameFrom("      ", nullptr), "");
#if defined(__x86_64__)
    CQelString name = QelGetProcessorName();
    EXPECT_GT(name.Length(), 0);
    EXPECT_EQ(name.Find("  "), -1);
    EXPECT_NE(name[0], ' ');
#endif
}

TEST(QelSysInfoTest, WindowsVersionTables) {
    QelOsVersionInfo win7;
    win7.m_Major = 6;
    win7.m_Minor = 1;
    win7.m_Build = 7601;
    win7.m_ServicePack = "Service Pack 1";
    win7.m_ProductInfo = 1;
    QelOsVersionInfo server = win7;
    server.m_ProductType = 3;
    server.m_ProductInfo = 7;
    QelOsVersionInfo xp{5, 1, 2600, 2, "Service Pack 3", 0x200, 1, 0, false};
    QelOsVersionInfo s2003{5, 2, 3790, 2, "", 0x80, 3, 0, false};
    QelOsVersionInfo s2003r2{5, 2, 3790, 2, "", 0x2, 3, 0, true};
    QelOsVersionInfo w2000{5, 0, 2195, 2, "", 0x2, 3, 0, false};
    QelOsVersionInfo win10{10, 0, 19045, 2, "", 0, 1, 48, false};
    QelOsVersionInfo nt4{4, 0, 1381, 2, "", 0, 1, 0, false};
    struct Case {
        int m_Detail, m_Arch;
        const QelOsVersionInfo* m_Version;
        int m_Cores;
        const char* m_Cpu;
        const char* m_Text;
    } cases[] = {
        {0, 64, &win7, 4, "Intel CPU", "Windows 7 Service Pack 1 x64 Build 7601 (6.1), Intel CPU"},
        {2, 64, &win7, 4, "Intel CPU",
         "Windows 7 Ultimate Edition Service Pack 1 x64 Build 7601 (6.1), Intel CPU"},
        {0, 64, &server, 4, "",
         "Windows Server 2008 R2 Standard Edition Service Pack 1 x64 Build 7601 (6.1), 4 cores"},
        {1, 64, &server, 1, "", "Windows Server 2008 R2 Service Pack 1 x64 Build 7601 (6.1)"},
        {1, 32, &xp, 2, "", "Windows XP Home Edition Service Pack 3 32 bits Build 2600 (5.1), 2 cores"},
        {0, 32, &xp, 1, "", "Windows XP Service Pack 3 32 bits Build 2600 (5.1)"},
        {0, 64, &s2003, 1, "", "Windows Server 2003 Datacenter x64 Edition x64 Build 3790 (5.2)"},
        {0, -64, &s2003r2, 1, "",
         "Windows Server 2003 R2 Enterprise Edition for Itanium-based Systems ia64 Build 3790 (5.2)"},
        {0, 32, &s2003, 1, "", "Windows Server 2003 Datacenter Edition 32 bits Build 3790 (5.2)"},
        {1, 32, &w2000, 1, "", "Windows 2000 Advanced Server 32 bits Build 2195 (5.0)"},
        {0, 64, &win10, 4, "CPU", "amd64_10.0_ws_19045_4_cores"},
        {0, 32, &nt4, 1, "CPU", "i386_4.0_ws_1381"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Text);
        EXPECT_EQ(QelWindowsVersionText(c.m_Detail, c.m_Arch, *c.m_Version, c.m_Cores, c.m_Cpu), c.m_Text);
    }
    CQelString buffer("name: ");
    EXPECT_FALSE(QelGetOsDisplayName(0, buffer, 64, nt4));
    EXPECT_EQ(buffer, "name: ");
    EXPECT_TRUE(QelGetOsDisplayName(0, buffer, 64, win7));
    EXPECT_EQ(buffer, "name: Windows 7 Service Pack 1");
    EXPECT_EQ(QelPlatformIdText(64, win7), "amd64_6.1_ws_7601");
    EXPECT_EQ(QelPlatformIdText(-64, s2003), "ia64_5.2_srv_3790");
}

// The live texts name Linux and its release, as Python's platform module reads them.
TEST(QelSysInfoTest, LinuxVersionTexts) {
    std::vector<std::string> answer = RunPythonOracle(
        "import platform; r = platform.release(); print(platform.system() + ' ' + r)", {}, {});
    ASSERT_EQ(answer.size(), 1u);
    char buffer[1024];
    int arch = 0;
    ASSERT_TRUE(QelGetWindowsVersionName(0, buffer, sizeof buffer, &arch));
    EXPECT_EQ(std::string(buffer).rfind(answer[0] + " ", 0), 0u) << buffer;
    EXPECT_NE(std::string(buffer).find(" Build "), std::string::npos) << buffer;
    char tiny[10] = "unchanged";
    EXPECT_FALSE(QelGetWindowsVersionName(0, tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "unchanged");
    EXPECT_EQ(QelGetPlatformId(tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "unchanged");
    ASSERT_EQ(QelGetPlatformId(buffer, sizeof buffer, &arch), 1);
    EXPECT_TRUE(std::regex_match(buffer, std::regex("(amd64|i386|ia64)_[0-9]+\\.[0-9]+_linux_[0-9]+")))
        << buffer;
#if defined(__x86_64__)
    EXPECT_EQ(arch, kQelArchX64);
#endif
    EXPECT_GE(QelGetProcessorCores(), 1);
}

TEST(QelSysInfoTest, CommandLine) {
    EXPECT_EQ(QelJoinCommandLine({"prog", "a b", "", "say \"hi\"", "end\\", "dir with\\"}),
              "prog \"a b\" \"\" \"say \\\"hi\\\"\" end\\ \"dir with\\\\\"");
    CQelString line = QelGetCommandLine();
    EXPECT_NE(line.Find("core_misc_test"), -1) << line.View();
}

TEST(QelSysInfoTest, Utf16Conversions) {
    CQelString units = QelUtf8ToUtf16("Жa", -1);
    EXPECT_EQ(units, CQelString("\x16\x04"
                                "a\0",
                                4));
    EXPECT_EQ(QelUtf8ToUtf16("Жa", 2), CQelString("\x16\x04", 2));
    EXPECT_EQ(QelUtf8ToUtf16("Жa", 9), units);
    EXPECT_EQ(QelUtf16ToUtf8(units), "Жa");
    EXPECT_EQ(QelUtf16ToUtf8(CQelString("\x16\x04\0\0", 4)), "Ж");
}

TEST(QelSysInfoTest, ShellFolders) {
    EXPECT_EQ(GetShellFolderPath(-1, false, true), "/opt\\");
    EXPECT_EQ(GetShellFolderPath(0x26, false, false), "/opt");
    EXPECT_EQ(GetShellFolderPath(0x17, true, true), "/usr/share/applications\\");
    EXPECT_EQ(GetShellFolderPath(999, false, true), "");
    try {
        GetShellFolderPath(999, true, true);
        ADD_FAILURE() << "no error thrown";
    } catch (const XVRKLastError& e) {
        EXPECT_EQ(e.GetCode(), int32_t(0x80070057));
        ASSERT_NE(e.GetMsg(), nullptr);
        EXPECT_NE(std::string(e.GetMsg()).find("GetShellFolderPath(999)"), std::string::npos) << e.GetMsg();
    }
}
