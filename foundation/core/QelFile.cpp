#include "foundation/core/QelFile.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/QelFilePathText.h"
#include "platform/FileHandle.h"
#include "platform/LastError.h"

namespace {

constexpr int32_t kAnsiCodePage = 1251;
constexpr int32_t kPieceBytes = 102400;

bool Has(std::string_view mode, const char* item) {
    return mode.find(item) != std::string_view::npos;
}

// Guards the sharing of implementations between file objects; never
// destroyed, so it stays usable while static objects go at exit.
std::mutex& FileAssignLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Converts text in a file's encoding to the target: through UTF-16, from
// UTF-8 or the ANSI code page, into UTF-8 or the ANSI code page.
CQelString ConvertText(const CQelString& text, int32_t encoding, int32_t target) {
    CQelString wide;
    if (encoding == CQelFile::eEncodingUtf16Le || encoding == CQelFile::eEncodingUtf16Be)
        wide = text;
    else if (encoding == CQelFile::eEncodingUtf8)
        wide = CQelString::Utf8ToUnicode(text, false);
    else
        wide = CQelString::MultiByteToUnicode(text, false, kAnsiCodePage);
    if (target == 1)
        return CQelString::UnicodeToUtf8(wide, false);
    return CQelString::UnicodeToCodePage(wide, false, kAnsiCodePage);
}

bool NeedsConversion(int32_t encoding, int32_t target) {
    return !(encoding == CQelFile::eEncodingNone && target == 0) &&
           !(encoding == CQelFile::eEncodingUtf8 && target == 1);
}

} // namespace

CQelFile::CQelFileImp::~CQelFileImp() {
    if (!m_bBorrowed && m_hFile >= 0)
        PlatformCloseFile(m_hFile);
}

CQelFile::CQelFile(const char* name, const char* mode, bool throwFlag)
    : XVRKLastError(nullptr, 0), m_bThrow(throwFlag) {
    if (name && mode)
        Open(CQelString(name), mode);
}

CQelFile::CQelFile(const CQelString& name, const char* mode, bool throwFlag)
    : XVRKLastError(nullptr, 0), m_bThrow(throwFlag) {
    if (name.IsNotNull() && mode)
        Open(name, mode);
}

CQelFile::CQelFile(const CQelFile& other) : XVRKLastError(other) {
    std::lock_guard<std::mutex> hold(FileAssignLock());
    m_bThrow = other.m_bThrow;
    m_pImp = other.m_pImp;
    if (m_pImp)
        m_pImp->AddRef();
}

CQelFile& CQelFile::operator=(const CQelFile& other) {
    std::lock_guard<std::mutex> hold(FileAssignLock());
    CQelFileImp* imp = other.m_pImp;
    if (imp)
        imp->AddRef();
    if (m_pImp)
        m_pImp->Release();
    m_pImp = imp;
    m_bThrow = other.m_bThrow;
    XVRKLastError::operator=(other);
    return *this;
}

CQelFile::~CQelFile() {
    Close();
}

void CQelFile::Close() {
    CQelFileImp* imp = m_pImp;
    m_pImp = nullptr;
    if (imp)
        imp->Release();
}

void CQelFile::SetLastError(const XVRKLastError& error) {
    XVRKLastError::operator=(error);
    if (m_bThrow)
        throw XVRKLastError(error);
}

void CQelFile::ThrowLastError(const char* text, int32_t code) {
    SetLastError(XVRKLastError(text, code));
}

void CQelFile::ResetLastError() {
    if (GetCode() != 0 || GetMsg())
        XVRKLastError::operator=(XVRKLastError(nullptr, 0));
}

bool CQelFile::NeedImp() {
    if (m_pImp)
        return true;
    ThrowLastError("Bad implementation", 0);
    return false;
}

// --- opening --------------------------------------------------------------------------

