#pragma once
// CQelString, the one string type of the system: a small handle to a shared,
// reference-counted implementation. Copies share the text; substrings may
// share the root owner's buffer; the null string (no implementation) reads as
// an empty text. The class is a counted sequence of bytes: UTF-8 by
// convention, zero bytes allowed inside, every length a byte count. UTF-16
// text travels in it as little-endian 16-bit units, two bytes each.
//
// No operation throws: running out of memory, or asking for more than
// kMaxLength bytes, gives the null string or leaves the target unchanged.
//
// CQelReference is the reference-counted base of every shared implementation
// object of the system (strings, errors, files, the service's shared objects).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string_view>
#include <type_traits>

// The type-checked format of the formatter (QelFormat.h).
template <bool Positional, typename... A> class CQelFormatStringT;
template <typename... A> using CQelFormatString = CQelFormatStringT<false, A...>;
template <typename... A> using CQelPositionalFormat = CQelFormatStringT<true, A...>;

// Reference-counted base. The creator holds the first reference; the last
// Release destroys the object through its virtual destructor.
class CQelReference {
public:
    CQelReference() = default;
    // A copy is a new object with its own first reference.
    CQelReference(const CQelReference&) : m_RefCount(1) {}
    CQelReference& operator=(const CQelReference&) { return *this; }

