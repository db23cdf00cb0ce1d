#include "gui/rulepages/ZWizardPages.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include "gui/framework/PSOD_Sheet.h"
#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/rulepages/AdapterChooser.h"
#include "gui/rulepages/ListPageCells.h"
#include "gui/rulepages/ListPagesSheet.h"
#include "gui/rulepages/ZWizardDefinitions.h"
#include "gui/rulepages/ZWizardSheet.h"
#include "gui/shell/RichText.h"

namespace {

const char* const kSelectModule = "ZWizardNicsSelectPage";
const char* const kPage1Module = "ZWizardPage1";
const char* const kOptionsModule = "ZWizardIPTVPage";
// The DNS filtering service's web site, which the options page names.
const char* const kSkyDnsSite = "https://www.skydns.ru/";

CQelString S(const char* text) {
    return CQelString(text);
}

CZWizardEnvironment TitleEnvironment() {
    return ZWizardCurrentEnvironment();
}

bool HasCheck1(int32_t step) {
    return step == 3 || step == 6 || step == 8 || step == 13;
}

} // namespace

// The diagram of a step's traffic direction between the local networks, the
// gateway and the Internet (551 by 245 pixels); a null image for the steps
// without one.
QImage ZWizardStepPicture(int32_t step) {
    struct Arrow {
        int from, to; // 0 LAN, 1 gateway, 2 Internet
    };
    std::vector<Arrow> arrows;
    switch (step) {
    case 6:
        arrows = {{0, 2}};
        break;
    case 8:
        arrows = {{1, 2}};
        break;
    case 10:
        arrows = {{0, 1}};
        break;
    case 11:
        arrows = {{2, 1}};
        break;
    case 12:
        arrows = {{2, 0}};
        break;
    case 13:
        arrows = {{0, 0}};
        break;
    default:
        return QImage();
    }
    QImage image(551, 245, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter dc(&image);
    dc.setRenderHint(QPainter::Antialiasing);
    const QRect boxes[3] = {QRect(15, 70, 130, 100), QRect(210, 70, 130, 100), QRect(405, 70, 130, 100)};
    const char* const names[3] = {"LAN", "Zeltrane", "Internet"};
    const QColor fills[3] = {QColor(200, 255, 200), QColor(200, 200, 255), QColor(255, 230, 180)};
    QFont font = dc.font();
    font.setPixelSize(20);
    dc.setFont(font);
    for (int i = 0; i < 3; ++i) {
        dc.setPen(QPen(Qt::black, 2));
        dc.setBrush(fills[i]);
        dc.drawRoundedRect(boxes[i], 12, 12);
        dc.drawText(boxes[i], Qt::AlignCenter, QString::fromLatin1(names[i]));
    }
    dc.setPen(QPen(QColor(200, 30, 30), 5));
    for (const Arrow& a : arrows) {
        if (a.from == a.to) {
            // Between the local networks: a loop over the LAN box.
            dc.setBrush(Qt::NoBrush);
            dc.drawArc(QRect(40, 10, 80, 90), 0, 180 * 16);
            continue;
        }
        const bool right = a.to > a.from;
        const int y = a.from == 0 || a.to == 0 ? (a.from == 1 || a.to == 1 ? 120 : 200) : 120;
        const int x0 = right ? boxes[a.from].right() : boxes[a.from].left();
        const int x1 = right ? boxes[a.to].left() : boxes[a.to].right();
        if (y == 200) {
            // Across the gateway: below the boxes.
            const int cx0 = boxes[a.from].center().x(), cx1 = boxes[a.to].center().x();
            dc.drawLine(cx0, boxes[a.from].bottom(), cx0, y);
            dc.drawLine(cx0, y, cx1, y);
            dc.drawLine(cx1, y, cx1, boxes[a.to].bottom() + 8);
            const int tip = boxes[a.to].bottom() + 2;
            dc.drawLine(cx1, tip, cx1 - 10, tip + 14);
            dc.drawLine(cx1, tip, cx1 + 10, tip + 14);
            continue;
        }
        dc.drawLine(x0, y, x1, y);
        const int dir = right ? -1 : 1;
        dc.drawLine(x1, y, x1 + dir * 14, y - 10);
        dc.drawLine(x1, y, x1 + dir * 14, y + 10);
    }
    return image;
}

// ---- the selection lists

CSelectListData12::CSelectListData12(int32_t side, int32_t step) : m_nSide(side), m_nStep(step) {
    const bool adapters = step >= 2 && step <= 5;
    if (side == eRight && step == 12) {
        SetSize(2, 0);
        SetColumn(0, CStringToQelString(ZtTr("Service", kSelectModule)), 150);
        SetColumn(1, CStringToQelString(ZtTr("Mapped IP or IP:port", kSelectModule)), 150);
        return;
    }
    SetSize(1, 0);
    const char* title = side == eLeft ? (adapters ? "All adapters" : "All services")
                                      : (adapters ? "Selected adapters" : "Selected services");
    SetColumn(0, CStringToQelString(ZtTr(title, kSelectModule)), 200);
}

void CSelectListData12::InsertRow(const CSelectRow& row, bool notify) {
    QEL_MLL_LOCK(holder, this);
    int at = m_nRows;
    if (!(m_nSide == eRight && m_nStep >= 6)) {
        at = 0;
        for (; at < m_nRows; ++at) {
            CSelectRow existing;
            if (GetRecord(at, &existing) && existing.orderKey > row.orderKey)
                break;
        }
    }
    for (int r = m_nRows - 1; r >= at; --r) {
        CSelectRow moved;
        GetRecord(r, &moved);
        SetRecord(r + 1, moved);
    }
    SetRecord(at, row);
    ChangeRowCount(at, 1, true);
    SetCurSel(at, false);
    if (notify)
        NotifyChanged();
}

void CSelectListData12::RemoveRow(int row, bool notify) {
    QEL_MLL_LOCK(holder, this);
    if (row < 0 || row >= m_nRows)
        return;
    for (int r = row + 1; r < m_nRows; ++r) {
        CSelectRow moved;
        GetRecord(r, &moved);
        SetRecord(r - 1, moved);
    }
    m_Rows.Remove(m_nRows - 1, nullptr);
    ChangeRowCount(row, -1, true);
    if (row < m_nRows)
        SetCurSel(row, false);
    if (notify)
        NotifyChanged();
}

int CSelectListData12::FindRow(const CQelString& name) const {
    for (int r = 0; r < m_nRows; ++r) {
        CSelectRow row;
        if (GetRecord(r, &row) && row.name == name)
            return r;
    }
    return -1;
}

bool CSelectListData12::GetRow(int row, CSelectRow* record) const {
    return row >= 0 && row < m_nRows && GetRecord(row, record);
}

CQelString CSelectListData12::GetCellText(int row, int column) const {
    CSelectRow record;
    if (!GetRow(row, &record))
        return CQelString("");
    return column == 1 ? record.mapped : record.name;
}

void CSelectListData12::SwapRows(int a, int b) {
    QEL_MLL_LOCK(holder, this);
    CSelectRow ra, rb;
    if (!GetRow(a, &ra) || !GetRow(b, &rb))
        return;
    SetRecord(a, rb);
    SetRecord(b, ra);
    Redraw();
}

void CSelectListData12::Clear() {
    EndEdit(true);
    RemoveAllRows(true);
    SetCurSel(-1, false);
}

void CSelectListData12::DrawCell(QPainter& dc, QRect cell, int row, int column, bool) {
    ZtDrawListCellText(dc, cell, QelStringToCString(GetCellText(row, column)));
}

int CSelectListData12::GetFixedRowHeight(QPainter& dc) {
    return ZtListRowHeight(dc);
}

void CSelectListData12::BeginEdit(int row, int column) {
    if (m_pEditor != nullptr && row == m_nEditRow && column == m_nEditColumn)
        return;
    if (m_pEditor != nullptr)
        EndEdit(true);
    CQelMultiLineList* list = GetList();
    if (!HasCellEditor() || column != 1 || row < 0 || row >= m_nRows || list == nullptr)
        return;
    list->EnsureCellVisible(row, column, false);
    QRect cell;
    if (!list->GetCellRect(row, column, &cell, nullptr, false, nullptr))
        return;
    CSelectRow record;
    GetRow(row, &record);
    auto* editor = new QLineEdit(list);
    editor->setFont(list->RowFont());
    editor->setGeometry(cell);
    editor->setText(QelStringToCString(record.mapped));
    editor->selectAll();
    editor->show();
    editor->setFocus();
    list->WatchEditor(editor);
    m_pEditor = editor;
    m_nEditRow = row;
    m_nEditColumn = column;
}

void CSelectListData12::EndEdit(bool cancel) {
    if (m_pEditor == nullptr)
        return;
    CSelectRow record;
    if (!cancel && GetRow(m_nEditRow, &record)) {
        const CQelString text = CStringToQelString(m_pEditor->text());
        if (!(text == record.mapped)) {
            record.mapped = text;
            SetRecord(m_nEditRow, record);
            RowChanged(m_nEditRow);
        }
    }
    QLineEdit* editor = m_pEditor;
    m_pEditor = nullptr;
    m_nEditRow = m_nEditColumn = -1;
    editor->hide();
    editor->deleteLater();
}

int CSelectListData12::PreTranslateMessage(QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return 0;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (m_pEditor != nullptr) {
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            EndEdit(key == Qt::Key_Escape);
            return 1;
        }
        return -1;
    }
    if (key == Qt::Key_F2 && HasCellEditor()) {
        BeginEdit(GetCurSel(), 1);
        return 1;
    }
    return 0;
}

