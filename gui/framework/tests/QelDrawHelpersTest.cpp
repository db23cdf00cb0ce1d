#include "gui/framework/QelDrawHelpers.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

QImage Canvas(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    return img;
}

} // namespace

TEST(QelDrawHelpers, GradientColumns) {
    QImage img = Canvas(20, 4);
    {
        QPainter p(&img);
        // One pixel wide: two columns, the start colour and the end colour.
        DrawGradientRect(p, QRect(2, 0, 1, 4), QelRGB(0, 0, 0), QelRGB(200, 100, 50));
        // Zero wide: nothing.
        DrawGradientRect(p, QRect(10, 0, 0, 4), QelRGB(0, 0, 0), QelRGB(0, 0, 0));
        DrawGradientRect(p, QRect(12, 0, 4, 4), QelRGB(0, 0, 0), QelRGB(100, 200, 40));
    }
    EXPECT_EQ(img.pixelColor(2, 1), QColor(0, 0, 0));
    EXPECT_EQ(img.pixelColor(3, 1), QColor(200, 100, 50));
    EXPECT_EQ(img.pixelColor(10, 1), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(14, 1), QColor(50, 100, 20));
    EXPECT_EQ(img.pixelColor(16, 3), QColor(100, 200, 40));
    EXPECT_EQ(img.pixelColor(17, 1), QColor(Qt::white));
}

TEST(QelDrawHelpers, TiledBitmap) {
    QImage bitmap(4, 4, QImage::Format_RGB32);
    bitmap.fill(Qt::red);
    for (int x = 2; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            bitmap.setPixelColor(x, y, Qt::blue);
    QRect r;
    EXPECT_TRUE(DrawTiledBitmap(nullptr, r, bitmap, 0, 0, true));
    EXPECT_EQ(r, QRect(0, 0, 4, 4));
    EXPECT_FALSE(GetBitmapSize(QImage(), r));
    EXPECT_TRUE(r.isEmpty());
    for (int tiles : {0, 1}) {
        SCOPED_TRACE(tiles);
        QImage img = Canvas(8, 8);
        QPainter p(&img);
        QRect dest(0, 0, 8, 8);
        EXPECT_TRUE(DrawTiledBitmap(&p, dest, bitmap, tiles, tiles, false));
        p.end();
        EXPECT_EQ(img.pixelColor(1, 4), QColor(Qt::red));
        EXPECT_EQ(img.pixelColor(6, 4), QColor(Qt::blue));
    }
}

TEST(QelDrawHelpers, ColorText) {
    EXPECT_TRUE(ColorToText(QelRGB(255, 0, 0)) == CQelString("#FF0000"));
    EXPECT_TRUE(ColorToText(QelRGB(1, 0xAB, 0x0C)) == CQelString("#01AB0C"));
    struct {
        const char* text;
        bool ok;
        QelColor color;
    } cases[] = {{"#ff8000", true, QelRGB(255, 128, 0)},
                 {"#FF8000", true, QelRGB(255, 128, 0)},
                 {"#FF80001", false, 7},
                 {"FF80001", false, 7},
                 {"#FF80G0", false, 7},
                 {"", false, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        bool ok = !c.ok;
        EXPECT_EQ(ParseColorText(CQelString(c.text), 7, &ok), c.color);
        EXPECT_EQ(ok, c.ok);
    }
}

TEST(QelDrawHelpers, WindowTextAndState) {
    QLabel label(QStringLiteral("12 kB/s"));
    EXPECT_EQ(SetWindowTextIfChanged(&label, "12 kB/s"), 0);
    EXPECT_EQ(SetWindowTextIfChanged(&label, "13 kB/s"), 1);
    EXPECT_EQ(label.text(), QStringLiteral("13 kB/s"));
    EXPECT_EQ(SetWindowTextIfChanged(nullptr, "x"), 0);
    EXPECT_EQ(SetWindowTextIfChanged(&label, nullptr), 0);
    QLineEdit edit;
    SetWindowDisabled(&edit, true);
    EXPECT_FALSE(edit.isEnabled());
    SetWindowDisabled(&edit, false);
    EXPECT_TRUE(edit.isEnabled());
    SetWindowDisabled(nullptr, true);
    int width = 0;
    EXPECT_TRUE(GetWidestCharWidth(QFontMetrics(QApplication::font()), "1W1", width));
    EXPECT_EQ(width, QFontMetrics(QApplication::font()).horizontalAdvance(QChar('W')));
    RegisterDialogTemplate(130, QStringLiteral("Enter string"), QSize(200, 80));
    EXPECT_EQ(GetDialogTemplateCaption(130), QStringLiteral("Enter string"));
    EXPECT_TRUE(GetDialogTemplateCaption(999).isEmpty());
    EXPECT_GT(GetDialogTemplateSize(130).width(), 200);
}
