#pragma once
// The header fields of an HTTP head held as bytes: the start line (request
// or status line), then field lines "name: value", each ended by CR LF (a
// bare LF is taken too), then the empty line. The one reader of fields that
// the HTTP filter and the HTTP caches share: names compare without case,
// the optional white space (blanks and tabs) around a value is not part of
// it, blanks between a name and its colon are passed over when reading, and
// a folded line (one that starts with a blank or a tab) continues the value
// above it, joined by one blank. A field that occurs on several lines is,
// where it is a list, the lines' values joined with ", ".
//
// None of the routines fails: a field that is absent reads as empty.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/core/QelString.h"

// A character a field name (or a method) may hold.
bool QelHttpIsTokenChar(unsigned char c);
// a and b are equal with their ASCII letters compared without case.
bool QelHttpSameName(std::string_view a, std::string_view b);
// v without the blanks and tabs at its ends.
std::string_view QelHttpTrimOws(std::string_view v);

// Calls f with every element of a comma list, trimmed (empty ones too).
template <class F> void QelHttpForEachElement(std::string_view list, F f) {
    while (true) {
        size_t comma = list.find(',');
        f(QelHttpTrimOws(list.substr(0, comma)));
        if (comma == std::string_view::npos)
            return;
        list.remove_prefix(comma + 1);
    }
}

// An element of the comma list equals element (compared without case).
bool QelHttpListHas(std::string_view list, std::string_view element);

// Splits a field line at its first colon: name as sent (up to the colon),
// value trimmed. False when the line has no colon.
bool QelHttpSplitFieldLine(std::string_view line, std::string_view& name, std::string_view& value);

// One field line of a head and its folded continuations.
struct CQelHttpFieldLine {
    int32_t m_Start = 0; // the line's first byte
    int32_t m_End = 0;  // the CR (or bare LF) that ends it and its continuations; the head's length when none
    int32_t m_Next = 0; // the first byte after that line end
    std::string_view m_Name; // without blanks before the colon
    std::string m_Value;     // trimmed, continuations joined by one blank
};

// Walks the field lines of a head from its second line on, up to the empty
// line or the end of the text. A line without a colon is passed over.
class CQelHttpFieldReader {
public:
    explicit CQelHttpFieldReader(std::string_view head);
    // The next field line; false when there is none.
    bool Next(CQelHttpFieldLine& line);
    // The next field line called name (a colon after the name is allowed);
    // false when there is none.
    bool NextNamed(std::string_view name, CQelHttpFieldLine& line);

private:
    std::string_view m_Head;
    size_t m_At = 0;
    bool m_Done = false;
};

// The value of the first line of the field name; empty when absent.
CQelString QelHttpField(const CQelString& head, std::string_view name);
// The values of every line of the field name joined with ", " (a list field
// sent on several lines); empty when absent.
CQelString QelHttpFieldList(const CQelString& head, std::string_view name);
// The head has a line of the field name (an empty value counts).
bool QelHttpHasField(const CQelString& head, std::string_view name);
// The first line of the field name whose line starts at or after from.
bool QelHttpFindField(const CQelString& head, std::string_view name, int32_t from, CQelHttpFieldLine& line);
