#include "gui/shell/RichEditMessageBox.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QAbstractTextDocumentLayout>
#include <QPrinter>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "gui/framework/MessageBoxText.h"
#include "gui/shell/RichText.h"
#include "gui/shell/ShellHelpers.h"
#include "platform/Clock.h"

namespace {

// Installs a runner for the next box: it acts on the built box instead of
// running a modal loop, and answers what the box ended with.
class MessageBoxRun : public ::testing::Test {
protected:
    void TearDown() override {
        g_RichEditMessageBoxRunner = [](CRichEditMessageBox& box) { return box.exec(); };
        ResetMessageBoxHooks();
        PlatformSetClock(nullptr);
    }
    static void Act(std::function<void(CRichEditMessageBox&)> action) {
        g_RichEditMessageBoxRunner = [action](CRichEditMessageBox& box) {
            box.setResult(-1);
            action(box);
            return box.result();
        };
    }
};

std::vector<int32_t> Placed(uint32_t type, uint32_t options) {
    std::vector<int32_t> placed;
    g_RichEditMessageBoxRunner = [&placed](CRichEditMessageBox& box) {
        placed = box.PlacedButtons();
        return 0;
    };
    ShowRichEditMessageBox(CQelString("text"), CQelString("caption"), type, options);
    return placed;
}

} // namespace

TEST_F(MessageBoxRun, ButtonsOfEveryType) {
    struct Case {
        uint32_t type, options;
        std::vector<int32_t> buttons;
    } const cases[] = {
        {MB_OK, 0, {IDOK}},
        {MB_OK, RMB_NO_OK, {}},
        {9, 0, {IDOK}},
        {MB_OKCANCEL, 0, {IDOK, IDCANCEL}},
        {MB_ABORTRETRYIGNORE, 0, {IDABORT, IDRETRY, IDIGNORE}},
        {MB_YESNOCANCEL, 0, {IDYES, IDNO, IDCANCEL}},
        {MB_YESNO, 0, {IDYES, IDNO}},
        {MB_RETRYCANCEL, 0, {IDRETRY, IDCANCEL}},
        {MB_CANCELTRYCONTINUE, 0, {IDCANCEL, IDTRYAGAIN, IDCONTINUE}},
        {MB_OK, RMB_CONTINUE | RMB_CLOSE | RMB_PRINT, {IDOK, IDCONTINUE, IDCLOSE, IDPRINT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type * 10000 + c.options);
        EXPECT_EQ(Placed(c.type, c.options), c.buttons);
    }
}

TEST_F(MessageBoxRun, ResultsOfButtonsEnterEscapeAndClose) {
    struct Case {
        uint32_t type;
        int32_t press; // the button pressed; 1 stands for Enter
        int expected;
    } const cases[] = {
        {MB_OKCANCEL, IDOK, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDOK, IDCANCEL}, // Enter takes the default button
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDOK, IDCANCEL},
        {MB_YESNO | MB_DEFBUTTON4, IDOK, IDYES}, // beyond the buttons: the first
        {MB_YESNO, IDNO, IDNO},
        {MB_ABORTRETRYIGNORE, IDIGNORE, IDIGNORE},
        {MB_CANCELTRYCONTINUE, IDTRYAGAIN, IDTRYAGAIN},
        {MB_CANCELTRYCONTINUE, IDCONTINUE, IDCONTINUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type * 100 + c.press);
        Act([&c](CRichEditMessageBox& box) { box.PressButton(c.press); });
        EXPECT_EQ(ShowRichEditMessageBox(CQelString("q"), CQelString("c"), c.type, 0), c.expected);
    }
    // A real Enter, on the default button and in the read-only text.
    for (bool inText : {false, true}) {
        SCOPED_TRACE(inText);
        Act([inText](CRichEditMessageBox& box) {
            box.show();
            QWidget* target = inText ? static_cast<QWidget*>(box.Control()) : box.Button(IDCANCEL);
            QTest::keyClick(target, Qt::Key_Return);
        });
        EXPECT_EQ(ShowRichEditMessageBox(CQelString("q"), CQelString("c"), MB_OKCANCEL | MB_DEFBUTTON2, 0),
                  IDCANCEL);
    }
    // A real click on the widget, Escape and closing the window.
    Act([](CRichEditMessageBox& box) { QTest::mouseClick(box.Button(IDRETRY), Qt::LeftButton); });
    EXPECT_EQ(ShowRichEditMessageBox(CQelString("q"), CQelString("c"), MB_RETRYCANCEL, 0), IDRETRY);
    Act([](CRichEditMessageBox& box) {
        box.show();
        QTest::keyClick(&box, Qt::Key_Escape);
    });
    EXPECT_EQ(ShowRichEditMessageBox(CQelString("q"), CQelString("c"), MB_YESNO, RMB_KEEP_CLOSE), IDCANCEL);
    Act([](CRichEditMessageBox& box) {
        box.show();
        box.close();
    });
    EXPECT_EQ(ShowRichEditMessageBox(CQelString("q"), CQelString("c"), MB_YESNO, RMB_KEEP_CLOSE), IDCANCEL);
}