void CSelectListData12::OnTimerTick(int) {
    if (m_pEditor != nullptr && !m_pEditor->hasFocus())
        EndEdit(false);
}

void CSelectListData12::OnColumnResized(int final) {
    CQelMultiLineList* list = GetList();
    if (m_pEditor == nullptr || list == nullptr)
        return;
    if (final != 0)
        list->EnsureCellVisible(m_nEditRow, m_nEditColumn, false);
    QRect cell;
    if (list->GetCellRect(m_nEditRow, m_nEditColumn, &cell, nullptr, false, nullptr))
        m_pEditor->setGeometry(cell);
}

// ---- information and finishing page

CZWizardPage1::CZWizardPage1(int32_t step) : PSOD_Page(eTemplateId, QString()), m_nStep(step) {}

void CZWizardPage1::OnInitDialog() {
    const CZWizardEnvironment env = TitleEnvironment();
    SetTitle(ZWizardPageTitle(m_nStep, env.tr));
    QString text;
    if (m_nStep == 1) {
        for (const char* part : {"This wizard will help you to create rules and related items (lists, "
                                 "journals) to make fast start "
                                 "for Zeltrane\n\n\n",
                                 "Note that all you firewall rules currently was made\nwill be deleted and "
                                 "replaced by new rules "
                                 "after pressing Finish button.\n\n\n",
                                 "You can safety press Cancel at any time before finishing wizard to leave "
                                 "you rules unchanged.\n\n\n",
                                 "Press Next to continue..."})
            text += ZtTr(part, kPage1Module);
    } else {
        text = ZtTr("All data is collected\n\n\n\n", kPage1Module) +
               ZtTr("Press Finish to install new rules ...", kPage1Module);
    }
    m_pLabel = new QLabel(text, this);
    m_pLabel->setWordWrap(true);
    m_pLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pLabel->setGeometry(QRect(QPoint(7, 37), QPoint(width(), height())));
    m_pLabel->show();
}

