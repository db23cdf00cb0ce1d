#pragma once
// CRichEditMessageBox: every message box of the GUI. A modal dialog that
// shows its text (rich-text markup, or plain) in a read-only text control,
// with the buttons of the message-box style word, optional Continue, Close
// and Print buttons, custom captions, a countdown that closes it by itself,
// the icon of its kind and a background tint. The box fits its text, up to
// a size beyond which the text scrolls. Installed at start-up as
// the handler of ShowMessageBox.

#include <cstdint>
#include <functional>
#include <vector>

#include <QColor>
#include <QDialog>
#include <QSize>
#include <QTimer>

#include "foundation/core/QelString.h"

class QIcon;
class QLabel;
class QPushButton;
class QPrinter;
class CRichEditControl;

// Identifiers of the buttons and results beyond the framework's IDOK..IDNO.
enum : int32_t { IDCLOSE = 8, IDTRYAGAIN = 10, IDCONTINUE = 11, IDPRINT = 1020, IDCOUNTDOWNEND = 32000 };
constexpr uint32_t MB_CANCELTRYCONTINUE = 0x6;
constexpr uint32_t MB_DEFBUTTON2 = 0x100;
constexpr uint32_t MB_DEFBUTTON3 = 0x200;
constexpr uint32_t MB_DEFBUTTON4 = 0x300;

// Option bits of the box.
enum : uint32_t {
    RMB_PRINT = 1,
    RMB_CONTINUE = 2,
    RMB_NO_OK = 4,
    RMB_PLAIN = 8,
    RMB_EDITABLE = 16,
    RMB_CAPTIONS = 32,
    RMB_EQUAL_WIDTH = 64,
    RMB_LOG = 128,
    RMB_KEEP_CLOSE = 256,
    RMB_CLOSE = 512,
    RMB_NO_SCROLL_BACK = 1024,
};

// The caption list: one caption for each placed button in placement order;
// a null entry keeps that button's caption, the entry kCaptionListEnd ends it.
extern const char* const kCaptionListEnd;

class CRichEditMessageBox : public QDialog {
public:
    CRichEditMessageBox(QWidget* owner, const CQelString& text, const CQelString& caption, uint32_t type,
                        uint32_t options, int32_t countdownMs, CQelString* finalText,
                        const char* const* captionList);
    ~CRichEditMessageBox() override;

    // The buttons placed, in order, and the index of the default one.
    const std::vector<int32_t>& PlacedButtons() const { return m_Placed; }
    int32_t DefaultButtonIndex() const { return m_nDefault; }
    QPushButton* Button(int32_t id) const;
    CRichEditControl* Control() const { return m_pControl; }
    // The window's Close entry (title-bar button) is kept.
    bool HasCloseEntry() const;
    QColor TextBackground() const;
    // The icon of the box's kind (error, question, warning, information),
    // left of the text; null for a box without one.
    QLabel* IconLabel() const { return m_pIcon; }
    // The standard pixmap of the style word's icon kind; null when it names none.
    static QIcon KindIcon(uint32_t type);

    // A press of the button with that identifier (1 stands for Enter).
    void PressButton(int32_t id);
    // One step of the countdown: the title shows the value; at the end the
    // box ends with 32000.
    void CountdownStep();
    // Prints the text to the printer under the print title.
    bool Print(QPrinter* printer);

    // The tint of the text area for the style word from the dialog face colour.
    static QColor TintColor(QColor face, uint32_t type);

    void reject() override; // Escape: Cancel
protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void PlaceButtons();
    void FitTextSize();
    void EndWith(int32_t id);

    CQelString m_Text;
    CQelString m_Caption;
    uint32_t m_nType;
    uint32_t m_nOptions;
    int32_t m_nCountdown;
    CQelString m_FinalText;
    CQelString* m_pFinalText;
    const char* const* m_pCaptionList;
    QTimer m_Timer;
    uint32_t m_nStartTick = 0;
    std::vector<int32_t> m_Placed;
    int32_t m_nDefault = 0;
    QString m_PrintTitle;
    CRichEditControl* m_pControl = nullptr;
    QLabel* m_pIcon = nullptr;
    QSize m_FittedSize; // the size the layout was last made for
    std::vector<std::pair<int32_t, QPushButton*>> m_Buttons;
    bool m_bClosedByWindow = false;
};

// The translation of the box's texts (module "RichEditMessageBox"); the
// application installs the GUI's translation table, the default keeps the
// English text.
using QelTranslateText = const char* (*)(const char* text, const char* module);
extern QelTranslateText g_MessageBoxTranslate;

// Runs a built box and answers its result. The default runs it modally;
// tests replace it to press buttons or step the countdown instead.
using QelRichEditMessageBoxRunner = std::function<int(CRichEditMessageBox&)>;
extern QelRichEditMessageBoxRunner g_RichEditMessageBoxRunner;

// The print dialog of the Print button: a printer to print to, or null
// when cancelled. Tests replace it with a PDF printer.
using QelPrintDialog = std::function<QPrinter*(QWidget* owner)>;
extern QelPrintDialog g_MessageBoxPrintDialog;

// The box's owner when none is given (the main sheet once it exists).
extern QWidget* g_pMessageBoxOwner;
// The writer of the GUI's common log that option 128 writes to ("%s\n"
// of the text); the application installs it, none: not written.
using QelCommonLogWriter = std::function<void(const CQelString& line)>;
extern QelCommonLogWriter g_MessageBoxCommonLog;

// The identifier of the button that closed the box, 32000 when the
// countdown ran out, 2 when the window was closed. Option 64 always added.
int ShowRichEditMessageBox(const CQelString& text, const CQelString& caption, uint32_t type, uint32_t options,
                           CQelString* finalText = nullptr, const char* const* captionList = nullptr,
                           int32_t countdownMs = -1);
// Plain text, equal buttons, Close kept; the installed handlers.
int ShowMessageText(const char* text, const char* caption, uint32_t type);
int ShowMessageText(const std::u16string& text, const std::u16string& caption, uint32_t type);
int ShowMessageText(const CQelString& text, const CQelString& caption, uint32_t type);

class CMessageBoxText;
int RichEditMessageBox(const CMessageBoxText& text, const CMessageBoxText& caption, uint32_t type);

// Stores a non-empty default caption and installs the three handlers;
// ResetMessageBoxHooks removes them.
void InstallRichEditMessageBox(const CQelString& caption);
void ResetMessageBoxHooks();
CQelString GetDefaultMessageBoxCaption();
void SetMessageBoxPrintTitle(const CQelString& title);
CQelString GetMessageBoxPrintTitle();
