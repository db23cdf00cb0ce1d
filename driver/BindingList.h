#pragma once
// The daemon's binding list: which interfaces it binds and the TAP device
// that stands for each towards the host. One binding per line,
//     <lower interface> <TAP name>
// where a lower interface of "-" is a virtual lower edge without a wire
// (it receives nothing and what is sent down on it goes nowhere). Blank
// lines and lines starting with '#' are ignored.

#include <string>
#include <vector>

inline constexpr const char* kZtBindingListFile = "Bindings.txt";

struct CZtBindingEntry {
    std::string m_Lower;
    std::string m_Tap;
    bool IsVirtual() const { return m_Lower == "-"; }
};

// false with *error naming the file and line when the list is unreadable or
// malformed (a bad name, a name used twice, a missing TAP name).
bool ZtParseBindingList(const std::string& text, std::vector<CZtBindingEntry>& out, std::string* error);
bool ZtReadBindingList(const std::string& path, std::vector<CZtBindingEntry>& out, std::string* error);
