#include "foundation/core/VrkReg.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/KeyStore.h"
#include "tests/support/ScratchFolder.h"

namespace {

// A scratch program folder holding the key store.
class VrkRegTest : public ::testing::Test {
protected:
    CScratchFolder m_Scratch{CScratchFolder::eHome, "zt-vrkreg"};
    // The failure text thrown by f, empty when nothing was thrown.
    template <class F> static std::string Thrown(F f) {
        try {
            f();
        } catch (const char* text) {
            return text;
        }
        return "";
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(m_Dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.')
                    names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    const std::string m_Dir = m_Scratch.Path();
};

const char* kEventLog = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Zeltrane";

} // namespace

TEST_F(VrkRegTest, OpensCreatesWritesAndReads) {
    {
        CVrkRegHLM key(kEventLog, 3);
        EXPECT_TRUE(key.WriteDword("TypesSupported", 7));
        EXPECT_TRUE(key.WriteDword("CategoryCount", -1));
        EXPECT_TRUE(key.WriteString(u"EventMessageFile", u"C:\\Zeltrane\\Журнал.dll"));
        EXPECT_TRUE(key.WriteString(u"Empty", u""));
    }
    // A fresh handle, another spelling of the path, read access only.
    CVrkRegHLM key("system\\currentcontrolset\\services\\eventlog\\application\\ZELTRANE\\", 0);
    uint32_t dword = 0;
    CQelString text;
    EXPECT_TRUE(key.ReadDword("typessupported", dword));
    EXPECT_EQ(dword, 7u);
    EXPECT_TRUE(key.ReadDword("CategoryCount", dword));
    EXPECT_EQ(dword, 0xFFFFFFFFu);
    EXPECT_TRUE(key.ReadString("EventMessageFile", text));
    EXPECT_EQ(text, "C:\\Zeltrane\\Журнал.dll");
    EXPECT_FALSE(key.ReadString("TypesSupported", text)); // another type
    EXPECT_FALSE(key.ReadDword("Missing", dword));
    // An empty text is stored as its terminating zero alone.
    uint32_t type = 0;
    std::string data = "x";
    ASSERT_EQ(PlatformKeyQueryValue("HKLM", kEventLog, "Empty", type, data), 0u);
    EXPECT_EQ(type, kPlatformRegSz);
    EXPECT_EQ(data, std::string(2, '\0'));
    // Read access refuses writes and deletions.
    EXPECT_EQ(Thrown([&] { key.WriteDword("X", 1); }),
              "WriteRegError system\\currentcontrolset\\services\\eventlog\\application\\ZELTRANE\\ 5");
    EXPECT_FALSE(key.DeleteValue("TypesSupported"));
    // The parents were created as keys of their own.
    CVrkRegHLM parent("SYSTEM\\CurrentControlSet", 0);
    EXPECT_TRUE(parent.IsOpen());
    // The store was replaced whole: no temporary file is left.
    EXPECT_EQ(Files(), (std::vector<std::string>{"ZTRegistry.dat", "ZTRegistry.dat.lock"}));
}

TEST_F(VrkRegTest, FailureTexts) {
    const std::string path260(260, 'k'), path261(261, 'k');
    EXPECT_EQ(Thrown([&] { CVrkRegHLM key(path260.c_str(), 3); }), "");
    EXPECT_EQ(Thrown([&] { CVrkRegHLM key(path261.c_str(), 3); }), "Too long RegKeyName string");
    EXPECT_EQ(CVrkReg::LastRegError(), "Too long RegKeyName string");
    std::string missing = Thrown([] { CVrkRegHLM key("SOFTWARE\\Missing", 1); });
    EXPECT_EQ(missing, "OpenRegError SOFTWARE\\Missing 2The system cannot find the file specified.");
    EXPECT_EQ(Thrown([] { CVrkRegHLM key("SOFTWARE\\Missing", 0); }), missing);
    EXPECT_EQ(Thrown([] { CVrkRegHLM key("SOFTWARE\\\\Bad", 3); }),
              "CreateRegError SOFTWARE\\\\Bad 161The specified path is invalid.");
    // A key deleted under an open handle refuses writes.
    CVrkRegHLM parent("SOFTWARE", 3);
    CVrkRegHLM child("SOFTWARE\\Gone", 3);
    parent.DeleteKeyTree("Gone");
    EXPECT_EQ(Thrown([&] { child.WriteDword("X", 1); }), "WriteRegError SOFTWARE\\Gone 1018");
    EXPECT_EQ(Thrown([&] { parent.DeleteKeyTree("Gone"); }),
              "OpenRegError SOFTWARE\\Gone 2The system cannot find the file specified.");
    std::string longName(252, 'n'), fits(251, 'n'); // with "SOFTWARE\\": 261 and 260 characters
    EXPECT_EQ(Thrown([&] { parent.DeleteKeyTree(longName.c_str()); }),
              "DeleteKeyRegError " + longName + " SOFTWARE");
    EXPECT_EQ(Thrown([&] { parent.DeleteKeyTree(fits.c_str()); }).rfind("OpenRegError", 0), 0u);
}

TEST_F(VrkRegTest, DeletesTreesAndValues) {
    const char* keys[] = {"SOFTWARE\\Uninstall\\Zeltrane", "SOFTWARE\\Uninstall\\Zeltrane\\A\\B",
                          "SOFTWARE\\Uninstall\\Zeltrane\\A\\C", "SOFTWARE\\Uninstall\\Zeltrane!",
                          "SOFTWARE\\Uninstall\\Other"};
    for (const char* k : keys) {
        CVrkRegHLM key(k, 3);
        key.WriteDword("V", 1);
    }
    CVrkRegHLM uninstall("SOFTWARE\\Uninstall", 3);
    uninstall.WriteDword("Keep", 2);
    uninstall.DeleteKeyTree("Zeltrane");
    for (const char* k : {"SOFTWARE\\Uninstall\\Zeltrane", "SOFTWARE\\Uninstall\\Zeltrane\\A",
                          "SOFTWARE\\Uninstall\\Zeltrane\\A\\B"})
        EXPECT_EQ(PlatformKeyOpen("HKLM", k), kPlatformKeyNotFound) << k;
    for (const char* k : {"SOFTWARE\\Uninstall\\Zeltrane!", "SOFTWARE\\Uninstall\\Other"})
        EXPECT_EQ(PlatformKeyOpen("HKLM", k), 0u) << k;
    uint32_t v = 0;
    EXPECT_TRUE(uninstall.ReadDword("Keep", v));
    EXPECT_TRUE(uninstall.DeleteValue("keep"));
    EXPECT_FALSE(uninstall.DeleteValue("keep"));
    EXPECT_FALSE(uninstall.ReadDword("Keep", v));
    // A key with sub-keys is not deleted by itself.
    EXPECT_EQ(PlatformKeyDelete("HKLM", "SOFTWARE\\Uninstall"), kPlatformKeyAccessDenied);
}

TEST_F(VrkRegTest, DamagedStoreIsNeverOverwritten) {
    const std::string path = m_Dir + "/ZTRegistry.dat";
    {
        std::ofstream out(path);
        out << "not a key store\n";
    }
    std::string text = [&] {
        try {
            CVrkRegHLM key("SOFTWARE\\X", 3);
        } catch (const char* t) {
            return std::string(t);
        }
        return std::string();
    }();
    EXPECT_EQ(text.rfind("CreateRegError SOFTWARE\\X 1015", 0), 0u) << text;
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "not a key store\n");
}
