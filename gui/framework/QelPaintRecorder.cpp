#include "gui/framework/QelPaintRecorder.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPaintEngine>
#include <QTextLayout>

// ---- the layout cache

namespace {

// Flags whose layout the cache does not reproduce.
constexpr int kNotPlain = Qt::TextWordWrap | Qt::TextWrapAnywhere | Qt::TextShowMnemonic |
                          Qt::TextHideMnemonic | Qt::TextExpandTabs | Qt::TextJustificationForced |
                          Qt::TextIncludeTrailingSpaces | Qt::AlignJustify | Qt::TextDontPrint;
// More entries than this and the cache starts again: a list's visible texts
// are far fewer, so only a list scrolled through its whole length refills it.
constexpr int kMaxEntries = 8192;
// Heights are kept for more texts: a list measures every row, not only the
// visible ones, and a height costs far less than a layout.
constexpr int kMaxHeights = 65536;

bool IsBreak(QChar c) {
    return c == QLatin1Char('\n') || c == QChar::LineSeparator;
}

} // namespace

bool CQelTextLayoutCache::Plain(int flags, const QString& text) {
    if ((flags & kNotPlain) != 0)
        return false;
    bool lines = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('\t')) // "&" is plain text without the mnemonic flags
            return false;
        lines = lines || IsBreak(c);
    }
    // several lines aligned other than left are aligned line by line in the
    // text's width, which the cache leaves to QPainter
    return !lines || (flags & Qt::TextSingleLine) != 0 || (flags & (Qt::AlignRight | Qt::AlignHCenter)) == 0;
}

int CQelTextLayoutCache::FontId(const QFont& font) {
    if (m_nLastFont >= 0 && m_fonts[m_nLastFont] == font)
        return m_nLastFont;
    for (size_t i = 0; i < m_fonts.size(); ++i)
        if (m_fonts[i] == font)
            return m_nLastFont = int(i);
    if (m_fonts.size() >= 64) { // fonts are few; a list that makes many starts again
        m_fonts.clear();
        m_entries.clear();
    }
    m_fonts.push_back(font);
    return m_nLastFont = int(m_fonts.size() - 1);
}

const CQelTextLayoutCache::Entry& CQelTextLayoutCache::Get(const QFont& font, int flags,
                                                           const QString& text) {
    Key key{text, FontId(font), flags & (Qt::TextSingleLine | Qt::TextDontClip)};
    auto it = m_entries.find(key);
    if (it != m_entries.end())
        return *it;
    if (m_entries.size() >= kMaxEntries)
        m_entries.clear();
    ++m_nLayouts;
    QString shown = text;
    const bool single = (flags & Qt::TextSingleLine) != 0;
    for (QChar& c : shown)
        if (IsBreak(c))
            c = single ? QChar(QLatin1Char(' ')) : QChar(QChar::LineSeparator);
    Entry entry;
    QTextLayout layout(shown, font);
    QTextOption option;
    option.setWrapMode(QTextOption::ManualWrap);
    layout.setTextOption(option);
    const qreal leading = QFontMetricsF(font).leading();
    qreal height = -leading;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(0x01000000);
        height += leading;
        line.setPosition(QPointF(0, height));
        height += line.height();
        Line l;
        l.width = line.naturalTextWidth();
        l.ascent = line.ascent();
        entry.width = std::max(entry.width, l.width);
        const QList<QGlyphRun> runs = line.glyphRuns();
        l.runs.assign(runs.begin(), runs.end());
        entry.lines.push_back(std::move(l));
    }
    layout.endLayout();
    entry.height = std::max<qreal>(height, 0);
    return *m_entries.insert(key, std::move(entry));
}

int CQelTextLayoutCache::TextHeight(const QFont& font, int flags, const QString& text, int width) {
    if (!Plain(flags, text))
        return QFontMetrics(font)
            .boundingRect(QRect(0, 0, width > 0 ? width : 32000, 32000), flags, text)
            .height();
    return int(std::ceil(Get(font, flags, text).height - 1e-9));
}

