// The credential block and its stored form: sizes, checks, the plain-text
// fallback, and the binding to the working folder's secret.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "client/ClientCredentials.h"
#include "client/tests/ClientFolder.h"

namespace {

std::string Protect(const std::string& text) {
    CQelString s(text.data(), int32_t(text.size()));
    EXPECT_TRUE(EncryptCredential(s));
    return std::string(s.View());
}

std::string Read(const std::string& stored, bool* ok = nullptr) {
    CQelString s(stored.data(), int32_t(stored.size()));
    bool r = DecryptCredential(s);
    if (ok)
        *ok = r;
    return std::string(s.View());
}

// The block's length field, from the stored form (the last byte first).
TEST(ClientCredentialsTest, BlockSizesFollowTheText) {
    CClientFolder folder;
    struct {
        size_t m_Text;
        int32_t m_Block;
    } cases[] = {{0, 276}, {1, 276}, {256, 276}, {257, 277}, {300, 320}};
    for (auto& c : cases) {
        const std::string text(c.m_Text, 'x');
        CQelString block(text.data(), int32_t(text.size()));
        ASSERT_TRUE(EncryptCredentialBlock(block, kCredentialMinimum));
        EXPECT_EQ(block.Length(), c.m_Block) << c.m_Text;
        const std::string hex = Protect(text);
        EXPECT_EQ(hex.size(), size_t(2 * c.m_Block)) << c.m_Text;
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        bool ok = false;
        EXPECT_EQ(Read(hex, &ok), text);
        EXPECT_TRUE(ok);
    }
    // the length field of an empty text is 0: deciphered, the block reads back empty and true
    bool ok = false;
    EXPECT_EQ(Read(Protect(""), &ok), "");
    EXPECT_TRUE(ok);
}

TEST(ClientCredentialsTest, StoredFormsReadAsTheyShould) {
    CClientFolder folder;
    const std::string stored = Protect("alice");
    std::string lower = stored;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string changed = stored;
    changed[100] = changed[100] == '0' ? '1' : '0';
    std::string head = stored;
    head[stored.size() - 1] = head[stored.size() - 1] == '0' ? '1' : '0'; // the random value's first byte
    struct {
        const char* m_What;
        std::string m_Stored;
        std::string m_Text;
        bool m_Ok;
    } cases[] = {
        {"as written", stored, "alice", true},
        {"lower-case digits", lower, "alice", true},
        {"one digit changed", changed, "", false},
        {"the initial value changed", head, "", false},
        {"cut short", stored.substr(2), "", false},
        {"empty", "", "", false},
        {"plain, not hexadecimal", "bob smith", "bob smith", false},
        {"plain, odd length", "abc", "abc", false},
        {"plain that is hexadecimal", "cafe", "", false},
        {"a short block", std::string(38, 'a'), "", false},
    };
    for (auto& c : cases) {
        bool ok = !c.m_Ok;
        EXPECT_EQ(Read(c.m_Stored, &ok), c.m_Text) << c.m_What;
        EXPECT_EQ(ok, c.m_Ok) << c.m_What;
    }
    EXPECT_EQ(std::string(CredentialText(CQelString("bob smith")).View()), "bob smith");
}

TEST(ClientCredentialsTest, EveryBlockHasItsOwnRandomValue) {
    CClientFolder folder;
    EXPECT_NE(Protect("same"), Protect("same"));
}

TEST(ClientCredentialsTest, TheSecretBindsTheValues) {
    CClientFolder first;
    const std::string stored = Protect("password one");
    struct stat st {};
    ASSERT_EQ(::stat(first.File("client.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, kCredentialSecretSize);
    ASSERT_EQ(::stat(first.Path().c_str(), &st), 0);
    EXPECT_EQ(Read(stored), "password one");

    // a fixture secret gives the same values back
    std::ifstream in(first.File("client.key"), std::ios::binary);
    std::string secret((std::istreambuf_iterator<char>(in)), {});
    {
        CClientFolder copy;
        std::ofstream(copy.File("client.key"), std::ios::binary) << secret;
        ::chmod(copy.File("client.key").c_str(), 0644);
        EXPECT_EQ(Read(stored), "password one");
        ASSERT_EQ(::stat(copy.File("client.key").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "a secret open to others is narrowed";
    }
    // another secret reads every value as empty
    {
        CClientFolder other;
        EXPECT_EQ(Read(stored), "");
        EXPECT_EQ(Read(Protect("x")), "x");
    }
    // a damaged secret file is made anew: the old values are lost, new ones work
    first.Use();
    std::ofstream(first.File("client.key"), std::ios::binary | std::ios::trunc) << "short";
    EXPECT_EQ(Read(stored), "");
    ASSERT_EQ(::stat(first.File("client.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kCredentialSecretSize);
    EXPECT_EQ(Read(Protect("again")), "again");
}

TEST(ClientCredentialsTest, TheServicesKeyFileInTheProgramFolderPlaysNoPart) {
    // a key file the service keeps beside the programs, open to others: a
    // client that read it would end at once
    CScratchFolder program(CScratchFolder::eHome, "zt-client-program");
    std::ofstream(program.File("GostKey.txt")) << "not a key\n";
    ::chmod(program.File("GostKey.txt").c_str(), 0644);
    CClientFolder folder;
    EXPECT_EQ(Read(Protect("still works")), "still works");
}

TEST(ClientCredentialsTest, NoSecretMeansNothingIsProtected) {
    CClientFolder folder;
    ::setenv("ZELTRANE_CLIENT_HOME", "/proc/zt-no-such-folder", 1);
    CQelString text("secret");
    EXPECT_FALSE(EncryptCredential(text));
    EXPECT_EQ(text.Length(), 0);
}

TEST(ClientCredentialsTest, WorkingFolderFollowsTheEnvironment) {
    CScratchFolder home(CScratchFolder::eNone, "zt-client-home");
    ::unsetenv("ZELTRANE_CLIENT_HOME");
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    ::setenv("XDG_CONFIG_HOME", home.File("xdg").c_str(), 1);
    EXPECT_EQ(ZTClientWorkFolder(), home.File("xdg/zeltrane"));
    struct stat st {};
    ASSERT_EQ(::stat(home.File("xdg/zeltrane").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::setenv("ZELTRANE_CLIENT_HOME", home.File("own/").c_str(), 1);
    EXPECT_EQ(ZTClientWorkFolder(), home.File("own"));
    ::unsetenv("ZELTRANE_CLIENT_HOME");
    if (oldXdg)
        ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
