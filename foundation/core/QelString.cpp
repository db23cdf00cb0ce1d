#include "foundation/core/QelString.h"

#include <cstdlib>
#include <cstring>
#include <ostream>

#include "foundation/core/QelNodeCache.h"

using Imp = CQelString::CQelStringImp;

namespace {

using CStringPool = CQelNodePool<sizeof(Imp)>;

// The pool of string implementations. It holds one permanent reference of its
// own, so it is made by the first string and kept for the whole process (a
// program makes and drops strings all the time; rebuilding the pool each time
// the last one goes would only churn the heap). Used under the global lock,
// through the threads' caches of free nodes.
CStringPool* g_StringPool = nullptr;

struct CStringPoolSource {
    static CStringPool** Slot() { return &g_StringPool; }
    static CStringPool* Acquire() {
        if (!g_StringPool) {
            g_StringPool = new CStringPool(0);
            g_StringPool->m_RefCount = 1; // the pool's own, never dropped
        }
        return g_StringPool;
    }
};
using CStringNodes = CQelNodeCache<CStringPoolSource, sizeof(Imp)>;

// What the null string reads as; rewritten on every read in case a caller
// wrote into it.
char g_EmptyText[4];
// Where character references out of range read and write; one per thread,
// so threads that miss at once do not race on it.
thread_local char g_ScratchByte;

// An owning implementation of n bytes whose three bytes after the text are
// zero; the text itself is left for the caller to fill (zeroed with `zero`).
Imp* NewOwning(int64_t n, bool zero = false) {
    if (n < 0 || n > CQelString::kMaxLength)
        return nullptr;
    Imp* imp = new Imp;
    if (!imp)
        return nullptr;
    imp->m_Text = static_cast<char*>(zero ? std::calloc(size_t(n) + 3, 1) : std::malloc(size_t(n) + 3));
    if (!imp->m_Text) {
        delete imp;
        return nullptr;
    }
    imp->m_Length = int32_t(n);
    std::memset(imp->m_Text + n, 0, 3);
    return imp;
}

Imp* CopyOf(const char* bytes, int64_t n) {
    Imp* imp = NewOwning(n);
    if (imp && n > 0)
        std::memcpy(imp->m_Text, bytes, size_t(n));
    return imp;
}

Imp* Joined(const char* a, int64_t la, const char* b, int64_t lb) {
    Imp* imp = NewOwning(la + lb);
    if (imp) {
        std::memcpy(imp->m_Text, a, size_t(la));
        std::memcpy(imp->m_Text + la, b, size_t(lb));
    }
    return imp;
}

constexpr uint32_t Rotl(uint32_t v, unsigned bits) {
    bits %= 32;
    return bits ? (v << bits) | (v >> (32 - bits)) : v;
}

// A zero-terminated length, capped just above the longest string.
int32_t TextLength(const char* text) {
    size_t n = std::strlen(text);
    return n > size_t(CQelString::kMaxLength) ? CQelString::kMaxLength + 1 : int32_t(n);
}

int64_t SignedSum(const char* p, int32_t n) {
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += static_cast<signed char>(p[i]);
    return sum;
}

// Running byte sums of the window and the text are compared before the bytes.
int32_t ForwardSearch(const char* s, int32_t from, int32_t last, const char* t, int32_t tlen) {
    const int64_t target = SignedSum(t, tlen);
    int64_t window = SignedSum(s + from, tlen);
    for (int32_t p = from;; ++p) {
        if (window == target && std::memcmp(s + p, t, size_t(tlen)) == 0)
            return p;
        if (p >= last)
            return -1;
        window += static_cast<signed char>(s[p + tlen]) - static_cast<signed char>(s[p]);
    }
}

int32_t BackwardSearch(const char* s, int32_t from, int32_t stop, const char* t, int32_t tlen) {
    const int64_t target = SignedSum(t, tlen);
    int64_t window = SignedSum(s + from, tlen);
    for (int32_t p = from;; --p) {
        if (window == target && std::memcmp(s + p, t, size_t(tlen)) == 0)
            return p;
        if (p - 1 <= stop)
            return -1;
        window += static_cast<signed char>(s[p - 1]) - static_cast<signed char>(s[p + tlen - 1]);
    }
}

} // namespace

// --- the implementation ---------------------------------------------------------

Imp::~CQelStringImp() {
    if (m_Parent)
        m_Parent->Release();
    else if (IsOwner())
        std::free(m_Text);
    std::free(m_Wide);
}

