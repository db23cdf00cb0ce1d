// Reading XML text into a document: one pass over the bytes with the open
// elements on an explicit stack, so the parse itself never recurses.

#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/core/QelBuffer.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/QelXmlText.h"

namespace {

bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == 0;
}

bool IsBreak(unsigned char c) {
    return c == '\n' || c == '\r';
}

bool IsSpace(unsigned char c) {
    return IsBlank(c) || IsBreak(c);
}

// Letters, "_", "-" and the letters of windows-1251 begin a name; digits and
// ":" may follow.
bool IsNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-' || c >= 0xC0 ||
           c == 0xA8 || c == 0xB8;
}

bool IsNameChar(unsigned char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == ':';
}

int32_t FindByte(const char* s, int32_t from, int32_t n, char c) {
    const void* p = from < n ? std::memchr(s + from, c, n - from) : nullptr;
    return p != nullptr ? static_cast<int32_t>(static_cast<const char*>(p) - s) : -1;
}

// The entity at p (which holds "&"): answers the bytes it spans and sets the
// byte it stands for, or 0 when it is not one of the decoded forms.
int32_t EntityAt(const char* p, int32_t rest, char& one) {
    static const struct {
        const char* text;
        int32_t length;
        char byte;
    } named[] = {{"&lt;", 4, '<'}, {"&quot;", 6, '"'}, {"&amp;", 5, '&'}, {"&gt;", 4, '>'}};
    for (const auto& e : named)
        if (rest >= e.length && std::memcmp(p, e.text, e.length) == 0) {
            one = e.byte;
            return e.length;
        }
    if (rest < 4 || p[1] != '#')
        return 0;
    int32_t digits = 0, value = 0;
    while (digits < 5 && 2 + digits < rest && p[2 + digits] >= '0' && p[2 + digits] <= '9')
        value = value * 10 + (p[2 + digits++] - '0');
    if (digits < 1 || digits > 4 || 2 + digits >= rest || p[2 + digits] != ';')
        return 0;
    one = value < 256 ? static_cast<char>(value) : '?';
    return digits + 3;
}

// Decodes the entity references of n bytes.
CQelString UnescapeBytes(const char* s, int32_t n) {
    if (n <= 0)
        return CQelString();
    int32_t i = FindByte(s, 0, n, '&');
    if (i < 0)
        return CQelString(s, n);
    CQelBuffer out(n, 0);
    int32_t run = 0;
    while (i >= 0) {
        char one = 0;
        const int32_t used = EntityAt(s + i, n - i, one);
        if (used == 0) {
            i = FindByte(s, i + 1, n, '&');
            continue;
        }
        out.Append(s + run, i - run);
        out.Append(&one, 1);
        run = i + used;
        i = FindByte(s, run, n, '&');
    }
    out.Append(s + run, n - run);
    return out.ToString();
}

class CXmlParser {
public:
    CXmlParser(const char* s, int32_t n, const CQelString& docName, uint32_t options)
        : m_root(CQelXmlNode::eKindRoot, CQelString("")), m_docName(docName), m_s(s), m_n(n),
          m_options(options) {
        if (m_root.IsNull())
            throw std::bad_alloc();
    }

    bool Run();

    const char* m_message = nullptr;
    int32_t m_errLine = 0, m_errColumn = 0;
    CQelXmlNode m_root;
    CQelString m_docName;
    int32_t Line() const { return m_line + 1; }
    int32_t Column() const { return m_pos - m_lineStart + 1; }

private:
    bool Fail(const char* message, int32_t line, int32_t column) {
        m_message = message;
        m_errLine = line + 1;
        m_errColumn = column + 1;
        return false;
    }
    bool FailHere(const char* message) { return Fail(message, m_line, m_pos - m_lineStart); }
    bool FailAtMark(const char* message) { return Fail(message, m_markLine, m_markColumn); }

