#include "gui/shell/RichEditMessageBox.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>

#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/shell/RichText.h"
#include "platform/Clock.h"

const char* const kCaptionListEnd = reinterpret_cast<const char*>(1);

namespace {
const char* Untranslated(const char* text, const char* /*module*/) {
    return text;
}
} // namespace
QelTranslateText g_MessageBoxTranslate = Untranslated;

namespace {

constexpr const char* kModule = "RichEditMessageBox";
constexpr int kMargin = 11;
constexpr int kButtonGap = 30;
constexpr int kIconSize = 32;

std::mutex g_TextsLock;
CQelString g_DefaultCaption;
CQelString g_PrintTitle;

struct ButtonDef {
    int32_t id;
    const char* caption;
};
// Every button of the box, with its default caption (the translation key).
constexpr ButtonDef kButtonDefs[] = {
    {IDOK, "OK"},       {IDCANCEL, "Cancel"},     {IDPRINT, "Print"},       {IDYES, "Yes"},
    {IDNO, "No"},       {IDABORT, "Abort"},       {IDRETRY, "Retry"},       {IDIGNORE, "Ignore"},
    {IDCLOSE, "Close"}, {IDTRYAGAIN, "TryAgain"}, {IDCONTINUE, "Continue"},
};

const char* Translate(const char* text, const char* module) {
    return g_MessageBoxTranslate != nullptr ? g_MessageBoxTranslate(text, module) : text;
}

QString Tr(const char* text) {
    return QString::fromUtf8(Translate(text, kModule));
}

QString ButtonCaption(int32_t id) {
    if (id == IDTRYAGAIN) {
        const char* t = Translate("TryAgain", kModule);
        return std::string_view(t) == "TryAgain" ? QStringLiteral("Try Again") : QString::fromUtf8(t);
    }
    for (const ButtonDef& b : kButtonDefs)
        if (b.id == id)
            return Tr(b.caption);
    return QString();
}

int RunModal(CRichEditMessageBox& box) {
    return box.exec();
}

QPrinter* DefaultPrintDialog(QWidget* owner) {
    static QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, owner);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    return dialog.exec() == QDialog::Accepted ? &printer : nullptr;
}

int HookQel(QWidget*, const CQelString& text, const CQelString& caption, uint32_t style) {
    return ShowMessageText(text, caption, style);
}
int HookWide(QWidget*, const std::u16string& text, const std::u16string& caption, uint32_t style) {
    return ShowMessageText(text, caption, style);
}
int HookAnsi(QWidget*, const std::string& text, const std::string& caption, uint32_t style) {
    // The 8-bit form is the ANSI code page.
    const CQelString t = CQelString::ToUtf8(CQelString(text.c_str()), 1251);
    const CQelString c = CQelString::ToUtf8(CQelString(caption.c_str()), 1251);
    return ShowMessageText(t, c, style);
}

} // namespace

QelRichEditMessageBoxRunner g_RichEditMessageBoxRunner = RunModal;
QelPrintDialog g_MessageBoxPrintDialog = DefaultPrintDialog;
QWidget* g_pMessageBoxOwner = nullptr;

QelCommonLogWriter g_MessageBoxCommonLog;

