// The adapters page's traffic graph: the driver's per-second byte counts of
// the last 1023 seconds as up to four series, with the scale, the clock-time
// axis, the adapter's name along both edges and the legend table.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include <QPainter>

#include "gui/framework/QelPaintRecorder.h"
#include "gui/monitor/AdapterListPage.h"
#include "gui/shell/GuiSharedData.h"
#include "service/config/TrString.h"

namespace {

const char* const kModule = "AdapterListPage";
const int64_t kUnits[5] = {1, 1024, 1048576, 1073741824, 1099511627776};
const char* const kBytesLayouts[5] = {"%1 Bytes/s", "%2 KBytes/s", "%2 MBytes/s", "%2 GBytes/s",
                                      "%2 TBytes/s"};
const char* const kBitsLayouts[5] = {"%1 bits/s", "%2 Kbits/s", "%2 Mbits/s", "%2 Gbits/s", "%2 Tbits/s"};
const char* const kNumberLayouts[5] = {"%1", "%2", "%2", "%2", "%2"};
const char* const kBytesNotes[5] = {"", "1 KBytes/s = 1024 Bytes/s", "1 MBytes/s = 1024 KBytes/s",
                                    "1 GBytes/s = 1024 MBytes/s", "1 TBytes/s = 1024 GBytes/s"};
const char* const kBitsNotes[5] = {"", "1 Kbits/s = 1024 bits/s", "1 Mbits/s = 1024 Kbits/s",
                                   "1 Gbits/s = 1024 Mbits/s", "1 Tbits/s = 1024 Gbits/s"};
const char* const kSeriesNames[4] = {"Low edge Out", "Low edge In", "High edge Out", "High edge In"};
constexpr uint32_t kNoData = 0xFFFFFFFFu;
constexpr int kSeconds = 1023;

QString Q(const CQelString& text) {
    return QString::fromUtf8(text.View().data(), text.Length());
}

QColor Rgb(uint32_t c) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

int Round(double x) {
    return int(std::floor(x + 0.5));
}

int64_t WallNow() {
    return int64_t(std::time(nullptr));
}

struct SSeries {
    int64_t max = 0, sum = 0, count = 0, current = 0;
};

} // namespace

int64_t (*CAdapterListData::s_Now)() = &WallNow;

namespace {

constexpr size_t kStats = offsetof(ZTAdapterInfoEx, m_Stats);

} // namespace

void ZtReadTrafficRings(const ZTAdapterInfoEx& record, SZtTrafficRings& out) {
    const char* bytes = reinterpret_cast<const char*>(&record);
    std::memcpy(&out.slot, bytes + kStats + offsetof(ZTAdapterStats, m_Slot), sizeof out.slot);
    std::memcpy(&out.position, bytes + kStats + offsetof(ZTAdapterStats, m_Position), sizeof out.position);
    std::memcpy(out.rings, bytes + kStats + offsetof(ZTAdapterStats, m_Rings), sizeof out.rings);
}

void ZtWriteTrafficRings(ZTAdapterInfoEx& record, const SZtTrafficRings& in) {
    char* bytes = reinterpret_cast<char*>(&record);
    std::memcpy(bytes + kStats + offsetof(ZTAdapterStats, m_Slot), &in.slot, sizeof in.slot);
    std::memcpy(bytes + kStats + offsetof(ZTAdapterStats, m_Position), &in.position, sizeof in.position);
    std::memcpy(bytes + kStats + offsetof(ZTAdapterStats, m_Rings), in.rings, sizeof in.rings);
}