void CQelFile::Open(const CQelString& name, const char* modeText) {
    std::string_view mode(modeText);
    CQelString path = NormalizePath(name);
    std::string quoted = "(\"" + std::string(path.View()) + "\"), mode \"" + modeText + "\"";
    if (Has(mode, "N") && CanOpen(path)) {
        ThrowLastError(("Create new file" + quoted + ": file exists").c_str(), PlatformErrorCodeExists());
        return;
    }
    if (Has(mode, "D")) {
        int32_t slash = path.ReverseFind('/');
        if (slash > 0)
            MkDirs(CQelString(path.CStr(), slash));
    }
    bool read = Has(mode, "R") || Has(mode, "A");
    bool write = Has(mode, "W") || Has(mode, "R+") || Has(mode, "A");
    bool create = Has(mode, "C") || Has(mode, "N");
    bool cut = false;
    PlatformDisposition disposition = ePlatformOpenExisting;
    if (create && Has(mode, "R")) {
        disposition = ePlatformOpenAlways;
    } else if (create && Has(mode, "W")) {
        disposition = Has(mode, "N") ? ePlatformCreateNew : ePlatformCreateAlways;
        cut = true;
    } else if (create) {
        disposition = ePlatformOpenAlways;
    }

    int handle = -1;
    bool borrowed = false;
    bool markStdout = false;
    std::string_view plain(name.CStr(), size_t(name.Length()));
    if (!Has(mode, "|notstdhandle") && (plain == "stdin" || plain == "stdout" || plain == "stderr")) {
        handle = PlatformStdHandle(plain == "stdin" ? 0 : plain == "stdout" ? 1 : 2);
        borrowed = true;
        markStdout = plain == "stdout" && Has(mode, "+autofileformatinfo");
    } else {
        std::string sys = SystemPath(path).CStr();
        unsigned created = QelIsSecretFileName(sys) ? 0600 : Has(mode, "|private") ? 0640 : 0666;
        handle = PlatformOpenFileWithMode(sys, read, write, disposition, created);
        if (handle < 0 && Has(mode, "A") && Has(mode, "C"))
            handle = PlatformOpenFileWithMode(sys, read, write, ePlatformCreateAlways, created);
    }
    if (handle < 0) {
        ThrowLastError(("CreateFile" + quoted).c_str(), PlatformGetLastError());
        return;
    }
    m_pImp = new CQelFileImp(handle, borrowed);
    if (!borrowed) {
        if (cut)
            PlatformTruncateFile(handle, 0);
        if (Has(mode, "A"))
            PlatformSeekFile(handle, 0, 2);
    }
    if (markStdout && PlatformSeekFile(handle, 0, 1) == 0)
        PlatformWriteFile(handle, "\xEF\xBB\xBF", 3);
    bool toAnsi = Has(mode, "+convert_to_ansi");
    if (toAnsi || Has(mode, "+convert_to_utf8")) {
        if (Has(mode, "R") || Has(mode, "A"))
            DetectByteOrderMark();
        m_pImp->m_Target = toAnsi ? 0 : 1;
    }
}

bool CQelFile::DetectByteOrderMark() {
    int fd = m_pImp->m_hFile;
    int64_t p = PlatformSeekFile(fd, 0, 1);
    if (p < 0 || PlatformSeekFile(fd, 0, 0) < 0)
        return false;
    unsigned char head[3];
    int64_t n = PlatformReadFile(fd, head, 3);
    for (int32_t type = 1; type <= 3 && n > 0; ++type) {
        CQelString mark = GetByteOrderMark(type);
        if (mark.Length() <= n && std::memcmp(head, mark.CStr(), size_t(mark.Length())) == 0) {
            m_pImp->m_Encoding = type;
            if (p == 0)
                p = mark.Length();
            break;
        }
    }
    return PlatformSeekFile(fd, p, 0) >= 0;
}

CQelString GetByteOrderMark(int32_t type) {
    switch (type) {
    case 1:
        return CQelString("\xEF\xBB\xBF", 3);
    case 2:
        return CQelString("\xFF\xFE", 2);
    case 3:
        return CQelString("\xFE\xFF", 2);
    default:
        return CQelString("");
    }
}

// --- bytes and position ---------------------------------------------------------------

int32_t CQelFile::Read(void* buffer, int32_t count) {
    ResetLastError();
    if (!NeedImp())
        return 0;
    int64_t n = PlatformReadFile(m_pImp->m_hFile, buffer, size_t(count > 0 ? count : 0));
    if (n < 0) {
        ThrowLastError("ReadFile()", PlatformGetLastError());
        return 0;
    }
    return int32_t(n);
}