CRichEditMessageBox::CRichEditMessageBox(QWidget* owner, const CQelString& text, const CQelString& caption,
                                         uint32_t type, uint32_t options, int32_t countdownMs,
                                         CQelString* finalText, const char* const* captionList)
    : QDialog(owner), m_Text(text), m_Caption(caption), m_nType(type), m_nOptions(options | RMB_EQUAL_WIDTH),
      m_nCountdown(countdownMs), m_pFinalText(finalText), m_pCaptionList(captionList) {
    setWindowTitle(QelStringToCString(m_Caption));
    setSizeGripEnabled(true);
    // the box fits its text: only its width has a floor, for the title and the buttons
    setMinimumWidth(300);
    if (m_nOptions & RMB_PRINT)
        m_PrintTitle = QelStringToCString(GetMessageBoxPrintTitle());

    m_pControl = new CRichEditControl(this);
    const QIcon icon = KindIcon(m_nType);
    if (!icon.isNull()) {
        m_pIcon = new QLabel(this);
        m_pIcon->setObjectName(QStringLiteral("KindIcon"));
        m_pIcon->setPixmap(icon.pixmap(kIconSize, kIconSize));
        m_pIcon->setFixedSize(kIconSize, kIconSize);
    }
    for (const ButtonDef& b : kButtonDefs) {
        auto* button = new QPushButton(ButtonCaption(b.id), this);
        button->setAutoDefault(false);
        button->hide();
        const int32_t id = b.id;
        connect(button, &QPushButton::clicked, this, [this, id] { PressButton(id); });
        m_Buttons.emplace_back(b.id, button);
    }
    PlaceButtons();

    if ((m_nOptions & RMB_CAPTIONS) && m_pCaptionList != nullptr) {
        for (size_t i = 0; i < m_Placed.size() && m_pCaptionList[i] != kCaptionListEnd; ++i)
            if (m_pCaptionList[i] != nullptr)
                Button(m_Placed[i])->setText(QString::fromUtf8(m_pCaptionList[i]));
    }
    // Equal widths: the widest caption + 90 pixels, or the present width.
    int width = 0;
    for (int32_t id : m_Placed) {
        QPushButton* b = Button(id);
        width = std::max({width, b->fontMetrics().horizontalAdvance(b->text()) + 90, b->sizeHint().width()});
    }
    for (int32_t id : m_Placed)
        Button(id)->setFixedWidth(width);

    const uint32_t defBits = m_nType & 0x300;
    m_nDefault = static_cast<int32_t>(defBits >> 8);
    if (m_nDefault >= static_cast<int32_t>(m_Placed.size()))
        m_nDefault = 0;

    const uint32_t buttons = m_nType & 0xF;
    if (!(m_nOptions & RMB_KEEP_CLOSE) &&
        (buttons == MB_YESNO || (buttons == MB_OK && (m_nOptions & RMB_NO_OK))))
        setWindowFlags(
            (windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint) &
            ~Qt::WindowCloseButtonHint);

    QPalette pal = m_pControl->palette();
    pal.setColor(QPalette::Base, TintColor(palette().color(QPalette::Button), m_nType));
    m_pControl->setPalette(pal);

    if (m_nOptions & RMB_PLAIN) {
        m_pControl->setCurrentCharFormat(QTextCharFormat());
        m_pControl->setPlainText(QelStringToCString(m_Text));
    } else {
        FormatRichText(m_Text, m_pControl, true);
    }
    if (m_nOptions & RMB_EDITABLE) {
        m_pControl->setReadOnly(false);
        // The editable text may grow to four times its length and 128 Ki
        // characters more; what passes that is cut off the end.
        const qsizetype limit = 4 * QelStringToCString(m_Text).size() + 131072;
        connect(m_pControl, &QTextEdit::textChanged, this, [this, limit] {
            const qsizetype length = m_pControl->document()->characterCount() - 1;
            if (length <= limit)
                return;
            QTextCursor cursor(m_pControl->document());
            cursor.setPosition(static_cast<int>(limit));
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        });
    } else {
        m_pControl->setReadOnly(true);
        m_pControl->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                            Qt::TextSelectableByKeyboard);
    }
    m_pControl->document()->setModified(false);

    FitTextSize();
    if (!m_Placed.empty()) {
        QPushButton* def = Button(m_Placed[static_cast<size_t>(m_nDefault)]);
        def->setDefault(true);
        def->setFocus();
    }
    if (!(m_nOptions & RMB_NO_SCROLL_BACK))
        m_pControl->verticalScrollBar()->setValue(0);

    if (m_nCountdown != -1) {
        m_nStartTick = PlatformTickCount();
        m_Timer.setInterval(100);
        connect(&m_Timer, &QTimer::timeout, this, [this] { CountdownStep(); });
        m_Timer.start();
        CountdownStep();
    }
}

CRichEditMessageBox::~CRichEditMessageBox() {
    m_Timer.stop();
}

