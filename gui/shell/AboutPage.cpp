#include "gui/shell/AboutPage.h"

#include <ctime>

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>

#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/shell/ZTSheet.h"
#include "service/config/TrString.h"

namespace {

const char kModule[] = "AboutPage";
const char kSiteEnglish[] = "https://zeltrane.org/";
const char kSiteRussian[] = "https://zeltrane.org/ru/";
constexpr int kLogoWidth = 509, kLogoHeight = 232;

CQelString Tr(const char* text) {
    return CQelString(TrString(text, kModule));
}

} // namespace

const uint32_t CAboutPage::kVersionColors[4] = {QelRGB(255, 174, 201), QelRGB(244, 130, 145),
                                                QelRGB(233, 86, 89), QelRGB(222, 41, 33)};

QImage ZtMakeLogo() {
    QImage logo(kLogoWidth, kLogoHeight, QImage::Format_RGB32);
    QPainter p(&logo);
    QLinearGradient sky(0, 0, 0, kLogoHeight);
    sky.setColorAt(0, QColor(18, 46, 92));
    sky.setColorAt(1, QColor(70, 130, 190));
    p.fillRect(logo.rect(), sky);
    // a wall of bricks with a flame over it
    p.setPen(QColor(60, 20, 10));
    for (int row = 0; row < 4; ++row)
        for (int col = -1; col < 10; ++col) {
            const QRect brick(30 + col * 46 + (row % 2) * 23, 140 + row * 20, 44, 18);
            p.fillRect(brick.intersected(QRect(30, 140, 450, 80)), QColor(170, 60, 40));
            p.drawRect(brick.intersected(QRect(30, 140, 450, 80)));
        }
    QFont font(QStringLiteral("DejaVu Sans"), 40, QFont::Bold);
    p.setFont(font);
    p.setPen(QColor(255, 255, 255));
    p.drawText(QRect(0, 40, kLogoWidth, 80), Qt::AlignCenter, QStringLiteral("ZELTRANE"));
    p.end();
    return logo.convertToFormat(QImage::Format_Indexed8);
}

int32_t CAboutPage::ProductYear() {
    const time_t now = time(nullptr);
    struct tm local {};
    if (now == time_t(-1) || localtime_r(&now, &local) == nullptr)
        return 2010;
    return local.tm_year + 1900 < 2010 ? 2010 : local.tm_year + 1900;
}

CAboutPageListData::CAboutPageListData(int32_t year) {
    SetSize(2, 2);
    SetColumn(0, Tr("Attribute"), 200);
    SetColumn(1, Tr("Value"), 300);
    CData product;
    product.m_Attribute = Tr("Product");
    product.m_Value = CQelString::FormatPositional(
        "%s%d", CQelString("Zeltrane Firewall %1, Copyright (c) 2005-%2 Zeltrane team"), "1.9.6 (64 bit)",
        year < 2010 ? 2010 : year);
    m_Rows.Add(0, product);
    CData web;
    web.m_Attribute = Tr("web");
    web.m_Value = CQelString(TrString("Language", kModule)) == "Russian" ? kSiteRussian : kSiteEnglish;
    m_Rows.Add(1, web);
}

CAboutPageListData::CData CAboutPageListData::Row(int row) {
    CData data;
    m_Rows.Find(row, &data);
    return data;
}

int CAboutPageListData::GetFixedRowHeight(QPainter& dc) {
    return QFontMetrics(dc.font()).boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft, "Wg").height() + 14;
}

void CAboutPageListData::DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) {
    const CData data = Row(row);
    cell.setBottom(cell.bottom() - 2);
    const CQelString& text = column == 0 ? data.m_Attribute : (column == 1 ? data.m_Value : CQelString(""));
    const QString shown = QelStringToCString(text);
    // lines break only at line feeds
    const int h = QFontMetrics(dc.font()).boundingRect(cell, Qt::AlignLeft | Qt::AlignTop, shown).height();
    if (cell.height() - 2 > h)
        cell.setTop(cell.top() + (cell.height() - 2 - h) / 2);
    if (cell.width() <= 7)
        return;
    cell.adjust(5, 0, -2, 0);
    dc.save();
    if (row == 1 && column == 1 && !selected)
        dc.setPen(QColor(0, 0, 255));
    dc.drawText(cell, Qt::AlignLeft | Qt::AlignTop, shown);
    dc.restore();
}