SZtGraphScale ZtGraphScale(int64_t y) {
    SZtGraphScale s;
    if (y == 0)
        y = 100;
    y = std::max<int64_t>(y, 10);
    s.top = y;
    s.gridBase = double(y / 10);
    s.unit = 4;
    for (int i = 0; i < 5; ++i) {
        const int64_t u = kUnits[i];
        if (u * 1024 < y)
            continue;
        const int64_t q = y / u;
        int64_t step;
        if (q < 10)
            step = u, s.gridBase = double(u) / 10;
        else if (q < 100)
            step = 10 * u, s.gridBase = double(u);
        else if (q < 1000)
            step = 100 * u, s.gridBase = double(10 * u);
        else
            step = 1000 * u, s.gridBase = double(100 * u);
        s.top = (10 * y + step - 1) / step * step / 10;
        s.unit = i;
        return s;
    }
    return s;
}

CQelString ZtGraphValueText(int64_t value, int unit, bool bytes, bool full) {
    const char* layout = full ? (bytes ? kBytesLayouts[unit] : kBitsLayouts[unit]) : kNumberLayouts[unit];
    const int64_t u = kUnits[unit];
    return CQelString::FormatPositional("%,D%.2lf", CQelString(TrString(layout, kModule)), value / u,
                                        double(value) / double(u));
}

