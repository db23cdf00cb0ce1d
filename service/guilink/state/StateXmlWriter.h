#pragma once
// CStateXmlWriter: writes the state document's XML text straight into a
// string, element by element, in the layout of the library's document writer
// (one blank of indentation per level, "\n" line ends, " />" for an element
// with attributes and no children), so the document is formatted without a
// tree. Attribute values are escaped as that writer escapes them; bytes that
// no XML reader accepts (control bytes other than tab, CR and LF, the zero
// byte and broken UTF-8) become "?", so the text always parses.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

class CQelString;

// The text with every byte that no XML reader accepts (control bytes other
// than tab, CR and LF, the zero byte, and bytes that are not valid UTF-8)
// replaced by "?", for documents written by other writers, which escape the
// rest. Texts from the network (DNS names, FTP commands, URLs) pass it.
std::string ZtGuiValidXmlText(std::string_view s);

class CStateXmlWriter {
public:
    // Writes into out, which it sizes as it goes (room for about `expected`
    // bytes at first); Finish gives the text its length.
    explicit CStateXmlWriter(std::string& out, size_t expected = 0);
    // The "<?xml?>" and DOCTYPE lines of a document of that name.
    void Prolog(std::string_view name);
    // Starts a child of the open element (or the root); name must outlive it.
    void Open(const char* name);
    void Close();
    // The end of the document: closes what is open, then the last line end.
    void Finish();

    // Attribute names are plain names that need no escaping.
    void Text(std::string_view name, std::string_view value);
    void Text(std::string_view name, const CQelString& value);
    void Int(std::string_view name, int32_t value);
    void UInt(std::string_view name, uint32_t value);
    void Int64(std::string_view name, int64_t value);
    void Bool(std::string_view name, bool value) { Raw(name, value ? "true" : "false"); }
    void Ip(std::string_view name, uint32_t hostOrder);
    void Mac(std::string_view name, const uint8_t mac[6]);
    void Double(std::string_view name, double value, int32_t decimals);
    // A value that needs no escaping (digits, fixed words).
    void Raw(std::string_view name, std::string_view value);

    // The attribute value form of any text (escaping and repair above).
    void AppendEscaped(std::string_view value);

private:
    struct Level {
        const char* m_Name;
        bool m_HasAttributes;
        bool m_HasChildren;
    };
    void StartAttribute(std::string_view name);
    // n bytes to dst without a call for the short pieces of a row (names,
    // numbers): two copies of 8 or 4 bytes that overlap cover 4 to 16 bytes
    // and read nothing outside src.
    static void CopyShort(char* dst, const char* src, size_t n) {
        if (n >= 8 && n <= 16) {
            uint64_t a, b;
            std::memcpy(&a, src, 8);
            std::memcpy(&b, src + n - 8, 8);
            std::memcpy(dst, &a, 8);
            std::memcpy(dst + n - 8, &b, 8);
        } else if (n >= 4 && n < 8) {
            uint32_t a, b;
            std::memcpy(&a, src, 4);
            std::memcpy(&b, src + n - 4, 4);
            std::memcpy(dst, &a, 4);
            std::memcpy(dst + n - 4, &b, 4);
        } else if (n < 4) {
            for (size_t i = 0; i < n; i++)
                dst[i] = src[i];
        } else {
            std::memcpy(dst, src, n);
        }
    }
    // The attribute's start (` name="`) at p, which has room for it.
    char* PutName(char* p, std::string_view name) {
        m_Open.back().m_HasAttributes = true;
        *p++ = ' ';
        CopyShort(p, name.data(), name.size());
        p += name.size();
        *p++ = '=';
        *p++ = '"';
        return p;
    }
    template <typename T> void Number(std::string_view name, T value);
    // Room for n more bytes at m_Length.
    char* Room(size_t n) {
        if (m_Length + n > m_Out.size())
            Grow(n);
        return m_Out.data() + m_Length;
    }
    void Grow(size_t n);
    void Put(std::string_view text) {
        char* p = Room(text.size());
        // Most pieces are a few bytes: a loop the compiler keeps inline.
        for (size_t i = 0; i < text.size(); i++)
            p[i] = text[i];
        m_Length += text.size();
    }
    void Put(char c) {
        *Room(1) = c;
        m_Length++;
    }
    std::string& m_Out;
    size_t m_Length = 0;
    std::vector<Level> m_Open;
};

// The dotted text of an address held in host order.
size_t ZtDottedIp(char* text, uint32_t hostOrder);
