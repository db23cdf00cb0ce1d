#pragma once
// CQelNTClipboard: the GUI's clipboard access. A page makes one on the stack
// for each copy; it holds no data of its own. Callers show "Can not set text
// to clipboard" when SetText fails.

#include <QString>

class CQelNTClipboard {
public:
    virtual ~CQelNTClipboard() = default;
    // Puts the text on the clipboard as plain (Unicode) text; false when
    // there is no clipboard (no GUI application).
    bool SetText(const QString& text);
};
