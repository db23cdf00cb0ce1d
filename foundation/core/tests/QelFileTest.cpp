#include "foundation/core/QelFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "foundation/core/tests/QelFileScratch.h"

namespace {

std::string Str(const CQelString& s) {
    return std::string(s.View());
}

std::string Msg(const XVRKLastError& e) {
    return e.GetMsg() ? e.GetMsg() : "";
}

class FileTest : public QelFileScratch {};

TEST_F(FileTest, ModeLettersChooseAccessAndDisposition) {
    struct Case {
        const char* mode;
        bool exists; // "hello" is there before
        bool opens;
        const char* after; // the file after writing "XY" (null: not there)
    } cases[] = {
        {"R|SrSw", false, false, nullptr},
        {"R|SrSw", true, true, "hello"}, // a read-only handle writes nothing
        {"RW|SrSw", false, false, nullptr},
        {"RW|SrSw", true, true, "XYllo"},
        {"W", true, true, "XYllo"},
        {"WC", true, true, "XY"},
        {"WC", false, true, "XY"},
        {"RC", false, true, ""},
        {"RWCD|SrSw", true, true, "XYllo"},
        {"A", false, false, nullptr},
        {"AC|SrSw", true, true, "helloXY"},
        {"AC", false, true, "XY"},
        {"WCN", false, true, "XY"},
        {"WCN", true, false, "hello"},
        {"R+C", true, true, "XYllo"},
        {"WC|SrSw overlapped DirMode=0700,", false, true, "XY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.exists ? " on an existing file" : " on a missing file"));
        unlink((m_Home + "/f.txt").c_str());
        if (c.exists)
            Put("f.txt", "hello");
        {
            CQelFile f("f.txt", c.mode);
            EXPECT_EQ(f.IsOpen(), c.opens) << Msg(f);
            if (f.IsOpen())
                f.Write("XY", 2);
        }
        EXPECT_EQ(Exists("f.txt"), c.after != nullptr);
        if (c.after) {
            EXPECT_EQ(Get("f.txt"), c.after);
        }
    }
}

// What a created file may be read by: logs of users' traffic ("|private")
// by the administrators' group, the configuration by root only, the rest by
// everyone.
TEST_F(FileTest, CreatedFilesGetTheModeOfWhatTheyHold) {
    mode_t old = umask(022);
    struct Case {
        const char* name;
        const char* mode;
        unsigned expected;
    } cases[] = {
        {"plain.txt", "ACD|Sr", 0644},
        {"Logs/Http/2026/12/16.txt", "ACD|Sr|private", 0640},
        {"dial.log", "ACD|SrSw|private", 0640},
        {"ZT.xml", "WC|private", 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            CQelFile f(c.name, c.mode);
            ASSERT_TRUE(f.IsOpen()) << Msg(f);
        }
        EXPECT_EQ(ModeOf(c.name), c.expected);
    }
    umask(old);
}

TEST_F(FileTest, FailuresBecomeTheLastErrorAndThrowOnlyWhenAsked) {
    Put("old.txt", "x");
    CQelFile missing("none.txt", "R|SrSw");
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(Msg(missing).rfind("CreateFile(\"none.txt\"), mode \"R|SrSw\"", 0), 0u) << Msg(missing);
    EXPECT_NE(missing.GetCode(), 0);

    CQelFile exists("old.txt", "WCN");
    EXPECT_EQ(Msg(exists).rfind("Create new file(\"old.txt\"), mode \"WCN\": file exists", 0), 0u)
        << Msg(exists);
    EXPECT_EQ(Get("old.txt"), "x");

    try {
        CQelFile thrown("none.txt", "R", true);
        ADD_FAILURE() << "no exception";
    } catch (const XVRKLastError& e) {
        EXPECT_EQ(Msg(e).rfind("CreateFile(\"none.txt\")", 0), 0u);
    }

    // A closed file records "Bad implementation"; Write of nothing is a no-op.
    char buf[4];
    EXPECT_EQ(missing.Read(buf, 4), 0);
    EXPECT_EQ(Msg(missing).rfind("Bad implementation", 0), 0u);
    EXPECT_EQ(missing.Tell(), -1);
    EXPECT_FALSE(missing.Seek(0, 0));
    CQelFile ok("old.txt", "R");
    ok.Read(buf, 1);
    EXPECT_EQ(ok.GetCode(), 0);
    EXPECT_EQ(ok.GetMsg(), nullptr);
    errno = ENOENT; // a new object starts with an empty last error, whatever came before
    CQelFile fresh;
    EXPECT_EQ(fresh.GetCode(), 0);
    EXPECT_EQ(fresh.GetMsg(), nullptr);
    CQelFile closedThrowing(nullptr, nullptr, true);
    EXPECT_EQ(closedThrowing.Write(buf, 0), 0);
    EXPECT_THROW(closedThrowing.Read(buf, 1), XVRKLastError);
}

TEST_F(FileTest, PathsTakeEitherSlashAndTheTableSpelling) {
    {
        CQelFile f("a\\b/c\\x.txt", "WCD|SrSw");
        ASSERT_TRUE(f.IsOpen()) << Msg(f);
        f.Write("1", 1);
    }
    EXPECT_EQ(Get("a/b/c/x.txt"), "1");
    EXPECT_TRUE(CQelFile("a/b/c/x.txt", "R|SrSw").IsOpen());
    {
        CQelFile log("logs\\today.txt", "WCD");
        ASSERT_TRUE(log.IsOpen());
        CQelFile config("zt.xml", "WC");
        ASSERT_TRUE(config.IsOpen());
    }
    EXPECT_TRUE(Exists("Logs/today.txt"));
    EXPECT_FALSE(Exists("logs"));
    EXPECT_TRUE(Exists("ZT.xml"));
    EXPECT_EQ(ModeOf("ZT.xml"), 0600u) << "the configuration holds secrets";
    EXPECT_TRUE(CQelFile("LOGS/today.txt", "R").IsOpen());
}

TEST_F(FileTest, PositionLengthAndCut) {
    Put("f.bin", "0123456789");
    CQelFile f("f.bin", "RW|SrSw");
    EXPECT_EQ(f.Length(), 10);
    EXPECT_TRUE(f.Seek(-4, 2));
    EXPECT_EQ(f.Tell(), 6);
    EXPECT_TRUE(f.Seek(-2, 1));
    EXPECT_EQ(f.Tell(), 4);
    EXPECT_TRUE(f.SetEndOfFile());
    EXPECT_EQ(f.Length(), 4);
    EXPECT_EQ(f.Tell(), 4);
    EXPECT_TRUE(f.Seek(1, 7)); // any other origin counts from the start
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, 8), 3);
    EXPECT_STREQ(buf, "123");
    EXPECT_EQ(f.Read(buf, 8), 0);
    EXPECT_FALSE(f.Seek(-100, 0));
    EXPECT_NE(f.GetCode(), 0);
    EXPECT_EQ(Msg(f).rfind("SetFilePointerEx()", 0), 0u);
    EXPECT_EQ(f.Printf("%d-%s", 42, "z"), 4);
    f.Flush();
    EXPECT_EQ(f.GetCode(), 0);
}