void CQelTextLayoutCache::Draw(QPainter& dc, const QRectF& rect, int flags, const QString& text) {
    if (text.isEmpty())
        return;
    if (!Plain(flags, text)) {
        dc.drawText(rect, flags, text);
        return;
    }
    const Entry& e = Get(dc.font(), flags, text);
    qreal y = rect.y();
    if ((flags & Qt::AlignBottom) != 0)
        y += rect.height() - e.height;
    else if ((flags & Qt::AlignVCenter) != 0)
        y += (rect.height() - e.height) / 2;
    const bool clip = (flags & Qt::TextDontClip) == 0 &&
                      (e.width > rect.width() || e.height > rect.height() || y < rect.y());
    if (clip) {
        dc.save();
        dc.setClipRect(rect, Qt::IntersectClip);
    }
    for (const Line& line : e.lines) {
        qreal x = rect.x();
        if ((flags & Qt::AlignRight) != 0)
            x += rect.width() - e.width;
        else if ((flags & Qt::AlignHCenter) != 0)
            x += (rect.width() - e.width) / 2;
        for (const QGlyphRun& run : line.runs)
            dc.drawGlyphRun(QPointF(x, y), run);
    }
    if (clip)
        dc.restore();
}

// ---- measured heights

int CQelTextMeasure::Measure(const Key& key) {
    const QFontMetrics metrics(key.font);
    if (key.flags == -1)
        return metrics.boundingRect(key.text).height();
    return metrics.boundingRect(QRect(0, 0, key.width > 0 ? key.width : 32000, 32000), key.flags, key.text)
        .height();
}

int CQelTextMeasure::Find(Key key, bool guess) {
    const auto it = m_heights.constFind(key);
    if (it != m_heights.constEnd())
        return *it;
    if (guess) {
        // a guess that lays nothing out: lines of the font's height
        ++m_nMisses;
        const int lines = key.flags == -1 ? 1 : 1 + int(key.text.count(QLatin1Char('\n')));
        const int height = QFontMetrics(key.font).height() * lines;
        m_noted.insert(std::move(key));
        return height;
    }
    // asked while drawing: measured now, under whatever lock the caller holds
    ++m_nMeasured;
    ++m_nMeasuredHeld;
    const int height = Measure(key);
    m_heights.insert(key, height);
    return height;
}

int CQelTextMeasure::LineHeight(const QFont& font, bool guess) {
    return Find(Key{QStringLiteral("Wg"), font, -1, 0}, guess);
}

int CQelTextMeasure::TextHeight(const QFont& font, int width, int flags, const QString& text, bool guess) {
    // the width changes nothing without word wrap
    if ((flags & (Qt::TextWordWrap | Qt::TextWrapAnywhere)) == 0)
        width = 0;
    return Find(Key{text, font, flags, width}, guess);
}

void CQelTextMeasure::Trim() {
    if (m_heights.size() > kMaxHeights)
        m_heights.clear();
}

void CQelTextMeasure::MeasureNoted(bool held) {
    // the noted heights are all kept, past the bound if need be, since the
    // rows they were noted for are measured again next (Trim drops them
    // once those rows are measured)
    for (const Key& key : std::as_const(m_noted)) {
        if (m_heights.contains(key))
            continue;
        ++m_nMeasured;
        if (held)
            ++m_nMeasuredHeld;
        m_heights.insert(key, Measure(key));
    }
    m_noted.clear();
}

void QelDrawDeferred(QPainter& dc, std::function<void(QPainter&)> draw) {
    if (CQelPaintRecorder* recorder = CQelPaintRecorder::Of(dc)) {
        recorder->AddDeferred(dc, std::move(draw));
        return;
    }
    dc.save();
    draw(dc);
    dc.restore();
}

int QelLineHeight(QPainter& dc) {
    if (CQelPaintRecorder* recorder = CQelPaintRecorder::Of(dc); recorder != nullptr && recorder->Measure())
        return recorder->Measure()->LineHeight(dc.font(), recorder->Guesses());
    return dc.fontMetrics().boundingRect(QStringLiteral("Wg")).height();
}

