#include "gui/rulepages/ListPageCells.h"

#include <QFontMetrics>

#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelPaintRecorder.h"
#include "service/config/TrString.h"

void ZtDrawListCellText(QPainter& dc, QRect cell, const QString& text) {
    cell.setBottom(cell.bottom() - 2);
    if (cell.width() <= 7)
        return;
    // centred by the text's height; in a list the layout waits until the
    // list's data lock is released, and comes from the list's layout cache
    QelDrawCentredText(dc, cell.adjusted(5, 0, -2, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                       text, 2);
}

int ZtListRowHeight(QPainter& dc) {
    return QelTextHeight(dc, 32000, Qt::TextSingleLine, QStringLiteral("Wg")) + 4;
}

QString ZtTr(const char* english, const char* module) {
    return QString::fromUtf8(TrString(english, module));
}

QString ZtTr1(const char* english, const char* module, const QString& arg) {
    QString text = ZtTr(english, module);
    text.replace(QStringLiteral("%1"), arg);
    return text;
}

QString ZtTr1(const char* english, const char* module, const CQelString& arg) {
    return ZtTr1(english, module, QelStringToCString(arg));
}

CQelString ZtAttr(const CQelXmlNode& node, const char* name) {
    return node.GetAttribute(CQelString(name));
}