void CZWizardPage1::resizeEvent(QResizeEvent* event) {
    PSOD_Page::resizeEvent(event);
    if (m_pLabel != nullptr)
        m_pLabel->setGeometry(QRect(QPoint(7, 37), QPoint(width() - 1, height() - 1)));
}

int CZWizardPage1::OnSetActive() {
    if (m_pSheet != nullptr)
        m_pSheet->SetWizardButtons(m_nStep == 1 ? 2 : 5);
    return 1;
}

int CZWizardPage1::OnWizardFinish() {
    // The finishing page's Finish is the sheet's OK command.
    if (auto* sheet = dynamic_cast<CZWizardSheet*>(m_pSheet))
        sheet->accept();
    return 1;
}

// ---- the additional options page

CZWizardIPTVPage::CZWizardIPTVPage(int32_t step, const char* key)
    : PSOD_Page(eTemplateId, QString()), m_nStep(step), m_Key(key) {}

QCheckBox* CZWizardIPTVPage::Box(int id) const {
    return id == 1019   ? m_pIptv.data()
           : id == 1020 ? m_pPortal.data()
           : id == 1021 ? m_pSkyDns.data()
                        : nullptr;
}

void CZWizardIPTVPage::OnInitDialog() {
    const CZWizardEnvironment env = TitleEnvironment();
    SetTitle(ZWizardPageTitle(m_nStep, env.tr));
    auto* sheet = dynamic_cast<CZWizardSheet*>(m_pSheet);
    if (sheet != nullptr) {
        const CQelXmlNode wizard = sheet->Document().GetRootElement().FindChild(S("Wizard"));
        const CQelXmlNode page = wizard.FindChildByAttribute(S("Page"), S("Name"), m_Key);
        bool found = false;
        const CQelString portal = page.GetAttribute(S("CaptivePortal"), &found);
        m_bIptv = page.GetAttribute(S("IPTV")) == S("true");
        m_bCaptivePortal = !found || portal == S("true");
        m_bSkyDns = page.GetAttribute(S("SkyDNS")) == S("true");
    }
    auto box = [this](const QString& text, bool* state) {
        auto* b = new QCheckBox(text, this);
        b->setChecked(*state);
        connect(b, &QCheckBox::toggled, this, [state](bool on) { *state = on; });
        b->show();
        return b;
    };
    m_pIptv = box(ZtTr("Receiving the IPTV multicasts", kOptionsModule), &m_bIptv);
    m_pPortal = box(ZtTr("Captive Portal redirect", kOptionsModule), &m_bCaptivePortal);
    m_pSkyDns = box(ZtTr("Redirect DNS queries to SkyDNS service ", kOptionsModule) +
                        QelStringToCString(env.dnsFilterIp) +
                        ZtTr(" for filtering phishing and malware sites", kOptionsModule),
                    &m_bSkyDns);
    m_pNote = new QLabel(ZtTr("SkyDNS is a free DNS filtering service with optional free registration for "
                              "customizing your preferences.",
                              kOptionsModule),
                         this);
    m_pNote->setWordWrap(true);
    m_pNote->show();
    // the web site's address as a link that opens through the URL opener
    const QString site = QString::fromLatin1(kSkyDnsSite);
    m_pLink = new QLabel(QString("<a href=\"%1\">%1</a>").arg(site.toHtmlEscaped()), this);
    m_pLink->setTextFormat(Qt::RichText);
    m_pLink->setOpenExternalLinks(false);
    m_pLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_pLink->setCursor(Qt::PointingHandCursor);
    connect(m_pLink, &QLabel::linkActivated, this, [](const QString& url) {
        if (g_UrlOpener != nullptr)
            g_UrlOpener(url);
    });
    m_pLink->show();
    m_bInitialised = true;
    resizeEvent(nullptr);
}