int QelTextHeight(QPainter& dc, int width, int flags, const QString& text) {
    if (CQelPaintRecorder* recorder = CQelPaintRecorder::Of(dc); recorder != nullptr && recorder->Measure())
        return recorder->Measure()->TextHeight(dc.font(), width, flags, text, recorder->Guesses());
    return dc.fontMetrics().boundingRect(QRect(0, 0, width > 0 ? width : 32000, 32000), flags, text).height();
}

// ---- the recording engine

class CQelRecorderEngine : public QPaintEngine {
public:
    static constexpr Type kType = Type(User + 17);
    explicit CQelRecorderEngine(CQelPaintRecorder* recorder) : QPaintEngine(AllFeatures), m_pRec(recorder) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return kType; }

    void updateState(const QPaintEngineState& s) override {
        CQelPaintRecorder::State& st = m_pRec->m_states[m_pRec->AddState()];
        const DirtyFlags dirty = s.state();
        st.dirty = uint32_t(dirty);
        if (dirty & DirtyPen)
            st.pen = s.pen();
        if (dirty & DirtyBrush)
            st.brush = s.brush();
        if (dirty & DirtyBrushOrigin)
            st.brushOrigin = s.brushOrigin();
        if (dirty & DirtyBackground)
            st.background = s.backgroundBrush();
        if (dirty & DirtyBackgroundMode)
            st.bgMode = s.backgroundMode();
        if (dirty & DirtyFont)
            st.font = s.font();
        if (dirty & DirtyTransform)
            st.transform = s.transform();
        if (dirty & (DirtyClipRegion | DirtyClipPath))
            st.clipOperation = s.clipOperation();
        if (dirty & DirtyClipRegion)
            st.clipRegion = s.clipRegion();
        if (dirty & DirtyClipPath)
            st.clipPath = s.clipPath();
        if (dirty & DirtyClipEnabled)
            st.clipEnabled = s.isClipEnabled();
        if (dirty & DirtyHints)
            st.hints = s.renderHints();
        if (dirty & DirtyCompositionMode)
            st.composition = s.compositionMode();
        if (dirty & DirtyOpacity)
            st.opacity = s.opacity();
    }
    template <class T> void Add(CQelPaintRecorder::EKind kind, std::vector<T>& store, const T* items, int n) {
        if (n <= 0)
            return;
        CQelPaintRecorder::Op op(kind);
        op.first = int32_t(store.size());
        op.count = n;
        store.insert(store.end(), items, items + n);
        m_pRec->m_ops.push_back(op);
    }
    void drawRects(const QRect* rects, int n) override {
        Add(CQelPaintRecorder::eRects, m_pRec->m_rects, rects, n);
    }
    void drawRects(const QRectF* rects, int n) override {
        Add(CQelPaintRecorder::eRectsF, m_pRec->m_rectsF, rects, n);
    }
    void drawLines(const QLine* lines, int n) override {
        Add(CQelPaintRecorder::eLines, m_pRec->m_lines, lines, n);
    }
    void drawLines(const QLineF* lines, int n) override {
        Add(CQelPaintRecorder::eLinesF, m_pRec->m_linesF, lines, n);
    }
    void drawPoints(const QPointF* points, int n) override {
        Add(CQelPaintRecorder::ePoints, m_pRec->m_points, points, n);
    }
    void drawPoints(const QPoint* points, int n) override {
        for (int i = 0; i < n; ++i) {
            const QPointF p(points[i]);
            drawPoints(&p, 1);
        }
    }
    void drawEllipse(const QRectF& r) override {
        CQelPaintRecorder::Op op(CQelPaintRecorder::eEllipse);
        op.rect = r;
        m_pRec->m_ops.push_back(op);
    }
    void drawPath(const QPainterPath& path) override {
        CQelPaintRecorder::Op op(CQelPaintRecorder::ePath);
        op.first = int32_t(m_pRec->m_paths.size());
        m_pRec->m_paths.push_back(path);
        m_pRec->m_ops.push_back(op);
    }
    void drawPolygon(const QPointF* points, int n, PolygonDrawMode mode) override {
        if (n <= 0)
            return;
        CQelPaintRecorder::Op op(CQelPaintRecorder::ePolygon);
        op.mode = uint8_t(mode);
        op.first = int32_t(m_pRec->m_polygons.size());
        m_pRec->m_polygons.emplace_back(QList<QPointF>(points, points + n));
        m_pRec->m_ops.push_back(op);
    }
    void drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF& sr) override {
        CQelPaintRecorder::Op op(CQelPaintRecorder::ePixmap);
        op.rect = r;
        op.source = sr;
        op.first = int32_t(m_pRec->m_pixmaps.size());
        m_pRec->m_pixmaps.push_back(pm);
        m_pRec->m_ops.push_back(op);
    }
    void drawTiledPixmap(const QRectF& r, const QPixmap& pm, const QPointF& s) override {
        CQelPaintRecorder::Op op(CQelPaintRecorder::eTiledPixmap);
        op.rect = r;
        op.source = QRectF(s, QSizeF());
        op.first = int32_t(m_pRec->m_pixmaps.size());
        m_pRec->m_pixmaps.push_back(pm);
        m_pRec->m_ops.push_back(op);
    }
    void drawImage(const QRectF& r, const QImage& image, const QRectF& sr,
                   Qt::ImageConversionFlags flags) override {
        CQelPaintRecorder::Op op(CQelPaintRecorder::eImage);
        op.rect = r;
        op.source = sr;
        op.flags = int32_t(flags);
        op.first = int32_t(m_pRec->m_images.size());
        m_pRec->m_images.push_back(image);
        m_pRec->m_ops.push_back(op);
    }
    // Text laid out by QPainter (a plain drawText on the recorder): its text
    // and font, drawn again from the baseline point.
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        CQelPaintRecorder::Op op(CQelPaintRecorder::eTextItem);
        op.rect = QRectF(p, QSizeF());
        op.first = int32_t(m_pRec->m_texts.size());
        op.count = int32_t(m_pRec->m_textFonts.size());
        m_pRec->m_texts.push_back(item.text());
        m_pRec->m_textFonts.push_back(item.font());
        m_pRec->m_ops.push_back(op);
        ++m_pRec->m_nLaidOutTexts;
    }

