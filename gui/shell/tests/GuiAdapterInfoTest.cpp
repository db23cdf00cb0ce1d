// The adapters page's driver look-up against a driver stand-in served in
// this process, and the connection names from an interface folder of the test's own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "gui/shell/GuiAdapterInfo.h"
#include "platform/DeviceIo.h"

namespace {

class CFakeDriver : public IPlatformDevice {
public:
    uint32_t IoControl(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outSize,
                       uint32_t* returned, int) override {
        if (code != ZT_IOCTL_GET_ADAPTER_INFO || inLength != 4)
            return kZTDevStatusGenFailure;
        int32_t adapter;
        std::memcpy(&adapter, in, 4);
        ZTAdapterInfoEx reply{};
        reply.m_Info.m_AdapterIndex = uint32_t(adapter == 2 ? adapter : -1);
        for (size_t i = 0; i < m_Device.size() && i < 256; i++)
            reply.m_Info.m_Name[i] = char16_t(m_Device[i]);
        const uint32_t size = outSize + uint32_t(m_Skew);
        std::memcpy(out, &reply, std::min<size_t>(std::min(size, outSize), sizeof reply));
        *returned = size;
        return kZTDevStatusSuccess;
    }
    std::string m_Device = "\\DEVICE\\eth7";
    int m_Skew = 0; // the answer's byte count against the record's size
};

std::string Narrow(const char16_t* text) {
    std::string s;
    for (; *text; text++)
        s.push_back(*text < 0x80 ? char(*text) : '?');
    return s;
}

class GuiAdapterInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Folder = std::filesystem::temp_directory_path() / ("zt-ifaces-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_Folder / "eth7");
        std::filesystem::create_directories(m_Folder / "eth8");
        std::ofstream(m_Folder / "eth7" / "ifalias") << "Office LAN\n";
        SetAdapterFolderForTests(m_Folder.string());
        PlatformDeviceInstall(kZeltraneDeviceName, &m_Driver);
    }
    void TearDown() override {
        PlatformDeviceInstall(kZeltraneDeviceName, nullptr);
        SetAdapterFolderForTests("/sys/class/net");
        std::filesystem::remove_all(m_Folder);
    }
    std::filesystem::path m_Folder;
    CFakeDriver m_Driver;
};

} // namespace

TEST_F(GuiAdapterInfoTest, ConnectionNames) {
    struct Case {
        const char* device;
        size_t size;
        int32_t result;
        const char* name;
    } cases[] = {
        {"\\device\\ndiswanip", 64, 1, "WAN Network Interface (IP)"},
        {"\\DEVICE\\eth7", 64, 1, "Office LAN"},
        {"eth7", 64, 1, "Office LAN"},
        {"\\DEVICE\\eth8", 64, 1, "\\DEVICE\\eth8"}, // no alias: the device name stays
        {"\\DEVICE\\nosuch", 64, 0, "\\DEVICE\\nosuch"},
        {"\\DEVICE\\nosuch", 14, 0, ""}, // the name does not fit: empty
        {"\\DEVICE\\..", 64, 0, "\\DEVICE\\.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        char out[64];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(GetAdapterConnectionName(c.device, out, c.size), c.result);
        EXPECT_STREQ(out, c.name);
    }
    char untouched = 'u';
    GetAdapterConnectionName("\\DEVICE\\nosuch", &untouched, 0);
    EXPECT_EQ(untouched, 'u');
}

TEST_F(GuiAdapterInfoTest, RecordsCarryTheConnectionName) {
    CZeltraneApiSml api;
    ASSERT_EQ(api.IsOpen(), 1);
    ZTAdapterInfo info{};
    ASSERT_EQ(api.GetAdapterInfo(2, &info), 1);
    EXPECT_EQ(Narrow(info.m_Name), "Office LAN");
    ZTAdapterInfoEx large{};
    ASSERT_EQ(api.GetAdapterInfoLarge(2, &large), 1);
    EXPECT_EQ(Narrow(large.m_Info.m_Name), "Office LAN");
    EXPECT_EQ(api.GetAdapterInfoLarge(2, nullptr), 0);
    // a null record only asks
    EXPECT_EQ(api.GetAdapterInfo(2, nullptr), 1);
    EXPECT_EQ(api.GetAdapterInfo(3, nullptr), 0);
    EXPECT_EQ(api.GetAdapterInfo(3, &info), 0); // the driver has no adapter 3

    // a long alias is cut to 255 characters and a zero
    std::ofstream(m_Folder / "eth7" / "ifalias") << std::string(300, 'n') << "\n";
    ASSERT_EQ(api.GetAdapterInfo(2, &info), 1);
    EXPECT_EQ(Narrow(info.m_Name), std::string(255, 'n'));

    for (int skew : {-1, 1}) {
        SCOPED_TRACE(skew);
        m_Driver.m_Skew = skew;
        EXPECT_EQ(api.GetAdapterInfo(2, &info), 0);
        EXPECT_EQ(api.GetAdapterInfoLarge(2, &large), 0);
    }
}
