// The paint recorder and its text layout cache: what is recorded and played
// back gives the pixels that painting directly gives, for fills, lines,
// clips, transforms, pixmaps and texts of every alignment the lists use;
// text drawn through the helpers is laid out at playback only, once per
// text; a list repainted with the same rows lays out no text again; the
// centrings of the pages' cells draw as the code they replaced; and rows as
// high as their texts are measured with no text laid out under the lock.
#include "gui/framework/QelPaintRecorder.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include "gui/framework/QelMultiLineList.h"
#include "gui/framework/tests/ListTestData.h"

namespace {

using Scene = std::function<void(QPainter&)>;

QImage Direct(const Scene& scene) {
    QImage img(240, 120, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter dc(&img);
    dc.setFont(QApplication::font());
    scene(dc);
    return img;
}

QImage Played(const Scene& scene, CQelTextLayoutCache& cache) {
    QImage img(240, 120, QImage::Format_RGB32);
    img.fill(Qt::white);
    CQelPaintRecorder recorder(&img);
    {
        QPainter rec(&recorder);
        rec.setFont(QApplication::font());
        scene(rec);
    }
    QPainter dc(&img);
    dc.setFont(QApplication::font());
    recorder.Play(dc, cache);
    return img;
}

int DifferentPixels(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return n;
}

int InkPixels(const QImage& a) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
    return n;
}

struct CTextCase {
    const char* name;
    int flags;
    const char* text;
    QRect rect;
    // a plain drawText on the recorder is played back from its text items;
    // a mnemonic's letter is an item of its own, placed a pixel apart
    bool items = true;
};

} // namespace

TEST(QelPaintRecorder, TextsPlayBackAsQPainterDrawsThem) {
    const CTextCase cases[] = {
        {"left top", Qt::AlignLeft | Qt::AlignTop, "LAN to the gateway", QRect(5, 5, 200, 20)},
        {"single line flag", Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, "a\nb c",
         QRect(5, 5, 200, 20)},
        {"right", Qt::AlignRight | Qt::AlignVCenter, "12.25", QRect(5, 5, 200, 30)},
        {"centred", Qt::AlignCenter, "Congestion-control servers", QRect(5, 5, 230, 40)},
        {"bottom", Qt::AlignLeft | Qt::AlignBottom, "gp", QRect(5, 5, 100, 60)},
        {"clipped at the right", Qt::AlignLeft | Qt::AlignTop, "a text much wider than its cell",
         QRect(5, 5, 60, 20)},
        {"clipped at the bottom", Qt::AlignLeft | Qt::AlignTop, "one\ntwo\nthree\nfour",
         QRect(5, 5, 100, 30)},
        {"three lines", Qt::AlignLeft | Qt::AlignTop, "connection 1\nfrom 10.77.1.2\nto 10.77.2.2",
         QRect(5, 5, 200, 100)},
        {"not latin", Qt::AlignLeft | Qt::AlignVCenter, "Règle für ünicode — блок", QRect(5, 5, 230, 30)},
        {"ampersands", Qt::AlignLeft | Qt::AlignVCenter, "laptop & phone && R&D", QRect(5, 5, 230, 30)},
        {"mnemonic (QPainter's own)", Qt::AlignLeft | Qt::TextShowMnemonic, "&File", QRect(5, 5, 100, 20),
         false},
        {"tab (QPainter's own)", Qt::AlignLeft | Qt::AlignTop, "a\tb", QRect(5, 5, 200, 20)},
        {"word wrap (QPainter's own)", Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
         "several words that wrap", QRect(5, 5, 60, 100)},
        {"empty", Qt::AlignLeft | Qt::AlignTop, "", QRect(5, 5, 100, 20)},
    };
    CQelTextLayoutCache cache;
    for (const CTextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QString::fromUtf8(c.text);
        const Scene viaHelper = [&](QPainter& dc) { QelDrawText(dc, c.rect, c.flags, text); };
        const Scene plain = [&](QPainter& dc) { dc.drawText(c.rect, c.flags, text); };
        const QImage expected = Direct(plain);
        EXPECT_EQ(DifferentPixels(expected, Played(viaHelper, cache)), 0);
        EXPECT_EQ(DifferentPixels(expected, Direct(viaHelper)), 0);
        if (c.items) {
            EXPECT_EQ(DifferentPixels(expected, Played(plain, cache)), 0);
        }
        if (*c.text != 0) {
            EXPECT_GT(InkPixels(expected), 0);
        }
    }
}