private:
    CQelPaintRecorder* m_pRec;
};

// ---- the recorder

CQelPaintRecorder::CQelPaintRecorder(const QPaintDevice* like)
    : m_pEngine(new CQelRecorderEngine(this)), m_pLike(like) {}

CQelPaintRecorder::~CQelPaintRecorder() {
    delete m_pEngine;
}

QPaintEngine* CQelPaintRecorder::paintEngine() const {
    return m_pEngine;
}

int CQelPaintRecorder::metric(PaintDeviceMetric m) const {
    switch (m) {
    case PdmWidth:
        return m_pLike->width();
    case PdmHeight:
        return m_pLike->height();
    case PdmWidthMM:
        return m_pLike->widthMM();
    case PdmHeightMM:
        return m_pLike->heightMM();
    case PdmNumColors:
        return m_pLike->colorCount();
    case PdmDepth:
        return m_pLike->depth();
    case PdmDpiX:
        return m_pLike->logicalDpiX();
    case PdmDpiY:
        return m_pLike->logicalDpiY();
    case PdmPhysicalDpiX:
        return m_pLike->physicalDpiX();
    case PdmPhysicalDpiY:
        return m_pLike->physicalDpiY();
    case PdmDevicePixelRatio:
        return int(m_pLike->devicePixelRatio());
    case PdmDevicePixelRatioScaled:
        return int(m_pLike->devicePixelRatioF() * devicePixelRatioFScale());
    default:
        return 0;
    }
}

void CQelPaintRecorder::Clear() {
    m_ops.clear();
    m_nStates = 0;
    m_rects.clear();
    m_rectsF.clear();
    m_lines.clear();
    m_linesF.clear();
    m_points.clear();
    m_paths.clear();
    m_polygons.clear();
    m_pixmaps.clear();
    m_images.clear();
    m_texts.clear();
    m_textFonts.clear();
    m_centrings.clear();
    m_deferred.clear();
}

