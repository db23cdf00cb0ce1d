// The main of the GUI framework's tests: an offscreen Qt application with a
// fixed font and scale, so that sizes and pixels are the same on every run.
#include <cstdlib>

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_SCALE_FACTOR", "1", 1);
    QApplication app(argc, argv);
    QFont font(QStringLiteral("DejaVu Sans"), 9);
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