TEST(QelPaintRecorder, CentredTextsUseTheBoundingHeight) {
    CQelTextLayoutCache cache;
    for (const int gap : {0, 2})
        for (const int height : {10, 14, 18, 21, 40})
            for (const char* text : {"Wg", "one\ntwo"}) {
                SCOPED_TRACE(std::string(text) + " gap " + std::to_string(gap) + " height " +
                             std::to_string(height));
                const QRect rect(3, 4, 150, height);
                const int flags = Qt::AlignLeft | Qt::AlignTop;
                const QString t = QString::fromUtf8(text);
                const Scene scene = [&](QPainter& dc) { QelDrawCentredText(dc, rect, flags, t, gap); };
                const Scene byHand = [&](QPainter& dc) {
                    QRect r = rect;
                    const int th = dc.fontMetrics().boundingRect(r, flags, t).height();
                    if (r.height() - th > gap)
                        r.setTop(r.top() + (r.height() - th - 2) / 2);
                    dc.drawText(r, flags, t);
                };
                const QImage expected = Direct(byHand);
                EXPECT_EQ(DifferentPixels(expected, Played(scene, cache)), 0);
                EXPECT_EQ(DifferentPixels(expected, Direct(scene)), 0);
            }
}

TEST(QelPaintRecorder, ShapesClipsAndTransformsPlayBackInOrder) {
    QPixmap pixmap(8, 8);
    pixmap.fill(Qt::blue);
    const Scene scenes[] = {
        [](QPainter& dc) {
            dc.fillRect(QRect(0, 0, 100, 50), QColor(245, 248, 252));
            dc.setPen(QColor(128, 128, 128));
            dc.drawLine(0, 49, 100, 49);
            dc.drawLine(QLineF(0.5, 10.5, 90.5, 30.5));
            dc.drawRect(QRect(10, 60, 30, 20));
        },
        [](QPainter& dc) {
            // a clip set right before the text still holds for it
            dc.setClipRect(QRect(0, 0, 40, 100));
            QelDrawText(dc, QRect(2, 2, 200, 20), Qt::AlignLeft | Qt::AlignTop,
                        QStringLiteral("clipped by the painter"));
            dc.setClipping(false);
            dc.fillRect(QRect(100, 50, 20, 20), Qt::red);
        },
        [](QPainter& dc) {
            dc.save();
            dc.translate(30, 20);
            dc.setClipRect(QRect(0, 0, 50, 50));
            dc.setBrush(Qt::green);
            dc.drawEllipse(QRect(-10, -10, 60, 60));
            dc.restore();
            dc.setPen(Qt::darkRed);
            QelDrawText(dc, QRect(120, 80, 100, 20), Qt::AlignRight | Qt::AlignTop, QStringLiteral("after"));
        },
        [&pixmap](QPainter& dc) {
            dc.drawPixmap(QPoint(5, 5), pixmap);
            dc.drawImage(QPoint(20, 5), pixmap.toImage());
            const QPointF triangle[] = {{50, 5}, {70, 40}, {30, 40}};
            dc.setBrush(Qt::yellow);
            dc.drawPolygon(triangle, 3);
            dc.drawPolyline(triangle, 3);
            QPainterPath path;
            path.addRoundedRect(QRectF(100, 10, 50, 30), 5, 5);
            dc.drawPath(path);
            dc.setOpacity(0.5);
            dc.fillRect(QRect(160, 10, 40, 40), Qt::black);
        },
    };
    CQelTextLayoutCache cache;
    int i = 0;
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(i++);
        const QImage expected = Direct(scene);
        EXPECT_GT(InkPixels(expected), 0);
        EXPECT_EQ(DifferentPixels(expected, Played(scene, cache)), 0);
    }
}