void CZWizardIPTVPage::resizeEvent(QResizeEvent* event) {
    if (event != nullptr)
        PSOD_Page::resizeEvent(event);
    if (!m_bInitialised)
        return;
    const int line = fontMetrics().height() + 8;
    int y = 10;
    for (QWidget* w : {static_cast<QWidget*>(m_pIptv), static_cast<QWidget*>(m_pPortal),
                       static_cast<QWidget*>(m_pSkyDns)}) {
        w->setGeometry(10, y, width() - 20, line);
        y += line;
    }
    m_pNote->setGeometry(10, y + 6, width() - 20, line * 2);
    m_pLink->setGeometry(10, y + 6 + line * 2, width() - 20, line);
}

int CZWizardIPTVPage::OnSetActive() {
    if (m_pSheet != nullptr)
        m_pSheet->SetWizardButtons(3);
    return 1;
}

void CZWizardIPTVPage::SaveAnswers(CQelXmlDocument& doc) const {
    CQelXmlNode root = doc.GetRootElement();
    CQelXmlNode wizard = root.FindChild(S("Wizard"));
    if (wizard.IsNull()) {
        wizard = doc.CreateElement(S("Wizard"));
        root.AppendChild(wizard);
    }
    CQelXmlNode old = wizard.FindChildByAttribute(S("Page"), S("Name"), m_Key);
    if (!old.IsNull())
        old.Remove();
    CQelXmlNode page = doc.CreateElement(S("Page"));
    page.SetAttribute(S("Name"), m_Key);
    page.SetAttribute(S("IPTV"), S(m_bIptv ? "true" : "false"));
    page.SetAttribute(S("CaptivePortal"), S(m_bCaptivePortal ? "true" : "false"));
    page.SetAttribute(S("SkyDNS"), S(m_bSkyDns ? "true" : "false"));
    wizard.AppendChild(page);
}

// ---- the selection pages

CZWizardNicsSelectPage::CZWizardNicsSelectPage(int32_t step, const char* key)
    : PSOD_Page(eTemplateId, QString()), m_nStep(step), m_Key(key), m_Left(CSelectListData12::eLeft, step),
      m_Right(CSelectListData12::eRight, step), m_Picture(ZWizardStepPicture(step)) {}

void CZWizardNicsSelectPage::paintEvent(QPaintEvent* event) {
    PSOD_Page::paintEvent(event);
    if (m_rcPicture.isEmpty())
        return;
    QPainter dc(this);
    dc.setRenderHint(QPainter::SmoothPixmapTransform);
    dc.drawImage(m_rcPicture, m_Picture);
}

CZWizardNicsSelectPage::~CZWizardNicsSelectPage() {
    m_Right.EndEdit(true);
    if (m_pLeftList != nullptr)
        m_pLeftList->DetachData();
    if (m_pRightList != nullptr)
        m_pRightList->DetachData();
}

CZWizardSheet* CZWizardNicsSelectPage::Sheet() const {
    return dynamic_cast<CZWizardSheet*>(m_pSheet);
}

QCheckBox* CZWizardNicsSelectPage::Box(int id) const {
    switch (id) {
    case eIdCheck1:
        return m_pCheck1;
    case eIdNat:
        return m_pNatBox;
    case eIdDnsRedir:
        return m_pDnsRedirBox;
    case eIdDnsNat:
        return m_pDnsNatBox;
    default:
        return nullptr;
    }
}

QPushButton* CZWizardNicsSelectPage::Button(int id) const {
    switch (id) {
    case eIdAdd:
        return m_pAdd;
    case eIdRemove:
        return m_pRemove;
    case eIdAddAll:
        return m_pAddAll;
    case eIdRemoveAll:
        return m_pRemoveAll;
    case eIdUp:
        return m_pUp;
    case eIdDown:
        return m_pDown;
    default:
        return nullptr;
    }
}

