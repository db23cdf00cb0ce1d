#include "service/guilink/wire/GuiLinkSecret.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "tests/support/ScratchFolder.h"

namespace {

int Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

void Write(const std::string& path, const std::string& text, int mode) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode_t(mode));
}

TEST(GuiLinkSecret, MadeOnceAtFirstStartThenReadAsItStands) {
    CScratchFolder home;
    const std::string path = CGuiLinkSecret::FilePath();
    EXPECT_EQ(path, home.File("GuiLinkSecret.txt"));
    CGuiLinkSecret gui;
    std::string note, error;
    EXPECT_FALSE(gui.Read(path, &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;

    CGuiLinkSecret first;
    ASSERT_TRUE(first.LoadOrCreate(path, &note, &error)) << error;
    EXPECT_NE(note.find("made the GUI link secret"), std::string::npos) << note;
    EXPECT_EQ(Mode(path), 0640);
    const std::string text = home.ReadFile("GuiLinkSecret.txt");
    EXPECT_EQ(text.size(), 65u);
    EXPECT_EQ(text, GuiLinkSecretText(first.Bytes()));

    CGuiLinkSecret again;
    ASSERT_TRUE(again.LoadOrCreate(path, &note, &error)) << error;
    EXPECT_EQ(note, "");
    EXPECT_EQ(0, memcmp(again.Bytes(), first.Bytes(), 32));
    ASSERT_TRUE(gui.Read(path, &error)) << error;
    EXPECT_EQ(0, memcmp(gui.Bytes(), first.Bytes(), 32));
}

TEST(GuiLinkSecret, OpenOrMalformedFilesAreReplacedByTheServiceAndRefusedByTheGui) {
    const std::string good(64, 'a');
    struct Case {
        const char* what;
        std::string text;
        int mode;
        const char* guiError;
        const char* serviceNote;
    };
    const Case cases[] = {
        {"readable by others", good, 0644, "may be read by anyone", "could be read by anyone"},
        {"too short", std::string(63, 'a'), 0640, "64 hexadecimal digits", "malformed"},
        {"not hexadecimal", std::string(63, 'a') + "g", 0640, "64 hexadecimal digits", "malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CScratchFolder home;
        const std::string path = CGuiLinkSecret::FilePath();
        Write(path, c.text, c.mode);
        CGuiLinkSecret gui, service;
        std::string note, error;
        EXPECT_FALSE(gui.Read(path, &error));
        EXPECT_NE(error.find(c.guiError), std::string::npos) << error;
        ASSERT_TRUE(service.LoadOrCreate(path, &note, &error)) << error;
        EXPECT_NE(note.find(c.serviceNote), std::string::npos) << note;
        EXPECT_EQ(Mode(path), 0640);
        EXPECT_NE(home.ReadFile("GuiLinkSecret.txt"), c.text);
        ASSERT_TRUE(gui.Read(path, &error)) << error;
        EXPECT_EQ(0, memcmp(gui.Bytes(), service.Bytes(), 32));
    }
    // white space around the digits is taken
    uint8_t b[32];
    EXPECT_TRUE(GuiLinkSecretParse(" " + good.substr(0, 32) + "\n" + good.substr(32) + "\r\n", b));
    EXPECT_EQ(b[0], 0xAA);
}

} // namespace