    // Counts a line break at position i: LF, a lone CR, or CR LF (counted at the LF).
    void Break(int32_t i) {
        if (m_s[i] == '\n' || i + 1 >= m_n || m_s[i + 1] != '\n') {
            ++m_line;
            m_lineStart = i + 1;
        }
    }
    void CountBreaks(int32_t from, int32_t to) {
        for (int32_t i = from; i < to; ++i)
            if (IsBreak(m_s[i]))
                Break(i);
    }
    void SkipSpace() {
        for (; m_pos < m_n && IsSpace(m_s[m_pos]); ++m_pos)
            if (IsBreak(m_s[m_pos]))
                Break(m_pos);
    }
    bool At(char c) const { return m_pos < m_n && m_s[m_pos] == c; }
    CQelString Name(int32_t start);
    int32_t ReadName() {
        int32_t start = m_pos;
        if (m_pos < m_n && IsNameStart(m_s[m_pos]))
            for (++m_pos; m_pos < m_n && IsNameChar(m_s[m_pos]);)
                ++m_pos;
        return start;
    }
    CQelXmlNode Current() const { return m_open.empty() ? m_root : m_open.back(); }

    bool SkipToTag(int32_t lt);
    bool EndTag();
    bool Doctype();
    bool StartTag(bool instruction);
    bool ReadAttributes(CQelXmlNode& node, bool& any);
    bool CloseTag(bool instruction, bool& selfClosed);
    int TextValue(const CQelString& name);
    bool Place(const CQelXmlNode& node, bool hasAttributes, bool selfClosed, int32_t gt);

    const char* m_s;
    int32_t m_n;
    uint32_t m_options;
    int32_t m_pos = 0, m_line = 0, m_lineStart = 0;
    bool m_markSet = false;
    int32_t m_markLine = 0, m_markColumn = 0;
    std::vector<CQelXmlNode> m_open;
    // Names repeat throughout a document: one string per distinct name.
    std::unordered_map<std::string_view, CQelString> m_names;
};

CQelString CXmlParser::Name(int32_t start) {
    std::string_view key(m_s + start, m_pos - start);
    auto it = m_names.find(key);
    if (it != m_names.end())
        return it->second;
    CQelString name(key.data(), static_cast<int32_t>(key.size()));
    if (!name.IsNotNull())
        throw std::bad_alloc();
    m_names.emplace(key, name);
    return name;
}

// Everything before the next tag must be blank.
bool CXmlParser::SkipToTag(int32_t lt) {
    for (; m_pos < lt; ++m_pos) {
        unsigned char c = m_s[m_pos];
        if (IsBreak(c))
            Break(m_pos);
        else if (!IsBlank(c))
            return FailHere("'<' expected");
    }
    return true;
}

bool CXmlParser::Run() {
    while (m_pos < m_n) {
        int32_t lt = FindByte(m_s, m_pos, m_n, '<');
        if (!SkipToTag(lt < 0 ? m_n : lt))
            return false;
        // No further tag, or a "<" that is the last byte of the text.
        if (lt < 0 || lt == m_n - 1)
            break;
        if (!m_markSet) {
            m_markSet = true;
            m_markLine = m_line;
            m_markColumn = lt - m_lineStart;
        }
        const int32_t ltLine = m_line, ltColumn = lt - m_lineStart + 1;
        m_pos = lt + 1;
        SkipSpace();
        if (m_pos >= m_n)
            return Fail("missed element name after '<'", ltLine, ltColumn);
        bool ok;
        switch (m_s[m_pos]) {
        case '/':
            ++m_pos;
            ok = EndTag();
            break;
        case '!':
            ++m_pos;
            ok = Doctype();
            break;
        case '?':
            ++m_pos;
            ok = StartTag(true);
            break;
        default:
            ok = StartTag(false);
        }
        if (!ok)
            return false;
    }
    m_pos = m_n;
    if (!m_open.empty())
        return FailHere("not all elements are closed");
    return true;
}

bool CXmlParser::EndTag() {
    const int32_t start = ReadName();
    if (m_pos == start)
        return FailHere("element name expected after '<'");
    const int32_t nameLine = m_line, nameColumn = start - m_lineStart;
    const std::string_view name(m_s + start, m_pos - start);
    SkipSpace();
    if (!At('>'))
        return FailHere("expected '>' in closing element name");
    if (m_open.empty())
        return Fail("element is not opened", nameLine, nameColumn);
    CQelString open = m_open.back().GetName();
    m_open.pop_back();
    if (std::string_view(open.CStr(), open.Length()) != name)
        return Fail("element name to be closed mismatch", nameLine, nameColumn);
    m_markSet = false;
    ++m_pos;
    return true;
}

