#include "platform/FileBlocks.h"
#include "platform/FileHandle.h"
#include "platform/LastError.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "tests/support/ScratchFolder.h"

namespace {

class FileBlocksTest : public ::testing::Test {
protected:
    CScratchFolder m_Scratch{CScratchFolder::eNone, "zt-platform-blocks"};
    std::string Name(const char* n) const { return m_Scratch.File(n); }
};

TEST_F(FileBlocksTest, LockIsExclusiveBetweenOpenFiles) {
    int a = PlatformOpenFile(Name("f"), true, true, ePlatformOpenAlways);
    int b = PlatformOpenFile(Name("f"), true, true, ePlatformOpenExisting);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_TRUE(PlatformLockFileExclusive(a));
    EXPECT_FALSE(PlatformLockFileExclusive(b));
    EXPECT_TRUE(PlatformErrorIsLocked(PlatformGetLastError()));
    PlatformCloseFile(a); // closing lets the lock go
    EXPECT_TRUE(PlatformLockFileExclusive(b));
    PlatformCloseFile(b);
}

TEST_F(FileBlocksTest, PositionedTransfersAndAllocation) {
    int fd = PlatformOpenFile(Name("f"), true, true, ePlatformCreateAlways);
    ASSERT_GE(fd, 0);
    PlatformAllocateResult r = PlatformAllocateFile(fd, 1 << 20);
    ASSERT_NE(r, ePlatformAllocFailed);
    if (r == ePlatformAllocated) {
        EXPECT_EQ(PlatformSeekFile(fd, 0, 2), 1 << 20);
        PlatformSeekFile(fd, 0, 0);
    }
    EXPECT_EQ(PlatformWriteFileAt(fd, "abc", 3, 1000), 3);
    char buffer[8] = {};
    EXPECT_EQ(PlatformReadFileAt(fd, buffer, 5, 999), 5);
    EXPECT_EQ(std::string(buffer, 5), std::string("\0abc\0", 5));
    EXPECT_EQ(PlatformSeekFile(fd, 0, 1), 0) << "the shared position does not move";
    PlatformCloseFile(fd);
}

TEST_F(FileBlocksTest, NewPrivateFileIsNeverAnExistingNameOrLink) {
    int fd = PlatformCreateNewPrivateFile(Name("t"));
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    PlatformCloseFile(fd);
    EXPECT_LT(PlatformCreateNewPrivateFile(Name("t")), 0);
    ASSERT_EQ(symlink(Name("missing").c_str(), Name("link").c_str()), 0);
    EXPECT_LT(PlatformCreateNewPrivateFile(Name("link")), 0) << "a dangling link is not followed";
    EXPECT_NE(access(Name("missing").c_str(), F_OK), 0);
}

} // namespace
