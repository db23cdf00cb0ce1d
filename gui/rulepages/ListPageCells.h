#pragma once
// How the list pages draw a cell's text and measure their rows: the text on
// one line, centred vertically, 5 pixels in from the left and 2 from the
// right, none in a cell of 7 pixels or less; every row is as high as "Wg"
// and 4 pixels.

#include <QPainter>
#include <QRect>
#include <QString>

#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlNode.h"

void ZtDrawListCellText(QPainter& dc, QRect cell, const QString& text);
int ZtListRowHeight(QPainter& dc);

// The translation of an English text under a module, as a Qt string.
QString ZtTr(const char* english, const char* module);
// The same with its "%1" replaced by the argument.
QString ZtTr1(const char* english, const char* module, const QString& arg);
QString ZtTr1(const char* english, const char* module, const CQelString& arg);

// The element's attribute, empty when it has none.
CQelString ZtAttr(const CQelXmlNode& node, const char* name);