TEST_F(MessageBoxRun, CloseEntryCaptionsFinalTextAndTint) {
    bool close = true;
    Act([&close](CRichEditMessageBox& box) { close = box.HasCloseEntry(); });
    ShowRichEditMessageBox(CQelString("q"), CQelString("c"), MB_YESNO, 0);
    EXPECT_FALSE(close);
    ShowRichEditMessageBox(CQelString("q"), CQelString("c"), MB_YESNO, RMB_KEEP_CLOSE);
    EXPECT_TRUE(close);
    ShowRichEditMessageBox(CQelString("q"), CQelString("c"), MB_OK, RMB_NO_OK | RMB_CLOSE);
    EXPECT_FALSE(close);

    // Custom captions: a null entry keeps the default, the end mark stops.
    const char* const captions[] = {"Accept", nullptr, kCaptionListEnd};
    std::vector<QString> texts;
    Act([&texts](CRichEditMessageBox& box) {
        for (int32_t id : box.PlacedButtons())
            texts.push_back(box.Button(id)->text());
        box.PressButton(IDYES);
    });
    ShowRichEditMessageBox(CQelString("licence"), CQelString("c"), MB_YESNOCANCEL, RMB_CAPTIONS, nullptr,
                           captions);
    EXPECT_EQ(texts, (std::vector<QString>{"Accept", "No", "Cancel"}));

    // An editable box hands back the edited text, except on Cancel.
    CQelString final("before");
    Act([](CRichEditMessageBox& box) {
        box.Control()->setPlainText(QStringLiteral("edited"));
        box.PressButton(IDOK);
    });
    ShowRichEditMessageBox(CQelString("orig"), CQelString("c"), MB_OKCANCEL, RMB_EDITABLE, &final);
    EXPECT_EQ(std::string(final.View()), "edited");
    Act([](CRichEditMessageBox& box) {
        box.Control()->setPlainText(QStringLiteral("dropped"));
        box.PressButton(IDCANCEL);
    });
    ShowRichEditMessageBox(CQelString("orig"), CQelString("c"), MB_OKCANCEL, RMB_EDITABLE, &final);
    EXPECT_EQ(std::string(final.View()), "edited");
    // The edited text stops at four times the text's length + 131072.
    Act([](CRichEditMessageBox& box) {
        box.Control()->moveCursor(QTextCursor::End);
        box.Control()->insertPlainText(QString(140000, QLatin1Char('x')));
        box.PressButton(IDOK);
    });
    ShowRichEditMessageBox(CQelString("orig"), CQelString("c"), MB_OKCANCEL, RMB_EDITABLE, &final);
    EXPECT_EQ(final.Length(), 4 * 4 + 131072);
    EXPECT_EQ(std::string(final.View()).substr(0, 5), "origx");

    const QColor face(240, 240, 240);
    EXPECT_EQ(CRichEditMessageBox::TintColor(face, MB_OK), QColor(255, 255, 255));
    EXPECT_EQ(CRichEditMessageBox::TintColor(face, MB_ICONINFORMATION), QColor(205, 205, 255));
    EXPECT_EQ(CRichEditMessageBox::TintColor(face, MB_ICONERROR), QColor(255, 205, 205));
    EXPECT_EQ(CRichEditMessageBox::TintColor(QColor(100, 100, 100), MB_ICONWARNING), QColor(200, 150, 150));
}