TEST(QelPaintRecorder, TextIsLaidOutAtPlaybackOncePerText) {
    QImage img(200, 60, QImage::Format_RGB32);
    CQelPaintRecorder recorder(&img);
    CQelTextLayoutCache cache;
    {
        QPainter rec(&recorder);
        for (int i = 0; i < 3; ++i)
            QelDrawText(rec, QRect(0, i * 20, 200, 20), Qt::AlignLeft, QStringLiteral("row"));
        QelDrawText(rec, QRect(0, 40, 200, 20), Qt::AlignRight, QStringLiteral("other"));
    }
    EXPECT_EQ(cache.Layouts(), 0); // recording lays nothing out
    QPainter dc(&img);
    recorder.Play(dc, cache);
    EXPECT_EQ(cache.Layouts(), 2);
    recorder.Play(dc, cache);
    EXPECT_EQ(cache.Layouts(), 2);
    recorder.Clear();
    EXPECT_TRUE(recorder.IsEmpty());
}

// Drawing deferred to playback (a graph whose layout hangs on its texts'
// widths, with a name rotated along its edges) runs on the target painter in
// the recorded state, and what follows it is drawn in its own recorded
// state: the pixels are those of direct drawing, and recording measured and
// laid out nothing.
TEST(QelPaintRecorder, DeferredDrawingRunsAtPlaybackInTheRecordedState) {
    int runs = 0;
    const Scene scene = [&runs](QPainter& dc) {
        dc.translate(5, 3);
        dc.setClipRect(QRect(0, 0, 200, 100));
        dc.setPen(Qt::darkBlue);
        QelDrawDeferred(dc, [&runs](QPainter& p) {
            ++runs;
            QFont vertical = p.font();
            vertical.setBold(true);
            p.setFont(vertical);
            const QFontMetrics vm(vertical);
            const QString name = QStringLiteral("lan0 W\u00fcrfel");
            const int y = 100 - (100 - vm.horizontalAdvance(name)) / 2;
            for (int x : {4, 200 - 3 * vm.height() / 2}) {
                p.save();
                p.translate(x + vm.ascent(), y);
                p.rotate(-90);
                p.drawText(0, 0, name);
                p.restore();
            }
            p.setPen(Qt::red); // left behind: playback restores the state
            p.drawLine(0, 50, vm.horizontalAdvance(name), 50);
        });
        dc.drawLine(0, 95, 190, 95);
        QelDrawText(dc, QRect(20, 10, 150, 20), Qt::AlignLeft, QStringLiteral("after"));
    };
    const QImage direct = Direct(scene);
    EXPECT_EQ(runs, 1);
    CQelTextLayoutCache cache;
    QImage img(240, 120, QImage::Format_RGB32);
    img.fill(Qt::white);
    CQelPaintRecorder recorder(&img);
    {
        QPainter rec(&recorder);
        rec.setFont(QApplication::font());
        scene(rec);
    }
    EXPECT_EQ(runs, 1) << "recording does not run it";
    EXPECT_EQ(recorder.LaidOutTexts(), 0);
    QPainter dc(&img);
    dc.setFont(QApplication::font());
    recorder.Play(dc, cache);
    dc.end();
    EXPECT_EQ(runs, 2);
    EXPECT_GT(InkPixels(direct), 200);
    EXPECT_EQ(DifferentPixels(direct, img), 0);
    recorder.Clear();
    EXPECT_TRUE(recorder.IsEmpty());
}

