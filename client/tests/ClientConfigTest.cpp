// The configuration file: reading, mending, the login dialog's storing,
// Save with its session credentials, plain values and mode, and "/start".
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "client/ClientConfig.h"
#include "client/ClientCredentials.h"
#include "client/tests/ClientFolder.h"

namespace {

std::string Attr(const CQelXmlElement& e, const char* name, bool* found = nullptr) {
    return std::string(e.GetAttribute(CQelString(name), found).View());
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class ClientConfigTest : public ::testing::Test {
protected:
    void Write(const std::string& text) { std::ofstream(m_Path, std::ios::binary) << text; }
    CClientFolder m_Folder;
    std::string m_Path = m_Folder.File("ZTClient.xml");
    CZTClientConfig m_Config;
    std::string m_Message;
};

TEST_F(ClientConfigTest, AMissingFileGivesConfigWithConnections) {
    EXPECT_EQ(m_Config.Load(m_Path, &m_Message), CZTClientConfig::eMissing);
    ASSERT_TRUE(m_Config.MakeWellFormed());
    EXPECT_EQ(std::string(m_Config.Document().GetRootElement().GetName().View()), "Config");
    EXPECT_FALSE(m_Config.Connections().IsNull());
    EXPECT_TRUE(m_Config.ConnectionList().empty());
    std::string error;
    ASSERT_TRUE(m_Config.Save(m_Path, &error)) << error;
    const std::string text = ReadAll(m_Path);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"", 0), 0u) << text;
    EXPECT_NE(text.find("<Connections"), std::string::npos) << text;
}

TEST_F(ClientConfigTest, AnotherRootIsKeptAndConnectionsReadInOrder) {
    Write("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<Setup>\n <Connections>\n"
          "  <Connection Name=\"one\" Address=\"10.0.0.1\"/>\n  <Other/>\n"
          "  <Connection Name=\"two\" Address=\"gw.lab\" Port=\"8080\"/>\n </Connections>\n</Setup>\n");
    ASSERT_EQ(m_Config.Load(m_Path, &m_Message), CZTClientConfig::eLoaded) << m_Message;
    ASSERT_TRUE(m_Config.MakeWellFormed());
    EXPECT_EQ(std::string(m_Config.Document().GetRootElement().GetName().View()), "Setup");
    auto rows = m_Config.ConnectionList();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Attr(rows[0], "Name"), "one");
    EXPECT_EQ(Attr(rows[1], "Port"), "8080");

    // Connections made under a root that lacks it
    Write("<Setup><Other/></Setup>");
    CZTClientConfig second;
    ASSERT_EQ(second.Load(m_Path, &m_Message), CZTClientConfig::eLoaded);
    ASSERT_TRUE(second.MakeWellFormed());
    EXPECT_EQ(std::string(second.Document().GetRootElement().GetName().View()), "Setup");
    EXPECT_FALSE(second.Connections().IsNull());
    std::string error;
    ASSERT_TRUE(second.Save(m_Path, &error));
    const std::string text = ReadAll(m_Path);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"", 0), 0u) << text;
}

TEST_F(ClientConfigTest, ABrokenFileIsNamedAndKeptBesideTheNewOne) {
    const std::string broken = "<Config>\n <Connections>\n  <Connection Name=\"a\"\n";
    Write(broken);
    EXPECT_EQ(m_Config.Load(m_Path, &m_Message), CZTClientConfig::eParseError);
    EXPECT_NE(m_Message.find("Error in config file \"" + m_Path + "\"\nLine: "), std::string::npos)
        << m_Message;
    ASSERT_TRUE(m_Config.MakeWellFormed());
    EXPECT_TRUE(m_Config.ConnectionList().empty());
    std::string error;
    ASSERT_TRUE(m_Config.Save(m_Path, &error)) << error;
    EXPECT_EQ(ReadAll(m_Path + ".bad"), broken);
    EXPECT_NE(ReadAll(m_Path).find("<Connections"), std::string::npos);
}