TEST_F(MessageBoxRun, ShortTextNarrowsTheBoxLongTextWraps) {
    int shortWidth = 0, longWidth = 0, longLines = 0;
    Act([&shortWidth](CRichEditMessageBox& box) { shortWidth = box.Control()->width(); });
    ShowRichEditMessageBox(CQelString("Saved."), CQelString("c"), MB_OK, 0);
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "word" + std::to_string(i) + " ";
    Act([&](CRichEditMessageBox& box) {
        longWidth = box.Control()->width();
        box.Control()->document()->setTextWidth(box.Control()->viewport()->width());
        longLines = box.Control()->document()->documentLayout()->documentSize().height() /
                    box.Control()->fontMetrics().lineSpacing();
    });
    ShowRichEditMessageBox(CQelString(text.c_str()), CQelString("c"), MB_OK, 0);
    EXPECT_LT(shortWidth, longWidth / 2);
    EXPECT_GT(longLines, 2);
}

TEST_F(MessageBoxRun, CountdownTitlesAndTheEndResult) {
    CPlatformFakeClock clock;
    PlatformSetClock(&clock);
    std::vector<QString> titles;
    Act([&](CRichEditMessageBox& box) {
        titles.push_back(box.windowTitle());
        while (box.result() == -1 && titles.size() < 40) {
            clock.AdvanceMs(1000);
            box.CountdownStep();
            titles.push_back(box.windowTitle());
        }
    });
    EXPECT_EQ(ShowRichEditMessageBox(CQelString("Link lost"), CQelString("Time left %1 sec"), MB_OK, 0,
                                     nullptr, nullptr, 20000),
              IDCOUNTDOWNEND);
    ASSERT_EQ(titles.size(), 21U);
    EXPECT_EQ(titles[0], QStringLiteral("Time left 20 sec"));
    EXPECT_EQ(titles[1], QStringLiteral("Time left 19 sec"));
    EXPECT_EQ(titles[20], QStringLiteral("Time left 0 sec"));

    // Counting up never ends the box.
    titles.clear();
    Act([&](CRichEditMessageBox& box) {
        clock.AdvanceMs(1500);
        box.CountdownStep();
        titles.push_back(box.windowTitle());
        box.PressButton(IDOK);
    });
    EXPECT_EQ(ShowRichEditMessageBox(CQelString("x"), CQelString("%2 s"), MB_OK, 0, nullptr, nullptr, -2),
              IDOK);
    EXPECT_EQ(titles.back(), QStringLiteral("1.5 s"));
}

TEST_F(MessageBoxRun, InstalledAsTheHandlerOfShowMessageBox) {
    InstallRichEditMessageBox(CQelString("Zeltrane GUI"));
    struct Seen {
        QString text, title;
        bool plainKept = false;
    } seen;
    Act([&seen](CRichEditMessageBox& box) {
        seen.text = box.Control()->toPlainText();
        seen.title = box.windowTitle();
        box.PressButton(IDNO);
    });
    // The handler shows plain text: markup stays as written.
    EXPECT_EQ(ShowMessageBox(nullptr, CMessageBoxText(QStringLiteral("<b>a</b> &amp;")), CMessageBoxText(),
                             MB_YESNO),
              IDNO);
    EXPECT_EQ(seen.text, QStringLiteral("<b>a</b> &amp;"));
    EXPECT_EQ(seen.title, QStringLiteral("Zeltrane GUI"));
    EXPECT_EQ(RichEditMessageBox(CMessageBoxText("x"), CMessageBoxText("Own"), MB_YESNO), IDNO);
    EXPECT_EQ(seen.title, QStringLiteral("Own"));
    ResetMessageBoxHooks();
    EXPECT_EQ(g_MessageBoxHookQel, nullptr);
}

TEST_F(MessageBoxRun, OptionLogWritesThePlainTextToTheCommonLog) {
    std::vector<std::string> lines;
    g_MessageBoxCommonLog = [&lines](const CQelString& line) { lines.emplace_back(line.View()); };
    Act([&lines](CRichEditMessageBox& box) {
        EXPECT_EQ(lines.size(), 1U); // written before the box opens
        box.PressButton(IDOK);
    });
    ShowRichEditMessageBox(CQelString("<b>Apply</b> not sent\r\nsecond &amp; last\rthird"), CQelString("c"),
                           MB_OK, RMB_LOG);
    ShowRichEditMessageBox(CQelString("not logged"), CQelString("c"), MB_OK, 0);
    g_MessageBoxCommonLog = nullptr;
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0], "Apply not sent\nsecond & last\nthird\n");
}

