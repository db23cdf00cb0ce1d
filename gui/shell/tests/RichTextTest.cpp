#include "gui/shell/RichText.h"

#include <string>
#include <vector>

#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <gtest/gtest.h>

#include "gui/framework/QelGuiStrings.h"

namespace {

std::string Plain(const char* markup) {
    return std::string(FormatRichText(CQelString(markup), nullptr, false).View());
}

// The character format at the first occurrence of the word in the control.
QTextCharFormat FormatAt(QTextEdit& control, const QString& word) {
    const int at = static_cast<int>(control.toPlainText().indexOf(word));
    EXPECT_GE(at, 0) << word.toStdString();
    QTextCursor c(control.document());
    c.setPosition(at + 1);
    return c.charFormat();
}

std::vector<QString> g_opened;
bool RecordingOpener(const QString& url) {
    g_opened.push_back(url);
    return true;
}

class RichTextLinks : public ::testing::Test {
protected:
    void SetUp() override {
        g_opened.clear();
        m_saved = g_UrlOpener;
        g_UrlOpener = RecordingOpener;
    }
    void TearDown() override { g_UrlOpener = m_saved; }
    QelUrlOpener m_saved = nullptr;
};

} // namespace

TEST(RichText, PlainTextTable) {
    struct Case {
        const char* markup;
        const char* plain;
    } const cases[] = {
        {"", ""},
        {"a <b>bold</b> word", "a bold word"},
        {"<i>x</i><url>http://h/</url>", "xhttp://h/"},
        {"<font color=\"#FF0000\" size=300>red</font> end", "red end"},
        {"<b >spaced tag</b>", "spaced tag"},
        // A name followed by a letter is no tag; nor is a known name with no ">".
        {"one<br>two", "one<br>two"},
        {"a <b never closed", "a <b never closed"},
        {"a <bogus>tag</bogus>", "a <bogus>tag</bogus>"},
        {"</x> < b>", "</x> < b>"},
        // Entities: named in table order, a replacement is never rescanned.
        {"&lt;b&gt;x&lt;/b&gt;", "<b>x</b>"},
        {"&amp;lt;", "&lt;"},
        {"&copy;&reg;&trade;&deg;&nbsp;.", "\xC2\xA9\xC2\xAE\xE2\x84\xA2\xC2\xB0 ."},
        {"&people;&frac12;&laquo;&raquo;", "\xE4\xBA\xBA\xC2\xBD\xC2\xAB\xC2\xBB"},
        {"&#65;&#1046;;", "A\xD0\x96;"},
        {"&#x41; &#; &#65 &unknown; &", "&#x41; &#; &#65 &unknown; &"},
        // A reference that is no character (NUL, a surrogate half) stays text.
        {"&#0;&#55296;", "&#0;&#55296;"},
        // Line ends: one form, "\r\n".
        {"a\nb\r\nc", "a\r\nb\r\nc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markup);
        EXPECT_EQ(Plain(c.markup), c.plain);
    }
}

TEST(RichText, ControlFormats) {
    QTextEdit control;
    const CQelString plain =
        FormatRichText(CQelString("a <b>bold</b> word <b><b>two</b> after</b> tail"), &control, true);
    EXPECT_EQ(std::string(plain.View()), "a bold word two after tail");
    EXPECT_EQ(control.toPlainText(), QStringLiteral("a bold word two after tail"));
    EXPECT_EQ(FormatAt(control, QStringLiteral("bold")).fontWeight(), QFont::Bold);
    EXPECT_NE(FormatAt(control, QStringLiteral("word")).fontWeight(), QFont::Bold);
    EXPECT_EQ(FormatAt(control, QStringLiteral("two")).fontWeight(), QFont::Bold);
    // No nesting count: one closing tag ends bold.
    EXPECT_NE(FormatAt(control, QStringLiteral("after")).fontWeight(), QFont::Bold);

    FormatRichText(CQelString("<i>it</i> <font color=\"#ff0000/#00FF00\" size=200>col</font> back "
                              "<font color=red>named</font> <font size=*2.5>big</font>"),
                   &control, true);
    EXPECT_TRUE(FormatAt(control, QStringLiteral("it")).fontItalic());
    const QTextCharFormat col = FormatAt(control, QStringLiteral("col"));
    EXPECT_EQ(col.foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(col.background().color(), QColor(0, 255, 0));
    EXPECT_DOUBLE_EQ(col.fontPointSize(), 10.0); // 200 twips
    const QTextCharFormat back = FormatAt(control, QStringLiteral("back"));
    EXPECT_EQ(back.foreground().style(), Qt::NoBrush);
    EXPECT_EQ(back.background().style(), Qt::NoBrush);
    EXPECT_EQ(FormatAt(control, QStringLiteral("named")).foreground().style(), Qt::NoBrush);
    const double def = control.font().pointSizeF();
    EXPECT_DOUBLE_EQ(FormatAt(control, QStringLiteral("big")).fontPointSize(),
                     static_cast<double>(static_cast<int64_t>(def * 20 * 2.5)) / 20.0);

    // The whole control's background, not the characters'.
    FormatRichText(CQelString("<font SetBackgroundColor=#102030>x</font>"), &control, true);
    EXPECT_EQ(control.palette().color(QPalette::Base), QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(FormatAt(control, QStringLiteral("x")).background().style(), Qt::NoBrush);

    // Escaped tags show as text and change no format.
    FormatRichText(CQelString("&lt;b&gt;plain"), &control, true);
    EXPECT_EQ(control.toPlainText(), QStringLiteral("<b>plain"));
    EXPECT_NE(FormatAt(control, QStringLiteral("plain")).fontWeight(), QFont::Bold);
}

TEST(RichText, LargeInputsStayLinear) {
    // Many unmatched "<" and "&" in one text: the scan must not restart.
    std::string big;
    for (int i = 0; i < 200000; ++i)
        big += "<x &y ";
    const CQelString plain = FormatRichText(CQelString(big.c_str()), nullptr, false);
    EXPECT_EQ(plain.Length(), static_cast<int32_t>(big.size()));
    // Known names with no ">" after them stay text, each without a rescan.
    std::string open = "a>";
    for (int i = 0; i < 300000; ++i)
        open += "<b <font ";
    const CQelString rest = FormatRichText(CQelString(open.c_str()), nullptr, false);
    EXPECT_EQ(rest.Length(), static_cast<int32_t>(open.size()));
}

TEST_F(RichTextLinks, LinkTextRules) {
    struct Case {
        const char* text;
        const char* url;
    } const cases[] = {
        {"http://example.test/a", "http://example.test/a"},
        {"https://x.test", "https://x.test"},
        {"ftp://f.test", "ftp://f.test"},
        {"mailto:a@b.test", "mailto:a@b.test"},
        {"admin@b.test", "mailto:<admin@b.test>"},
        {"Admin <admin@b.test>", "mailto:Admin <admin@b.test>"},
        {"a@b.test", ""},
        {"@b.test", ""},
        {"HTTP://upper.test", ""},
        {"www.example.test", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LinkTextToUrl(QString::fromUtf8(c.text)).toStdString(), c.url);
    }
}

TEST_F(RichTextLinks, ClickOnLinkOpensItThroughTheOpener) {
    CRichEditControl control;
    control.resize(400, 200);
    control.setReadOnly(true);
    FormatRichText(CQelString("Visit <url>https://zeltrane.test/news</url> now"), &control, true);
    control.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
    QTextCursor c(control.document());
    c.setPosition(static_cast<int>(control.toPlainText().indexOf(QStringLiteral("zeltrane"))));
    const QPoint onLink = control.cursorRect(c).center() + QPoint(2, 0);
    QTest::mouseClick(control.viewport(), Qt::LeftButton, {}, onLink);
    ASSERT_EQ(g_opened.size(), 1U);
    EXPECT_EQ(g_opened[0], QStringLiteral("https://zeltrane.test/news"));
    // Plain text is no link.
    c.setPosition(1);
    QTest::mouseClick(control.viewport(), Qt::LeftButton, {}, control.cursorRect(c).center());
    EXPECT_EQ(g_opened.size(), 1U);
    EXPECT_TRUE(OpenUrl(CQelString("http://direct.test/"), 5));
    EXPECT_EQ(g_opened.back(), QStringLiteral("http://direct.test/"));
}

TEST(RichText, EscapedOutsideTextCannotMakeLinks) {
    // An update server's text that tries to plant a link of its own.
    const CQelString hostile("<url>http://evil.test</url> & <b>x</b>");
    const CQelString markup = CQelString("Latest: ") + EscapeRichText(hostile);
    QTextEdit control;
    const CQelString plain = FormatRichText(markup, &control, true);
    EXPECT_EQ(std::string(plain.View()), "Latest: <url>http://evil.test</url> & <b>x</b>");
    for (QTextBlock b = control.document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            EXPECT_FALSE(it.fragment().charFormat().isAnchor());
}
