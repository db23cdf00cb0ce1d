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

#include <cstdint>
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
    // The height QFontMetrics::boundingRect gives the text, from the cache.
    int TextHeight(const QFont& font, int flags, const QString& text);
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
    void AddText(QPainter& dc, const QRectF& rect, int flags, const QString& text, int centreGap);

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
        eText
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
};

// QPainter::drawText(rect, flags, text); on a recorder the layout waits for
// playback.
void QelDrawText(QPainter& dc, const QRect& rect, int flags, const QString& text);
// The text in the rectangle, its top moved down by (rect height - text
// height - 2) / 2 when the rectangle is more than gap pixels higher than the
// text, then drawn as QelDrawText(rect, flags, text): a list cell's text,
// centred by the height QFontMetrics::boundingRect gives it.
void QelDrawCentredText(QPainter& dc, const QRect& rect, int flags, const QString& text, int gap);
