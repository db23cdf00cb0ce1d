#pragma once
// The client's texts: every text a user reads is translated under the name
// of the module that shows it, and layouts take their values by number
// (%1 .. %9), so that a translation may reorder them.

#include <initializer_list>
#include <string>

#include "service/config/TrString.h"

inline std::string ZTTr(const char* text, const char* module) {
    return TrString(text, module);
}

// Places the values into the layout by number; "%%" stays a percent sign.
inline std::string ZTFill(const std::string& layout, std::initializer_list<std::string> values) {
    std::string out;
    for (size_t i = 0; i < layout.size(); i++) {
        const char c = layout[i];
        if (c == '%' && i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '9') {
            const size_t n = size_t(layout[i + 1] - '1');
            if (n < values.size())
                out += *(values.begin() + n);
            i++;
        } else if (c == '%' && i + 1 < layout.size() && layout[i + 1] == '%') {
            out += '%';
            i++;
        } else
            out += c;
    }
    return out;
}