int32_t CQelFile::Write(const void* buffer, int32_t count) {
    if (count <= 0)
        return 0;
    ResetLastError();
    if (!NeedImp())
        return 0;
    int64_t n = PlatformWriteFile(m_pImp->m_hFile, buffer, size_t(count));
    if (n < count) {
        int32_t code = n < 0 ? PlatformGetLastError() : PlatformErrorCodeNoSpace();
        ThrowLastError("WriteFile()", code);
    }
    return n > 0 ? int32_t(n) : 0;
}

int32_t CQelFile::WriteString(const CQelString& text) {
    return Write(text.CStr(), text.Length());
}

bool CQelFile::Seek(int64_t offset, int origin) {
    ResetLastError();
    if (!NeedImp())
        return false;
    if (PlatformSeekFile(m_pImp->m_hFile, offset, origin) < 0) {
        ThrowLastError("SetFilePointerEx()", PlatformGetLastError());
        return false;
    }
    return true;
}

int64_t CQelFile::Tell() {
    ResetLastError();
    if (!NeedImp())
        return -1;
    int64_t p = PlatformSeekFile(m_pImp->m_hFile, 0, 1);
    if (p < 0)
        ThrowLastError("SetFilePointerEx()", 0);
    return p;
}

int64_t CQelFile::Length() {
    ResetLastError();
    if (!NeedImp())
        return -1;
    int fd = m_pImp->m_hFile;
    int64_t here = PlatformSeekFile(fd, 0, 1);
    int64_t end = here < 0 ? -1 : PlatformSeekFile(fd, 0, 2);
    if (end < 0 || PlatformSeekFile(fd, here, 0) < 0) {
        ThrowLastError("CQelFile::Length()", PlatformGetLastError());
        return -1;
    }
    return end;
}

bool CQelFile::SetEndOfFile() {
    ResetLastError();
    if (!NeedImp())
        return false;
    int64_t here = PlatformSeekFile(m_pImp->m_hFile, 0, 1);
    if (here < 0 || !PlatformTruncateFile(m_pImp->m_hFile, here)) {
        ThrowLastError("SetEndOfFile()", PlatformGetLastError());
        return false;
    }
    return true;
}

void CQelFile::Flush() {
    Sync();
}

bool CQelFile::Sync() {
    ResetLastError();
    if (!NeedImp())
        return false;
    // Pipes and terminals have nothing to sync; that is not a failure.
    if (!PlatformSyncFile(m_pImp->m_hFile) && !PlatformErrorIsNotSyncable(PlatformGetLastError())) {
        ThrowLastError("Flush()", PlatformGetLastError());
        return false;
    }
    return true;
}

// --- lines and texts ------------------------------------------------------------------

namespace {

// Where a line ends in the bytes read: the line's length, the line end's
// length (0 when none was found) and whether a zero unit ended it.
struct LineEnd {
    int32_t line;
    int32_t end;
};

LineEnd FindLineEnd8(const char* b, int32_t n, bool keepZero) {
    for (int32_t i = 0; i < n; ++i) {
        char c = b[i];
        if (c == '\r' || c == '\n') {
            bool pair = i + 1 < n && (b[i + 1] == '\r' || b[i + 1] == '\n') && b[i + 1] != c;
            return {i, pair ? 2 : 1};
        }
        if (c == 0 && !keepZero)
            return {i, 1};
    }
    return {n, 0};
}

// Units are little-endian here; a big-endian piece is swapped as it is scanned.
LineEnd FindLineEnd16(char* b, int32_t n, bool keepZero, bool bigEndian) {
    auto unit = [&](int32_t i) {
        if (bigEndian)
            std::swap(b[i], b[i + 1]);
        return uint16_t(uint8_t(b[i]) | uint8_t(b[i + 1]) << 8);
    };
    for (int32_t i = 0; i + 1 < n; i += 2) {
        uint16_t u = unit(i);
        if (u == 13 || u == 10) {
            bool pair = false;
            if (i + 3 < n) {
                uint16_t next = unit(i + 2);
                pair = (next == 13 || next == 10) && next != u;
                if (!pair && bigEndian)
                    std::swap(b[i + 2], b[i + 3]);
            }
            return {i, pair ? 4 : 2};
        }
        if (u == 0 && !keepZero)
            return {i, 2};
    }
    return {n & ~1, 0};
}

} // namespace

