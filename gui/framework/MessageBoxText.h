#pragma once
// The record in which every message box of the GUI receives its text and its
// caption, and ShowMessageBox, the one place that shows a message box: it
// hands the two records to the installed handler (the rich-text message box)
// or, with none installed, to the system's message box.

#include <cstdint>

#include <QString>

#include "foundation/core/QelString.h"

class QWidget;

class CMessageBoxText {
public:
    enum : int32_t { eKindPlain = 0, eKindWide = -1000, eKindQel = 1000 };

    CMessageBoxText() = default;
    CMessageBoxText(const QString& wide);
    CMessageBoxText(const char* text);
    CMessageBoxText(const CQelString& text);
    CMessageBoxText(const CMessageBoxText& other) = default;
    CMessageBoxText& operator=(const CMessageBoxText& other) = default;
    ~CMessageBoxText() = default;

    int32_t m_nKind = eKindPlain;
    CQelString m_SourceText; // kind 1000: the text shown
    QString m_strWide;       // kind -1000: the caller's text
    CQelString m_Text;       // what every consumer shows, UTF-8
};

// The message-box style word: buttons in the low nibble, icon in the next.
enum : uint32_t {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
};
// The identifiers of the button that closed a box.
enum : int32_t { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

using QelMessageBoxHookQel = int (*)(QWidget* owner, const CQelString& text, const CQelString& caption,
                                     uint32_t style);
using QelMessageBoxHookWide = int (*)(QWidget* owner, const std::u16string& text,
                                      const std::u16string& caption, uint32_t style);
using QelMessageBoxHookAnsi = int (*)(QWidget* owner, const std::string& text, const std::string& caption,
                                      uint32_t style);

// Null at start; the rich-text message box sets all three at start-up and
// clears them when the GUI ends.
extern QelMessageBoxHookQel g_MessageBoxHookQel;
extern QelMessageBoxHookWide g_MessageBoxHookWide;
extern QelMessageBoxHookAnsi g_MessageBoxHookAnsi;

// The system's message box as the fallback; tests replace it so that no
// modal loop runs. Gets the texts as Qt strings.
using QelSystemMessageBox = int (*)(QWidget* owner, const QString& text, const QString& caption,
                                    uint32_t style);
extern QelSystemMessageBox g_SystemMessageBox;

// Shows one message box through the first handler that is set and answers
// the identifier of the button pressed.
int ShowMessageBox(QWidget* owner, const CMessageBoxText& text, const CMessageBoxText& caption,
                   uint32_t style);