TEST_F(FileTest, CopiesShareOneHandle) {
    Put("f.txt", "abc");
    CQelFile a("f.txt", "R");
    CQelFile b;
    b = a;
    CQelFile c(b);
    a.Close();
    b = CQelFile();
    char x;
    ASSERT_EQ(c.Read(&x, 1), 1);
    EXPECT_EQ(x, 'a');
}

TEST_F(FileTest, StandardHandlesAreBorrowed) {
    {
        CQelFile out("stdout", "W");
        EXPECT_TRUE(out.IsOpen());
    }
    // stdout is still open: a borrowed handle is not closed with the object.
    CQelFile again("stdout", "W");
    EXPECT_TRUE(again.IsOpen());
    EXPECT_FALSE(Exists("stdout"));
    CQelFile named("stdout", "WC|notstdhandle");
    EXPECT_TRUE(named.IsOpen());
    EXPECT_TRUE(Exists("stdout"));
}

TEST_F(FileTest, StdoutGetsTheUtf8MarkWhenAsked) {
    fflush(stdout);
    int saved = dup(1);
    for (const char* mode : {"W+autofileformatinfo", "W"}) {
        SCOPED_TRACE(mode);
        Put("out.txt", "");
        int fd = open((m_Home + "/out.txt").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        dup2(fd, 1);
        close(fd);
        {
            CQelFile out("stdout", mode);
            out.Write("x", 1);
            CQelFile second("stdout", mode); // not at position 0 any more
        }
        dup2(saved, 1);
        EXPECT_EQ(Get("out.txt"), std::string(mode[1] ? "\xEF\xBB\xBF" : "") + "x");
    }
    close(saved);
}

// Reads every line with ReadLineRaw and a buffer of the given size.
std::vector<std::string> RawLines(CQelFile& f, int32_t size, bool strip, uint32_t options = 0) {
    std::vector<std::string> lines;
    std::vector<char> buf(size_t(size) + 2);
    int32_t length = 0;
    while (f.ReadLineRaw(buf.data(), size, strip, &length, options))
        lines.emplace_back(buf.data(), size_t(length));
    return lines;
}

TEST_F(FileTest, LineEndsAndPieces) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string bytes;
        bool strip;
        uint32_t options;
        int32_t size;
        Lines lines;
    } cases[] = {
        {"ab\r\ncd", true, 0, 64, {"ab", "cd"}},
        {"ab\r\ncd", false, 0, 64, {"ab\r\n", "cd"}},
        {"a\r\rb", true, 0, 64, {"a", "", "b"}},
        {"a\n\rb\n\n", true, 0, 64, {"a", "b", ""}},
        {std::string("a\0b", 3), true, 0, 64, {"a", "b"}},
        {std::string("a\0b\n", 4), true, 0x100, 64, {std::string("a\0b", 3)}},
        {"abcdefg\nh", true, 0, 4, {"abc", "def", "g", "h"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        Put("l.txt", c.bytes);
        CQelFile f("l.txt", "R|SrSw");
        EXPECT_EQ(RawLines(f, c.size, c.strip, c.options), c.lines);
    }
}

TEST_F(FileTest, ByteOrderMarksAndConversions) {
    const std::string utf8 = "\xD0\x9F\xD1\x80\xD0\xB8"; // "При" in UTF-8
    const std::string ansi = "\xCF\xF0\xE8";             // the same in windows-1251
    const std::string le = std::string("\x1F\x04\x40\x04\x38\x04\r\0\n\0x\0", 12);
    std::string be = le;
    for (size_t i = 0; i + 1 < be.size(); i += 2)
        std::swap(be[i], be[i + 1]);
    struct Case {
        std::string bytes;
        const char* options;
        int32_t encoding;
        std::vector<std::string> lines;
    } cases[] = {
        {"\xEF\xBB\xBF" + utf8 + "\r\nx", "+convert_to_utf8", 1, {utf8, "x"}},
        {ansi + "\r\nx", "+convert_to_utf8", 0, {utf8, "x"}},
        {"\xEF\xBB\xBF" + utf8 + "\r\nx", "+convert_to_ansi", 1, {ansi, "x"}},
        {"\xFF\xFE" + le, "+convert_to_utf8", 2, {utf8, "x"}},
        {"\xFE\xFF" + be, "+convert_to_utf8", 3, {utf8, "x"}},
        {"\xEF\xBB\xBF" + utf8, "", 0, {"\xEF\xBB\xBF" + utf8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + testing::PrintToString(c.bytes));
        Put("t.txt", c.bytes);
        CQelFile f("t.txt", (std::string("R|SrSw") + c.options).c_str());
        EXPECT_EQ(f.GetEncoding(), c.encoding);
        std::vector<std::string> lines;
        CQelString line;
        for (int i = 0; i < 4; ++i) {
            f.ReadLine(line, 256, true, 0);
            if (!line.IsNotNull() && f.Tell() >= f.Length())
                break;
            lines.push_back(Str(line));
        }
        EXPECT_EQ(lines, c.lines);
        f.Seek(0, 0);
        CQelString whole;
        f.ReadString(whole, 1000, 1);
        EXPECT_NE(Str(whole).find(c.lines.back()), std::string::npos);
    }
}

TEST_F(FileTest, AppendWithDetectionStaysAtTheEnd) {
    Put("a.txt", "\xEF\xBB\xBF"
                 "abc");
    {
        CQelFile f("a.txt", "AC|SrSw+convert_to_utf8");
        EXPECT_EQ(f.GetEncoding(), 1);
        EXPECT_EQ(f.Tell(), 6);
        f.Write("d", 1);
    }
    EXPECT_EQ(Get("a.txt"), "\xEF\xBB\xBF"
                            "abcd");
}

TEST_F(FileTest, ReadLineAtTheEnd) {
    Put("e.txt", "only\n");
    struct Case {
        int32_t endMode;
        bool throwFlag;
        bool throws;
        bool staysOpen;
    } cases[] = {
        {0, false, false, true},  {1, false, false, false}, {0xFF, false, true, true},
        {0xFF, true, true, true}, {-1, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endMode);
        CQelFile f("e.txt", "R", c.throwFlag);
        CQelString line;
        EXPECT_EQ(Str(f.ReadLine(line, 100, true, c.endMode)), "only");
        bool threw = false;
        try {
            f.ReadLine(line, 100, true, c.endMode);
            EXPECT_EQ(line.Length(), 0);
        } catch (const XVRKLastError& e) {
            threw = true;
            EXPECT_STREQ(e.GetMsg(), "EOF ");
        }
        EXPECT_EQ(threw, c.throws);
        EXPECT_EQ(f.IsOpen(), c.staysOpen);
    }
}

TEST_F(FileTest, ReadStringReadsPastOnePiece) {
    std::string big(250000, 'q');
    big[123456] = 'Z';
    Put("big.bin", big);
    CQelFile f("big.bin", "R");
    CQelString all;
    EXPECT_EQ(Str(f.ReadString(all, 300000, 0)), big);
    f.Seek(0, 0);
    EXPECT_EQ(f.ReadString(all, 1000, 0).Length(), 1000);
    Put("odd.txt", std::string("\xFF\xFE"
                               "a\0b",
                               5));
    CQelFile w("odd.txt", "R+convert_to_utf8");
    EXPECT_EQ(Str(w.ReadString(all, 3, 1)), "ab");
}

// A path may come as a view of a caller's buffer (Attach) or as a shared
// substring of a longer text: neither is followed by a zero byte. The view's
// buffer is exactly the path's bytes on the heap, so reading past it is a
// sanitizer error; the substring's parent goes on with a tail that must not
// show up in a name or a message.
class UnterminatedPath {
public:
    UnterminatedPath(bool shared, const std::string& path) {
        if (shared) {
            CQelString parent((path + "GARBAGE-TAIL").c_str());
            m_Path = parent.MidShared(0, int32_t(path.size()));
        } else {
            m_Buffer = std::make_unique<char[]>(path.size());
            std::memcpy(m_Buffer.get(), path.data(), path.size());
            m_Path.Attach(m_Buffer.get(), int32_t(path.size()));
        }
    }
    const CQelString& Get() const { return m_Path; }

private:
    std::unique_ptr<char[]> m_Buffer;
    CQelString m_Path;
};

TEST_F(FileTest, PathsThatAreNotZeroTerminated) {
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared substring" : "attached buffer");
        Put("old.txt", "old");
        CQelFile existing(UnterminatedPath(shared, "old.txt").Get(), "R|SrSw");
        ASSERT_TRUE(existing.IsOpen()) << Msg(existing);
        char buf[8] = {};
        EXPECT_EQ(existing.Read(buf, 8), 3);

        CQelFile missing(UnterminatedPath(shared, "none.txt").Get(), "R|SrSw");
        EXPECT_FALSE(missing.IsOpen());
        EXPECT_EQ(Msg(missing).rfind("CreateFile(\"none.txt\"), mode \"R|SrSw\"", 0), 0u) << Msg(missing);
        CQelFile exists(UnterminatedPath(shared, "old.txt").Get(), "WCN");
        EXPECT_EQ(Msg(exists).rfind("Create new file(\"old.txt\"), mode \"WCN\": file exists", 0), 0u)
            << Msg(exists);

        // A backslash path is rewritten; "D" makes the folders of the path.
        {
            CQelFile made(UnterminatedPath(shared, "d\\e\\new.txt").Get(), "WCD");
            ASSERT_TRUE(made.IsOpen()) << Msg(made);
            made.Write("n", 1);
        }
        EXPECT_EQ(Get("d/e/new.txt"), "n");
        EXPECT_TRUE(CQelFile::IsFile(UnterminatedPath(shared, "d/e/new.txt").Get()));
        EXPECT_TRUE(CQelFile::IsDirectory(UnterminatedPath(shared, "d/e").Get()));
        EXPECT_TRUE(CQelFile::MkDirs(UnterminatedPath(shared, "f/g").Get()));
        EXPECT_TRUE(Exists("f/g"));
        ASSERT_TRUE(CQelFile::SaveWhole(UnterminatedPath(shared, "saved.txt").Get(), "whole", 5));
        EXPECT_EQ(Get("saved.txt"), "whole");
        ASSERT_TRUE(CQelFile::CopyFile(UnterminatedPath(shared, "saved.txt").Get(),
                                       UnterminatedPath(shared, "copy.txt").Get(), 0u));
        EXPECT_EQ(Get("copy.txt"), "whole");
        EXPECT_TRUE(CQelFile::DeleteFile(UnterminatedPath(shared, "copy.txt").Get()));
        EXPECT_FALSE(Exists("copy.txt"));
        EXPECT_FALSE(Exists("saved.txtGARBAGE-TAIL"));
    }
}

TEST(ByteOrderMarkTest, Marks) {
    EXPECT_EQ(Str(GetByteOrderMark(1)), "\xEF\xBB\xBF");
    EXPECT_EQ(Str(GetByteOrderMark(2)), "\xFF\xFE");
    EXPECT_EQ(Str(GetByteOrderMark(3)), "\xFE\xFF");
    EXPECT_EQ(GetByteOrderMark(0).Length(), 0);
    EXPECT_EQ(GetByteOrderMark(7).Length(), 0);
}

} // namespace
