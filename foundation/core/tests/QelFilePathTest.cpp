#include "foundation/core/QelFile.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/tests/QelFileScratch.h"

namespace {

std::string Str(const CQelString& s) {
    return std::string(s.View());
}

std::string Msg(const XVRKLastError& e) {
    return e.GetMsg() ? e.GetMsg() : "";
}

class FilePathTest : public QelFileScratch {
protected:
    // The names in the scratch folder that begin with the prefix.
    std::vector<std::string> NamesStartingWith(const std::string& prefix) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_Home)) {
            std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0)
                names.push_back(name);
        }
        return names;
    }
};

TEST(FilePathTextTest, NormaliseAndCombine) {
    EXPECT_EQ(Str(CQelFile::NormalizePath(CQelString("a\\b/c\\"))), "a/b/c/");
    struct Case {
        const char* name;
        const char* folder;
        const char* result;
        bool joined;
    } cases[] = {
        {"data\\x.txt", "/prog", "/prog/data/x.txt", true},
        {"x.txt", "/prog/", "/prog/x.txt", true},
        {"/d/x.txt", "/prog", "/d/x.txt", false},
        {"x.txt", "", "x.txt", false},
        {"Data\\Language\\Default\\", "\\opt\\zt", "/opt/zt/Data/Language/Default/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + c.folder);
        bool joined = !c.joined;
        EXPECT_EQ(Str(CQelFile::CombinePath(CQelString(c.name), CQelString(c.folder), &joined)), c.result);
        EXPECT_EQ(joined, c.joined);
    }
}

TEST_F(FilePathTest, ProgramFolderAndProgramName) {
    EXPECT_EQ(Str(CQelFile::GetExeDirectory()), m_Home + "/");
    std::string full = Str(CQelFile::GetExeFileName(1));
    ASSERT_FALSE(full.empty());
    std::string name = full.substr(full.rfind('/') + 1);
    EXPECT_EQ(Str(CQelFile::GetExeFileName(0)), name);
    // Run a copy of this program named b.svc.exe and read what it answers.
    std::string copy = m_Home + "/b.svc.exe";
    ASSERT_EQ(std::system(("cp '" + full + "' '" + copy + "'").c_str()), 0);
    std::string cmd = "ZT_PRINT_EXE_FORMS=1 '" + copy + "' --gtest_filter=ExeForms.Print > '" + m_Home +
                      "/forms.txt' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string out = Get("forms.txt");
    EXPECT_NE(out.find("[b.svc.exe|b.svc|b]"), std::string::npos) << out;
}

// Prints the program-name forms when run by the test above.
TEST(ExeForms, Print) {
    if (!getenv("ZT_PRINT_EXE_FORMS"))
        GTEST_SKIP() << "runs only as a child of ProgramFolderAndProgramName";
    std::printf("[%s|%s|%s]\n", CQelFile::GetExeFileName(0).CStr(), CQelFile::GetExeFileName(-1).CStr(),
                CQelFile::GetExeFileName(-2).CStr());
}

TEST_F(FilePathTest, CurrentFolder) {
    ASSERT_TRUE(CQelFile::MkDirs(CQelString("one\\two")));
    for (const char* path : {"one/two/", "one\\two\\", "one/two"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(CQelFile::chdir(CQelString((m_Home + "/" + path).c_str())));
        EXPECT_EQ(Str(CQelFile::GetCwd()), m_Home + "/one/two");
    }
    EXPECT_TRUE(QelChdir(CQelString("/")));
    EXPECT_EQ(Str(CQelFile::getcwd()), "/");
    EXPECT_FALSE(CQelFile::chdir(CQelString("/no/such/folder")));
    try {
        CQelFile::chdir(CQelString("/no/such\\folder\\"), true);
        ADD_FAILURE() << "no exception";
    } catch (const XVRKLastError& e) {
        EXPECT_EQ(Msg(e).rfind("CQelFile::chdir(\"/no/such\\folder\\\")", 0), 0u) << Msg(e);
    }
}

TEST_F(FilePathTest, FoldersAndAttributes) {
    EXPECT_TRUE(CQelFile::MkDirs(CQelString("a\\b\\c")));
    EXPECT_TRUE(CQelFile::IsDirectory(CQelString("a/b/c")));
    EXPECT_TRUE(CQelFile::MkDirs(CQelString("a/b/c/")));
    EXPECT_TRUE(CQelFile::MkDir(CQelString("a/b")));
    EXPECT_FALSE(CQelFile::MkDir(CQelString("a/b"), false));
    EXPECT_THROW(CQelFile::MkDir(CQelString("a/b"), false, true), XVRKLastError);
    Put("a/file", "12345");
    EXPECT_FALSE(CQelFile::MkDirs(CQelString("a/file/sub")));
    EXPECT_TRUE(CQelFile::MkDirs(CQelString("journals\\2026")));
    EXPECT_TRUE(Exists("Journals/2026"));

    EXPECT_TRUE(CQelFile::IsFile(CQelString("a/file")));
    EXPECT_FALSE(CQelFile::IsFile(CQelString("a")));
    EXPECT_FALSE(CQelFile::IsDirectory(CQelString("a/file")));
    EXPECT_EQ(CQelFile::GetFileAttributes(CQelString("a")), uint32_t(CQelFile::eAttrDirectory));
    EXPECT_EQ(CQelFile::GetFileAttributes(CQelString("a/file")), uint32_t(CQelFile::eAttrNormal));
    EXPECT_EQ(CQelFile::GetFileAttributes(CQelString("none")), 0xFFFFFFFFu);
    EXPECT_THROW(CQelFile::GetFileAttributes(CQelString("none"), true), XVRKLastError);
    EXPECT_EQ(CQelFile::Length(CQelString("a\\file"), false), 5);
    EXPECT_EQ(CQelFile::Length(CQelString("none"), false), -1);
    EXPECT_TRUE(CQelFile::CanOpen(CQelString("a/file")));
    EXPECT_FALSE(CQelFile::CanOpen(CQelString("a")));

    EXPECT_TRUE(CQelFile::DeleteFile(CQelString("a\\file")));
    EXPECT_FALSE(CQelFile::DeleteFile(CQelString("a/file")));
    try {
        CQelFile::DeleteFile(CQelString("a/file"), true);
        ADD_FAILURE() << "no exception";
    } catch (const XVRKLastError& e) {
        EXPECT_EQ(Msg(e).rfind("DeleteFile a/file error:", 0), 0u) << Msg(e);
    }
}

TEST_F(FilePathTest, FileTimes) {
    Put("t.txt", "x");
    ASSERT_TRUE(CQelFile::SetFileTimeUnix(CQelString("t.txt"), 1700000000, 250000));
    int32_t micro = -1;
    EXPECT_EQ(CQelFile::GetFileTime(CQelString("t.txt"), &micro), 1700000000);
    EXPECT_EQ(micro, 250000);
    EXPECT_EQ(CQelFile::GetFileTime64(CQelString("t.txt")),
              (1700000000LL + 11644473600LL) * 10000000 + 2500000);
    ASSERT_TRUE(CQelFile::SetFileTime64(CQelString("t.txt"), 116444736000000000LL + 10000000LL * 86400));
    EXPECT_EQ(CQelFile::GetFileTime(CQelString("t.txt")), 86400);
    EXPECT_EQ(CQelFile::GetFileTime(CQelString("none"), &micro), -1);
    EXPECT_EQ(micro, 0);
    EXPECT_FALSE(CQelFile::SetFileTimeUnix(CQelString("none"), 1, 0));
    try {
        CQelFile::GetFileTime64(CQelString("x\\none"), true);
        ADD_FAILURE() << "no exception";
    } catch (const XVRKLastError& e) {
        EXPECT_EQ(Msg(e).rfind("CQelFile::GetFileTime64(x/none)", 0), 0u) << Msg(e);
    }
    int64_t seconds = 0;
    int32_t us = 0;
    int64_t now = QelGetTimeOfDay(&seconds, &us);
    EXPECT_EQ(now, seconds * 1000000 + us);
    EXPECT_GE(us, 0);
    EXPECT_LT(us, 1000000);
}

TEST_F(FilePathTest, CopyFile) {
    std::string data(300000, 'c');
    data[200000] = 'X';
    Put("src.bin", data);
    CQelFile::SetFileTimeUnix(CQelString("src.bin"), 1600000000, 0);
    ASSERT_TRUE(CQelFile::CopyFile(CQelString("src.bin"), CQelString("out\\dst.bin"), 2u));
    EXPECT_EQ(Get("out/dst.bin"), data);
    EXPECT_EQ(CQelFile::GetFileTime(CQelString("out/dst.bin")), 1600000000);

    Put("old.bin", "keep");
    EXPECT_FALSE(CQelFile::CopyFile(CQelString("src.bin"), CQelString("old.bin"), true, false));
    try {
        CQelFile::CopyFile(CQelString("src.bin"), CQelString("old.bin"), 1u, true);
        ADD_FAILURE() << "no exception";
    } catch (const XVRKLastError& e) {
        EXPECT_EQ(Msg(e).rfind("CopyFile from src.bin to old.bin error: destination file is exist", 0), 0u);
        EXPECT_EQ(e.GetCode(), 0);
    }
    EXPECT_EQ(Get("old.bin"), "keep");
    EXPECT_TRUE(CQelFile::CopyFile(CQelString("src.bin"), CQelString("old.bin"), false, false));
    EXPECT_EQ(Get("old.bin"), data);

    EXPECT_FALSE(CQelFile::CopyFile(CQelString("none"), CQelString("x.bin"), 0u));
    EXPECT_FALSE(Exists("x.bin"));
    EXPECT_FALSE(CQelFile::CopyFile(CQelString("src.bin"), CQelString("no/folder/x.bin"), 0u));
    // A file copied onto itself must not be cut.
    EXPECT_FALSE(CQelFile::CopyFile(CQelString("src.bin"), CQelString("./src.bin"), 0u));
    EXPECT_EQ(Get("src.bin"), data);
    Put("empty", "");
    EXPECT_TRUE(CQelFile::CopyFile(CQelString("empty"), CQelString("empty2"), 0u));
    EXPECT_TRUE(Exists("empty2"));
}

TEST_F(FilePathTest, CopyThatCannotWriteLeavesNoFileBehind) {
    Put("src.bin", "data");
    try {
        CQelFile::CopyFile(CQelString("src.bin"), CQelString("/dev/full"), 0u, true);
        ADD_FAILURE() << "no exception";
    } catch (const XVRKLastError& e) {
        EXPECT_EQ(
            Msg(e).rfind("CopyFile from src.bin to /dev/full failed: can't write any data to a file", 0), 0u)
            << Msg(e);
    }
    struct stat st;
    EXPECT_EQ(stat("/dev/full", &st), 0) << "a device is never deleted";
}

TEST_F(FilePathTest, SaveWholeReplacesAtOnce) {
    Put("list.txt", "old text");
    const char text[] = "new text";
    ASSERT_TRUE(CQelFile::SaveWhole(CQelString("list.txt"), text, 8));
    EXPECT_EQ(Get("list.txt"), "new text");
    EXPECT_EQ(NamesStartingWith("list.txt"), std::vector<std::string>{"list.txt"});
    ASSERT_TRUE(CQelFile::SaveWhole(CQelString("zt.xml"), text, 8));
    EXPECT_EQ(ModeOf("ZT.xml"), 0600u);
    ASSERT_TRUE(CQelFile::SaveWhole(CQelString("key.bin"), text, 8, true));
    EXPECT_EQ(ModeOf("key.bin"), 0600u);

    EXPECT_FALSE(CQelFile::SaveWhole(CQelString("no/folder/x"), text, 8));
    EXPECT_THROW(CQelFile::SaveWhole(CQelString("no/folder/x"), text, 8, false, true), XVRKLastError);
    ASSERT_TRUE(CQelFile::MkDir(CQelString("dir")));
    Put("dir/inside", "i");
    EXPECT_FALSE(CQelFile::SaveWhole(CQelString("dir"), text, 8));
    EXPECT_EQ(Get("dir/inside"), "i");
    EXPECT_EQ(NamesStartingWith("dir"), std::vector<std::string>{"dir"});
}

// File names from the configuration stay inside the folder they are meant
// for and never name the program's own files.
TEST(ConfiguredNames, StayInTheirFolder) {
    struct Case {
        const char* name;
        bool subFolders;
        bool allowed;
    } cases[] = {
        {"main.cache", false, true},
        {"ras log.txt", false, true},
        {"blacklists\\ads.txt", true, true},
        {"blacklists/ads.txt", false, false},
        {"", false, false},
        {"../victim.bin", false, false},
        {"..\\victim.bin", true, false},
        {"lists/../../x", true, false},
        {"..", false, false},
        {"/etc/passwd", true, false},
        {"\\server\\share", true, false},
        {"C:\\x.txt", true, false},
        {"ZT.xml", false, false},
        {"zt.XML", false, false},
        {"lists/ZT.xml", true, false},
        {"Bindings.txt", false, false},
        {"ZTRegistry.dat", false, false},
        {"ZT.xml.bad", false, false},
        {"ZT.xml.cache", false, true},
        {"lists//x.txt", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQelString fault = CQelFile::ConfiguredNameFault(CQelString(c.name), c.subFolders);
        EXPECT_EQ(fault.Length() == 0, c.allowed) << fault.CStr();
    }
}

// A kill mid-save leaves the save's temporary copy; the start removes such
// copies and nothing else.
TEST_F(FilePathTest, StaleSavesAreRemovedAndNothingElse) {
    const char* stale[] = {"ZT.xml.tmp0123456789abcdef", "list.txt.tmpffffffffffffffff"};
    const char* kept[] = {"ZT.xml",
                          "notes.tmp",
                          "ZT.xml.tmp0123456789ABCDEF",
                          "ZT.xml.tmp0123456789abcde",
                          ".tmp0123456789abcdef",
                          "ZT.xml.tmp0123456789abcdefa"};
    for (const char* name : stale)
        Put(name, "part of a save");
    for (const char* name : kept)
        Put(name, "keep");
    EXPECT_EQ(CQelFile::RemoveStaleSaves(CQelString(".")), 2);
    for (const char* name : stale)
        EXPECT_FALSE(CQelFile::IsFile(CQelString(name))) << name;
    for (const char* name : kept)
        EXPECT_EQ(Get(name), "keep") << name;
    const char text[] = "new text";
    ASSERT_TRUE(CQelFile::SaveWhole(CQelString("ZT.xml"), text, 8));
    EXPECT_EQ(CQelFile::RemoveStaleSaves(CQelString(".")), 0) << "a finished save leaves nothing to remove";
}

// Two threads save one file over and over while a third reads it: every
// save succeeds and the file is always one of the two whole texts.
TEST_F(FilePathTest, SavesOfOneFileAtOnceNeverMix) {
    const std::string texts[2] = {std::string(256 * 1024, 'a'), std::string(192 * 1024, 'b')};
    ASSERT_TRUE(CQelFile::SaveWhole(CQelString("shared.txt"), texts[0].data(), int32_t(texts[0].size())));
    std::atomic<int> writing{2};
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 150; ++i)
                if (!CQelFile::SaveWhole(CQelString("shared.txt"), texts[w].data(), int32_t(texts[w].size())))
                    ++failures;
            --writing;
        });
    int reads = 0, mixed = 0;
    while (writing.load() > 0 || reads == 0) {
        std::string now = Get("shared.txt");
        ++reads;
        if (now != texts[0] && now != texts[1])
            ++mixed;
    }
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
    EXPECT_EQ(NamesStartingWith("shared.txt"), std::vector<std::string>{"shared.txt"});
}

TEST(FilePathTextTest, QelLastErrorF) {
    EXPECT_FALSE(QelLastErrorF(0, false, "quiet %d", 1));
    try {
        QelLastErrorF(0, true, "loud %d %s", 7, "x");
        ADD_FAILURE() << "no exception";
    } catch (const XVRKLastError& e) {
        EXPECT_EQ(Msg(e).rfind("loud 7 x", 0), 0u) << Msg(e);
    }
}

} // namespace