void CZWizardNicsSelectPage::OnInitDialog() {
    m_bRefresh = true;
    const CZWizardEnvironment env = TitleEnvironment();
    SetTitle(ZWizardPageTitle(m_nStep, env.tr));
    auto list = [this](int id, CSelectListData12* data) {
        auto* l = new CQelMultiLineList(this, id);
        l->SetOwner(this);
        l->SetData(data);
        l->show();
        return l;
    };
    m_pLeftList = list(eIdLeft, &m_Left);
    m_pRightList = list(eIdRight, &m_Right);
    auto button = [this](const char* text, void (CZWizardNicsSelectPage::*handler)()) {
        auto* b = new QPushButton(ZtTr(text, kSelectModule), this);
        connect(b, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
        b->show();
        return b;
    };
    m_pAdd = button("-->", &CZWizardNicsSelectPage::OnAdd);
    m_pRemove = button("<--", &CZWizardNicsSelectPage::OnRemove);
    m_pAddAll = button("-->>", &CZWizardNicsSelectPage::OnAddAll);
    m_pRemoveAll = button("<<--", &CZWizardNicsSelectPage::OnRemoveAll);
    if (m_nStep >= 6) {
        m_pUp = button("", &CZWizardNicsSelectPage::OnMoveUp);
        m_pDown = button("", &CZWizardNicsSelectPage::OnMoveDown);
        const QPixmap up = ZtArrowPicture(true), down = ZtArrowPicture(false);
        if (!up.isNull())
            m_pUp->setIcon(up);
        else
            m_pUp->setText(QStringLiteral("^"));
        if (!down.isNull())
            m_pDown->setIcon(down);
        else
            m_pDown->setText(QStringLiteral("v"));
    }
    auto box = [this](const char* text, bool* state) {
        auto* b = new QCheckBox(ZtTr(text, kSelectModule), this);
        b->setChecked(*state);
        connect(b, &QCheckBox::toggled, this, [state](bool on) { *state = on; });
        b->show();
        return b;
    };
    if (HasCheck1(m_nStep)) {
        const char* text = m_nStep == 3
                               ? "Separeted rules for different Internet adapters (for different journals)"
                           : m_nStep == 13 ? "Broadcast retranslator for this servces"
                                           : "Route some services through specific default adapter";
        m_pCheck1 = box(text, &m_bCheck1);
    }
    if (m_nStep == 13) {
        m_pDnsRedirBox = box("Redirect DNS requests to provider's DNS server", &m_bDnsRedir);
        m_pDnsNatBox = box("DNS redirects with NAT (do not turn on for specific cellular modems for improve "
                           "compatibility)",
                           &m_bDnsNat);
        m_pNatBox = box("Use NAT for this services routing", &m_bNat);
    }
    if (m_nStep == 6) {
        // the page says who the services are for, and offers both
        m_pUsersCombo = new QComboBox(this);
        m_pUsersCombo->setObjectName(QStringLiteral("UsersChoice"));
        m_pUsersCombo->addItem(
            ZtTr("These services are for logged-on users only (a LAN host that has not logged on gets none)",
                 kSelectModule),
            QStringLiteral("All"));
        m_pUsersCombo->addItem(ZtTr("These services are for every LAN host, logged on or not", kSelectModule),
                               QStringLiteral("None+All"));
        connect(m_pUsersCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
            m_Users = CStringToQelString(m_pUsersCombo->itemData(index).toString());
        });
        m_pUsersCombo->show();
    }
    if (m_nStep == 7 || m_nStep == 9) {
        m_pCombo = new QComboBox(this);
        connect(m_pCombo, &QComboBox::currentTextChanged, this,
                [this](const QString& text) { m_Combo = CStringToQelString(text); });
        m_pCombo->show();
        FillAdapterCombo();
    }
    m_Left.SetCurSel(-1, false);
    m_Right.SetCurSel(-1, false);
    m_bInitialised = true;
    Layout();
    OnListCommand(m_pLeftList, 1);
    OnListCommand(m_pRightList, 1);
}

void CZWizardNicsSelectPage::FillAdapterCombo() {
    if (m_pCombo == nullptr)
        return;
    m_pCombo->clear();
    for (const CAdapterChoice& adapter : ZtCurrentAdapters())
        m_pCombo->addItem(QelStringToCString(adapter.name));
    m_pCombo->setCurrentIndex(m_pCombo->count() > 0 ? 0 : -1);
    m_Combo = CStringToQelString(m_pCombo->currentText());
}

void CZWizardNicsSelectPage::resizeEvent(QResizeEvent* event) {
    PSOD_Page::resizeEvent(event);
    Layout();
}

