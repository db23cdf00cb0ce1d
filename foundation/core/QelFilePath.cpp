// The operations of CQelFile on names of files and folders.
#include "foundation/core/QelFile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/core/QelFileNames.h"
#include "foundation/core/QelFilePathText.h"
#include "foundation/core/QelStringEdit.h"
#include "platform/FileHandle.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/Paths.h"
#include "platform/Random.h"

namespace {

// Seconds from 1601 to 1970, the base of the 100-ns file times.
constexpr int64_t kFileTimeBase = 116444736000000000;
constexpr int32_t kCopyPiece = 102400;

std::string Sys(const CQelString& path) {
    return QelCanonicalPath(path.View());
}

CQelString Text(const std::string& s) {
    return CQelString(s.data(), int32_t(s.size()));
}

bool Fail(bool throwFlag, const std::string& text, int32_t code) {
    if (throwFlag)
        throw XVRKLastError(text.c_str(), code);
    return false;
}

std::string Quote(const CQelString& path) {
    return std::string(path.View());
}

// Removes what a failed copy left, when it is a plain file: a device or a
// pipe named as the destination is never deleted.
void RemovePartialCopy(const std::string& path) {
    PlatformFileInfo info;
    if (PlatformGetFileInfo(path, &info) && info.isFile)
        PlatformRemoveFile(path);
}

} // namespace

CQelString CQelFile::NormalizePath(const CQelString& path) {
    if (path.FindChar('\\') < 0)
        return path;
    return Text(QelSlashPath(path.View()));
}

CQelString CQelFile::SystemPath(const CQelString& path) {
    return Text(Sys(path));
}

CQelString CQelFile::CombinePath(const CQelString& name, const CQelString& folder, bool* joined) {
    if (joined)
        *joined = false;
    std::string n = QelSlashPath(name.View()), f = QelSlashPath(folder.View());
    if (f.empty())
        return Text(n);
    if (f.back() != '/')
        f += '/';
    if (!n.empty() && n[0] == '/')
        return Text(n);
    if (joined)
        *joined = true;
    return Text(f + n);
}

CQelString CQelFile::GetSystemDirectory(bool) {
    return Text(PlatformSystemFolder());
}

CQelString CQelFile::GetWindowsDirectory(bool) {
    return Text(PlatformWindowsFolder());
}

CQelString CQelFile::GetExeFileName(int form, bool throwFlag) {
    std::string full = PlatformExecutablePath();
    if (full.empty()) {
        Fail(throwFlag, "CQelFile::GetExeFileName()", -1);
        return CQelString();
    }
    if (form > 0)
        return Text(full);
    std::string name = full.substr(full.rfind('/') + 1);
    if (form == -1) {
        size_t dot = name.rfind('.');
        if (dot != std::string::npos)
            name.resize(dot);
    } else if (form < -1) {
        size_t dot = name.find('.');
        if (dot != std::string::npos)
            name.resize(dot);
    }
    return Text(name);
}

CQelString CQelFile::GetExeDirectory(bool) {
    std::string folder = PlatformProgramFolder();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return Text(folder);
}

CQelString CQelFile::getcwd(bool throwFlag) {
    std::string folder;
    if (!PlatformGetCurrentFolder(&folder)) {
        Fail(throwFlag, "CQelFile::getcwd()", PlatformGetLastError());
        return CQelString();
    }
    return Text(folder);
}

CQelString CQelFile::GetCwd(bool throwFlag) {
    return getcwd(throwFlag);
}

