#include "gui/shell/RichText.h"

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPrinter>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include "gui/framework/QelGuiStrings.h"

namespace {

bool DesktopOpenUrl(const QString& url) {
    return QDesktopServices::openUrl(QUrl(url));
}

struct Entity {
    std::string_view name;
    const char* utf8;
};
// Tried in this order; the first that matches wins.
constexpr Entity kEntities[] = {
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&amp;", "&"},
    {"&sect;", "\xC2\xA7"},
    {"&copy;", "\xC2\xA9"},
    {"&reg;", "\xC2\xAE"},
    {"&trade;", "\xE2\x84\xA2"},
    {"&laquo;", "\xC2\xAB"},
    {"&raquo;", "\xC2\xBB"},
    {"&deg;", "\xC2\xB0"},
    {"&micro;", "\xC2\xB5"},
    {"&frac14;", "\xC2\xBC"},
    {"&frac12;", "\xC2\xBD"},
    {"&frac34;", "\xC2\xBE"},
    {"&people;", "\xE4\xBA\xBA"},
    {"&nbsp;", " "},
};

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Resolves the entities of one segment; a replacement is never scanned again.
std::string DecodeEntities(std::string_view seg) {
    std::string out;
    out.reserve(seg.size());
    size_t i = 0;
    while (i < seg.size()) {
        const size_t amp = seg.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(seg.substr(i));
            break;
        }
        out.append(seg.substr(i, amp - i));
        const std::string_view rest = seg.substr(amp);
        bool replaced = false;
        for (const Entity& e : kEntities) {
            if (rest.starts_with(e.name)) {
                out += e.utf8;
                i = amp + e.name.size();
                replaced = true;
                break;
            }
        }
        if (replaced)
            continue;
        // The decimal reference looks no further than 20 characters ahead.
        int32_t consumed = 0;
        const auto window = static_cast<int32_t>(std::min<size_t>(rest.size(), 22));
        const int32_t cp = QelDecodeCharReference(rest.data(), window, &consumed);
        if (cp > 0) {
            AppendUtf8(out, static_cast<uint32_t>(cp));
            i = amp + static_cast<size_t>(consumed);
            continue;
        }
        out += '&';
        i = amp + 1;
    }
    return out;
}

// "#" and three pairs of hexadecimal digits at the start of the text.
bool ReadColor(std::string_view v, QColor& color) {
    if (v.size() < 7 || v[0] != '#')
        return false;
    int rgb[3];
    for (int k = 0; k < 3; ++k) {
        rgb[k] = QelParseHexDigits(v.data() + 1 + 2 * k, 2, -1);
        if (rgb[k] < 0)
            return false;
    }
    color = QColor(rgb[0], rgb[1], rgb[2]);
    return true;
}

// The attribute list of a tag: name=value, name="quoted value" or a bare name.
std::map<std::string, std::string> ParseAttributes(std::string_view text) {
    std::map<std::string, std::string> attrs;
    while (!text.empty()) {
        const size_t start = text.find_first_not_of(' ');
        if (start == std::string_view::npos)
            break;
        text.remove_prefix(start);
        const size_t eq = text.find('=');
        const size_t blank = text.find(' ');
        if (blank != std::string_view::npos && (eq == std::string_view::npos || blank < eq)) {
            attrs[std::string(text.substr(0, blank))] = std::string();
            text.remove_prefix(blank);
            continue;
        }
        if (eq == std::string_view::npos || eq == 0) {
            attrs[std::string(text)] = std::string();
            break;
        }
        const std::string name(text.substr(0, eq));
        text.remove_prefix(eq + 1);
        if (!text.empty() && text[0] == '"') {
            const size_t close = text.find('"', 1);
            if (close == std::string_view::npos) {
                attrs[name] = std::string();
                break;
            }
            attrs[name] = std::string(text.substr(1, close - 1));
            text.remove_prefix(close + 1);
        } else {
            const size_t end = text.find(' ');
            attrs[name] = std::string(text.substr(0, end));
            text.remove_prefix(end == std::string_view::npos ? text.size() : end);
        }
    }
    return attrs;
}

// The format state of one conversion: the control's own (default) format
// and the working one that the tags change.
struct Format {
    QString face;
    double twips = 180;
    bool bold = false, italic = false, link = false;
    bool hasColor = false, hasBack = false;
    QColor color, back;
};

