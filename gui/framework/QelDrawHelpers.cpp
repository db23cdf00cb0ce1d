#include "gui/framework/QelDrawHelpers.h"

#include <cstdio>
#include <map>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "gui/framework/QelGuiStrings.h"

void DrawGradientRect(QPainter& painter, const QRect& rect, QelColor start, QelColor end) {
    // The rectangle runs from left to right, both included, as the gradient's columns do.
    const int left = rect.left(), right = rect.left() + rect.width();
    if (right - left < 1)
        return;
    const int span = right - left;
    const int sr = start & 0xFF, sg = (start >> 8) & 0xFF, sb = (start >> 16) & 0xFF;
    const int dr = int(end & 0xFF) - sr, dg = int((end >> 8) & 0xFF) - sg, db = int((end >> 16) & 0xFF) - sb;
    for (int x = left; x <= right; ++x) {
        const int i = x - left;
        // The growth is kept as a fraction; the pen's colour is truncated.
        const QColor c(sr + dr * i / span, sg + dg * i / span, sb + db * i / span);
        painter.fillRect(QRect(x, rect.top(), 1, rect.height()), c);
    }
}

bool GetBitmapSize(const QImage& bitmap, QRect& rect) {
    if (bitmap.isNull()) {
        rect = QRect();
        return false;
    }
    rect = QRect(0, 0, bitmap.width(), bitmap.height());
    return true;
}

bool DrawTiledBitmap(QPainter* painter, QRect& rect, const QImage& bitmap, int tilesAcross, int tilesDown,
                     bool measureOnly) {
    if (measureOnly)
        return GetBitmapSize(bitmap, rect);
    if (bitmap.isNull() || painter == nullptr)
        return false;
    const int bw = bitmap.width(), bh = bitmap.height();
    if (rect.width() == bw && rect.height() == bh) {
        painter->drawImage(rect.topLeft(), bitmap);
        return true;
    }
    if (tilesAcross == 0 && tilesDown == 0) {
        painter->drawImage(rect, bitmap);
        return true;
    }
    const int cols = tilesAcross < 1 ? 10 : tilesAcross;
    const int rows = tilesDown < 1 ? 10 : tilesDown;
    const int tw = rect.width() / cols, th = rect.height() / rows;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            // A source area 11/10 of a tile, stretched to 11/10 of the
            // destination tile, of which the exact tile (one pixel larger but
            // in the last column and row) is copied: neighbours overlap.
            const QRect source(c * bw / cols, r * bh / rows, bw * 11 / (cols * 10), bh * 11 / (rows * 10));
            const QImage stretched =
                bitmap.copy(source).scaled(qMax(1, tw * 11 / 10), qMax(1, th * 11 / 10),
                                           Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            const int w = tw + (c + 1 < cols ? 1 : 0), h = th + (r + 1 < rows ? 1 : 0);
            painter->drawImage(
                QPoint(rect.left() + c * rect.width() / cols, rect.top() + r * rect.height() / rows),
                stretched, QRect(0, 0, w, h));
        }
    }
    return true;
}

bool GetWidestCharWidth(const QFontMetrics& metrics, const char* text, int& width) {
    width = 0;
    if (text == nullptr)
        return false;
    for (const char* p = text; *p != '\0'; ++p) {
        const QChar ch(static_cast<unsigned char>(*p));
        width = qMax(width, metrics.horizontalAdvance(ch));
    }
    return true;
}

void SetWindowDisabled(QWidget* window, bool disabled) {
    if (window == nullptr)
        return;
    // Only the state changes: Qt moves no focus for a widget that keeps it.
    window->setAttribute(Qt::WA_Disabled, disabled);
    window->update();
}

namespace {

QString WindowText(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    return w->windowTitle();
}

void SetWindowText(QWidget* w, const QString& text) {
    if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(text);
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(text);
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        g->setTitle(text);
    else
        w->setWindowTitle(text);
}

struct DialogTemplate {
    QString caption;
    QSize units;
};

std::map<int32_t, DialogTemplate>& Templates() {
    static std::map<int32_t, DialogTemplate> table;
    return table;
}

} // namespace

int SetWindowTextIfChanged(QWidget* window, const char* utf8Text) {
    if (window == nullptr || utf8Text == nullptr)
        return 0;
    const QString text = QString::fromUtf8(utf8Text);
    if (WindowText(window) == text)
        return 0;
    SetWindowText(window, text);
    return 1;
}

void RegisterDialogTemplate(int32_t id, const QString& caption, QSize dialogUnits) {
    Templates()[id] = DialogTemplate{caption, dialogUnits};
}

QString GetDialogTemplateCaption(int32_t id) {
    auto it = Templates().find(id);
    return it != Templates().end() ? it->second.caption : QString();
}

QSize GetDialogTemplateSize(int32_t id) {
    auto it = Templates().find(id);
    if (it == Templates().end())
        return QSize();
    return DialogUnitsToPixels(it->second.units, QApplication::font());
}

QSize DialogUnitsToPixels(QSize dialogUnits, const QFont& font) {
    const QFontMetrics m(font);
    // The average width of the Latin letters, as dialog units are defined.
    const int avg =
        (m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 +
         1) /
        2;
    return QSize((dialogUnits.width() * avg + 2) / 4, (dialogUnits.height() * m.height() + 4) / 8);
}

CQelString ColorToText(QelColor color) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", color & 0xFF, (color >> 8) & 0xFF,
                  (color >> 16) & 0xFF);
    return CQelString(text);
}

QelColor ParseColorText(const CQelString& text, QelColor defaultColor, bool* success) {
    const int32_t v =
        text.Length() == 7 && text.CStr()[0] == '#' ? QelParseHexDigits(text.CStr() + 1, 6, -1) : -1;
    if (success != nullptr)
        *success = v >= 0;
    if (v < 0)
        return defaultColor;
    return QelRGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}