char* CQelFile::ReadLineRaw(char* buffer, int32_t size, bool strip, int32_t* length, uint32_t options) {
    if (length)
        *length = 0;
    ResetLastError();
    bool wide = m_pImp && (m_pImp->m_Encoding == eEncodingUtf16Le || m_pImp->m_Encoding == eEncodingUtf16Be);
    int32_t room = wide ? size - 1 : size;
    if (!m_pImp || room < 1 || !buffer) {
        ThrowLastError("Bad implementation", 0);
        return nullptr;
    }
    int64_t start = Tell();
    if (start < 0)
        return nullptr;
    int32_t n = room > 1 ? Read(buffer, room - 1) : 0;
    if (n <= 0)
        return nullptr;
    buffer[n] = 0;
    if (wide)
        buffer[n + 1] = 0;
    bool keepZero = (options & eLineKeepZero) != 0;
    LineEnd at = wide ? FindLineEnd16(buffer, n, keepZero, m_pImp->m_Encoding == eEncodingUtf16Be)
                      : FindLineEnd8(buffer, n, keepZero);
    int32_t lineBytes = strip ? at.line : at.line + at.end;
    if (at.end == 0)
        lineBytes = at.line;
    bool zeroEnded = at.end > 0 && buffer[at.line] == 0 && (!wide || buffer[at.line + 1] == 0);
    if (zeroEnded)
        lineBytes = at.line;
    buffer[lineBytes] = 0;
    if (wide)
        buffer[lineBytes + 1] = 0;
    Seek(start + at.line + at.end, 0);

    if (lineBytes > 0 && NeedsConversion(m_pImp->m_Encoding, m_pImp->m_Target)) {
        CQelString text = ConvertText(CQelString(buffer, lineBytes), m_pImp->m_Encoding, m_pImp->m_Target);
        lineBytes = text.Length() < size - 1 ? text.Length() : size - 1;
        std::memcpy(buffer, text.CStr(), size_t(lineBytes));
        buffer[lineBytes] = 0;
    }
    if (length)
        *length = lineBytes;
    if (wide && lineBytes == 0 && start + at.line + at.end + 1 >= Length())
        return nullptr;
    return buffer;
}

CQelString& CQelFile::ReadLine(CQelString& result, int32_t size, bool strip, int32_t endMode) {
    std::vector<char> buffer(size_t(size > 1 ? size : 1) + 1);
    uint32_t options = endMode == -1 ? 0 : uint32_t(endMode) & ~0xFFu;
    int32_t length = 0;
    if (ReadLineRaw(buffer.data(), int32_t(buffer.size() - 1), strip, &length, options)) {
        result = CQelString(buffer.data(), length);
        return result;
    }
    result.Empty();
    switch (endMode & 0xFF) {
    case 1:
        Close();
        break;
    case 0xFF: {
        XVRKLastError eof("EOF", 0);
        SetLastError(eof);
        throw eof;
    }
    default:
        break;
    }
    return result;
}

CQelString& CQelFile::ReadString(CQelString& result, int32_t count, int32_t textOptions) {
    result.Empty();
    try {
        std::string bytes;
        int32_t left = count;
        std::vector<char> piece;
        while (left > 0) {
            int32_t want = left < kPieceBytes ? left : kPieceBytes;
            piece.resize(size_t(want));
            int32_t got = Read(piece.data(), want);
            bytes.append(piece.data(), size_t(got));
            left -= got;
            if (got < want)
                break;
        }
        int32_t encoding = m_pImp ? m_pImp->m_Encoding : 0;
        bool wide = encoding == eEncodingUtf16Le || encoding == eEncodingUtf16Be;
        if ((textOptions & 3) == 1 && wide && bytes.size() % 2 == 1)
            bytes.push_back(0);
        CQelString text(bytes.data(), int32_t(bytes.size()));
        if (textOptions != 0 && text.Length() > 0 && m_pImp) {
            if (encoding == eEncodingUtf16Be)
                text = text.SwapUnicodeBytes();
            if (NeedsConversion(encoding, m_pImp->m_Target))
                text = ConvertText(text, encoding, m_pImp->m_Target);
        }
        result = text;
    } catch (const XVRKLastError&) {
        throw;
    } catch (const std::bad_alloc&) {
        ThrowLastError("Alloc error", 0);
        result.Empty();
    }
    return result;
}