void CZWizardNicsSelectPage::Layout() {
    if (!m_bInitialised)
        return;
    const int line = fontMetrics().height() + 8;
    std::vector<QWidget*> below;
    if (m_nStep == 13)
        below = {m_pDnsRedirBox, m_pDnsNatBox, m_pNatBox, m_pCheck1};
    else if (m_pCheck1 != nullptr)
        below = {m_pCheck1};
    if (m_pUsersCombo != nullptr)
        below.insert(below.begin(), m_pUsersCombo.data());
    const int comboHeight = m_pCombo != nullptr ? line : 0;
    const int buttonsWidth = 60;
    const int listsHeight = std::max(40, height() - 7 - int(below.size()) * line - comboHeight - 7);
    const int shared = width() - buttonsWidth - 14;
    const int leftWidth = m_nStep == 12 ? shared / 3 : shared / 2;
    m_pLeftList->setGeometry(7, 7, leftWidth, listsHeight);
    const int bx = 7 + leftWidth + 3;
    const int rx = bx + buttonsWidth - 3;
    const int rightWidth = width() - 7 - rx;
    // The step's picture, scaled to the right list's width, stands under it.
    int pictureHeight = 0;
    m_rcPicture = QRect();
    if (!m_Picture.isNull() && rightWidth > 0) {
        pictureHeight = std::min(listsHeight / 2, m_Picture.height() * rightWidth / m_Picture.width());
        const int pictureWidth = m_Picture.width() * pictureHeight / m_Picture.height();
        m_rcPicture = QRect(rx, 7 + listsHeight - pictureHeight, pictureWidth, pictureHeight);
    }
    m_pRightList->setGeometry(rx, 7, rightWidth, listsHeight - pictureHeight);
    int by = 7 + (m_pUp != nullptr ? line + 4 : 0);
    for (QPushButton* b : {m_pAdd.data(), m_pRemove.data(), m_pAddAll.data(), m_pRemoveAll.data()}) {
        b->setGeometry(bx, by, buttonsWidth - 6, line);
        by += line + 4;
    }
    if (m_pUp != nullptr) {
        m_pUp->setGeometry(bx, 7, buttonsWidth - 6, line);
        m_pDown->setGeometry(bx, 7 + listsHeight - pictureHeight - line, buttonsWidth - 6, line);
    }
    int y = 7 + listsHeight + 3;
    if (m_pCombo != nullptr) {
        m_pCombo->setGeometry(rx, y, width() - 7 - rx, line - 2);
        y += line;
    }
    for (QWidget* w : below) {
        w->setGeometry(7, y, width() - 14, line);
        y += line;
    }
    for (CQelMultiLineList* l : {m_pLeftList.data(), m_pRightList.data()}) {
        CSelectListData12* data = static_cast<CSelectListData12*>(l->GetData());
        const int columns = data->GetColumnCount();
        const int w = std::max(20, (l->width() - 20) / std::max(1, columns));
        for (int c = 0; c < columns; ++c)
            data->SetColumnWidth(c, w);
    }
}

int CZWizardNicsSelectPage::OnSetActive() {
    if (m_bRefresh) {
        RefreshLists();
        m_bRefresh = false;
    } else {
        SetButtonsByRule();
    }
    return 1;
}

void CZWizardNicsSelectPage::SetButtonsByRule() {
    // step 2 goes on only with a LAN adapter chosen: every rule after it needs one
    const bool blocked =
        (m_nStep == 5 && m_Right.GetRowCount() > 1) || (m_nStep == 2 && m_Right.GetRowCount() == 0);
    if (m_pSheet != nullptr)
        m_pSheet->SetWizardButtons(blocked ? 1 : 3);
}

std::vector<CQelString> CZWizardNicsSelectPage::Candidates() const {
    std::vector<CQelString> names;
    if (m_nStep == 2) {
        for (const CAdapterChoice& adapter : ZtCurrentAdapters())
            names.push_back(adapter.name);
    } else if (m_nStep >= 6 && Sheet() != nullptr) {
        // The protocol definitions in the protocols page's order, which is
        // the document's (its fills and sorts follow the document), with the
        // definitions the wizard added when it opened.
        const CQelXmlNode protocols = Sheet()->Document().GetRootElement().FindChild(S("NetworkProtocols"));
        for (CQelXmlNode p = protocols.FindChild(S("Protocol")); !p.IsNull(); p = p.NextWithSameName())
            names.push_back(p.GetAttribute(S("Name")));
    }
    return names;
}