bool CAdapterListData::DrawGraph(QPainter& dc, CData& row, QRect cell, bool selected, bool printing) {
    IZtAdapterDriver* driver = m_pPage != nullptr ? m_pPage->Driver() : nullptr;
    if (m_pPage == nullptr || cell.height() <= 0 || driver == nullptr || (!printing && GetList() == nullptr))
        return false;
    auto record = std::make_unique<ZTAdapterInfoEx>();
    if (driver->GetAdapterInfoLarge(row.adapter, record.get()) != 1)
        return false;
    auto stats = std::make_unique<SZtTrafficRings>();
    ZtReadTrafficRings(*record, *stats);
    const uint32_t position = stats->position % ZT_HISTORY_SLOTS;
    auto counter = [&](int ring, int secondsBack) {
        // the last complete second is the slot before the current one
        const uint32_t slot =
            (position + ZT_HISTORY_SLOTS * 2 - 1 - uint32_t(secondsBack)) % ZT_HISTORY_SLOTS;
        return stats->rings[ring][slot];
    };
    const bool bytes = (row.options & eBytes) != 0;
    const int64_t factor = bytes ? 1 : 8;

    // statistics and the top value
    SSeries series[4];
    int64_t top = 0;
    for (int ring = 0; ring < 4; ++ring) {
        for (int l = 0; l < kSeconds; ++l) {
            const uint32_t v = counter(ring, l);
            if (v == kNoData)
                continue;
            series[ring].max = std::max<int64_t>(series[ring].max, v);
            series[ring].sum += v;
            ++series[ring].count;
        }
        if (counter(ring, 0) != kNoData)
            series[ring].current = int64_t(counter(ring, 0)) * factor;
        if (row.options & (1 << ring))
            top = std::max(top, series[ring].max * factor);
        series[ring].max *= factor;
        series[ring].sum = series[ring].count > 0 ? series[ring].sum / series[ring].count * factor : 0;
    }
    const SZtGraphScale scale = ZtGraphScale(top);
    const int64_t Y = scale.top;
    const double O = scale.gridBase;
    const int unit = scale.unit;
    auto full = [&](int64_t v) { return Q(ZtGraphValueText(v, unit, bytes, true)); };
    auto number = [&](int64_t v) { return Q(ZtGraphValueText(v, unit, bytes, false)); };

    const QFontMetrics fm = dc.fontMetrics();
    const int t = fm.height() > 0 ? fm.height() : 10;
    int w = 0;
    for (char c : std::string("-0123456789:."))
        w = std::max(w, fm.horizontalAdvance(QChar(c)));
    const int m = std::max(fm.horizontalAdvance(full(Y)), fm.horizontalAdvance(number(0)));
    int c = m;
    for (int u = 0; u < 5; ++u) {
        c = std::max(c, fm.horizontalAdvance(Q(ZtGraphValueText(1023, u, bytes, true))));
        c = std::max(c, fm.horizontalAdvance(Q(ZtGraphValueText(1023, u, bytes, false))));
    }
    const int tWg = fm.boundingRect(QStringLiteral("Wg")).height();
    const int legend = (row.options & eLegend) ? 3 * tWg + 10 : 0;

    // geometry
    QRect outer = cell;
    if (!printing) {
        int plotHeight = row.graphHeight;
        if (plotHeight == eFullHeight)
            plotHeight = GetList()->GetDataRect().height() - legend;
        outer.setHeight(std::clamp(plotHeight, 100, 5000));
    } else {
        outer.setHeight(std::max(0, cell.height() - legend));
    }
    const int rightColumn = 2 * w + std::max(c, 4 * w + 1);
    QRect plot(QPoint(outer.left() + c + 2 * w, outer.top() + t / 2 + 1),
               QPoint(outer.right() - rightColumn, outer.bottom() - (3 * t / 2 + 1)));
    if (!printing && plot.width() > 1024) {
        plot.setRight(plot.left() + 1024);
        outer.setRight(plot.right() + rightColumn);
    }
    if (plot.width() <= 0 || plot.height() <= 0)
        return false;

    const QColor band = selected ? QColor(0x80, 0x80, 0x80) : QColor(Qt::white);
    const QColor background = selected ? QColor(Qt::black) : Rgb(0xEEFFFF);
    const QColor textColor = selected ? Rgb(0x00FFFF) : QColor(Qt::black);
    const QColor frame = selected ? Rgb(0x00FFFF) : QColor(Qt::black);
    const int penWidth = printing ? std::max(1, cell.width() * 2 / 1024) : 1;
    int shown = 0;
    for (int ring = 0; ring < 4; ++ring)
        shown += (row.options >> ring) & 1;

    dc.fillRect(QRect(outer.topLeft(), QPoint(plot.left() - 1, outer.bottom())), band);
    dc.fillRect(QRect(QPoint(plot.left(), plot.bottom() + 1), QPoint(plot.right(), outer.bottom())), band);
    dc.fillRect(QRect(QPoint(plot.right() + 1, outer.top()), outer.bottomRight()), band);
    dc.fillRect(QRect(QPoint(plot.left(), outer.top()), QPoint(plot.right(), plot.top() - 1)), band);
    dc.fillRect(plot.adjusted(0, 0, 1, 1), background);

    // the adapter's name along both edges
    {
        QFont vertical = m_pPage->VerticalFont();
        if (printing)
            vertical.setPixelSize(std::max(1, int(1.2 * t)));
        dc.save();
        dc.setFont(vertical);
        dc.setPen(textColor);
        const QFontMetrics vm(vertical);
        QString name = Q(row.name);
        if (vm.horizontalAdvance(name) > plot.height()) {
            name += QStringLiteral("...");
            while (vm.horizontalAdvance(name) > plot.height())
                name = name.size() > 4 ? name.left(name.size() - 4) + QStringLiteral("...") : QString();
        }
        const int h = vm.height();
        const int length = vm.horizontalAdvance(name);
        const int y = plot.bottom() - (plot.height() - length) / 2;
        for (int x : {outer.left() + h / 2, outer.right() - 3 * h / 2}) {
            dc.save();
            dc.translate(x + vm.ascent(), y);
            dc.rotate(-90);
            dc.drawText(0, 0, name);
            dc.restore();
        }
        dc.restore();
    }

    dc.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
    auto yOf = [&](double v) { return plot.bottom() - Round(double(plot.height()) * v / double(Y)); };

    // grid step and scale labels
    const int n = std::max(3, plot.height() / (3 * t));
    double P = double(Y);
    for (int mult : {1, 2, 5, 10, 20, 25, 50, 100})
        if (mult * O * n >= double(Y)) {
            P = mult * O;
            break;
        }
    if (P <= 0)
        P = double(Y);
    dc.setPen(textColor);
    auto label = [&](int y, const QString& text) {
        const QRect left(plot.left() - w - m, y - t / 2, m, t);
        const QRect right(plot.right() + w, y - t / 2, std::max(0, outer.right() - m - plot.right() - w), t);
        QelDrawText(dc, left, Qt::AlignCenter | Qt::TextSingleLine, text);
        QelDrawText(dc, QRect(right.left(), right.top(), m, t), Qt::AlignCenter | Qt::TextSingleLine, text);
    };
    for (double v = 0; v <= double(Y); v += P) {
        const int y = yOf(v);
        if (y > plot.top() + t) {
            label(y, number(int64_t(v)));
            if (v > 0) {
                dc.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
                dc.drawLine(plot.left(), y, plot.right(), y);
                dc.setPen(textColor);
            }
        }
    }
    label(plot.top(), full(Y));

    // time axis
    const int64_t now = s_Now();
    auto labelStep = [&](int digits, int64_t* H, int64_t* D) {
        const int64_t s = int64_t(std::fabs(double(digits * w) * kSeconds / double(plot.width())));
        if (s > 3600) {
            *H = (s / 3600 + 1) * 3600;
            *D = *H / 6;
            return true;
        }
        static const int64_t steps[] = {3600, 1800, 1200, 600, 300};
        static const int64_t lows[] = {1800, 1200, 600, 300, 60};
        static const int64_t minors[] = {600, 300, 300, 120, 60};
        for (int64_t div : {int64_t(1), int64_t(60)})
            for (int i = 0; i < 5; ++i)
                if (lows[i] / div <= s && s <= steps[i] / div) {
                    *H = steps[i] / div;
                    *D = minors[i] / div;
                    return true;
                }
        return false;
    };
    int64_t H = 1, D = 1;
    if (!labelStep(8, &H, &D) && !labelStep(12, &H, &D)) {
        H = 1;
        D = 1;
    }
    H = std::max<int64_t>(H, 1);
    D = std::max<int64_t>(D, 1);
    bool moved = false;
    int64_t& M = row.timeMark;
    if (!(M >= now && M < now + H)) {
        moved = true;
        if (M + H >= now && M + H < now + H) {
            M += H;
        } else {
            const time_t value = time_t(now);
            std::tm local{};
            localtime_r(&value, &local);
            local.tm_min = 0;
            local.tm_sec = 0;
            M = int64_t(std::mktime(&local));
            while (M < now)
                M += H;
        }
    }
    auto xOf = [&](int64_t k) { return plot.right() - Round(double(plot.width()) * double(k) / kSeconds); };
    for (int64_t k = now - M; k <= kSeconds; k += H) {
        if (k < 0)
            continue;
        const time_t value = time_t(now - k);
        std::tm local{};
        char text[32] = "";
        if (localtime_r(&value, &local) != nullptr)
            std::snprintf(text, sizeof text, "%2d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
        const int x = xOf(k);
        dc.setPen(textColor);
        QelDrawText(dc, QRect(x - 4 * w, plot.bottom() + 3, 8 * w, t), Qt::AlignCenter | Qt::TextSingleLine,
                    QString::fromLatin1(text));
        dc.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
        dc.drawLine(x, plot.bottom(), x, plot.top());
    }

    // frame and ticks
    dc.setPen(QPen(frame, 1));
    dc.drawRect(plot.adjusted(-1, -1, 0, 0));
    for (double v = 0; v <= double(Y) && P > 0; v += P / 5) {
        const int y = yOf(v);
        const bool major = std::fmod(v + P / 10, P) < P / 5;
        const int length = Round((major ? 4.0 : 2.0) * t / 11);
        dc.drawLine(plot.left(), y, plot.left() + length, y);
        dc.drawLine(plot.right() - Round(2.0 * t / 11), y, plot.right(), y);
    }
    for (int64_t k = now - M; k <= kSeconds; k += D)
        if (k >= 0)
            dc.drawLine(xOf(k), plot.bottom() + Round(3.0 * t / 11), xOf(k),
                        plot.bottom() - Round(2.0 * t / 11));
    for (int64_t k = now - M; k <= kSeconds; k += H)
        if (k >= 0)
            dc.drawLine(xOf(k), plot.bottom() + Round(5.0 * t / 11), xOf(k),
                        plot.bottom() - Round(4.0 * t / 11));

    // the series, newest on the right
    dc.save();
    dc.setClipRect(plot.adjusted(0, 0, 1, 1));
    for (int ring = 3; ring >= 0; --ring) {
        if ((row.options & (1 << ring)) == 0 || counter(ring, 0) == kNoData)
            continue;
        const QColor colour =
            !selected && shown == 1 ? QColor(Qt::black) : Rgb(CAdapterListPage::kSeriesColors[ring]);
        dc.setPen(QPen(colour, penWidth));
        QPoint last(plot.right(), yOf(double(int64_t(counter(ring, 0)) * factor)));
        for (int l = 1; l <= kSeconds; ++l) {
            const uint32_t v = counter(ring, l);
            if (v == kNoData)
                continue;
            const QPoint next(xOf(l), yOf(double(int64_t(v) * factor)));
            dc.drawLine(last, next);
            last = next;
        }
    }
    // today's date in the top right corner
    {
        const time_t value = time_t(now);
        std::tm local{};
        char text[32] = "";
        if (localtime_r(&value, &local) != nullptr)
            std::snprintf(text, sizeof text, "%d.%02d.%d", local.tm_mday, local.tm_mon + 1,
                          local.tm_year + 1900);
        dc.setPen(textColor);
        const int right = plot.right() - int(1.2 * w);
        QelDrawText(dc, QRect(plot.left(), plot.top() + t / 2, right - plot.left(), t),
                    Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, QString::fromLatin1(text));
    }
    dc.restore();

    // the legend: low edge block, then high edge block
    if (row.options & eLegend) {
        int x = cell.left() + 10;
        const int top = outer.bottom() + Round(3.0 * t / 11);
        const char* const* notes = bytes ? kBytesNotes : kBitsNotes;
        for (int block = 0; block < 2; ++block) {
            const int in = block == 0 ? 1 : 3, out = block == 0 ? 0 : 2;
            struct SCell {
                QString text;
                QColor colour;
            };
            const SCell columns[4][3] = {
                {{Q(CQelString(notes[unit][0] != '\0' && block == 0 ? TrString(notes[unit], kModule) : "")),
                  textColor},
                 {Q(CQelString(TrString(kSeriesNames[in], kModule))),
                  Rgb(CAdapterListPage::kSeriesColors[in])},
                 {Q(CQelString(TrString(kSeriesNames[out], kModule))),
                  Rgb(CAdapterListPage::kSeriesColors[out])}},
                {{Q(CQelString(TrString("Maximum", kModule))), textColor},
                 {full(series[in].max), textColor},
                 {full(series[out].max), textColor}},
                {{Q(CQelString(TrString("Average", kModule))), textColor},
                 {full(series[in].sum), textColor},
                 {full(series[out].sum), textColor}},
                {{Q(CQelString(TrString("Current", kModule))), textColor},
                 {full(series[in].current), textColor},
                 {full(series[out].current), textColor}},
            };
            for (int col = 0; col < 4; ++col) {
                int width = col > 0 ? fm.horizontalAdvance(full(1023)) : 0, height = 0;
                for (const SCell& cellText : columns[col]) {
                    width = std::max(width, fm.horizontalAdvance(cellText.text));
                    height = std::max(height, fm.height());
                }
                for (int r = 0; r < 3; ++r) {
                    dc.setPen(columns[col][r].colour);
                    QelDrawText(dc, QRect(x, top + r * height, width + 45, height),
                                Qt::AlignCenter | Qt::TextSingleLine, columns[col][r].text);
                }
                x += width + 32;
            }
            x += 64 - 32;
        }
    }
    return moved;
}
