#include "foundation/net/QelHttpFields.h"

#include <cstring>

namespace {
using std::string_view;

// The line at at: its end (the CR before LF, or the LF) and the start of the
// line after it.
void LineAt(string_view text, size_t at, size_t& end, size_t& next) {
    size_t lf = text.find('\n', at);
    if (lf == string_view::npos) {
        end = next = text.size();
        return;
    }
    end = lf > at && text[lf - 1] == '\r' ? lf - 1 : lf;
    next = lf + 1;
}

CQelString Text(const std::string& v) {
    return v.empty() ? CQelString("") : CQelString(v.data(), int32_t(v.size()));
}
} // namespace

bool QelHttpIsTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9')
        return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
        return true;
    return c && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool QelHttpSameName(string_view a, string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x |= 0x20;
        if (y >= 'A' && y <= 'Z')
            y |= 0x20;
        if (x != y)
            return false;
    }
    return true;
}

string_view QelHttpTrimOws(string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    return v;
}

bool QelHttpListHas(string_view list, string_view element) {
    bool found = false;
    QelHttpForEachElement(list, [&](string_view e) { found = found || QelHttpSameName(e, element); });
    return found;
}

bool QelHttpSplitFieldLine(string_view line, string_view& name, string_view& value) {
    size_t colon = line.find(':');
    if (colon == string_view::npos)
        return false;
    name = line.substr(0, colon);
    value = QelHttpTrimOws(line.substr(colon + 1));
    return true;
}

CQelHttpFieldReader::CQelHttpFieldReader(string_view head) : m_Head(head) {
    size_t end;
    LineAt(m_Head, 0, end, m_At); // the start line holds no field
}

bool CQelHttpFieldReader::Next(CQelHttpFieldLine& line) {
    while (!m_Done && m_At < m_Head.size()) {
        size_t start = m_At, end, next;
        LineAt(m_Head, start, end, next);
        if (end == start) {
            m_Done = true; // the empty line ends the head
            return false;
        }
        string_view name, value;
        const bool field = QelHttpSplitFieldLine(m_Head.substr(start, end - start), name, value);
        std::string joined(value);
        // folded continuations belong to this line, with or without a colon
        while (next < m_Head.size() && (m_Head[next] == ' ' || m_Head[next] == '\t')) {
            size_t e2, n2;
            LineAt(m_Head, next, e2, n2);
            string_view more = QelHttpTrimOws(m_Head.substr(next, e2 - next));
            if (!more.empty())
                joined += joined.empty() ? std::string(more) : " " + std::string(more);
            end = e2;
            next = n2;
        }
        m_At = next;
        if (!field)
            continue;
        line.m_Start = int32_t(start);
        line.m_End = int32_t(end);
        line.m_Next = int32_t(next);
        line.m_Name = QelHttpTrimOws(name);
        line.m_Value = std::move(joined);
        return true;
    }
    return false;
}

bool CQelHttpFieldReader::NextNamed(string_view name, CQelHttpFieldLine& line) {
    if (!name.empty() && name.back() == ':')
        name.remove_suffix(1);
    while (Next(line))
        if (QelHttpSameName(line.m_Name, name))
            return true;
    return false;
}

CQelString QelHttpField(const CQelString& head, string_view name) {
    CQelHttpFieldReader reader(head.View());
    CQelHttpFieldLine line;
    return reader.NextNamed(name, line) ? Text(line.m_Value) : CQelString();
}

CQelString QelHttpFieldList(const CQelString& head, string_view name) {
    CQelHttpFieldReader reader(head.View());
    CQelHttpFieldLine line;
    std::string all;
    bool any = false;
    while (reader.NextNamed(name, line)) {
        if (line.m_Value.empty())
            continue;
        if (any)
            all += ", ";
        all += line.m_Value;
        any = true;
    }
    return any ? Text(all) : CQelString();
}

bool QelHttpHasField(const CQelString& head, string_view name) {
    CQelHttpFieldReader reader(head.View());
    CQelHttpFieldLine line;
    return reader.NextNamed(name, line);
}

bool QelHttpFindField(const CQelString& head, string_view name, int32_t from, CQelHttpFieldLine& line) {
    CQelHttpFieldReader reader(head.View());
    while (reader.NextNamed(name, line))
        if (line.m_Start >= from)
            return true;
    return false;
}