bool CXmlParser::Doctype() {
    const int32_t start = ReadName();
    if (m_pos == start)
        return FailHere("element name expected after '<'");
    if (std::string_view(m_s + start, m_pos - start) != "DOCTYPE")
        return Fail("\"DOCTYPE\" is expected", m_line, start - m_lineStart);
    SkipSpace();
    const int32_t typeStart = ReadName();
    if (m_pos == typeStart)
        return FailHere("name of \"DOCTYPE\" is expected");
    CQelString type = Name(typeStart);
    SkipSpace();
    if (!At('>'))
        return FailHere("'>' is expected");
    m_docName = type;
    ++m_pos;
    return true;
}

bool CXmlParser::StartTag(bool instruction) {
    const int32_t start = ReadName();
    if (m_pos == start)
        return FailHere("element name expected after '<'");
    CQelString name = Name(start);
    if (m_pos < m_n && !IsSpace(m_s[m_pos])) {
        char c = m_s[m_pos];
        if (c != '/' && c != '>' && !(instruction && c == '?'))
            return FailHere("unexpected character in element name");
    }
    CQelXmlNode node(instruction ? CQelXmlNode::eKindProcessingInstruction : CQelXmlNode::eKindElement, name);
    if (node.IsNull())
        return FailHere("there is not enough free memory");
    bool hasAttributes = false, selfClosed = false;
    if (!ReadAttributes(node, hasAttributes) || !CloseTag(instruction, selfClosed))
        return false;
    const int32_t gt = m_pos++;
    if ((m_options & CQelXmlDocument::eParseTextValues) != 0 && !hasAttributes && !selfClosed) {
        int done = TextValue(name);
        if (done != 0)
            return done > 0;
    }
    return Place(node, hasAttributes, selfClosed, gt);
}

bool CXmlParser::ReadAttributes(CQelXmlNode& node, bool& any) {
    for (;;) {
        SkipSpace();
        if (m_pos >= m_n || At('/') || At('>') || At('?'))
            return true;
        const int32_t start = ReadName();
        if (m_pos == start)
            return FailHere("attribute name is expected");
        CQelString name = Name(start);
        if (!At('='))
            return FailHere("'=' is expected");
        ++m_pos;
        if (!At('"') && !At('\''))
            return FailHere("'\"' or '\\'' is expected");
        const int32_t valueStart = ++m_pos;
        const int32_t close = FindByte(m_s, m_pos, m_n, m_s[m_pos - 1]);
        if (close < 0) {
            CountBreaks(valueStart, m_n);
            m_pos = m_n;
            return FailHere("'\"' or '\\'' not found");
        }
        CountBreaks(valueStart, close);
        m_pos = close + 1;
        if (m_pos < m_n && !IsSpace(m_s[m_pos]) && !At('/') && !At('>') && !At('?'))
            return FailHere("space or newline or '/' or '>' is expected");
        if (!node.SetAttribute(name, UnescapeBytes(m_s + valueStart, close - valueStart)))
            return FailHere("there is not enough free memory");
        any = true;
    }
}

bool CXmlParser::CloseTag(bool instruction, bool& selfClosed) {
    if (instruction) {
        if (!At('?'))
            return FailHere("'?' is expected");
        selfClosed = true;
    } else if (At('?')) {
        return FailHere("'?' is unexpected");
    } else if (At('/')) {
        selfClosed = true;
    }
    if (selfClosed)
        ++m_pos;
    SkipSpace();
    if (!At('>'))
        return FailHere("'>' is expected");
    return true;
}