void Imp::SetWide(char16_t* wide, int32_t bytes) {
    std::free(m_Wide);
    m_Wide = wide;
    m_WideLength = wide ? bytes : 0;
}

void* Imp::Alloc() noexcept {
    return CStringNodes::Alloc();
}

void Imp::Free(void* block) noexcept {
    CStringNodes::Free(block);
}

int32_t QelStringNodesCachedOnThisThread() {
    return CStringNodes::CachedOnThisThread();
}

// --- construction and assignment ------------------------------------------------

CQelString::CQelString(const char* text) : m_Imp(nullptr) {
    if (text)
        m_Imp = CopyOf(text, int64_t(std::strlen(text)));
}

CQelString::CQelString(const char* bytes, int32_t length) : m_Imp(nullptr) {
    if (length <= 0)
        return;
    m_Imp = bytes ? CopyOf(bytes, length) : NewOwning(length, true);
}

CQelString::CQelString(int32_t length) : m_Imp(nullptr) {
    if (length > 0)
        m_Imp = NewOwning(length, true);
}

CQelString::CQelString(const CQelString& source, int32_t position, int32_t length) : m_Imp(nullptr) {
    const Imp* src = source.m_Imp;
    if (!src || length <= 0 || position < 0 || int64_t(position) + length > src->m_Length)
        return;
    Imp* imp = new Imp;
    if (!imp)
        return;
    // A substring of a substring refers to the root owner directly.
    Imp* root = src->m_Parent ? src->m_Parent : const_cast<Imp*>(src);
    root->AddRef();
    imp->m_Parent = root;
    imp->m_Text = src->m_Text + position;
    imp->m_Length = length;
    imp->m_Flags = Imp::eNotOwner;
    m_Imp = imp;
}

void CQelString::Assign(Imp* imp) {
    Imp* old = m_Imp;
    m_Imp = imp;
    if (old)
        old->Release();
}

CQelString& CQelString::Attach(const char* buffer, int32_t length, uint32_t flags) {
    Imp* imp = nullptr;
    if (buffer && length > 0 && length <= kMaxLength && (imp = new Imp)) {
        imp->m_Text = const_cast<char*>(buffer);
        imp->m_Length = length;
        imp->m_Flags = flags | Imp::eNotOwner;
    }
    Assign(imp);
    return *this;
}

CQelString& CQelString::operator=(const CQelString& other) {
    // The new implementation gains its reference before the old one goes.
    if (other.m_Imp)
        other.m_Imp->AddRef();
    Assign(other.m_Imp);
    return *this;
}

CQelString& CQelString::operator=(CQelString&& other) noexcept {
    if (this != &other) {
        Imp* imp = other.m_Imp;
        other.m_Imp = nullptr;
        Assign(imp);
    }
    return *this;
}

CQelString& CQelString::operator=(const char* text) {
    Assign(text ? CopyOf(text, int64_t(std::strlen(text))) : nullptr);
    return *this;
}

void CQelString::Empty() {
    Assign(nullptr);
}

void DestroyStringArg(CQelString& handle) {
    handle.Empty();
}

// --- reading ----------------------------------------------------------------------

const char* CQelString::CStr() const {
    if (m_Imp)
        return m_Imp->m_Text;
    if (g_EmptyText[0] | g_EmptyText[1])
        g_EmptyText[0] = g_EmptyText[1] = 0;
    return g_EmptyText;
}

CQelString CQelString::Terminated() const {
    if (!m_Imp || m_Imp->IsOwner())
        return *this;
    return CQelString(m_Imp->m_Text, m_Imp->m_Length);
}

int32_t CQelString::Length() const {
    return m_Imp ? m_Imp->m_Length : 0;
}

int CQelString::LastChar() const {
    int32_t n = Length();
    return n > 0 ? static_cast<signed char>(m_Imp->m_Text[n - 1]) : -256;
}

