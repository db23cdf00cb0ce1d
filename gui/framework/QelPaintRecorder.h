#pragma once
// CQelPaintRecorder: a paint device that records what a painter draws on it
// as a flat list of operations, played back later onto another painter. The
// list control paints its visible rows into one while it holds the data
// lock, which costs little more than copying the texts, and plays them back
// after releasing it, so the text layout and the rasterising happen outside
// the lock. The list is kept between paints, so a repaint allocates nothing
// once the list has its size.
//
// Text drawn through QelDrawText / QelDrawCentredText on a recorder is kept
// unlaid-out and laid out at playback through a CQelTextLayoutCache, which
// keeps the glyphs of each text, font and alignment: a repaint of the same
// rows lays out no text again. On any other painter they draw directly.
//
// Drawing whose layout hangs on the width of its texts (a graph's labels
// and the names along its edges) is recorded whole through QelDrawDeferred:
// the function is kept, with what it drew from copied under the lock, and
// runs at playback on the target painter in the recorded painter state, so
// it measures and lays out its texts after the lock.
//
// Row heights are measured the same way: QelLineHeight / QelTextHeight on a
// recorder that carries a CQelTextMeasure answer from the heights it keeps;
// on the list's measuring recorder a height not kept yet is noted and
// guessed, and the list measures the noted texts after releasing the data
// lock and measures those rows again.

#include <cstdint>
#include <functional>
#include <vector>

#include <QBrush>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QPolygonF>
#include <QRegion>
#include <QSet>
#include <QString>
#include <QTransform>

class CQelRecorderEngine;

// The glyphs of laid-out texts, by text, font and alignment flags.
class CQelTextLayoutCache {
public:
    struct Line {
        std::vector<QGlyphRun> runs; // positions relative to the line's left and the layout's top
        qreal width = 0;
        qreal ascent = 0;
    };
    struct Entry {
        std::vector<Line> lines;
        qreal width = 0;  // the widest line
        qreal height = 0; // every line with its leading
    };
    // Laid out once for the font and flags; flags must be plain (see Plain).
    const Entry& Get(const QFont& font, int flags, const QString& text);
    // Whether the flags and text draw through the cache; anything else (word
    // wrap, mnemonics, tabs, justification) draws through QPainter::drawText.
    static bool Plain(int flags, const QString& text);
    // Draws as QPainter::drawText(rect, flags, text) does.
    void Draw(QPainter& dc, const QRectF& rect, int flags, const QString& text);
    // The height QFontMetrics::boundingRect gives the text, from the cache;
    // flags that are not plain measure in a rectangle width wide (0: unbounded).
    int TextHeight(const QFont& font, int flags, const QString& text, int width = 0);
    int Size() const { return int(m_entries.size()); }
    int Layouts() const { return m_nLayouts; }
    void Clear() { m_entries.clear(); }

private:
    struct Key {
        QString text;
        int font;
        int flags;
        bool operator==(const Key& o) const { return font == o.font && flags == o.flags && text == o.text; }
    };
    friend size_t qHash(const Key& k, size_t seed) { return qHashMulti(seed, k.text, k.font, k.flags); }
    int FontId(const QFont& font);

    QHash<Key, Entry> m_entries;
    std::vector<QFont> m_fonts;
    int m_nLastFont = -1;
    int m_nLayouts = 0;
};

// The heights of texts as QFontMetrics gives them (see QelLineHeight and
// QelTextHeight), kept by text, font, flags and width, so that measuring a
// row again lays nothing out. A height asked for while guessing and not kept
// yet is noted (Misses counts them) and measured by MeasureNoted.
class CQelTextMeasure {
public:
    // The height of "Wg" as QFontMetrics::boundingRect(text) gives it: a line.
    int LineHeight(const QFont& font, bool guess);
    // QFontMetrics::boundingRect(QRect(0, 0, width, 32000), flags, text).height().
    int TextHeight(const QFont& font, int width, int flags, const QString& text, bool guess);
    // Measures the heights noted since the last call: held says whether
    // the caller holds a data lock (they are then counted as such).
    void MeasureNoted(bool held);
    bool HasNoted() const { return !m_noted.empty(); }
    // Drops the kept heights when they have become many; between measures,
    // outside any lock, since the rows being measured need theirs.
    void Trim();
    int Misses() const { return m_nMisses; }
    // Heights measured in all, and those measured while a data lock was held.
    int Measured() const { return m_nMeasured; }
    int MeasuredHeld() const { return m_nMeasuredHeld; }
    // Counts the measuring the caller does outside this object while a data lock is held.
    void CountHeld(int n) { m_nMeasuredHeld += n; }
    void Clear() {
        m_heights.clear();
        m_noted.clear();
    }

private:
    struct Key {
        QString text;
        QFont font;
        int flags;
        int width;
        bool operator==(const Key& o) const {
            return flags == o.flags && width == o.width && text == o.text && font == o.font;
        }
    };
    friend size_t qHash(const Key& k, size_t seed) {
        return qHashMulti(seed, k.text, k.font.key(), k.flags, k.width);
    }
    static int Measure(const Key& key);
    int Find(Key key, bool guess);

    QHash<Key, int> m_heights;
    QSet<Key> m_noted;
    int m_nMisses = 0;
    int m_nMeasured = 0;
    int m_nMeasuredHeld = 0;
};

// How a cell's text is centred in its height: the text's height th is
// measured with measureFlags (-1: the drawing flags) in a rectangle
// measureWidth wide (0: unbounded), and when the rectangle's height h is more
// than gap above th its top moves down by (h - th - less) / 2; a text not
// centred in a rectangle over 10 high moves in by elseInset at top and bottom.
struct QelTextCentring {
    int gap = 2;
    int less = 2;
    int measureFlags = -1;
    int measureWidth = 0;
    int elseInset = 0;
};