TEST_F(MessageBoxRun, PrintedBoxPassesPdftotextOnSeveralPages) {
    if (access("/usr/bin/pdftotext", X_OK) != 0)
        GTEST_SKIP() << "pdftotext is not installed (scripts/deps installs poppler-utils)";
    const std::string pdf = ::testing::TempDir() + "zt_message_box.pdf";
    const std::string txt = ::testing::TempDir() + "zt_message_box.txt";
    std::remove(pdf.c_str());
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    g_MessageBoxPrintDialog = [&printer](QWidget*) { return &printer; };
    SetMessageBoxPrintTitle(CQelString("Licence"));
    std::string text = "<b>Licence agreement</b>\n";
    for (int i = 0; i < 400; ++i)
        text += "Line " + std::to_string(i) + " of the licence text &copy; Zeltrane\n";
    text += "THE END";
    Act([](CRichEditMessageBox& box) {
        box.PressButton(IDPRINT);
        box.PressButton(IDYES);
    });
    EXPECT_EQ(ShowRichEditMessageBox(CQelString(text.c_str()), CQelString("Licence"), MB_YESNO, RMB_PRINT),
              IDYES);
    SetMessageBoxPrintTitle(CQelString());
    int32_t code = -1;
    ASSERT_TRUE(
        CreateProcessAndWait(CQelString(("pdftotext " + pdf + " " + txt).c_str()), 20000, false, &code));
    ASSERT_EQ(code, 0);
    std::ifstream in(txt);
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(out.find("Licence agreement"), std::string::npos);
    EXPECT_NE(out.find("Line 0 of the licence text \xC2\xA9 Zeltrane"), std::string::npos);
    EXPECT_NE(out.find("Line 399 of the licence text"), std::string::npos);
    EXPECT_NE(out.find("THE END"), std::string::npos);
    // pdftotext ends every page with a form feed.
    EXPECT_GE(std::count(out.begin(), out.end(), '\f'), 3);

    // An empty control prints no page and succeeds.
    QTextEdit empty;
    EXPECT_TRUE(PrintRichEditControl(&empty, &printer, nullptr));
}

// The box fits its text: a one-line message makes a small box with no empty
// band under the text, with the icon of its kind at the left of the text;
// a text longer than the box's cap scrolls inside a box of the cap's height.
TEST_F(MessageBoxRun, TheBoxFitsItsTextAndShowsTheIconOfItsKind) {
    struct Case {
        const char* name;
        uint32_t type;
        bool icon;
    };
    const Case cases[] = {
        {"error", MB_ICONERROR, true},     {"question", MB_YESNO | MB_ICONQUESTION, true},
        {"warning", MB_ICONWARNING, true}, {"information", MB_ICONINFORMATION, true},
        {"plain", MB_OK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSize size;
        QRect text, icon;
        bool scrolls = true, iconInk = false;
        Act([&](CRichEditMessageBox& box) {
            box.show();
            QCoreApplication::processEvents();
            size = box.size();
            text = box.Control()->geometry();
            scrolls = box.Control()->verticalScrollBar()->maximum() > 0;
            if (box.IconLabel() != nullptr) {
                icon = box.IconLabel()->geometry();
                const QImage img = box.grab().toImage();
                const QColor face = box.palette().color(QPalette::Window);
                for (int y = icon.top(); y <= icon.bottom() && !iconInk; ++y)
                    for (int x = icon.left(); x <= icon.right() && !iconInk; ++x)
                        iconInk = img.pixelColor(x, y) != face;
            }
            box.hide();
        });
        ShowRichEditMessageBox(CQelString("Zeltrane firewall service is not started."), CQelString("c"),
                               c.type, 0);
        EXPECT_FALSE(scrolls);
        EXPECT_LT(size.height(), 140) << size.height(); // no longer 200 with the text in a band at its top
        EXPECT_GE(size.width(), 300);
        EXPECT_EQ(icon.isValid(), c.icon);
        if (c.icon) {
            EXPECT_TRUE(iconInk);
            EXPECT_GE(text.left(), icon.right()); // the text beside the icon, not over it
            EXPECT_EQ(icon.size(), QSize(32, 32));
        }
    }
    // a long text reaches the cap and scrolls
    std::string longText;
    for (int i = 0; i < 400; ++i)
        longText += "line " + std::to_string(i) + "\n";
    QSize big;
    bool scrolls = false;
    Act([&](CRichEditMessageBox& box) {
        box.show();
        QCoreApplication::processEvents();
        big = box.size();
        scrolls = box.Control()->verticalScrollBar()->maximum() > 0;
        box.hide();
    });
    ShowRichEditMessageBox(CQelString(longText.c_str()), CQelString("c"), MB_ICONWARNING, 0);
    EXPECT_TRUE(scrolls);
    EXPECT_LT(big.height(), 700);
}