int32_t CQelPaintRecorder::AddState() {
    // states are kept between recordings: their pens, brushes and fonts are
    // assigned over, not made again
    if (m_nStates == int32_t(m_states.size()))
        m_states.emplace_back();
    Op op(eState);
    op.first = m_nStates;
    m_ops.push_back(op);
    return m_nStates++;
}

CQelPaintRecorder* CQelPaintRecorder::Of(QPainter& dc) {
    QPaintEngine* engine = dc.paintEngine();
    if (engine == nullptr || engine->type() != CQelRecorderEngine::kType)
        return nullptr;
    return static_cast<CQelPaintRecorder*>(dc.device());
}

void CQelPaintRecorder::AddText(QPainter& dc, const QRectF& rect, int flags, const QString& text,
                                const QelTextCentring* centring) {
    // hands the painter's pending state (pen, font, clip) to the engine first
    dc.paintEngine()->syncState();
    Op op(eText);
    op.rect = rect;
    op.flags = flags;
    op.mode = centring != nullptr ? 1 : 0;
    if (centring != nullptr) {
        op.count = int32_t(m_centrings.size());
        m_centrings.push_back(*centring);
    }
    op.first = int32_t(m_texts.size());
    m_texts.push_back(text);
    m_ops.push_back(op);
}

void CQelPaintRecorder::AddDeferred(QPainter& dc, std::function<void(QPainter&)> draw) {
    dc.paintEngine()->syncState();
    Op op(eDeferred);
    op.first = int32_t(m_deferred.size());
    m_deferred.push_back(std::move(draw));
    m_ops.push_back(op);
}