QPushButton* CRichEditMessageBox::Button(int32_t id) const {
    for (const auto& [bid, button] : m_Buttons)
        if (bid == id)
            return button;
    return nullptr;
}

void CRichEditMessageBox::PlaceButtons() {
    switch (m_nType & 0xF) {
    case MB_OKCANCEL:
        m_Placed = {IDOK, IDCANCEL};
        break;
    case MB_ABORTRETRYIGNORE:
        m_Placed = {IDABORT, IDRETRY, IDIGNORE};
        break;
    case MB_YESNOCANCEL:
        m_Placed = {IDYES, IDNO, IDCANCEL};
        break;
    case MB_YESNO:
        m_Placed = {IDYES, IDNO};
        break;
    case MB_RETRYCANCEL:
        m_Placed = {IDRETRY, IDCANCEL};
        break;
    case MB_CANCELTRYCONTINUE:
        m_Placed = {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
        break;
    default:
        if (!(m_nOptions & RMB_NO_OK))
            m_Placed = {IDOK};
        break;
    }
    if (m_nOptions & RMB_CONTINUE)
        m_Placed.push_back(IDCONTINUE);
    if (m_nOptions & RMB_CLOSE)
        m_Placed.push_back(IDCLOSE);
    if (m_nOptions & RMB_PRINT)
        m_Placed.push_back(IDPRINT);
    // At most six buttons; a button placed twice (Continue) shows once.
    std::vector<int32_t> unique;
    for (int32_t id : m_Placed)
        if (std::find(unique.begin(), unique.end(), id) == unique.end() && unique.size() < 6)
            unique.push_back(id);
    m_Placed = unique;
}

void CRichEditMessageBox::FitTextSize() {
    // The resource's size: 392 x 298 dialog units, the control above the buttons.
    const QSize full = DialogUnitsToPixels(QSize(392, 298), font());
    int buttonsWidth = 0, buttonHeight = 0;
    for (int32_t id : m_Placed) {
        buttonsWidth += Button(id)->width() + (buttonsWidth > 0 ? kButtonGap : 0);
        buttonHeight = std::max(buttonHeight, Button(id)->sizeHint().height());
    }
    // the icon stands left of the text
    const int iconRoom = m_pIcon != nullptr ? kIconSize + kMargin : 0;
    const int maxTextWidth = full.width() - 2 * kMargin - iconRoom;
    const int maxTextHeight = full.height() - 2 * kMargin - buttonHeight - kMargin / 2 - kMargin;
    const int frame =
        2 * m_pControl->frameWidth() + 2 * static_cast<int>(m_pControl->document()->documentMargin());

    QSize control;
    if (m_nOptions & RMB_EDITABLE) {
        control = QSize(maxTextWidth, maxTextHeight);
    } else {
        // Measured on a copy, so the control's own layout is left alone.
        std::unique_ptr<QTextDocument> copy(m_pControl->document()->clone());
        QTextDocument* doc = copy.get();
        doc->setTextWidth(maxTextWidth - frame);
        const int fullHeight = static_cast<int>(std::ceil(doc->size().height()));
        // Narrow to the smallest width at which the text needs no more height.
        int lo = 1, hi = maxTextWidth - frame;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            doc->setTextWidth(mid);
            if (static_cast<int>(std::ceil(doc->size().height())) <= fullHeight)
                hi = mid;
            else
                lo = mid + 1;
        }
        const int width = std::max(hi + frame, buttonsWidth);
        const int height = std::min(fullHeight + frame, maxTextHeight);
        control = QSize(std::min(width, maxTextWidth), std::max(height, fontMetrics().height() + frame));
    }
    // the text takes the whole width the box has (its minimum, or the buttons')
    const int boxWidth =
        std::max({control.width() + iconRoom, buttonsWidth, minimumWidth() - 2 * kMargin}) + 2 * kMargin;
    const int textHeight = std::max(control.height(), m_pIcon != nullptr ? kIconSize : 0);
    if (m_pIcon != nullptr)
        m_pIcon->move(kMargin, kMargin);
    m_pControl->setGeometry(kMargin + iconRoom, kMargin, boxWidth - 2 * kMargin - iconRoom, textHeight);
    int x = (boxWidth - buttonsWidth) / 2;
    const int y = kMargin + textHeight + kMargin;
    for (int32_t id : m_Placed) {
        QPushButton* b = Button(id);
        b->setGeometry(x, y, b->width(), buttonHeight);
        b->show();
        x += b->width() + kButtonGap;
    }
    resize(boxWidth, y + buttonHeight + kMargin);
    // a box made larger by hand keeps its layout: the text grows with it
    m_FittedSize = size();
}