class CQelPaintRecorder : public QPaintDevice {
public:
    // Metrics (size, resolution) are those of the device played onto.
    explicit CQelPaintRecorder(const QPaintDevice* like);
    ~CQelPaintRecorder() override;
    QPaintEngine* paintEngine() const override;
    // Drops the operations, keeping the storage.
    void Clear();
    bool IsEmpty() const { return m_ops.empty(); }
    size_t OperationCount() const { return m_ops.size(); }
    // The texts recorded, in the order drawn.
    const std::vector<QString>& Texts() const { return m_texts; }
    // Draws the operations onto dc, in the painter state dc has, which it
    // keeps: the recorded state changes apply inside a save and restore.
    void Play(QPainter& dc, CQelTextLayoutCache& cache) const;

    // Whether the painter paints on a recorder (text is then kept unlaid-out).
    static CQelPaintRecorder* Of(QPainter& dc);
    // The painter's current font and pen are recorded first.
    void AddText(QPainter& dc, const QRectF& rect, int flags, const QString& text,
                 const QelTextCentring* centring);
    // The painter's pending state is recorded first; draw runs at playback
    // on the target painter in that state (which it must leave as it found it).
    void AddDeferred(QPainter& dc, std::function<void(QPainter&)> draw);
    // The heights of texts this recorder's painter measures (null: measured
    // directly); with guess, heights not kept yet are noted and guessed.
    void SetMeasure(CQelTextMeasure* measure, bool guess) {
        m_pMeasure = measure;
        m_bGuess = guess;
    }
    CQelTextMeasure* Measure() const { return m_pMeasure; }
    bool Guesses() const { return m_bGuess; }
    // Texts QPainter laid out while drawing on the recorder (drawText called
    // directly, not through the helpers), since the recorder was made.
    int LaidOutTexts() const { return m_nLaidOutTexts; }

protected:
    int metric(PaintDeviceMetric m) const override;

private:
    friend class CQelRecorderEngine;
    enum EKind : uint8_t {
        eState,
        eRects,
        eRectsF,
        eLines,
        eLinesF,
        ePoints,
        eEllipse,
        ePath,
        ePolygon,
        ePixmap,
        eTiledPixmap,
        eImage,
        eTextItem,
        eText,
        eDeferred
    };
    struct State {
        uint32_t dirty = 0;
        QPen pen;
        QBrush brush;
        QPointF brushOrigin;
        QBrush background;
        Qt::BGMode bgMode = Qt::TransparentMode;
        QFont font;
        QTransform transform;
        Qt::ClipOperation clipOperation = Qt::NoClip;
        QRegion clipRegion;
        QPainterPath clipPath;
        bool clipEnabled = false;
        QPainter::RenderHints hints;
        QPainter::CompositionMode composition = QPainter::CompositionMode_SourceOver;
        qreal opacity = 1.0;
    };
    struct Op {
        explicit Op(EKind k) : kind(k) {}
        EKind kind;
        uint8_t mode = 0; // polygon mode, or the centring of a text
        int32_t flags = 0;
        int32_t first = 0; // index into the kind's store
        int32_t count = 0;
        QRectF rect;
        QRectF source;
    };
    int32_t AddState();

    CQelRecorderEngine* m_pEngine;
    const QPaintDevice* m_pLike;
    std::vector<Op> m_ops;
    std::vector<State> m_states;
    int32_t m_nStates = 0; // states in use: the tail of m_states is kept for reuse
    std::vector<QRect> m_rects;
    std::vector<QRectF> m_rectsF;
    std::vector<QLine> m_lines;
    std::vector<QLineF> m_linesF;
    std::vector<QPointF> m_points;
    std::vector<QPainterPath> m_paths;
    std::vector<QPolygonF> m_polygons;
    std::vector<QPixmap> m_pixmaps;
    std::vector<QImage> m_images;
    std::vector<QString> m_texts;
    std::vector<QFont> m_textFonts;
    std::vector<QelTextCentring> m_centrings;
    std::vector<std::function<void(QPainter&)>> m_deferred;
    CQelTextMeasure* m_pMeasure = nullptr;
    bool m_bGuess = false;
    int m_nLaidOutTexts = 0;
};

// QPainter::drawText(rect, flags, text); on a recorder the layout waits for
// playback.
void QelDrawText(QPainter& dc, const QRect& rect, int flags, const QString& text);
// The text in the rectangle, its top moved down by (rect height - text
// height - 2) / 2 when the rectangle is more than gap pixels higher than the
// text, then drawn as QelDrawText(rect, flags, text): a list cell's text,
// centred by the height QFontMetrics::boundingRect gives it.
void QelDrawCentredText(QPainter& dc, const QRect& rect, int flags, const QString& text, int gap);
// The text in the rectangle, centred in its height as centring says, then
// drawn as QelDrawText(rect, flags, text).
void QelDrawCentredText(QPainter& dc, const QRect& rect, int flags, const QString& text,
                        const QelTextCentring& centring);

// draw(dc) now on any painter but a recorder; on a recorder, at playback on
// the target painter, in the state dc has now. What draw reads must be its
// own (copied into it), since playback follows the release of the data lock.
void QelDrawDeferred(QPainter& dc, std::function<void(QPainter&)> draw);

// dc.fontMetrics().boundingRect(QStringLiteral("Wg")).height(): the height of
// a line of the painter's font, from the recorder's measure where it has one.
int QelLineHeight(QPainter& dc);
// dc.fontMetrics().boundingRect(QRect(0, 0, width, 32000), flags, text).height(),
// from the recorder's measure where it has one.
int QelTextHeight(QPainter& dc, int width, int flags, const QString& text);