// In text mode, an element whose content up to the next tag is text and whose
// next tag is its own end tag becomes a named value of the innermost open
// element. Answers 1 when it did, 0 when the element does not qualify, -1 on
// failure.
int CXmlParser::TextValue(const CQelString& name) {
    // A raw ">" in the text is a plain byte, as in any XML reader: the tag's
    // end is the first ">" after the next "<".
    const int32_t lt = FindByte(m_s, m_pos, m_n, '<');
    const int32_t gt = lt < 0 ? -1 : FindByte(m_s, lt, m_n, '>');
    if (gt < 0)
        return 0;
    int32_t p = lt + 1, e = gt, slashes = 0;
    for (; p < e && (m_s[p] == '/' || IsSpace(m_s[p])); ++p)
        slashes += m_s[p] == '/';
    while (e > p && IsSpace(m_s[e - 1]))
        --e;
    if (slashes != 1 || std::string_view(m_s + p, e - p) != std::string_view(name.CStr(), name.Length()))
        return 0;
    if (m_open.empty()) {
        FailAtMark("element for new string is not opened");
        return -1;
    }
    if (!m_open.back().SetValue(name, UnescapeBytes(m_s + m_pos, lt - m_pos))) {
        FailHere("there is not enough free memory");
        return -1;
    }
    CountBreaks(m_pos, gt);
    m_pos = gt + 1;
    return 1;
}

bool CXmlParser::Place(const CQelXmlNode& node, bool hasAttributes, bool selfClosed, int32_t gt) {
    if ((m_options & CQelXmlDocument::eParseEmptyValues) == CQelXmlDocument::eParseEmptyValues &&
        !hasAttributes && selfClosed) {
        if (m_open.empty())
            return FailAtMark("element for new string is not opened");
        if (!m_open.back().SetValue(node.GetName(), CQelString("")))
            return Fail("there is not enough free memory", m_line, gt - m_lineStart);
        return true;
    }
    if (!selfClosed && m_open.size() >= static_cast<size_t>(CQelXmlDocument::eMaxParseDepth))
        return Fail("elements are nested too deeply", m_line, gt - m_lineStart);
    if (!Current().AppendChild(node))
        return Fail("there is not enough free memory", m_line, gt - m_lineStart);
    if (!selfClosed) {
        try {
            m_open.push_back(node);
        } catch (const std::bad_alloc&) {
            return Fail("there is not enough free memory", m_line, gt - m_lineStart);
        }
    }
    return true;
}

// Drops one byte-order mark (UTF-8, UTF-16 little-endian, UTF-16 big-endian).
int32_t ByteOrderMarkLength(const char* s, int32_t n) {
    if (n >= 3 && std::memcmp(s, "\xEF\xBB\xBF", 3) == 0)
        return 3;
    if (n >= 2 && (std::memcmp(s, "\xFF\xFE", 2) == 0 || std::memcmp(s, "\xFE\xFF", 2) == 0))
        return 2;
    return 0;
}

} // namespace

CQelString QelXmlUnescape(const CQelString& text) {
    if (text.FindChar('&') < 0)
        return text;
    return UnescapeBytes(text.CStr(), text.Length());
}

bool CQelXmlDocument::Parse(const CQelString& text, CQelString* message, int32_t* line, int32_t* column,
                            uint32_t options) {
    int32_t errLine = 0, errColumn = 0;
    bool ok = false;
    const char* s = text.CStr();
    const int32_t n = text.Length();
    const int32_t bom = ByteOrderMarkLength(s, n);
    try {
        CXmlParser p(s + bom, n - bom, m_name, options);
        try {
            ok = p.Run();
            errLine = ok ? p.Line() : p.m_errLine;
            errColumn = ok ? p.Column() : p.m_errColumn;
            if (!ok && message != nullptr)
                *message = CQelString(p.m_message);
        } catch (const std::exception&) {
            errLine = p.Line(), errColumn = p.Column();
        } catch (const char*) {
            errLine = p.Line(), errColumn = p.Column();
        }
        if (ok) {
            m_name = p.m_docName;
            m_root = p.m_root;
        }
    } catch (const std::exception&) {
        ok = false;
    } catch (const char*) {
        ok = false;
    }
    if (line != nullptr)
        *line = errLine;
    if (column != nullptr)
        *column = errColumn;
    return ok;
}
