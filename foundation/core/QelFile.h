#pragma once
// CQelFile: the library's file handle, a file or a standard stream opened by a
// name and a mode string, with the outcome of its last operation kept as its
// error part. A failure throws only when the object was built to throw.
// Also the operations on names of files and folders (QelFilePath.cpp).
//
// Mode strings: every item is found anywhere in the text, case-sensitively:
// "R" read, "W" write, "R+" write as well, "A" read and write at the end
// ("AC": retried with create-always), "C" create when missing, "N" must be new,
// "D" create the path's folders, "Sr"/"Sw" sharing (no meaning here, accepted),
// "|notstdhandle", "|private" (a file it creates gets mode 0640: logs of
// users' traffic), "overlapped" (accepted), "+autofileformatinfo",
// "+convert_to_ansi", "+convert_to_utf8".
//
// Paths: "\" and "/" both separate; every path is turned to "/" form once,
// when it enters this layer, and every path it answers uses "/". A path is
// absolute when it starts with "/".

#include <cstdint>
#include <type_traits>

#include "foundation/core/XVRKError.h"
#include "foundation/core/QelFormat.h"
#include "foundation/core/QelString.h"

class CQelFile : public XVRKLastError {
public:
    class CQelFileImp : public CQelReference {
    public:
        CQelFileImp(int handle, bool borrowed) : m_hFile(handle), m_bBorrowed(borrowed) {}
        ~CQelFileImp() override;

        int m_hFile;
        bool m_bBorrowed;
        int32_t m_Encoding = 0; // 0 none, 1 UTF-8, 2 UTF-16 LE, 3 UTF-16 BE
        int32_t m_Target = 0;   // 0 the ANSI code page, 1 UTF-8
    };

    enum {
        eEncodingNone = 0,
        eEncodingUtf8 = 1,
        eEncodingUtf16Le = 2,
        eEncodingUtf16Be = 3,
    };
    enum : uint32_t { eLineKeepZero = 0x100 };
    // Attribute bits answered by GetFileAttributes.
    enum : uint32_t {
        eAttrReadOnly = 0x1,
        eAttrDirectory = 0x10,
        eAttrNormal = 0x80,
        eAttrMissing = 0xFFFFFFFF
    };

    CQelFile() : XVRKLastError(nullptr, 0) {}
    // Without a name or a mode the object is a closed file.
    CQelFile(const char* name, const char* mode, bool throwFlag = false);
    CQelFile(const CQelString& name, const char* mode, bool throwFlag = false);
    CQelFile(const CQelFile& other);
    CQelFile& operator=(const CQelFile& other);
    ~CQelFile() override;

    bool IsOpen() const { return m_pImp != nullptr; }
    void Close();
    int32_t GetEncoding() const { return m_pImp ? m_pImp->m_Encoding : 0; }

    int32_t Read(void* buffer, int32_t count);
    int32_t Write(const void* buffer, int32_t count);
    int32_t WriteString(const CQelString& text);
    template <typename... A>
    int32_t Printf(CQelFormatString<std::type_identity_t<A>...> layout, const A&... args) {
        CQelString text;
        QelVFormat(text, -1, "unknown", layout.Text(), QelFormatArgList(args...));
        return WriteString(text);
    }
    bool Seek(int64_t offset, int origin);
    int64_t Tell();
    int64_t Length();
    bool SetEndOfFile();
    void Flush();
    // Flush and make the data durable on disk (fsync).
    bool Sync();

    char* ReadLineRaw(char* buffer, int32_t size, bool strip, int32_t* length = nullptr,
                      uint32_t options = 0);
    CQelString& ReadLine(CQelString& result, int32_t size, bool strip, int32_t endMode);
    CQelString& ReadString(CQelString& result, int32_t count, int32_t textOptions);

    // Makes (text, code) the last error and throws a copy when built to throw;
    // code -1 is the system's last error.
    void ThrowLastError(const char* text, int32_t code);

