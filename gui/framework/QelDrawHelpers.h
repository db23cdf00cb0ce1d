#pragma once
// Small drawing and window helpers that the sheet, the pages and the dialogs
// share: a horizontal gradient, drawing a bitmap into a rectangle of any size,
// the widest of a set of characters, a window's disabled state and text set
// without flicker, the captions of the registered dialog layouts, the text
// form of colours, and the dialog-unit to pixel conversion.

#include <cstdint>

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include "foundation/core/QelString.h"

// A colour as the configuration stores it: red in the low byte, green in the
// next, blue in the third.
using QelColor = uint32_t;
constexpr QelColor QelRGB(int r, int g, int b) {
    return static_cast<QelColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline QColor QelToQColor(QelColor c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// Fills the rectangle column by column from the start colour at the left edge
// to the end colour at the right edge, both edges included.
void DrawGradientRect(QPainter& painter, const QRect& rect, QelColor start, QelColor end);

// Draws the bitmap into the rectangle (stretched in one copy with 0 tiles
// across and down, else as a grid of overlapping tiles), or with measureOnly
// sets the rectangle to the bitmap's size at the origin.
bool DrawTiledBitmap(QPainter* painter, QRect& rect, const QImage& bitmap, int tilesAcross, int tilesDown,
                     bool measureOnly);
// The bitmap's size as a rectangle at the origin; false and empty when unreadable.
bool GetBitmapSize(const QImage& bitmap, QRect& rect);
// The widest character of the 8-bit text (each byte one code point) in the font.
bool GetWidestCharWidth(const QFontMetrics& metrics, const char* text, int& width);

// Sets or clears the window's disabled state and repaints it; nothing without a window.
void SetWindowDisabled(QWidget* window, bool disabled);
// Sets the window's text only when it differs: 1 when it changed it, else 0.
// Works on labels, line edits, buttons, group boxes and top-level titles.
int SetWindowTextIfChanged(QWidget* window, const char* utf8Text);

// Dialog layouts are built in code; a layout registers its caption and its
// size in dialog units under its identifier, so pages find both by id.
void RegisterDialogTemplate(int32_t id, const QString& caption, QSize dialogUnits);
QString GetDialogTemplateCaption(int32_t id);
// The layout's size in pixels; an empty size for an unknown id.
QSize GetDialogTemplateSize(int32_t id);
// Dialog units to pixels with the application's font: x by a quarter of the
// average character width, y by an eighth of the character height.
QSize DialogUnitsToPixels(QSize dialogUnits, const QFont& font);

// "#" and six capital hexadecimal digits, red first.
CQelString ColorToText(QelColor color);
// The colour of exactly "#" and six hexadecimal digits (either case); else
// the default colour with success false.
QelColor ParseColorText(const CQelString& text, QelColor defaultColor, bool* success);