// A list whose cells draw through the helper: its repaint of the same rows
// lays out no text again, and its pixels are those of direct drawing.
class CHelperListData : public CTextListData {
public:
    using CTextListData::CTextListData;
    void DrawCell(QPainter& dc, QRect cell, int row, int column, bool) override {
        CTextRecord r;
        if (GetRecord(row, &r))
            QelDrawCentredText(dc, cell.adjusted(4, 0, -2, -2),
                               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                               QString::fromStdString(r.text + " " + std::to_string(column)), 2);
    }
};

TEST(QelPaintRecorder, AListRepaintOfTheSameRowsLaysOutNoText) {
    CQelMultiLineList list(nullptr, 1);
    CHelperListData data(3, 20);
    for (int i = 0; i < 200; ++i)
        data.Append("user" + std::to_string(i));
    list.SetData(&data);
    list.resize(300, 200);
    list.show();
    list.Tick();
    (void)list.grab();
    const int first = list.TextLayoutCount();
    EXPECT_GT(first, 0);
    for (int i = 0; i < 3; ++i) {
        list.Invalidate(true);
        list.Tick();
        (void)list.grab();
    }
    EXPECT_EQ(list.TextLayoutCount(), first);
    // scrolled one page: only the new rows' texts are laid out
    list.OnVScroll(CQelMultiLineList::ePageDown);
    (void)list.grab();
    EXPECT_GT(list.TextLayoutCount(), first);
    EXPECT_LT(list.TextLayoutCount(), 3 * first);
    list.DetachData();
}

// A part of the list uncovered while nothing changed is copied from the last
// paint, with its pixels; after a change the next paint is a whole one.
TEST(QelPaintRecorder, AnUncoveredPartIsCopiedUntilSomethingChanges) {
    QWidget window;
    window.resize(300, 200);
    CQelMultiLineList* list = new CQelMultiLineList(&window, 1);
    list->setGeometry(0, 0, 300, 200);
    CHelperListData data(3, 20);
    for (int i = 0; i < 50; ++i)
        data.Append("user" + std::to_string(i));
    list->SetData(&data);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    list->Tick();
    list->repaint();
    const QImage before = list->grab().toImage();
    const int paints = list->PaintCount(), copies = list->ExposeCopyCount();
    list->repaint(QRect(10, 30, 120, 60));
    EXPECT_EQ(list->PaintCount(), paints);
    EXPECT_GT(list->ExposeCopyCount(), copies);
    EXPECT_EQ(DifferentPixels(before, list->grab().toImage()), 0);
    data.Append("one more");
    data.SetCurSel(1, false);
    list->Tick();
    const int changed = list->PaintCount();
    list->repaint(QRect(10, 30, 120, 60));
    EXPECT_EQ(list->PaintCount(), changed + 1);
    EXPECT_NE(DifferentPixels(before, list->grab().toImage()), 0); // the selection shows
    list->DetachData();
}