void CQelPaintRecorder::Play(QPainter& dc, CQelTextLayoutCache& cache) const {
    dc.save();
    const QTransform base = dc.transform();
    for (const Op& op : m_ops) {
        switch (op.kind) {
        case eState: {
            const State& s = m_states[op.first];
            const uint32_t d = s.dirty;
            if (d & QPaintEngine::DirtyPen)
                dc.setPen(s.pen);
            if (d & QPaintEngine::DirtyBrush)
                dc.setBrush(s.brush);
            if (d & QPaintEngine::DirtyBrushOrigin)
                dc.setBrushOrigin(s.brushOrigin);
            if (d & QPaintEngine::DirtyBackground)
                dc.setBackground(s.background);
            if (d & QPaintEngine::DirtyBackgroundMode)
                dc.setBackgroundMode(s.bgMode);
            if (d & QPaintEngine::DirtyFont)
                dc.setFont(s.font);
            if (d & QPaintEngine::DirtyTransform)
                dc.setTransform(s.transform * base);
            if (d & QPaintEngine::DirtyClipRegion)
                dc.setClipRegion(s.clipRegion, s.clipOperation);
            if (d & QPaintEngine::DirtyClipPath)
                dc.setClipPath(s.clipPath, s.clipOperation);
            if (d & QPaintEngine::DirtyClipEnabled)
                dc.setClipping(s.clipEnabled);
            if (d & QPaintEngine::DirtyHints) {
                dc.setRenderHints(dc.renderHints() & ~s.hints, false);
                dc.setRenderHints(s.hints, true);
            }
            if (d & QPaintEngine::DirtyCompositionMode)
                dc.setCompositionMode(s.composition);
            if (d & QPaintEngine::DirtyOpacity)
                dc.setOpacity(s.opacity);
            break;
        }
        case eRects:
            dc.drawRects(&m_rects[op.first], op.count);
            break;
        case eRectsF:
            dc.drawRects(&m_rectsF[op.first], op.count);
            break;
        case eLines:
            dc.drawLines(&m_lines[op.first], op.count);
            break;
        case eLinesF:
            dc.drawLines(&m_linesF[op.first], op.count);
            break;
        case ePoints:
            dc.drawPoints(&m_points[op.first], op.count);
            break;
        case eEllipse:
            dc.drawEllipse(op.rect);
            break;
        case ePath:
            dc.drawPath(m_paths[op.first]);
            break;
        case ePolygon: {
            const QPolygonF& p = m_polygons[op.first];
            switch (QPaintEngine::PolygonDrawMode(op.mode)) {
            case QPaintEngine::OddEvenMode:
                dc.drawPolygon(p, Qt::OddEvenFill);
                break;
            case QPaintEngine::WindingMode:
                dc.drawPolygon(p, Qt::WindingFill);
                break;
            case QPaintEngine::ConvexMode:
                dc.drawConvexPolygon(p);
                break;
            case QPaintEngine::PolylineMode:
                dc.drawPolyline(p);
                break;
            }
            break;
        }
        case ePixmap:
            dc.drawPixmap(op.rect, m_pixmaps[op.first], op.source);
            break;
        case eTiledPixmap:
            dc.drawTiledPixmap(op.rect, m_pixmaps[op.first], op.source.topLeft());
            break;
        case eImage:
            dc.drawImage(op.rect, m_images[op.first], op.source, Qt::ImageConversionFlags(op.flags));
            break;
        case eTextItem: {
            // the glyphs carry their font: the painter's font stays
            const CQelTextLayoutCache::Entry& e =
                cache.Get(m_textFonts[op.count], Qt::TextSingleLine, m_texts[op.first]);
            if (!e.lines.empty())
                for (const QGlyphRun& run : e.lines.front().runs)
                    dc.drawGlyphRun(op.rect.topLeft() - QPointF(0, e.lines.front().ascent), run);
            break;
        }
        case eText: {
            QRectF r = op.rect;
            if (op.mode == 1) {
                const QelTextCentring& c = m_centrings[op.count];
                const int h = int(r.height());
                const int th = cache.TextHeight(dc.font(), c.measureFlags == -1 ? op.flags : c.measureFlags,
                                                m_texts[op.first], c.measureWidth);
                if (h - th > c.gap)
                    r.setTop(r.top() + (h - th - c.less) / 2);
                else if (c.elseInset > 0 && h > 10)
                    r.adjust(0, c.elseInset, 0, -c.elseInset);
            }
            cache.Draw(dc, r, op.flags, m_texts[op.first]);
            break;
        }
        case eDeferred: {
            // the painter stays as the function found it, so the state
            // changes recorded after it still apply to the right state
            dc.save();
            m_deferred[op.first](dc);
            dc.restore();
            break;
        }
        }
    }
    dc.restore();
}

// ---- the drawing helpers

void QelDrawText(QPainter& dc, const QRect& rect, int flags, const QString& text) {
    if (CQelPaintRecorder* recorder = CQelPaintRecorder::Of(dc))
        recorder->AddText(dc, rect, flags, text, nullptr);
    else
        dc.drawText(rect, flags, text);
}

void QelDrawCentredText(QPainter& dc, const QRect& rect, int flags, const QString& text, int gap) {
    QelTextCentring centring;
    centring.gap = std::max(gap, 0);
    QelDrawCentredText(dc, rect, flags, text, centring);
}

void QelDrawCentredText(QPainter& dc, const QRect& rect, int flags, const QString& text,
                        const QelTextCentring& centring) {
    if (CQelPaintRecorder* recorder = CQelPaintRecorder::Of(dc)) {
        recorder->AddText(dc, rect, flags, text, &centring);
        return;
    }
    QRect r = rect;
    const int width = centring.measureWidth > 0 ? centring.measureWidth : 32000;
    const int th = QFontMetrics(dc.font())
                       .boundingRect(QRect(0, 0, width, 32000),
                                     centring.measureFlags == -1 ? flags : centring.measureFlags, text)
                       .height();
    if (r.height() - th > centring.gap)
        r.setTop(r.top() + (r.height() - th - centring.less) / 2);
    else if (centring.elseInset > 0 && r.height() > 10)
        r.adjust(0, centring.elseInset, 0, -centring.elseInset);
    dc.drawText(r, flags, text);
}