bool CQelFile::chdir(const CQelString& path, bool throwFlag) {
    std::string p = QelSlashPath(path.View());
    if (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (PlatformSetCurrentFolder(QelCanonicalPath(p)))
        return true;
    return Fail(throwFlag, "CQelFile::chdir(\"" + Quote(path) + "\")", PlatformGetLastError());
}

bool QelChdir(CQelString path, bool throwFlag) {
    return CQelFile::chdir(path, throwFlag);
}

bool CQelFile::IsDirectory(const CQelString& path) {
    PlatformFileInfo info;
    return PlatformGetFileInfo(Sys(path), &info) && info.isFolder;
}

bool CQelFile::IsFile(const CQelString& path) {
    PlatformFileInfo info;
    return PlatformGetFileInfo(Sys(path), &info) && !info.isFolder;
}

bool CQelFile::CanOpen(const CQelString& path) {
    CQelFile probe(path, "R|SrSw", false);
    return probe.IsOpen();
}

uint32_t CQelFile::GetFileAttributes(const CQelString& path, bool throwFlag) {
    PlatformFileInfo info;
    if (!PlatformGetFileInfo(Sys(path), &info)) {
        Fail(throwFlag, "CQelFile::GetFileAttributes(" + Quote(path) + ")", PlatformGetLastError());
        return eAttrMissing;
    }
    return info.isFolder ? eAttrDirectory : eAttrNormal;
}

int64_t CQelFile::Length(const CQelString& path, bool throwFlag) {
    PlatformFileInfo info;
    if (!PlatformGetFileInfo(Sys(path), &info)) {
        Fail(throwFlag, "CQelFile::Length", PlatformGetLastError());
        return -1;
    }
    return info.size;
}

int64_t CQelFile::GetFileTime64(const CQelString& path, bool throwFlag) {
    PlatformFileInfo info;
    if (!PlatformGetFileInfo(Sys(path), &info)) {
        Fail(throwFlag, "CQelFile::GetFileTime64(" + QelSlashPath(path.View()) + ")", PlatformGetLastError());
        return -1;
    }
    return info.writeSec * 10000000 + info.writeNsec / 100 + kFileTimeBase;
}

int64_t CQelFile::GetFileTime(const CQelString& path, int32_t* microseconds, bool throwFlag) {
    if (microseconds)
        *microseconds = 0;
    int64_t t = GetFileTime64(path, throwFlag);
    if (t == -1)
        return -1;
    t -= kFileTimeBase;
    int64_t seconds = t / 10000000;
    if (microseconds)
        *microseconds = int32_t((t - seconds * 10000000) / 10);
    return seconds;
}

bool CQelFile::SetFileTime64(const CQelString& path, int64_t time, bool throwFlag) {
    CQelFile file(path, "RW|SrSw", throwFlag);
    if (!file.IsOpen())
        return false;
    if (PlatformSetWriteTime(file.m_pImp->m_hFile, (time - kFileTimeBase) * 100))
        return true;
    return Fail(throwFlag, "CQelFile::SetFileTime64(" + QelSlashPath(path.View()) + ")",
                PlatformGetLastError());
}

bool CQelFile::SetFileTimeUnix(const CQelString& path, int64_t seconds, int32_t microseconds,
                               bool throwFlag) {
    return SetFileTime64(path, seconds * 10000000 + int64_t(microseconds) * 10 + kFileTimeBase, throwFlag);
}

bool CQelFile::MkDir(const CQelString& path, bool acceptExisting, bool throwFlag) {
    if (acceptExisting && IsDirectory(path))
        return true;
    if (PlatformMakeFolder(Sys(path)))
        return true;
    int32_t code = PlatformGetLastError();
    if (PlatformErrorIsExists(code) && acceptExisting && IsDirectory(path))
        return true;
    return Fail(throwFlag, "CQelFile::MkDir()", code);
}

bool CQelFile::MkDirs(const CQelString& path, const char*) {
    if (MkDir(path, true, false))
        return true;
    std::string p = QelSlashPath(path.View());
    size_t slash = p.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        MkDirs(Text(p.substr(0, slash)));
        MkDir(Text(p), true, false);
    }
    return IsDirectory(path);
}

bool CQelFile::DeleteFile(const CQelString& path, bool throwFlag) {
    if (PlatformRemoveFile(Sys(path)))
        return true;
    return Fail(throwFlag, "DeleteFile " + Quote(path) + " error:", PlatformGetLastError());
}

bool CQelFile::CopyFile(const CQelString& source, const CQelString& destination, bool failIfExists,
                        bool throwFlag) {
    return CopyFile(source, destination, failIfExists ? eCopyFailIfExists : 0u, throwFlag);
}

bool CQelFile::CopyFile(const CQelString& source, const CQelString& destination, uint32_t options,
                        bool throwFlag) {
    std::string fromTo = "CopyFile from " + Quote(source) + " to " + Quote(destination);
    CQelString src = NormalizePath(source), dst = NormalizePath(destination);
    if ((options & eCopyFailIfExists) && CanOpen(dst))
        return Fail(throwFlag, fromTo + " error: destination file is exist", 0);
    // Sharing does not keep a file from being opened twice here: copying a
    // file onto itself would cut it before it is read.
    if (PlatformSameFile(Sys(src), Sys(dst)))
        return Fail(throwFlag, fromTo + " error: source and destination are the same file", 0);
    CQelFile in(src, "R|Sr", throwFlag);
    if (!in.IsOpen())
        return false;
    CQelFile out(dst, (options & eCopyMakeFolders) ? "WCD" : "WC", throwFlag);
    if (!out.IsOpen())
        return false;
    std::vector<char> piece(kCopyPiece);
    bool wrote = false;
    for (;;) {
        int32_t got = in.Read(piece.data(), kCopyPiece);
        if (got == 0 && in.GetCode() != 0) {
            out.Close();
            RemovePartialCopy(Sys(dst));
            return Fail(throwFlag, fromTo + " failed: can't read the source file", 0);
        }
        if (got == 0)
            break;
        CQelFile quiet = out;
        quiet.m_bThrow = false;
        int32_t put = quiet.Write(piece.data(), got);
        if (put < got) {
            out.Close();
            quiet.Close();
            RemovePartialCopy(Sys(dst));
            return Fail(throwFlag,
                        fromTo + (wrote || put > 0 ? " failed: can't write all data to a file"
                                                   : " failed: can't write any data to a file"),
                        0);
        }
        wrote = true;
    }
    in.Close();
    out.Close();
    int32_t micro = 0;
    int64_t seconds = GetFileTime(src, &micro, false);
    if (seconds != -1)
        SetFileTimeUnix(dst, seconds, micro, false);
    return true;
}