TEST_F(ClientConfigTest, TheLoginDialogStoresWithAndWithoutSave) {
    ASSERT_TRUE(m_Config.MakeWellFormed());
    CQelXmlElement c = m_Config.NewConnection();
    m_Config.Connections().AppendChild(c);
    c.SetAttribute(CQelString("Name"), CQelString("gw"));

    // without "Save password": the run's own pair
    ASSERT_TRUE(CZTClientConfig::StoreLogin(c, CQelString("temp"), CQelString("tpw"), false));
    bool found = false;
    Attr(c, "Login", &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(Attr(c, "NewLogin").size(), 552u);
    EXPECT_EQ(Attr(c, "NewLogin").find("temp"), std::string::npos);
    CQelString login, password;
    CZTClientConfig::ReadLogin(c, &login, &password);
    EXPECT_EQ(std::string(login.View()), "temp");
    EXPECT_EQ(std::string(password.View()), "tpw");

    // with it: the saved pair, the run's pair gone
    ASSERT_TRUE(CZTClientConfig::StoreLogin(c, CQelString("alice"), CQelString("secret"), true));
    Attr(c, "NewLogin", &found);
    EXPECT_FALSE(found);
    CZTClientConfig::ReadLogin(c, &login, &password);
    EXPECT_EQ(std::string(login.View()), "alice");
    EXPECT_EQ(std::string(password.View()), "secret");

    // a run's pair over the saved one wins until Save, which removes it in memory and in the file
    ASSERT_TRUE(CZTClientConfig::StoreLogin(c, CQelString("bob"), CQelString("pw"), false));
    CZTClientConfig::ReadLogin(c, &login, &password);
    EXPECT_EQ(std::string(login.View()), "bob");
    std::string error;
    ASSERT_TRUE(m_Config.Save(m_Path, &error)) << error;
    Attr(c, "NewLogin", &found);
    EXPECT_FALSE(found);
    Attr(c, "NewPassword", &found);
    EXPECT_FALSE(found);
    const std::string text = ReadAll(m_Path);
    EXPECT_EQ(text.find("NewLogin"), std::string::npos);
    EXPECT_EQ(text.find("NewPassword"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    CZTClientConfig::ReadLogin(c, &login, &password);
    EXPECT_EQ(std::string(login.View()), "alice");
    struct stat st {};
    ASSERT_EQ(::stat(m_Path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // a login dialog that cannot protect changes nothing
    ::setenv("ZELTRANE_CLIENT_HOME", "/proc/zt-no-such-folder", 1);
    const std::string before = Attr(c, "Login");
    EXPECT_FALSE(CZTClientConfig::StoreLogin(c, CQelString("carol"), CQelString("x"), true));
    m_Folder.Use();
    EXPECT_EQ(Attr(c, "Login"), before);
}

TEST_F(ClientConfigTest, PlainValuesAreProtectedWhenSaved) {
    Write("<Config><Connections><Connection Name=\"a\" Login=\"jim smith\" Password=\"top secret\"/>"
          "</Connections></Config>");
    ASSERT_EQ(m_Config.Load(m_Path, &m_Message), CZTClientConfig::eLoaded);
    ASSERT_TRUE(m_Config.MakeWellFormed());
    CQelString login, password;
    CZTClientConfig::ReadLogin(m_Config.ConnectionList()[0], &login, &password);
    EXPECT_EQ(std::string(login.View()), "jim smith");
    std::string error;
    ASSERT_TRUE(m_Config.Save(m_Path, &error)) << error;
    const std::string text = ReadAll(m_Path);
    EXPECT_EQ(text.find("top secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("jim smith"), std::string::npos) << text;
    CZTClientConfig again;
    ASSERT_EQ(again.Load(m_Path, &m_Message), CZTClientConfig::eLoaded);
    CZTClientConfig::ReadLogin(again.ConnectionList()[0], &login, &password);
    EXPECT_EQ(std::string(login.View()), "jim smith");
    EXPECT_EQ(std::string(password.View()), "top secret");
}

TEST(ClientStartSwitchTest, StartIsMatchedWithoutCaseAndTheNameExactly) {
    const std::vector<CQelString> names = {CQelString("Office"), CQelString("office"), CQelString("Home gw")};
    struct {
        std::vector<std::string> m_Words;
        int32_t m_Row;
    } cases[] = {
        {{"/start", "office"}, 1},
        {{"/START", "Office"}, 0},
        {{"/Start", "Home gw"}, 2},
        {{"/start", "OFFICE"}, -1},
        {{"/start", "nowhere", "/start", "Office"}, 0},
        {{"/start", "Office", "/start", "office"}, 0},
        {{"/start"}, -1},
        {{"start", "Office"}, -1},
        {{"-x", "/start", "/start", "Office"}, -1}, // the second "/start" was taken as the name
    };
    for (auto& c : cases) {
        std::string line;
        for (auto& w : c.m_Words)
            line += w + " ";
        EXPECT_EQ(CZTClientConfig::StartRow(c.m_Words, names), c.m_Row) << line;
    }
}

} // namespace