QIcon CRichEditMessageBox::KindIcon(uint32_t type) {
    QStyle::StandardPixmap kind;
    switch (type & 0xF0) {
    case MB_ICONERROR:
        kind = QStyle::SP_MessageBoxCritical;
        break;
    case MB_ICONQUESTION:
        kind = QStyle::SP_MessageBoxQuestion;
        break;
    case MB_ICONWARNING:
        kind = QStyle::SP_MessageBoxWarning;
        break;
    case MB_ICONINFORMATION:
        kind = QStyle::SP_MessageBoxInformation;
        break;
    default:
        return QIcon();
    }
    return QApplication::style()->standardIcon(kind);
}

void CRichEditMessageBox::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (!m_FittedSize.isValid())
        return;
    const int dx = width() - m_FittedSize.width(), dy = height() - m_FittedSize.height();
    m_FittedSize = size();
    if (dx == 0 && dy == 0)
        return;
    m_pControl->resize(m_pControl->width() + dx, m_pControl->height() + dy);
    for (int32_t id : m_Placed)
        if (QPushButton* b = Button(id))
            b->move(b->x() + dx / 2, b->y() + dy);
}

bool CRichEditMessageBox::HasCloseEntry() const {
    return windowFlags().testFlag(Qt::WindowCloseButtonHint) ||
           !windowFlags().testFlag(Qt::CustomizeWindowHint);
}

QColor CRichEditMessageBox::TextBackground() const {
    return m_pControl->palette().color(QPalette::Base);
}

QColor CRichEditMessageBox::TintColor(QColor face, uint32_t type) {
    const bool info = (type & 0x40) != 0;
    const bool stop = (type & 0x10) != 0;
    const int lift = info || stop ? 100 : 20;
    int c[3] = {face.red(), face.green(), face.blue()};
    // Lift every channel alike, so that none passes 255.
    const int room = 255 - std::max({c[0], c[1], c[2]});
    const int l = std::min(lift, room);
    for (int& v : c)
        v += l;
    if (info) {
        c[0] -= 50;
        c[1] -= 50;
    } else if (stop) {
        c[1] -= 50;
        c[2] -= 50;
    }
    for (int& v : c)
        v = std::clamp(v, 0, 255);
    return QColor(c[0], c[1], c[2]);
}

void CRichEditMessageBox::EndWith(int32_t id) {
    m_Timer.stop();
    m_FinalText = CStringToQelString(m_pControl->toPlainText());
    if (m_pFinalText != nullptr && id != IDCANCEL)
        *m_pFinalText = m_FinalText;
    done(id);
}

void CRichEditMessageBox::PressButton(int32_t id) {
    if (id == IDPRINT) {
        if (g_MessageBoxPrintDialog)
            if (QPrinter* printer = g_MessageBoxPrintDialog(this))
                Print(printer);
        return;
    }
    if (id == IDOK) {
        EndWith(m_Placed.empty() ? IDOK : m_Placed[static_cast<size_t>(m_nDefault)]);
        return;
    }
    EndWith(id);
}

bool CRichEditMessageBox::Print(QPrinter* printer) {
    const std::u16string name = m_PrintTitle.toStdU16String();
    return PrintRichEditControl(m_pControl, printer, m_PrintTitle.isEmpty() ? nullptr : name.c_str());
}