void CZWizardNicsSelectPage::RefreshLists() {
    if (m_nStep >= 3 && m_nStep <= 5) {
        CZWizardNicsSelectPage* previous = Sheet() != nullptr ? Sheet()->SelectPage(m_nStep - 1) : nullptr;
        if (previous != nullptr) {
            CSelectListData12& offered = previous->Left();
            for (CSelectListData12* data : {&m_Right, &m_Left})
                for (int r = data->GetRowCount() - 1; r >= 0; --r)
                    if (offered.FindRow(data->GetCellText(r, 0)) < 0)
                        data->RemoveRow(r, true);
            for (int r = 0; r < offered.GetRowCount(); ++r) {
                CSelectRow row;
                offered.GetRow(r, &row);
                if (m_Left.FindRow(row.name) < 0 && m_Right.FindRow(row.name) < 0)
                    m_Left.InsertRow(row, true);
            }
        }
    } else {
        const std::vector<CQelString> names = Candidates();
        for (size_t i = 0; i < names.size(); ++i) {
            if (m_Left.FindRow(names[i]) >= 0 || m_Right.FindRow(names[i]) >= 0)
                continue;
            CSelectRow row;
            row.name = names[i];
            row.sourceIndex = row.orderKey = static_cast<int32_t>(i);
            m_Left.InsertRow(row, true);
        }
    }
    if (m_bFirstActivation && Sheet() != nullptr) {
        m_bFirstActivation = false;
        const CQelXmlNode wizard = Sheet()->Document().GetRootElement().FindChild(S("Wizard"));
        const CQelXmlNode saved = wizard.FindChildByAttribute(S("Page"), S("Name"), m_Key);
        for (CQelXmlNode item = saved.FindChild(S("Item")); !item.IsNull(); item = item.NextWithSameName()) {
            const int r = m_Left.FindRow(item.GetAttribute(S("Value")));
            if (r < 0)
                continue;
            CSelectRow row;
            m_Left.GetRow(r, &row);
            bool has = false;
            const CQelString p1 = item.GetAttribute(S("Param1"), &has);
            if (has)
                row.mapped = p1;
            const CQelString p2 = item.GetAttribute(S("Param2"), &has);
            if (has)
                row.third = p2;
            m_Right.InsertRow(row, true);
            m_Left.RemoveRow(r, true);
        }
        auto isTrue = [&saved](const char* a) { return saved.GetAttribute(S(a)) == S("true"); };
        if (!saved.IsNull()) {
            if (HasCheck1(m_nStep)) {
                m_bCheck1 = isTrue("Check1");
                m_bNat = isTrue(m_nStep == 13 ? "Nat" : "NAT");
            }
            if (m_nStep == 6 && m_pUsersCombo != nullptr) {
                const int index = m_pUsersCombo->findData(QelStringToCString(saved.GetAttribute(S("Users"))));
                if (index >= 0)
                    m_pUsersCombo->setCurrentIndex(index);
            }
            if ((m_nStep == 7 || m_nStep == 9) && m_pCombo != nullptr) {
                const QString combo = QelStringToCString(saved.GetAttribute(S("Combo")));
                for (int i = 0; i < m_pCombo->count(); ++i)
                    if (m_pCombo->itemText(i).compare(combo, Qt::CaseInsensitive) == 0)
                        m_pCombo->setCurrentIndex(i);
            }
            if (m_nStep == 13) {
                m_bDnsRedir = isTrue("DnsRedir");
                m_bDnsNat = saved.GetAttribute(S("DnsNAT")) != S("false");
            }
        }
        for (auto [box, state] : {std::pair<QCheckBox*, bool*>{m_pCheck1, &m_bCheck1},
                                  {m_pNatBox, &m_bNat},
                                  {m_pDnsRedirBox, &m_bDnsRedir},
                                  {m_pDnsNatBox, &m_bDnsNat}})
            if (box != nullptr)
                box->setChecked(*state);
    }
    m_Left.SetCurSel(-1, false);
    m_Right.SetCurSel(-1, false);
    OnListCommand(m_pLeftList, 1);
    OnListCommand(m_pRightList, 1);
    SetButtonsByRule();
}

int CZWizardNicsSelectPage::OnWizardNext() {
    if (m_nStep == 2 && m_Right.GetRowCount() == 0)
        return 1; // stays: no LAN adapter yet
    if ((m_nStep == 6 || m_nStep == 8) && !m_bCheck1 && Sheet() != nullptr) {
        Sheet()->SetActivePage(Sheet()->SelectPage(m_nStep + 2), -1);
        return 1;
    }
    return 0;
}

int CZWizardNicsSelectPage::OnWizardBack() {
    m_bRefresh = true;
    if ((m_nStep == 8 || m_nStep == 10) && Sheet() != nullptr) {
        CZWizardNicsSelectPage* before = Sheet()->SelectPage(m_nStep - 2);
        if (before != nullptr && !before->m_bCheck1) {
            Sheet()->SetActivePage(before, -1);
            return 1;
        }
    }
    return 0;
}

