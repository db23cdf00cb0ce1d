// The installer's file work: whole copies renamed into place, texts written
// whole, tree removal that never leaves its tree through a link, and the
// check of the folders the service runs from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "installer/InstallerFiles.h"
#include "tests/support/ScratchFolder.h"

namespace {

mode_t Mode(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(InstallerFiles, CopiesWholeWithModeAndLeavesNoTemporaryFile) {
    CScratchFolder dir(0, "zi-files");
    { std::ofstream(dir.File("source")) << std::string(3 << 20, 'x'); }
    { std::ofstream(dir.File("target")) << "old"; }
    std::string error;
    ASSERT_TRUE(ZtInstallCopyFile(dir.File("source"), dir.File("target"), 0755, &error)) << error;
    EXPECT_EQ(dir.ReadFile("target").size(), size_t(3 << 20));
    EXPECT_EQ(Mode(dir.File("target")), 0755u);
    ASSERT_TRUE(ZtInstallCopyFile(dir.File("source"), dir.File("a/b/new"), 0644, &error)) << error;
    EXPECT_EQ(Mode(dir.File("a/b/new")), 0644u);
    EXPECT_EQ(Mode(dir.File("a/b")), 0755u);
    // A source that cannot be read leaves the old target whole.
    EXPECT_FALSE(ZtInstallCopyFile(dir.File("missing"), dir.File("target"), 0755, &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_EQ(dir.ReadFile("target").size(), size_t(3 << 20));
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.Path()))
        entries += e.path().filename().string().find(".zt-new-") != std::string::npos;
    EXPECT_EQ(entries, 0u) << "a temporary file was left";

    ASSERT_TRUE(ZtInstallWriteFile(dir.File("ZT.xml"), "<Config/>", 0600, &error)) << error;
    EXPECT_EQ(Mode(dir.File("ZT.xml")), 0600u);
    EXPECT_EQ(dir.ReadFile("ZT.xml"), "<Config/>");
    // A link in the target's place is replaced, never written through.
    { std::ofstream(dir.File("victim")) << "keep"; }
    ASSERT_EQ(symlink(dir.File("victim").c_str(), dir.File("linked").c_str()), 0);
    ASSERT_TRUE(ZtInstallWriteFile(dir.File("linked"), "new", 0600, &error)) << error;
    EXPECT_EQ(dir.ReadFile("victim"), "keep");
}

// A tree removed as root must never reach through a link into what it names:
// the links (to a file and to a folder) go, their targets stay.
TEST(InstallerFiles, RemovingATreeRemovesLinksNotTheirTargets) {
    CScratchFolder dir(0, "zi-tree");
    std::filesystem::create_directories(dir.File("outside/inner"));
    { std::ofstream(dir.File("outside/inner/precious")) << "keep"; }
    std::filesystem::create_directories(dir.File("tree/sub/deeper"));
    { std::ofstream(dir.File("tree/sub/deeper/file")) << "x"; }
    ASSERT_EQ(symlink(dir.File("outside").c_str(), dir.File("tree/sub/to-folder").c_str()), 0);
    ASSERT_EQ(symlink(dir.File("outside/inner/precious").c_str(), dir.File("tree/to-file").c_str()), 0);
    std::string error;
    ASSERT_TRUE(ZtInstallRemoveTree(dir.File("tree"), &error)) << error;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.File("tree"))));
    EXPECT_EQ(dir.ReadFile("outside/inner/precious"), "keep");
    // The tree itself a link: the link goes.
    ASSERT_EQ(symlink(dir.File("outside").c_str(), dir.File("tree").c_str()), 0);
    ASSERT_TRUE(ZtInstallRemoveTree(dir.File("tree"), &error)) << error;
    EXPECT_EQ(dir.ReadFile("outside/inner/precious"), "keep");
    EXPECT_TRUE(ZtInstallRemoveTree(dir.File("never-there"), &error));
    EXPECT_FALSE(ZtInstallRemoveTree("/", &error));
}

// Folders and their parents: closed to all but root, or sticky and
// root-owned as a parent; the reason names the folder at fault.
TEST(InstallerFiles, FoldersWritableByOthersAreRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the owners of the folders are root's only when run as root";
    CScratchFolder dir(0, "zi-safe");
    struct CCase {
        const char* m_Name;
        mode_t m_Parent;
        mode_t m_Folder;
        bool m_Safe;
    } cases[] = {
        {"closed parent and folder", 0755, 0755, true},
        {"sticky parent open to all", 01777, 0755, true},
        {"group-writable folder", 0755, 0775, false},
        {"other-writable folder", 0755, 0757, false},
        {"sticky folder itself", 0755, 01777, false},
        {"group-writable parent", 0775, 0755, false},
        {"other-writable parent without sticky bit", 0777, 0755, false},
    };
    for (const auto& c : cases) {
        std::string parent = dir.File(std::string("p-") + std::to_string(&c - cases));
        std::string folder = parent + "/zeltrane";
        std::filesystem::create_directories(folder);
        chmod(parent.c_str(), c.m_Parent);
        chmod(folder.c_str(), c.m_Folder);
        std::string reason;
        EXPECT_EQ(ZtInstallFolderIsSafe(folder, &reason), c.m_Safe) << c.m_Name << ": " << reason;
        if (!c.m_Safe) {
            EXPECT_NE(reason.find(c.m_Folder != 0755 ? folder : parent), std::string::npos)
                << c.m_Name << reason;
        }
    }
    std::string folder = dir.File("p-0/zeltrane");
    ASSERT_EQ(chown(folder.c_str(), 65534, 0), 0);
    std::string reason;
    EXPECT_FALSE(ZtInstallFolderIsSafe(folder, &reason)) << "a folder owned by another user";
    // A link to an open folder is as open as the folder.
    ASSERT_EQ(symlink(dir.File("p-2/zeltrane").c_str(), dir.File("p-0/link").c_str()), 0);
    EXPECT_FALSE(ZtInstallFolderIsSafe(dir.File("p-0/link"), &reason));
    EXPECT_FALSE(ZtInstallFolderIsSafe("relative/folder", &reason));
}

} // namespace