// The centrings the pages' cells use give the pixels of the code each
// replaced, which measured with QFontMetrics and drew with QPainter.
TEST(QelPaintRecorder, CentringsDrawAsTheCellCodeTheyReplace) {
    using ByHand = std::function<void(QPainter&, QRect, const QString&)>;
    const int flags = Qt::AlignLeft | Qt::AlignTop;
    struct CCase {
        const char* name;
        QelTextCentring centring;
        bool inCell; // drawn in the cell less 5 and 2 at the sides, as the pages' cells do
        ByHand byHand;
    };
    const CCase cases[] = {
        {"centred when 2 px higher (monitor cells)", QelTextCentring{2, 0}, true,
         [&](QPainter& dc, QRect cell, const QString& t) {
             const QRect measured = dc.fontMetrics().boundingRect(cell, flags, t);
             if (measured.height() < cell.height() - 2)
                 cell.setTop(cell.top() + (cell.height() - measured.height()) / 2);
             cell.adjust(5, 0, -2, 0);
             dc.drawText(cell, flags, t);
         }},
        {"centred when higher (connections)", QelTextCentring{0, 0}, true,
         [&](QPainter& dc, QRect cell, const QString& t) {
             const QRect measured = dc.fontMetrics().boundingRect(cell, flags, t);
             if (measured.height() < cell.height())
                 cell.setTop(cell.top() + (cell.height() - measured.height()) / 2);
             cell.adjust(5, 0, -2, 0);
             dc.drawText(cell, flags, t);
         }},
        {"measured as wrapped in the cell (options list)", QelTextCentring{2, 0, Qt::TextWordWrap, 90}, true,
         [&](QPainter& dc, QRect cell, const QString& t) {
             const int th = dc.fontMetrics().boundingRect(cell, Qt::TextWordWrap, t).height();
             if (th < cell.height() - 2)
                 cell.setTop(cell.top() + (cell.height() - th) / 2);
             dc.drawText(cell.adjusted(5, 0, -2, 0), flags, t);
         }},
        {"a comment that fills its cell is inset (rules list)", QelTextCentring{2, 0, -1, 0, 1}, true,
         [&](QPainter& dc, QRect cell, const QString& t) {
             const QRect need = dc.fontMetrics().boundingRect(cell, flags, t);
             if (need.height() < cell.height() - 2)
                 cell.setTop(cell.top() + (cell.height() - need.height()) / 2);
             else if (cell.height() > 10)
                 cell.adjust(0, 1, 0, -1);
             cell.adjust(5, 0, -2, 0);
             dc.drawText(cell, flags, t);
         }},
    };
    CQelTextLayoutCache cache;
    for (const CCase& c : cases)
        for (const int height : {10, 14, 17, 18, 21, 40})
            for (const char* text :
                 {"Wg", "one\ntwo", "Règle für ünicode — блок", "a text that wraps in its cell"}) {
                SCOPED_TRACE(std::string(c.name) + ": " + text + " in " + std::to_string(height));
                const QRect cell(3, 4, 90, height);
                const QString t = QString::fromUtf8(text);
                const Scene scene = [&](QPainter& dc) {
                    QelDrawCentredText(dc, c.inCell ? cell.adjusted(5, 0, -2, 0) : cell, flags, t,
                                       c.centring);
                };
                const QImage expected = Direct([&](QPainter& dc) { c.byHand(dc, cell, t); });
                EXPECT_GT(InkPixels(expected), 0);
                EXPECT_EQ(DifferentPixels(expected, Played(scene, cache)), 0);
                EXPECT_EQ(DifferentPixels(expected, Direct(scene)), 0);
            }
}

namespace {

// A list whose rows are as high as their texts, one to four lines, measured
// and drawn through the helpers, with its own lock as a filler's list has.
class CMeasuredListData : public CTextListData {
public:
    CMeasuredListData() : CTextListData(2) {}
    void LockData(const char*, int) override { m_lock.lock(); }
    void UnlockData() override { m_lock.unlock(); }
    int GetRecordCellHeight(QPainter& dc, int, const CTextRecord& r, int) override {
        return QelTextHeight(dc, 0, Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(r.text)) + 4;
    }
    void DrawCell(QPainter& dc, QRect cell, int row, int, bool) override {
        CTextRecord r;
        if (GetRecord(row, &r))
            QelDrawCentredText(dc, cell.adjusted(5, 0, -2, -2), Qt::AlignLeft | Qt::AlignTop,
                               QString::fromStdString(r.text), QelTextCentring{2, 0});
    }
    void SetText(int row, const std::string& text) {
        QEL_MLL_LOCK(holder, this);
        LookupRecord(row)->text = text;
        RowChanged(row);
    }
    std::recursive_mutex m_lock;
};

std::string RowText(int i) {
    std::string text = "row " + std::to_string(i);
    for (int l = 0; l < i % 4; ++l)
        text += l == 1 ? "\nRègle — блок " + std::to_string(l) : "\nline " + std::to_string(l);
    return text;
}

int ExpectedHeight(const CQelMultiLineList& list, const std::string& text) {
    return QFontMetrics(list.RowFont())
               .boundingRect(QRect(0, 0, 32000, 32000), Qt::AlignLeft | Qt::AlignTop,
                             QString::fromStdString(text))
               .height() +
           4;
}

} // namespace