void CRichEditMessageBox::CountdownStep() {
    const uint32_t now = PlatformTickCount();
    int64_t value = 0;
    if (m_nCountdown == -2) {
        value = static_cast<int32_t>(now - m_nStartTick);
    } else {
        // The tick count wraps: the difference is taken in 32 bits.
        value = static_cast<int32_t>(m_nStartTick + static_cast<uint32_t>(m_nCountdown) - now);
        if (value < 1)
            value = 0;
    }
    QString title = QelStringToCString(m_Caption);
    title.replace(QStringLiteral("%1"), QString::number(value / 1000));
    title.replace(QStringLiteral("%2"), QString::number(static_cast<double>(value) / 1000.0, 'f', 1));
    setWindowTitle(title);
    if (m_nCountdown != -2 && value == 0)
        EndWith(IDCOUNTDOWNEND);
}

void CRichEditMessageBox::reject() {
    EndWith(IDCANCEL);
}

void CRichEditMessageBox::closeEvent(QCloseEvent* event) {
    event->accept();
    EndWith(IDCANCEL);
}

void CRichEditMessageBox::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !(m_nOptions & RMB_EDITABLE)) {
        PressButton(IDOK);
        return;
    }
    QDialog::keyPressEvent(event);
}

int ShowRichEditMessageBox(const CQelString& text, const CQelString& caption, uint32_t type, uint32_t options,
                           CQelString* finalText, const char* const* captionList, int32_t countdownMs) {
    const CQelString boxCaption = caption.Length() > 0 ? caption : GetDefaultMessageBoxCaption();
    if ((options & RMB_LOG) && g_MessageBoxCommonLog) {
        CQelString plain = FormatRichText(text, nullptr, false);
        plain.Replace("\r\n", "\n");
        plain.Replace("\r", "\n");
        g_MessageBoxCommonLog(plain + "\n");
    }
    CRichEditMessageBox box(g_pMessageBoxOwner, text, boxCaption, type, options | RMB_EQUAL_WIDTH,
                            countdownMs, finalText, captionList);
    return g_RichEditMessageBoxRunner(box);
}

int ShowMessageText(const CQelString& text, const CQelString& caption, uint32_t type) {
    return ShowRichEditMessageBox(text, caption, type, RMB_PLAIN | RMB_EQUAL_WIDTH | RMB_KEEP_CLOSE);
}

int ShowMessageText(const char* text, const char* caption, uint32_t type) {
    return ShowMessageText(CQelString(text != nullptr ? text : ""),
                           CQelString(caption != nullptr ? caption : ""), type);
}

int ShowMessageText(const std::u16string& text, const std::u16string& caption, uint32_t type) {
    return ShowMessageText(CStringToQelString(QString::fromStdU16String(text)),
                           CStringToQelString(QString::fromStdU16String(caption)), type);
}

int RichEditMessageBox(const CMessageBoxText& text, const CMessageBoxText& caption, uint32_t type) {
    const CMessageBoxText boxCaption =
        caption.m_Text.Length() > 0 ? caption : CMessageBoxText(GetDefaultMessageBoxCaption());
    return ShowMessageBox(g_pMessageBoxOwner, text, boxCaption, type);
}

void InstallRichEditMessageBox(const CQelString& caption) {
    {
        std::lock_guard<std::mutex> lock(g_TextsLock);
        if (caption.Length() > 0)
            g_DefaultCaption = caption;
    }
    g_MessageBoxHookQel = HookQel;
    g_MessageBoxHookWide = HookWide;
    g_MessageBoxHookAnsi = HookAnsi;
}

void ResetMessageBoxHooks() {
    g_MessageBoxHookQel = nullptr;
    g_MessageBoxHookWide = nullptr;
    g_MessageBoxHookAnsi = nullptr;
}

CQelString GetDefaultMessageBoxCaption() {
    std::lock_guard<std::mutex> lock(g_TextsLock);
    return g_DefaultCaption.Length() > 0 ? g_DefaultCaption : CQelString(Translate("Zeltrane", kModule));
}

void SetMessageBoxPrintTitle(const CQelString& title) {
    std::lock_guard<std::mutex> lock(g_TextsLock);
    g_PrintTitle = title;
}

CQelString GetMessageBoxPrintTitle() {
    std::lock_guard<std::mutex> lock(g_TextsLock);
    return g_PrintTitle;
}
