#pragma once
// The rich-text markup of the GUI's messages: the tags b, i, url and font
// and a few named and decimal character entities, turned into the formatted
// content of a text control and, at the same time, into plain text. Beside
// it: opening a clicked link, opening a URL through the replaceable opener,
// printing a control's whole content, and escaping outside text so that it
// shows as text inside markup.

#include <cstdint>

#include <QString>
#include <QTextEdit>

#include "foundation/core/QelString.h"

class QPrinter;

// The URL opener: every URL the GUI opens goes through it. The default hands
// the URL to the desktop (QDesktopServices); tests replace it. Answers
// whether the attempt was made.
using QelUrlOpener = bool (*)(const QString& url);
extern QelUrlOpener g_UrlOpener;

// Fills the control from the markup when a control is given and fill is
// set (the control's previous content goes); always answers the plain
// text, tags dropped, entities resolved, line ends "\r\n".
CQelString FormatRichText(CQelString markup, QTextEdit* control, bool fill);

// The link's text by the rules of a clicked link: a "http://", "https://",
// "ftp://" or "mailto:" text unchanged; an e-mail address (an "@" at the
// third character or later, no ":") as "mailto:<address>"; anything else
// empty (not opened).
QString LinkTextToUrl(const QString& linkText);
// Opens the link at the point of the control's viewport; false when there
// is no link there or it is not one that opens.
bool OpenLink(QTextEdit* control, const QPoint& viewportPoint);
// Opens the UTF-8 URL through the opener; the show state is kept for the
// callers' sake and does not change how the desktop opens it.
bool OpenUrl(const CQelString& url, int showCommand);

// Prints the control's whole content page by page, 1/20 of the paper kept
// free on each side, under the document name (none: "RTF document"). An
// empty control prints no page and answers true.
bool PrintRichEditControl(QTextEdit* control, QPrinter* printer, const char16_t* documentName);

// The text with "&", "<" and ">" written as entities, so that text from
// outside (the update server's) can neither make tags nor links.
CQelString EscapeRichText(const CQelString& text);

// The text control of rich-text messages: a left click on a link opens it.
class CRichEditControl : public QTextEdit {
public:
    explicit CRichEditControl(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};