QTextCharFormat ToCharFormat(const Format& f, const QString& linkText) {
    QTextCharFormat cf;
    cf.setFontFamilies({f.face});
    cf.setFontPointSize(f.twips / 20.0);
    cf.setFontWeight(f.bold ? QFont::Bold : QFont::Normal);
    cf.setFontItalic(f.italic);
    if (f.link) {
        cf.setAnchor(true);
        cf.setAnchorHref(linkText);
        cf.setFontUnderline(true);
        cf.setForeground(f.hasColor ? f.color : QColor(0, 0, 255));
    } else if (f.hasColor) {
        cf.setForeground(f.color);
    }
    if (f.hasBack)
        cf.setBackground(f.back);
    return cf;
}

void ApplyFontAttributes(const std::map<std::string, std::string>& attrs, const Format& def, Format& work,
                         QTextEdit* control) {
    if (auto it = attrs.find("facename"); it != attrs.end() && !it->second.empty())
        work.face = QString::fromUtf8(it->second.data(), static_cast<qsizetype>(it->second.size())).left(31);
    if (auto it = attrs.find("size"); it != attrs.end() && !it->second.empty()) {
        const std::string& v = it->second;
        if (v[0] == '*') {
            char* end = nullptr;
            double factor = std::strtod(v.c_str() + 1, &end);
            if (end == v.c_str() + 1)
                factor = 1.0;
            work.twips = static_cast<double>(static_cast<int64_t>(def.twips * factor));
        } else {
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            work.twips = end == v.c_str() || n <= 0 ? def.twips : static_cast<double>(n);
        }
    }
    if (auto it = attrs.find("SetBackgroundColor"); it != attrs.end()) {
        QColor c;
        if (control != nullptr && ReadColor(it->second, c)) {
            QPalette p = control->palette();
            p.setColor(QPalette::Base, c);
            control->setPalette(p);
        }
    }
    if (auto it = attrs.find("color"); it != attrs.end() && !it->second.empty()) {
        std::string_view v = it->second;
        if (v[0] == '#') {
            QColor c;
            if (ReadColor(v, c)) {
                work.color = c;
                work.hasColor = true;
            }
            v.remove_prefix(std::min<size_t>(7, v.size()));
        }
        QColor c;
        if (!v.empty() && v[0] == '/' && ReadColor(v.substr(1), c)) {
            work.back = c;
            work.hasBack = true;
        }
    }
}

constexpr std::string_view kTagNames[] = {"b", "url", "i", "font"};

} // namespace

QelUrlOpener g_UrlOpener = DesktopOpenUrl;

CQelString FormatRichText(CQelString markup, QTextEdit* control, bool fill) {
    if (!fill)
        control = nullptr;
    std::string text(markup.View());
    // One line-end form: "\r\n" everywhere.
    for (size_t p = 0; (p = text.find("\r\n", p)) != std::string::npos;)
        text.erase(p, 1);
    for (size_t p = 0; (p = text.find('\n', p)) != std::string::npos; p += 2)
        text.insert(p, 1, '\r');

    Format def;
    QTextCursor cursor;
    if (control != nullptr) {
        control->clear();
        const QFont font = control->font();
        def.face = font.family();
        def.twips = (font.pointSizeF() > 0 ? font.pointSizeF() : 9.0) * 20.0;
        cursor = QTextCursor(control->document());
    }
    Format work = def;
    work.face = QStringLiteral("Curier new");
    Format current = work;

    std::string plain;
    const std::string_view all(text);
    size_t segStart = 0, search = 0;
    // The first ">" at or after a position. Positions asked for only grow,
    // so the answer is kept and the text is scanned once, not once per "<".
    size_t cachedGt = 0;
    bool haveGt = false;
    auto nextGt = [&all, &cachedGt, &haveGt](size_t from) {
        if (!haveGt || (cachedGt != std::string_view::npos && cachedGt < from)) {
            cachedGt = all.find('>', from);
            haveGt = true;
        }
        return cachedGt;
    };
    while (segStart <= all.size()) {
        size_t tagStart = std::string_view::npos, tagEnd = all.size();
        bool closing = false;
        std::string_view name, attrText;
        while (true) {
            const size_t lt = all.find('<', search);
            if (lt == std::string_view::npos)
                break;
            closing = lt + 1 < all.size() && all[lt + 1] == '/';
            const size_t namePos = lt + (closing ? 2 : 1);
            for (std::string_view n : kTagNames) {
                if (all.substr(namePos).starts_with(n) && namePos + n.size() < all.size() &&
                    (all[namePos + n.size()] == '>' || all[namePos + n.size()] == ' ')) {
                    const size_t gt = nextGt(namePos + n.size());
                    if (gt != std::string_view::npos) {
                        name = n;
                        attrText = all.substr(namePos + n.size(), gt - namePos - n.size());
                        tagStart = lt;
                        tagEnd = gt + 1;
                        break;
                    }
                }
            }
            if (!name.empty())
                break;
            search = namePos;
        }
        const std::string_view seg = all.substr(segStart, std::min(tagStart, all.size()) - segStart);
        const std::string decoded = DecodeEntities(seg);
        plain += decoded;
        if (control != nullptr && !decoded.empty()) {
            QString piece = QString::fromUtf8(decoded.data(), static_cast<qsizetype>(decoded.size()));
            piece.remove(QLatin1Char('\r'));
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(piece, ToCharFormat(current, piece));
        }
        if (name.empty())
            break;
        if (name == "b") {
            work.bold = !closing;
        } else if (name == "i") {
            work.italic = !closing;
        } else if (name == "url") {
            work.link = !closing;
        } else {
            if (closing) {
                work.face = def.face;
                work.twips = def.twips;
                work.hasColor = work.hasBack = false;
            }
            ApplyFontAttributes(ParseAttributes(attrText), def, work, control);
        }
        current = work;
        segStart = search = tagEnd;
    }
    if (control != nullptr) {
        cursor.movePosition(QTextCursor::End);
        cursor.setCharFormat(ToCharFormat(work, QString()));
        cursor.movePosition(QTextCursor::Start);
        control->setTextCursor(cursor);
        control->verticalScrollBar()->setValue(0);
    }
    return CQelString(plain.data(), static_cast<int32_t>(plain.size()));
}