    // --- names of files and folders (QelFilePath.cpp) -----------------------
    static CQelString NormalizePath(const CQelString& path);
    static CQelString CombinePath(const CQelString& name, const CQelString& folder, bool* joined = nullptr);
    static CQelString UpperPath(const CQelString& path, int flag);
    static CQelString LowerPath(const CQelString& path, int flag);
    static CQelString GetSystemDirectory(bool throwFlag = false);
    static CQelString GetWindowsDirectory(bool throwFlag = false);
    static CQelString GetExeFileName(int form, bool throwFlag = false);
    // The program folder with a trailing "/".
    static CQelString GetExeDirectory(bool throwFlag = false);
    static CQelString getcwd(bool throwFlag = false);
    static CQelString GetCwd(bool throwFlag = false);
    static bool chdir(const CQelString& path, bool throwFlag = false);
    static bool IsDirectory(const CQelString& path);
    static bool IsFile(const CQelString& path);
    static bool CanOpen(const CQelString& path);
    static uint32_t GetFileAttributes(const CQelString& path, bool throwFlag = false);
    static int64_t Length(const CQelString& path, bool throwFlag);
    static int64_t GetFileTime64(const CQelString& path, bool throwFlag = false);
    static int64_t GetFileTime(const CQelString& path, int32_t* microseconds = nullptr,
                               bool throwFlag = false);
    static bool SetFileTime64(const CQelString& path, int64_t time, bool throwFlag = false);
    static bool SetFileTimeUnix(const CQelString& path, int64_t seconds, int32_t microseconds,
                                bool throwFlag = false);
    static bool MkDir(const CQelString& path, bool acceptExisting = true, bool throwFlag = false);
    static bool MkDirs(const CQelString& path, const char* folderMode = nullptr);
    static bool DeleteFile(const CQelString& path, bool throwFlag = false);
    enum : uint32_t { eCopyFailIfExists = 1, eCopyMakeFolders = 2 };
    static bool CopyFile(const CQelString& source, const CQelString& destination, uint32_t options,
                         bool throwFlag = false);
    static bool CopyFile(const CQelString& source, const CQelString& destination, bool failIfExists,
                         bool throwFlag);
    // Replaces the file whole: writes the bytes to a temporary file beside
    // it, syncs it and renames it over the old one, so a crash leaves the old
    // or the new text, never a part. Secret files are made with mode 0600
    // (also every name in the table of secret files). False (or a throw) on
    // failure, with the old file untouched.
    static bool SaveWhole(const CQelString& path, const void* data, int32_t count, bool secret = false,
                          bool throwFlag = false);
    // Why a file name taken from the configuration may not be used, or an
    // empty text when it may: such a name stays inside the folder it is meant
    // for. Refused: an empty name, an absolute path or drive letter, a ".."
    // part, one of the program's own files, and any folder part unless
    // subFolders (list files kept in a sub-folder such as "blacklists\").
    static CQelString ConfiguredNameFault(const CQelString& name, bool subFolders);
    // Removes the temporary copies that saves in the folder left when the
    // process was killed mid-save; answers how many went. Call it only while
    // nothing saves there (at start).
    static int32_t RemoveStaleSaves(const CQelString& folder);

    // The path as the system takes it: "/" form, known folder and file names
    // in their one spelling.
    static CQelString SystemPath(const CQelString& path);

private:
    void Open(const CQelString& name, const char* mode);
    bool NeedImp();
    void ResetLastError();
    void SetLastError(const XVRKLastError& error);
    bool DetectByteOrderMark();

    bool m_bThrow = false;
    CQelFileImp* m_pImp = nullptr;
};

// The byte-order mark of an encoding code: 1 EF BB BF, 2 FF FE, 3 FE FF, else empty.
CQelString GetByteOrderMark(int32_t type);

// With the throw flag, throws an XVRKLastError of the formatted text and the
// code (-1 the system's last error); otherwise answers false.
bool QelLastErrorF(int32_t code, bool throwFlag, const char* text);
template <typename... A>
bool QelLastErrorF(int32_t code, bool throwFlag, CQelFormatString<std::type_identity_t<A>...> layout,
                   const A&... args) {
    if (!throwFlag)
        return false;
    CQelString text;
    QelVFormat(text, -1, "unknown", layout.Text(), QelFormatArgList(args...));
    return QelLastErrorF(code, true, text.CStr());
}
bool QelChdir(CQelString path, bool throwFlag = false);
// Microseconds since 1970; seconds and microseconds out when asked.
int64_t QelGetTimeOfDay(int64_t* seconds = nullptr, int32_t* microseconds = nullptr);