// Rows whose height is their text's are measured with no text laid out
// while the list holds the data lock: the texts new to the list are measured
// after the lock and their rows again from the kept heights, and the heights,
// the scrolling and the hit tests are those of measuring directly.
TEST(QelPaintRecorder, VariableRowHeightsAreMeasuredAfterTheLock) {
    CQelMultiLineList list(nullptr, 1);
    CMeasuredListData data;
    std::vector<std::string> texts;
    for (int i = 0; i < 400; ++i) {
        texts.push_back(RowText(i));
        data.Append(texts.back());
    }
    list.SetData(&data);
    list.resize(300, 200);
    list.show();
    list.Tick();
    (void)list.grab();
    EXPECT_EQ(list.TextLayoutsUnderLock(), 0);
    EXPECT_GT(list.TextHeightsMeasured(), 3);
    EXPECT_EQ(list.MeasuredRowCount(), 400) << "a row measured with a guessed height is not counted";
    const auto checkHeights = [&] {
        int64_t top = 0;
        for (size_t i = 0; i < texts.size(); ++i) {
            ASSERT_EQ(list.GetStoredRowHeight(int(i)), ExpectedHeight(list, texts[i])) << "row " << i;
            ASSERT_EQ(list.RowTop(int(i)), top);
            top += ExpectedHeight(list, texts[i]);
        }
        EXPECT_EQ(list.TotalHeight(), top);
    };
    checkHeights();
    // a row scrolled into view is found where its measured top puts it
    list.EnsureVisible(250);
    list.Tick();
    (void)list.grab();
    int pos = 0;
    list.GetScrollPos(nullptr, &pos);
    const QRect area = list.GetDataRect();
    const int64_t y = list.RowTop(250) - int64_t(pos / list.VerticalScale() + 0.5);
    if (y >= 0 && y + 1 < area.height()) {
        EXPECT_EQ(list.HitTest(QPoint(area.left() + 10, area.top() + int(y) + 1), nullptr, nullptr, nullptr),
                  250);
        if (y > 0) {
            EXPECT_EQ(
                list.HitTest(QPoint(area.left() + 10, area.top() + int(y) - 1), nullptr, nullptr, nullptr),
                249);
        }
    } else {
        ADD_FAILURE() << "row 250 is not in view after EnsureVisible: " << y;
    }

    // texts the list has not seen, arriving under the lock, and a painted
    // row changed: the next paint measures them after its lock
    const int measured = list.TextHeightsMeasured();
    for (int i = 0; i < 20; ++i) {
        texts.push_back("new " + std::to_string(i) + std::string(size_t(i % 3), '\n') + "end");
        data.Append(texts.back());
    }
    texts[250] = "changed\nto\nfour\nlines";
    data.SetText(250, texts[250]);
    (void)list.grab();
    EXPECT_EQ(list.TextLayoutsUnderLock(), 0);
    EXPECT_GT(list.TextHeightsMeasured(), measured);
    checkHeights();
    list.Tick();
    (void)list.grab();
    EXPECT_EQ(list.TextLayoutsUnderLock(), 0);
    list.DetachData();
}

// The count of texts laid out under the lock sees cells drawn with
// QPainter::drawText in place of the helpers.
TEST(QelPaintRecorder, TextDrawnDirectlyInACellCountsAsLaidOutUnderTheLock) {
    CQelMultiLineList list(nullptr, 1);
    CTextListData data(2, 20); // its cells call dc.drawText
    for (int i = 0; i < 30; ++i)
        data.Append("user" + std::to_string(i));
    list.SetData(&data);
    list.resize(300, 200);
    list.show();
    list.Tick();
    (void)list.grab();
    EXPECT_GT(list.TextLayoutsUnderLock(), 0);
    list.DetachData();
}