QString LinkTextToUrl(const QString& linkText) {
    for (const char* scheme : {"http://", "mailto:", "https://", "ftp://"})
        if (linkText.startsWith(QLatin1String(scheme)))
            return linkText;
    const qsizetype at = linkText.indexOf(QLatin1Char('@'));
    if (at >= 2 && !linkText.contains(QLatin1Char(':'))) {
        QString address = linkText;
        if (!(address.contains(QLatin1Char('<')) && address.contains(QLatin1Char('>'))))
            address = QLatin1Char('<') + address + QLatin1Char('>');
        return QStringLiteral("mailto:") + address;
    }
    return QString();
}

bool OpenLink(QTextEdit* control, const QPoint& viewportPoint) {
    if (control == nullptr)
        return false;
    const QString url = LinkTextToUrl(control->anchorAt(viewportPoint));
    if (url.isEmpty())
        return false;
    return OpenUrl(CStringToQelString(url), 5);
}

bool OpenUrl(const CQelString& url, int /*showCommand*/) {
    return g_UrlOpener != nullptr && g_UrlOpener(QelStringToCString(url));
}

bool PrintRichEditControl(QTextEdit* control, QPrinter* printer, const char16_t* documentName) {
    if (control == nullptr || printer == nullptr)
        return false;
    printer->setDocName(documentName != nullptr ? QString::fromUtf16(documentName)
                                                : QStringLiteral("RTF document"));
    if (control->document()->isEmpty())
        return true;
    // A twentieth of the paper free on every side.
    const QSizeF paper = printer->pageLayout().fullRect(QPageLayout::Point).size();
    const QMarginsF margins(paper.width() / 20, paper.height() / 20, paper.width() / 20, paper.height() / 20);
    printer->setFullPage(false);
    if (!printer->setPageMargins(margins, QPageLayout::Point))
        return false;
    control->document()->print(printer);
    return printer->printerState() != QPrinter::Error;
}

CQelString EscapeRichText(const CQelString& text) {
    std::string out;
    for (const char c : text.View()) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return CQelString(out.data(), static_cast<int32_t>(out.size()));
}

CRichEditControl::CRichEditControl(QWidget* parent) : QTextEdit(parent) {
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WordWrap);
}

void CRichEditControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && OpenLink(this, event->position().toPoint())) {
        event->accept();
        return;
    }
    QTextEdit::mousePressEvent(event);
}

void CRichEditControl::mouseMoveEvent(QMouseEvent* event) {
    viewport()->setCursor(anchorAt(event->position().toPoint()).isEmpty() ? Qt::IBeamCursor
                                                                          : Qt::PointingHandCursor);
    QTextEdit::mouseMoveEvent(event);
}