namespace {

// A temporary file of its own beside the target, made new (O_EXCL): saves of
// one file that run at once never write into each other's temporary. The
// name is the target's with ".tmp" and a random part. -1 (the last error
// set) when none could be made.
constexpr char kTemporaryMark[] = ".tmp";
constexpr size_t kTemporaryTagDigits = 16;

bool IsTemporaryName(const std::string& name) {
    size_t mark = name.size() - std::min(name.size(), kTemporaryTagDigits + sizeof kTemporaryMark - 1);
    if (mark == 0 || name.compare(mark, sizeof kTemporaryMark - 1, kTemporaryMark) != 0)
        return false;
    return std::all_of(name.begin() + mark + sizeof kTemporaryMark - 1, name.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c);
    });
}

int OpenUniqueTemporary(const std::string& target, bool secret, std::string& temp) {
    static std::atomic<uint64_t> counter{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint64_t tag = 0;
        if (!PlatformRandomBytes(&tag, sizeof tag))
            tag = PlatformWallMicroseconds();
        tag ^= counter.fetch_add(1, std::memory_order_relaxed);
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%s%016llx", kTemporaryMark,
                      static_cast<unsigned long long>(tag));
        temp = target + suffix;
        int fd = PlatformOpenFile(temp, false, true, ePlatformCreateNew, secret);
        if (fd >= 0 || !PlatformErrorIsExists(PlatformGetLastError()))
            return fd;
    }
    return -1;
}

} // namespace

bool CQelFile::SaveWhole(const CQelString& path, const void* data, int32_t count, bool secret,
                         bool throwFlag) {
    std::string target = Sys(path);
    std::string place = "CQelFile::SaveWhole(\"" + QelSlashPath(path.View()) + "\")";
    secret = secret || QelIsSecretFileName(target);
    std::string temp;
    int fd = OpenUniqueTemporary(target, secret, temp);
    if (fd < 0)
        return Fail(throwFlag, place, PlatformGetLastError());
    int64_t put = count > 0 ? PlatformWriteFile(fd, data, size_t(count)) : 0;
    bool ok = put == (count > 0 ? count : 0) && PlatformSyncFile(fd);
    int32_t code = ok ? 0 : put >= 0 && put < count ? PlatformErrorCodeNoSpace() : PlatformGetLastError();
    PlatformCloseFile(fd);
    if (ok && !PlatformReplaceFile(temp, target)) {
        ok = false;
        code = PlatformGetLastError();
    }
    if (!ok) {
        PlatformRemoveFile(temp);
        return Fail(throwFlag, place, code);
    }
    size_t slash = target.rfind('/');
    PlatformSyncFolder(slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash));
    return true;
}

CQelString CQelFile::ConfiguredNameFault(const CQelString& name, bool subFolders) {
    std::string text = QelSlashPath(name.View());
    if (text.empty())
        return "the name is empty";
    if (text[0] == '/' || (text.size() >= 2 && text[1] == ':'))
        return "an absolute path is not allowed";
    size_t start = 0;
    for (;;) {
        size_t slash = text.find('/', start);
        std::string_view part(text.data() + start,
                              (slash == std::string::npos ? text.size() : slash) - start);
        if (part == ".." || part == "." || part.empty())
            return "a \".\", \"..\" or empty part is not allowed";
        if (slash == std::string::npos) {
            for (std::string_view own : g_QelOwnFiles)
                if (QelAsciiEqualNoCase(part, own))
                    return "the name of one of the program's own files is not allowed";
            return CQelString();
        }
        if (!subFolders)
            return "a folder part is not allowed";
        start = slash + 1;
    }
}

int32_t CQelFile::RemoveStaleSaves(const CQelString& folder) {
    std::string place = Sys(folder);
    PlatformFolderList* list = PlatformOpenFolder(place);
    if (!list)
        return 0;
    std::vector<std::string> stale;
    PlatformFolderEntry entry;
    while (PlatformNextEntry(list, &entry))
        if (IsTemporaryName(entry.name))
            stale.push_back(place + "/" + entry.name);
    PlatformCloseFolder(list);
    int32_t removed = 0;
    for (const std::string& path : stale)
        removed += PlatformRemoveFile(path) ? 1 : 0;
    return removed;
}

bool QelLastErrorF(int32_t code, bool throwFlag, const char* text) {
    if (throwFlag)
        throw XVRKLastError(text, code);
    return false;
}

int64_t QelGetTimeOfDay(int64_t* seconds, int32_t* microseconds) {
    int64_t now = PlatformWallMicroseconds();
    int64_t s = now / 1000000;
    if (seconds)
        *seconds = s;
    if (microseconds)
        *microseconds = int32_t(now - s * 1000000);
    return now;
}