CAboutPage::CAboutPage() : PSOD_Page(kTemplateId, QStringLiteral("About")), m_Data(ProductYear()) {
    RegisterDialogTemplate(kTemplateId, QStringLiteral("About"), QSize(307, 190));
    m_Logo = ZtMakeLogo();
    if (!GetBitmapSize(m_Logo, m_rcLogo))
        m_rcLogo = QRect();
}

CAboutPage::~CAboutPage() {
    if (m_pList != nullptr)
        m_pList->DetachData();
}

void CAboutPage::OnInitDialog() {
    m_pList = new CQelMultiLineList(this, 1016);
    m_pList->show();
    m_bInitialised = true;
    SetTitle(QelStringToCString(Tr("About page")));
    m_pList->SetData(&m_Data);
    m_Data.Redraw();
    m_pList->setGeometry(0, m_rcLogo.height(), width(), std::max(0, height() - m_rcLogo.height()));
}

int CAboutPage::OnSetActive() {
    if (m_pSheet != nullptr && m_pSheet->GetPageList() != nullptr)
        stackUnder(m_pSheet->GetPageList());
    return PSOD_Page::OnSetActive();
}

int CAboutPage::OnActivate(int code) {
    if (code == 1 && m_pList != nullptr)
        m_pList->setFocus();
    return 1;
}

void CAboutPage::OnHelp() {
    ShowHelpTopic(CQelString("#About_page"));
}

void CAboutPage::resizeEvent(QResizeEvent* event) {
    PSOD_Page::resizeEvent(event);
    if (!m_bInitialised || m_pList.isNull())
        return;
    const int w = event->size().width(), h = event->size().height();
    m_pList->setGeometry(0, m_rcLogo.height(), w, std::max(0, h - m_rcLogo.height()));
    // the value column grows with the page, and never shrinks here
    // the list's own size may not have reached it yet: its client width from the new size
    const QScrollBar* bar = m_pList->VerticalBar();
    const int client = w - (bar != nullptr && bar->isVisibleTo(m_pList) ? bar->width() : 0);
    const int room = client - m_Data.GetColumnWidth(0);
    if (room > m_Data.GetColumnWidth(1))
        m_pList->SetColumnWidth(1, room);
}

void CAboutPage::paintEvent(QPaintEvent* event) {
    PSOD_Page::paintEvent(event);
    QPainter dc(this);
    QFont font(QStringLiteral("Times New Roman"));
    font.setPixelSize(48);
    font.setWeight(QFont::Bold);
    dc.setFont(font);
    const int band = m_pList != nullptr ? m_pList->geometry().top() : height();
    const QString version = QString::fromUtf8(kZtVersion);
    const QFontMetrics fm(font);
    QSize block;
    for (int i = 0; i < 4; ++i) {
        const QRect r =
            fm.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft | Qt::TextSingleLine, version);
        block = block.expandedTo(QSize(r.width() + 10 - i, r.height() + 10 - i));
    }
    QRect logo = m_rcLogo;
    if (logo.height() > band && logo.height() > 0) {
        const double scale = double(band) / logo.height();
        logo.setSize(QSize(int(logo.width() * scale + 0.5), band));
    }
    logo.moveTopLeft(QPoint(0, logo.height() < band ? (band - logo.height()) / 2 : 0));
    if (!m_Logo.isNull())
        DrawTiledBitmap(&dc, logo, m_Logo, -1, -1, false);
    QRect text(logo.right() + 1 + 15, 0, block.width(), block.height());
    if (band > block.height())
        text.moveTop((band - block.height()) / 2);
    dc.setBackgroundMode(Qt::TransparentMode);
    for (int i = 0; i < 4; ++i) {
        dc.setPen(QelToQColor(kVersionColors[i]));
        dc.drawText(QPoint(text.left() + 10 - i, text.top() + 10 - i + fm.ascent()), version);
    }
    m_rcLogoDrawn = logo;
    m_rcVersionDrawn = text;
}