    virtual int32_t AddRef() { return m_RefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    virtual int32_t Release() {
        int32_t left = m_RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }
    virtual ~CQelReference() = default;

    bool IsUnique() const { return m_RefCount.load(std::memory_order_acquire) == 1; }
    int32_t RefCount() const { return m_RefCount.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> m_RefCount{1};
};

class CQelString {
public:
    class CQelStringImp;
    class CQelCharRef;

    // The longest string, in bytes.
    static constexpr int32_t kMaxLength = 0x7FFFFFFC;

    // --- construction and assignment --------------------------------------
    constexpr CQelString() noexcept : m_Imp(nullptr) {} // the null string
    CQelString(const char* text);                       // copy of a zero-terminated text; null pointer: null
    CQelString(const char* bytes, int32_t length);      // copy of length bytes; <= 0: null; null bytes: zeros
    explicit CQelString(int32_t length);                // length zero bytes; <= 0: null
    CQelString(const CQelString& other);                // shares the implementation
    CQelString(CQelString&& other) noexcept : m_Imp(other.m_Imp) { other.m_Imp = nullptr; }
    // A shared substring of length bytes from position, without copying; null
    // when the range does not lie inside the source.
    CQelString(const CQelString& source, int32_t position, int32_t length);
    ~CQelString();

    // A string over the caller's buffer, without copying; the buffer must
    // outlive every handle to it. Bit 0 of the stored flags is always set;
    // the other bits are kept for the caller. Null when buffer or length is 0.
    CQelString& Attach(const char* buffer, int32_t length, uint32_t flags = 0);

    CQelString& operator=(const CQelString& other);
    CQelString& operator=(CQelString&& other) noexcept;
    CQelString& operator=(const char* text);
    void Empty(); // makes the string null

    // --- reading ------------------------------------------------------------
    // The first byte. A string built by copying is followed by three zero
    // bytes; a shared substring or an attached string is not terminated, so
    // read such texts by Length(). The null string gives a static empty text.
    const char* CStr() const;
    // The same text with a zero byte after it, for C functions and other
    // callers that read to a zero: this string when it owns its text (an
    // owning string is always terminated), else a copy (null when the copy
    // cannot be made).
    CQelString Terminated() const;
    int32_t Length() const;
    bool IsNotNull() const { return m_Imp != nullptr; }
    std::string_view View() const { return std::string_view(CStr(), size_t(Length())); }
    // The last byte as a signed value, -256 for an empty or null string.
    int LastChar() const;
    // Up to 4 bytes: the bytes as a little-endian number; longer: for every
    // byte, rotate left by 7 and XOR the byte. The hash of every table keyed by
    // CQelString.
    uint32_t Hash() const;

    // A character reference names one byte of a string. Reading out of range
    // gives a zero byte; writing out of range (or through a read-only
    // reference) is lost in a scratch byte.
    class CQelCharRef {
    public:
        CQelString* m_String;
        int32_t m_Index;
        bool m_ReadOnly;

        operator char() const { return *CQelString::CharAt(*this); }
        CQelCharRef& operator=(char byte) {
            CQelString::CharRef(*this, byte);
            return *this;
        }
        CQelCharRef& operator=(const CQelCharRef& other) { return *this = char(other); }
    };
    CQelCharRef operator[](int32_t index) { return CQelCharRef{this, index, false}; }
    CQelCharRef operator[](int32_t index) const {
        return CQelCharRef{const_cast<CQelString*>(this), index, true};
    }
    static const char* CharAt(const CQelCharRef& ref);
    // Makes the implementation private first, so other handles keep their text.
    static char* CharRef(const CQelCharRef& ref, char byte);

    // Makes this handle the only one on an owning implementation (copying the
    // text when it is shared, a shared substring or an attached string) and
    // answers its writable text; null for the null string or when the copy
    // cannot be made. Drops the wide form, which the write makes stale.
    char* MakePrivate();

    // --- comparison (byte-wise, no locale) -------------------------------------
    bool operator==(const CQelString& other) const;
    bool operator!=(const CQelString& other) const { return !(*this == other); }
    // Equal when the text holds exactly the string's bytes and then ends; a
    // null pointer reads as the empty text.
    bool operator==(const char* text) const;
    bool operator!=(const char* text) const { return !(*this == text); }
    // 1, 0 or -1; bytes compared as signed values, then the longer is greater.
    int Compare(const CQelString& other) const;
    // The order of Compare, for sorted containers.
    bool operator<(const CQelString& other) const { return Compare(other) < 0; }

    // --- searching (byte positions; -1: not found) ----------------------------
    // First p >= position with p + textLength <= end where the text occurs;
    // textLength -1: zero-terminated; end -1 or beyond the length: the length.
    int32_t FindFrom(int32_t position, const char* text, int32_t textLength = -1, int32_t end = -1) const;
    int32_t FindFrom(int32_t position, const CQelString& text, int32_t end = -1) const;
    int32_t Find(const char* text) const;
    int32_t Find(const CQelString& text) const;
    int32_t FindCharFrom(int32_t start, char byte, int32_t end = -1) const;
    int32_t FindChar(char byte) const;
    // Greatest p with stop < p <= position where the text occurs.
    int32_t ReverseFindFrom(int32_t position, const char* text, int32_t textLength = -1,
                            int32_t stop = -1) const;
    int32_t ReverseFindText(const char* text) const;
    int32_t ReverseFindCharFrom(int32_t start, char byte, int32_t stop = -1) const;
    int32_t ReverseFind(char byte) const;

    // --- substrings and concatenation (new handles; the source is unchanged) ----
    CQelString Left(int32_t n) const;
    CQelString Right(int32_t n) const;
    CQelString Mid(int32_t position, int32_t n = -1) const;       // a copy
    CQelString MidShared(int32_t position, int32_t n = -1) const; // shares the root owner's buffer
    CQelString CutRight(int32_t n) const;
    CQelString operator+(const CQelString& other) const;
    CQelString operator+(const char* text) const;
    CQelString& operator+=(const CQelString& other);

    // --- editing, case mapping, collation (QelStringEdit.cpp) ---------------
    CQelString Trim(bool left, bool right, CQelString set) const;
    CQelString CutWord();
    CQelString CutToken(bool cut, bool skip, CQelString set);
    // Separators given as a zero-terminated text; skips leading separators,
    // cuts the token and the separators after it.
    CQelString CutToken(const char* separators);
    int32_t FindLineEnd(int32_t start, int32_t* breakLength = nullptr, int32_t* lineLength = nullptr,
                        int32_t end = -1, int32_t* nextStart = nullptr,
                        CQelString* breakText = nullptr) const;
    CQelString CutLine(bool cut, bool strip, bool shared, CQelString* breakText = nullptr);
    int32_t Replace(CQelString from, CQelString to);
    int32_t ReplaceChar(char from, char to);
    int32_t Fill(int32_t position, int32_t count, char byte);
    int32_t FillAll(char byte);
    CQelString ToLower(int codePage) const;
    CQelString ToUpper(int codePage) const;
    int CollateCompare(const CQelString& other, int type) const;

    // --- file-name masks and line operations (QelStringEdit.cpp) ------------
    bool MatchMask(CQelString mask, int caseSensitive) const;
    CQelString WithoutLineEnd() const;

    // --- encodings, hex and Base64 (QelEncoding.cpp) ------------------------
    int32_t Utf8Length() const;
    int32_t Utf8Offset(int32_t n) const;
    int32_t Utf8MultiByteCount(bool stopAtFirst) const;
    int32_t Utf8SequenceBytes() const;
    int32_t CountCyrillic1251(bool stopAtFirst) const;
    static CQelString Utf8ToUnicode(CQelString text, bool terminate);
    // The UTF-16 form, kept in the implementation's wide buffer.
    const char16_t* WCStr() const;
    static CQelString UnicodeToUtf8(CQelString text, bool dropTrailingZero);
    static CQelString FromWideRaw(const char16_t* text);
    static CQelString WideToUtf8(const char16_t* text);
    static CQelString FromWide(const char16_t* text);
    static CQelString UnicodeToCodePage(CQelString text, bool dropTrailingZero, int codePage);
    static CQelString MultiByteToUnicode(CQelString text, bool terminate, int codePage);
    static CQelString ToUtf8(CQelString text, int codePage);
    CQelString WidenBytes() const;
    CQelString SwapUnicodeBytes() const;
    CQelString ToBase64(int32_t lineLength = 0, CQelString separator = CQelString()) const;
    CQelString FromBase64(bool* ok = nullptr, int32_t* stopPosition = nullptr,
                          CQelString skipSet = CQelString()) const;

    // --- formatter (QelFormat.h) --------------------------------------------
    // printf-style formatting with the library's conversions; each argument is
    // checked against its conversion (at compile time for a literal format).
    template <typename... A>
    static CQelString Format(CQelFormatString<std::type_identity_t<A>...> format, const A&... args);
    template <typename... A>
    static CQelString FormatPositional(CQelPositionalFormat<std::type_identity_t<A>...> format,
                                       CQelString layout, const A&... args);

    // --- URL and form coding (QelUrl.cpp) -----------------------------------
    CQelString FormDecode() const;
    CQelString HtmlEscape(bool keepBlanks) const;
    CQelString UrlEncode() const;

    // The implementation, for the library's own routines (the wide buffer,
    // the formatter's reserved output); null for the null string.
    CQelStringImp* GetImp() const { return m_Imp; }

private:
    void Assign(CQelStringImp* imp); // takes over one reference
    CQelString Shared(int32_t position, int32_t n) const;

    CQelStringImp* m_Imp;
};

// The shared implementation. Its blocks come from one process-wide node pool
// (used under the library global lock, through a cache of free blocks per
// thread that takes the lock only a batch at a time), never from the general
// heap.
class CQelString::CQelStringImp final : public CQelReference {
public:
    enum : uint32_t { eNotOwner = 1 }; // flags bit 0: the text belongs to someone else

    char* m_Text = nullptr;            // owning: length + 3 bytes, the last three zero
    int32_t m_Length = 0;              // bytes, never negative
    uint32_t m_Flags = 0;              // 1: shared substring; 1 | caller's bits: attached
    CQelStringImp* m_Parent = nullptr; // shared substring: the root owner (one reference)
    // The UTF-16 form made on request (WCStr); allocated with malloc and
    // freed with free by SetWide and by the destructor.
    char16_t* m_Wide = nullptr;
    int32_t m_WideLength = 0; // bytes in the wide buffer

    CQelStringImp() = default;
    ~CQelStringImp() override;
    CQelStringImp(const CQelStringImp&) = delete;
    CQelStringImp& operator=(const CQelStringImp&) = delete;

    // Replaces the wide buffer (malloc'ed, or null) and its byte count.
    void SetWide(char16_t* wide, int32_t bytes);
    bool IsOwner() const { return (m_Flags & eNotOwner) == 0; }

    // Pool blocks: Alloc answers null when no memory is had.
    static void* Alloc() noexcept;
    static void Free(void* block) noexcept;
    static void* operator new(size_t) noexcept { return Alloc(); }
    static void operator delete(void* block) noexcept { Free(block); }
};

// Copies and destruction are the hot path of every string: kept inline.
inline CQelString::CQelString(const CQelString& other) : m_Imp(other.m_Imp) {
    if (m_Imp)
        m_Imp->AddRef();
}

inline CQelString::~CQelString() {
    if (m_Imp)
        m_Imp->Release();
}

// A zero-terminated text followed by a string.
CQelString operator+(const char* text, const CQelString& string);

// The free implementation blocks that the calling thread's cache holds.
int32_t QelStringNodesCachedOnThisThread();

// Releases a string handle passed by value (the out-of-line destructor).
void DestroyStringArg(CQelString& handle);

// The three bytes EF BB BF.
CQelString GetUtf8ByteOrderMark();

// Prints the string's bytes, for test diagnostics.
void PrintTo(const CQelString& text, std::ostream* os);

template <> struct std::hash<CQelString> {
    size_t operator()(const CQelString& text) const noexcept { return text.Hash(); }
};

// The formatter's templates (CQelString::Format) live there.
#include "foundation/core/QelFormat.h"