void CZWizardNicsSelectPage::OnAdd() {
    CSelectRow row;
    const int r = m_Left.GetCurSel();
    if (!m_Left.GetRow(r, &row))
        return;
    m_Right.InsertRow(row, true);
    m_Left.RemoveRow(r, true);
    SetButtonsByRule();
}

void CZWizardNicsSelectPage::OnRemove() {
    CSelectRow row;
    const int r = m_Right.GetCurSel();
    if (!m_Right.GetRow(r, &row))
        return;
    m_Right.EndEdit(true);
    m_Left.InsertRow(row, true);
    m_Right.RemoveRow(r, true);
    SetButtonsByRule();
}

void CZWizardNicsSelectPage::OnAddAll() {
    auto catchAll = [](const CQelString& n) {
        return n == S("ALL TCP") || n == S("ALL UDP") || n == S("ALL ICMP");
    };
    std::vector<CSelectRow> rows;
    for (int r = 0; r < m_Left.GetRowCount(); ++r) {
        CSelectRow row;
        m_Left.GetRow(r, &row);
        rows.push_back(row);
    }
    for (int pass = 0; pass < 3; ++pass)
        for (const CSelectRow& row : rows) {
            const bool all = row.name == S("ALL IP protocols");
            const int kind = all ? 2 : catchAll(row.name) ? 1 : 0;
            if (kind == pass)
                m_Right.InsertRow(row, false);
        }
    m_Left.Clear();
    m_Right.SetCurSel(-1, false);
    m_Left.NotifyChanged();
    m_Right.NotifyChanged();
    SetButtonsByRule();
}

void CZWizardNicsSelectPage::OnRemoveAll() {
    m_Right.EndEdit(true);
    for (int r = 0; r < m_Right.GetRowCount(); ++r) {
        CSelectRow row;
        m_Right.GetRow(r, &row);
        m_Left.InsertRow(row, false);
    }
    m_Right.Clear();
    m_Left.SetCurSel(-1, false);
    m_Left.NotifyChanged();
    m_Right.NotifyChanged();
    SetButtonsByRule();
}

void CZWizardNicsSelectPage::OnMoveUp() {
    const int r = m_Right.GetCurSel();
    if (r <= 0 || r >= m_Right.GetRowCount())
        return;
    m_Right.SwapRows(r - 1, r);
    m_Right.SetCurSel(r - 1, true);
    SetButtonsByRule();
}

void CZWizardNicsSelectPage::OnMoveDown() {
    const int r = m_Right.GetCurSel();
    if (r < 0 || r >= m_Right.GetRowCount() - 1)
        return;
    m_Right.SwapRows(r, r + 1);
    m_Right.SetCurSel(r + 1, true);
    SetButtonsByRule();
}

int CZWizardNicsSelectPage::OnListNotify(CQelMultiLineList* list, int code) {
    if (code != NM_DBLCLK || list == nullptr)
        return 0;
    int column = -1;
    const int row = list->HitTest(list->mapFromGlobal(QCursor::pos()), &column, nullptr, nullptr);
    if (list == m_pLeftList) {
        if (row >= 0)
            m_Left.SetCurSel(row, false);
        OnAdd();
        return 1;
    }
    if (list == m_pRightList) {
        if (row >= 0)
            m_Right.SetCurSel(row, false);
        if (m_Right.HasCellEditor() && column == 1 && row >= 0)
            m_Right.BeginEdit(row, 1);
        else
            OnRemove();
        return 1;
    }
    return 0;
}

void CZWizardNicsSelectPage::OnListCommand(CQelMultiLineList* list, int code) {
    if (code != 1 || list == nullptr)
        return;
    if (list == m_pLeftList && m_pAdd != nullptr)
        m_pAdd->setEnabled(m_Left.GetCurSel() >= 0);
    if (list == m_pRightList && m_pRemove != nullptr)
        m_pRemove->setEnabled(m_Right.GetCurSel() >= 0);
}

CZWizardPageAnswer CZWizardNicsSelectPage::Answer() const {
    CZWizardPageAnswer answer;
    answer.key = m_Key;
    answer.step = m_nStep;
    for (int r = 0; r < m_Right.GetRowCount(); ++r) {
        CSelectRow row;
        if (m_Right.GetRow(r, &row))
            answer.rows.push_back({row.name, row.mapped, row.third});
    }
    answer.check1 = m_bCheck1;
    answer.natBox = m_bNat;
    answer.dnsRedir = m_bDnsRedir;
    answer.dnsNat = m_bDnsNat;
    if (m_nStep == 7 || m_nStep == 9)
        answer.combo = m_Combo;
    if (m_nStep == 6)
        answer.users = m_Users;
    return answer;
}

void CZWizardNicsSelectPage::SaveAnswers(CQelXmlDocument& doc) const {
    CZWizardAnswers answers;
    answers.Load(doc);
    *answers.Step(m_nStep) = Answer();
    answers.Save(doc);
}