uint32_t CQelString::Hash() const {
    const auto* p = reinterpret_cast<const unsigned char*>(CStr());
    int32_t n = Length();
    uint32_t h = 0;
    if (n <= 4) {
        for (int32_t i = n - 1; i >= 0; --i)
            h = (h << 8) | p[i];
        return h;
    }
    // Rotation distributes over XOR, so eight steps of "rotate by 7, XOR a
    // byte" fold into one rotation of the hash by 56 and a XOR of the eight
    // bytes each rotated by its own distance: a shorter dependency chain.
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint32_t mix = Rotl(p[i], 49) ^ Rotl(p[i + 1], 42) ^ Rotl(p[i + 2], 35) ^ Rotl(p[i + 3], 28) ^
                       Rotl(p[i + 4], 21) ^ Rotl(p[i + 5], 14) ^ Rotl(p[i + 6], 7) ^ p[i + 7];
        h = Rotl(h, 56) ^ mix;
    }
    for (; i < n; ++i)
        h = Rotl(h, 7) ^ p[i];
    return h;
}

const char* CQelString::CharAt(const CQelCharRef& ref) {
    const CQelString* s = ref.m_String;
    if (s && ref.m_Index >= 0 && ref.m_Index < s->Length())
        return s->m_Imp->m_Text + ref.m_Index;
    g_ScratchByte = 0;
    return &g_ScratchByte;
}

char* CQelString::CharRef(const CQelCharRef& ref, char byte) {
    CQelString* s = ref.m_String;
    if (s && !ref.m_ReadOnly && ref.m_Index >= 0 && ref.m_Index < s->Length()) {
        if (char* text = s->MakePrivate()) {
            text[ref.m_Index] = byte;
            return text + ref.m_Index;
        }
    }
    g_ScratchByte = byte;
    return &g_ScratchByte;
}

char* CQelString::MakePrivate() {
    if (!m_Imp)
        return nullptr;
    // Shared substrings and attached strings are copied too: writing into the
    // root's or the caller's buffer would change other handles' text.
    if (!m_Imp->IsUnique() || !m_Imp->IsOwner()) {
        Imp* copy = CopyOf(m_Imp->m_Text, m_Imp->m_Length);
        if (!copy)
            return nullptr;
        Assign(copy);
    }
    m_Imp->SetWide(nullptr, 0);
    return m_Imp->m_Text;
}

// --- comparison --------------------------------------------------------------------

bool CQelString::operator==(const CQelString& other) const {
    int32_t n = Length();
    return n == other.Length() && (n == 0 || std::memcmp(CStr(), other.CStr(), size_t(n)) == 0);
}

bool CQelString::operator==(const char* text) const {
    int32_t n = Length();
    if (!text)
        return n == 0;
    const char* s = CStr();
    for (int32_t i = 0; i < n; ++i)
        if (text[i] == 0 || text[i] != s[i])
            return false;
    return text[n] == 0;
}

int CQelString::Compare(const CQelString& other) const {
    int32_t la = Length(), lb = other.Length();
    const char* a = CStr();
    const char* b = other.CStr();
    for (int32_t i = 0, n = la < lb ? la : lb; i < n; ++i) {
        auto ca = static_cast<signed char>(a[i]), cb = static_cast<signed char>(b[i]);
        if (ca != cb)
            return ca > cb ? 1 : -1;
    }
    return la == lb ? 0 : (la > lb ? 1 : -1);
}

// --- searching ----------------------------------------------------------------------

int32_t CQelString::FindFrom(int32_t position, const char* text, int32_t textLength, int32_t end) const {
    if (!text)
        return -1;
    if (textLength == -1)
        textLength = TextLength(text);
    int32_t n = Length();
    if (end == -1 || end > n)
        end = n;
    if (position < 0 || textLength <= 0 || int64_t(position) + textLength > end)
        return -1;
    return ForwardSearch(CStr(), position, end - textLength, text, textLength);
}

int32_t CQelString::FindFrom(int32_t position, const CQelString& text, int32_t end) const {
    return FindFrom(position, text.CStr(), text.Length(), end);
}

int32_t CQelString::Find(const char* text) const {
    return FindFrom(0, text, -1, -1);
}

int32_t CQelString::Find(const CQelString& text) const {
    return FindFrom(0, text, -1);
}

int32_t CQelString::FindCharFrom(int32_t start, char byte, int32_t end) const {
    int32_t n = Length();
    if (end == -1 || end > n)
        end = n;
    if (start < 0 || start >= end)
        return -1;
    const char* s = CStr();
    const void* hit = std::memchr(s + start, static_cast<unsigned char>(byte), size_t(end - start));
    return hit ? int32_t(static_cast<const char*>(hit) - s) : -1;
}

int32_t CQelString::FindChar(char byte) const {
    return FindCharFrom(0, byte, -1);
}

