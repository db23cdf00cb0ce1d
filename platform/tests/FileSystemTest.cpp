#include "platform/FileHandle.h"
#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "tests/support/ScratchFolder.h"

namespace {

class FileSystemTest : public ::testing::Test {
protected:
    CScratchFolder m_Scratch{CScratchFolder::eNone, "zt-platform-files"};

    void Put(const std::string& name, const std::string& text) {
        int fd = PlatformOpenFile(m_Dir + "/" + name, false, true, ePlatformCreateAlways);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(PlatformWriteFile(fd, text.data(), text.size()), int64_t(text.size()));
        PlatformCloseFile(fd);
    }
    int64_t SizeOf(const std::string& name) {
        PlatformFileInfo info;
        return PlatformGetFileInfo(m_Dir + "/" + name, &info) ? info.size : -1;
    }

    const std::string m_Dir = m_Scratch.Path();
};

TEST_F(FileSystemTest, DispositionsCreateCutOrRefuse) {
    struct Case {
        PlatformDisposition disposition;
        bool exists;
        bool opens;
        int64_t sizeAfter;
    } cases[] = {
        {ePlatformOpenExisting, false, false, -1}, {ePlatformOpenExisting, true, true, 5},
        {ePlatformOpenAlways, false, true, 0},     {ePlatformOpenAlways, true, true, 5},
        {ePlatformCreateNew, false, true, 0},      {ePlatformCreateNew, true, false, 5},
        {ePlatformCreateAlways, false, true, 0},   {ePlatformCreateAlways, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.disposition) + (c.exists ? " existing" : " missing"));
        unlink((m_Dir + "/f").c_str());
        if (c.exists)
            Put("f", "hello");
        int fd = PlatformOpenFile(m_Dir + "/f", true, true, c.disposition);
        EXPECT_EQ(fd >= 0, c.opens);
        if (c.disposition == ePlatformCreateNew && c.exists) {
            EXPECT_EQ(errno, EEXIST);
        }
        PlatformCloseFile(fd);
        EXPECT_EQ(SizeOf("f"), c.sizeAfter);
    }
}

TEST_F(FileSystemTest, SecretFilesAreOwnerOnly) {
    for (bool secret : {false, true}) {
        std::string path = m_Dir + (secret ? "/secret" : "/plain");
        int fd = PlatformOpenFile(path, false, true, ePlatformCreateNew, secret);
        ASSERT_GE(fd, 0);
        PlatformCloseFile(fd);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        if (secret) {
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        } else {
            EXPECT_NE(st.st_mode & 0044, 0u) << "plain files follow the umask";
        }
    }
}

TEST_F(FileSystemTest, FolderIsNotOpenedAsFile) {
    EXPECT_LT(PlatformOpenFile(m_Dir, true, false, ePlatformOpenExisting), 0);
    EXPECT_EQ(errno, EISDIR);
}

TEST_F(FileSystemTest, PositionCutAndWriteTime) {
    Put("f", "0123456789");
    int fd = PlatformOpenFile(m_Dir + "/f", true, true, ePlatformOpenExisting);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(PlatformSeekFile(fd, -3, 2), 7);
    EXPECT_EQ(PlatformSeekFile(fd, -2, 1), 5);
    EXPECT_TRUE(PlatformTruncateFile(fd, 5));
    char buf[16];
    EXPECT_EQ(PlatformReadFile(fd, buf, sizeof buf), 0);
    EXPECT_TRUE(PlatformSetWriteTime(fd, 1'000'000'000'123'456'700));
    PlatformCloseFile(fd);
    PlatformFileInfo info;
    ASSERT_TRUE(PlatformGetFileInfo(m_Dir + "/f", &info));
    EXPECT_EQ(info.size, 5);
    EXPECT_EQ(info.writeSec, 1'000'000'000);
    EXPECT_EQ(info.writeNsec, 123'456'700);
}

TEST_F(FileSystemTest, ListingReplacingAndSameFile) {
    Put("a.txt", "a");
    ASSERT_TRUE(PlatformMakeFolder(m_Dir + "/sub"));
    EXPECT_FALSE(PlatformMakeFolder(m_Dir + "/sub"));
    EXPECT_TRUE(PlatformErrorIsExists(errno));
    ASSERT_EQ(symlink("sub", (m_Dir + "/link").c_str()), 0);
    std::set<std::string> names, folders, links;
    PlatformFolderList* list = PlatformOpenFolder(m_Dir);
    ASSERT_NE(list, nullptr);
    PlatformFolderEntry e;
    while (PlatformNextEntry(list, &e)) {
        names.insert(e.name);
        if (e.infoValid && e.info.isFolder)
            folders.insert(e.name);
        if (e.info.isLink)
            links.insert(e.name);
    }
    PlatformCloseFolder(list);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "a.txt", "sub", "link"}));
    EXPECT_EQ(folders, (std::set<std::string>{".", "..", "sub", "link"}));
    EXPECT_EQ(links, std::set<std::string>{"link"});
    EXPECT_EQ(PlatformOpenFolder(m_Dir + "/missing"), nullptr);

    EXPECT_TRUE(PlatformSameFile(m_Dir + "/sub", m_Dir + "/link"));
    EXPECT_FALSE(PlatformSameFile(m_Dir + "/a.txt", m_Dir + "/sub"));
    Put("b.txt", "bbb");
    EXPECT_TRUE(PlatformReplaceFile(m_Dir + "/b.txt", m_Dir + "/a.txt"));
    EXPECT_EQ(SizeOf("a.txt"), 3);
    EXPECT_EQ(SizeOf("b.txt"), -1);
    EXPECT_TRUE(PlatformSyncFolder(m_Dir));
}

} // namespace