int32_t CQelString::ReverseFindFrom(int32_t position, const char* text, int32_t textLength,
                                    int32_t stop) const {
    if (!text)
        return -1;
    if (textLength == -1)
        textLength = TextLength(text);
    if (position < 0 || textLength <= 0 || int64_t(position) + textLength > Length() || stop < -1 ||
        stop >= position)
        return -1;
    return BackwardSearch(CStr(), position, stop, text, textLength);
}

int32_t CQelString::ReverseFindText(const char* text) const {
    if (!text)
        return -1;
    int64_t tlen = TextLength(text);
    int64_t from = Length() - tlen;
    return from < 0 ? -1 : ReverseFindFrom(int32_t(from), text, int32_t(tlen), -1);
}

int32_t CQelString::ReverseFindCharFrom(int32_t start, char byte, int32_t stop) const {
    if (start < 0 || start >= Length() || stop < -1 || stop >= start)
        return -1;
    const char* s = CStr();
    for (int32_t p = start; p > stop; --p)
        if (s[p] == byte)
            return p;
    return -1;
}

int32_t CQelString::ReverseFind(char byte) const {
    return ReverseFindCharFrom(Length() - 1, byte, -1);
}

// --- substrings and concatenation ------------------------------------------------------

CQelString CQelString::Left(int32_t n) const {
    if (n >= Length())
        return *this;
    return n <= 0 ? CQelString() : CQelString(CStr(), n);
}

CQelString CQelString::Right(int32_t n) const {
    int32_t len = Length();
    if (n >= len)
        return *this;
    return n <= 0 ? CQelString() : CQelString(CStr() + (len - n), n);
}

CQelString CQelString::CutRight(int32_t n) const {
    int32_t len = Length();
    if (n >= len)
        return CQelString();
    int64_t keep = int64_t(len) - n; // a negative n keeps everything
    return Left(keep > INT32_MAX ? INT32_MAX : int32_t(keep));
}

// The range of Mid: false for the null result; otherwise [pos, pos + n) and
// whether it is the whole string.
static bool MidRange(int32_t len, int64_t& pos, int64_t& n, bool& whole) {
    if (pos < 0) {
        n = n < -pos ? 0 : n + pos;
        pos = 0;
    }
    if (pos >= len || n == 0)
        return false;
    if (n < 0 || pos + n >= len)
        n = len - pos;
    whole = pos == 0 && n == len;
    return true;
}

CQelString CQelString::Mid(int32_t position, int32_t n) const {
    int64_t pos = position, count = n;
    bool whole = false;
    if (!MidRange(Length(), pos, count, whole))
        return CQelString();
    return whole ? *this : CQelString(CStr() + pos, int32_t(count));
}

CQelString CQelString::MidShared(int32_t position, int32_t n) const {
    int64_t pos = position, count = n;
    bool whole = false;
    if (!MidRange(Length(), pos, count, whole))
        return CQelString();
    return whole ? *this : CQelString(*this, int32_t(pos), int32_t(count));
}

CQelString& CQelString::operator+=(const CQelString& other) {
    if (!m_Imp)
        return *this = other;
    if (other.Length() == 0)
        return *this;
    // Never grows in place: a new implementation holds both texts. When it
    // cannot be had (memory, or the length limit) the string stays as it was.
    if (Imp* imp = Joined(CStr(), Length(), other.CStr(), other.Length()))
        Assign(imp);
    return *this;
}

CQelString CQelString::operator+(const CQelString& other) const {
    CQelString result(*this);
    result += other;
    return result;
}

CQelString CQelString::operator+(const char* text) const {
    if (!text)
        return *this;
    if (!m_Imp)
        return CQelString(text);
    CQelString result;
    result.m_Imp = Joined(CStr(), Length(), text, int64_t(std::strlen(text)));
    return result.m_Imp ? result : *this;
}

CQelString operator+(const char* text, const CQelString& string) {
    return CQelString(text) + string;
}

// --- helpers -----------------------------------------------------------------------------

CQelString GetUtf8ByteOrderMark() {
    return CQelString("\xEF\xBB\xBF", 3);
}

void PrintTo(const CQelString& text, std::ostream* os) {
    static const char kHex[] = "0123456789ABCDEF";
    if (!text.IsNotNull()) {
        *os << "(null)";
        return;
    }
    *os << '"';
    for (char c : text.View()) {
        auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\')
            *os << c;
        else
            *os << "\\x" << kHex[b >> 4] << kHex[b & 15];
    }
    *os << '"';
}
