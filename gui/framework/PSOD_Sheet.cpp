#include "gui/framework/PSOD_Sheet.h"

#include <utility>

#include <algorithm>
#include <set>

#include <QApplication>
#include <QFontDatabase>
#include <QPaintEvent>
#include <QPainter>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QIcon>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>

#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelDrawHelpers.h"
#include "gui/framework/QelGuiStrings.h"

namespace {

constexpr QelColor kInactiveCaption = QelRGB(122, 150, 223);
constexpr QelColor kButtonFace = QelRGB(240, 240, 240);
constexpr int kButtonWidth = 75;

} // namespace

PSOD_Sheet::PSOD_Sheet(QWidget* parent) : QDialog(parent) {
    m_PageData.SetSize(1, 0);
    m_PageData.SetColumn(0, CQelString("Pages"), 150);
}

PSOD_Sheet::~PSOD_Sheet() {
    OnDestroy();
    // Pages still linked (a sheet never initialised) are unlinked; owned ones deleted.
    while (PSOD_Page* page = m_Pages.GetTail()) {
        CQelDList<PSOD_Page>::Unlink(page);
        page->m_pSheet = nullptr;
        if ((page->m_nPageFlags & ePSOD_PageOwned) != 0)
            delete page;
    }
}

bool PSOD_Sheet::InPageList(PSOD_Page* page) const {
    for (PSOD_Page* p = m_Pages.GetHead(); p != nullptr; p = m_Pages.GetNext(p))
        if (p == page)
            return true;
    return false;
}

PSOD_Page* PSOD_Sheet::GetActivePage() const {
    return m_bInitialising ? nullptr : m_pActive;
}

// ---- pages

bool PSOD_Sheet::AddPage(PSOD_Page* page, PSOD_Page* parent) {
    if (page == nullptr || page->m_pSheet != nullptr)
        return false;
    if (parent != nullptr && parent->m_pSheet == nullptr)
        return false;
    page->m_pSheet = this;
    page->m_pParentPage = parent;
    m_Pages.AddTail(page);
    if (!m_bInitialised)
        return true;
    if (m_pTree != nullptr) {
        QTreeWidgetItem* selected = m_pTree->currentItem();
        const QSignalBlocker block(m_pTree);
        if (!AddTreeItem(page)) {
            CQelDList<PSOD_Page>::Unlink(page);
            page->m_pSheet = nullptr;
            page->m_pParentPage = nullptr;
            return false;
        }
        m_pTree->setCurrentItem(selected);
    } else if (m_nListId != 0) {
        const int sel = m_PageData.GetCurSel();
        PSOD_Page* selected = PageOfRow(sel);
        if (!AddPageRow(page)) {
            CQelDList<PSOD_Page>::Unlink(page);
            page->m_pSheet = nullptr;
            page->m_pParentPage = nullptr;
            return false;
        }
        if (selected != nullptr && selected->m_pRow != nullptr)
            m_PageData.SetCurSel(selected->m_pRow->row, false);
    }
    if ((page->m_nPageFlags & ePSOD_PageTransient) == 0)
        page->CreatePage(m_rcPage, this);
    return true;
}

// Removes the page's row from the page list. The page and the pages whose
// rows the removal takes along (its sub-pages') forget their rows first, as
// the rows' items are freed.
void PSOD_Sheet::RemovePageRow(PSOD_Page* page) {
    if (page->m_pRow == nullptr)
        return;
    const int first = page->m_pRow->row;
    const int count = m_PageData.GetSubtreeCounts(page->m_pRow, nullptr);
    std::set<CQelMLLDataInterface::HTreeItem*> going;
    for (int r = first; r < first + count; ++r)
        going.insert(m_PageData.GetItem(r));
    for (PSOD_Page* p = m_Pages.GetHead(); p != nullptr; p = m_Pages.GetNext(p))
        if (going.count(p->m_pRow) != 0)
            p->m_pRow = nullptr;
    m_PageData.RemoveItem(first);
}

void PSOD_Sheet::ForgetPage(PSOD_Page* page) {
    if (!InPageList(page))
        return;
    if (m_pActive == page)
        m_pActive = nullptr;
    if (m_pRequested == page)
        m_pRequested = nullptr;
    RemovePageRow(page);
    page->m_pRow = nullptr;
    if (page->m_hTreeItem != nullptr && m_pTree != nullptr) {
        const QSignalBlocker block(m_pTree);
        delete page->m_hTreeItem;
    }
    page->m_hTreeItem = nullptr;
    CQelDList<PSOD_Page>::Unlink(page);
    page->m_pSheet = nullptr;
}

PSOD_Page* PSOD_Sheet::PageOfRow(int row) {
    CData data;
    if (row < 0 || !m_PageData.GetRecord(row, &data))
        return nullptr;
    return data.m_pPage;
}

bool PSOD_Sheet::AddPageRow(PSOD_Page* page) {
    CData data;
    data.m_Title = CStringToQelString(page->GetTitle());
    data.m_pPage = page;
    CQelMLLDataInterface::HTreeItem* parentRow =
        page->m_pParentPage != nullptr ? page->m_pParentPage->m_pRow : nullptr;
    if (page->m_pParentPage != nullptr && parentRow == nullptr)
        return false;
    page->m_pRow = m_PageData.AddItem(parentRow, data, true);
    return page->m_pRow != nullptr;
}

void PSOD_Sheet::AddRows(PSOD_Page* parent) {
    for (PSOD_Page* p = m_Pages.GetHead(); p != nullptr; p = m_Pages.GetNext(p)) {
        if (p->m_pParentPage != parent || p->m_pRow != nullptr)
            continue;
        if (AddPageRow(p))
            AddRows(p);
    }
}

void PSOD_Sheet::RebuildPageList() {
    if (m_pTree != nullptr) {
        const QSignalBlocker block(m_pTree);
        m_pTree->clear();
        for (PSOD_Page* p = m_Pages.GetHead(); p != nullptr; p = m_Pages.GetNext(p))
            p->m_hTreeItem = nullptr;
        AddTreeItems(nullptr);
        return;
    }
    if (m_pList == nullptr)
        return;
    while (m_PageData.GetRowCount() > 0)
        m_PageData.RemoveItem(m_PageData.GetRowCount() - 1);
    for (PSOD_Page* p = m_Pages.GetHead(); p != nullptr; p = m_Pages.GetNext(p))
        p->m_pRow = nullptr;
    AddRows(nullptr);
}

bool PSOD_Sheet::AddTreeItem(PSOD_Page* page) {
    QTreeWidgetItem* parent = page->m_pParentPage != nullptr ? page->m_pParentPage->m_hTreeItem : nullptr;
    if (page->m_pParentPage != nullptr && parent == nullptr)
        return false;
    auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_pTree);
    item->setText(0, page->GetTitle());
    if ((m_nFlags & ePSOD_TreeImages) != 0 && page->m_nTreeImage >= 0 &&
        page->m_nTreeImage < static_cast<int>(m_TreeImages.size()))
        item->setIcon(0, QIcon(m_TreeImages[page->m_nTreeImage]));
    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(page)));
    page->m_hTreeItem = item;
    return true;
}

void PSOD_Sheet::AddTreeItems(PSOD_Page* parent) {
    for (PSOD_Page* p = m_Pages.GetHead(); p != nullptr; p = m_Pages.GetNext(p))
        if (p->m_pParentPage == parent && p->m_hTreeItem == nullptr && AddTreeItem(p))
            AddTreeItems(p);
}

void PSOD_Sheet::OnTreeSelection(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    if (current == nullptr)
        return;
    auto* page = static_cast<PSOD_Page*>(current->data(0, Qt::UserRole).value<void*>());
    if (page == nullptr || page == m_pActive)
        return;
    if (!SetActivePage(page, m_nTreeInput)) {
        // A refused activation keeps the old selection.
        const QSignalBlocker block(m_pTree);
        m_pTree->setCurrentItem(previous);
    }
}

bool PSOD_Sheet::eventFilter(QObject* watched, QEvent* event) {
    if (m_pTree != nullptr && (watched == m_pTree || watched == m_pTree->viewport())) {
        if (event->type() == QEvent::MouseButtonPress)
            m_nTreeInput = 1;
        else if (event->type() == QEvent::KeyPress)
            m_nTreeInput = 0;
    }
    return QDialog::eventFilter(watched, event);
}

void PSOD_Sheet::RemovePage(PSOD_Page* page) {
    if (!InPageList(page))
        return;
    if (!m_bInitialised) {
        if (m_pRequested == page)
            m_pRequested = nullptr;
    } else if (m_pActive == page) {
        PSOD_Page* next = SiblingAfter(page, true);
        if (next == nullptr)
            next = SiblingAfter(page, false);
        if (next == nullptr)
            next = page->m_pParentPage;
        if (next != nullptr)
            SetActivePage(next, -1);
        if (m_pActive == page) {
            page->OnKillActive();
            m_pActive = nullptr;
            if (next != nullptr)
                SetActivePage(next, -1);
        }
    }
    if (page->m_hTreeItem != nullptr) {
        const QSignalBlocker block(m_pTree);
        for (PSOD_Page* p = m_Pages.GetHead(); p != nullptr; p = m_Pages.GetNext(p))
            for (QTreeWidgetItem* up = p->m_hTreeItem; up != nullptr; up = up->parent())
                if (up == page->m_hTreeItem && p != page) {
                    p->m_hTreeItem = nullptr;
                    break;
                }
        delete page->m_hTreeItem;
        page->m_hTreeItem = nullptr;
    }
    RemovePageRow(page);
    // The rows of sub-pages went with the page's row.
    for (PSOD_Page* p = m_Pages.GetHead(); p != nullptr; p = m_Pages.GetNext(p))
        if (p->m_pRow != nullptr &&
            (p->m_pRow->row >= m_PageData.GetRowCount() || PageOfRow(p->m_pRow->row) != p))
            p->m_pRow = nullptr;
    page->m_pRow = nullptr;
    CQelDList<PSOD_Page>::Unlink(page);
    page->DestroyPage();
    page->m_pSheet = nullptr;
    // The sheet's window no longer holds the page: whoever owns it deletes it.
    page->setParent(nullptr);
    if (m_pActive == page)
        m_pActive = nullptr;
}

// ---- initialisation and layout

bool PSOD_Sheet::OnInitDialog() {
    m_pRequested = m_pActive != nullptr ? m_pActive : m_pRequested;
    m_pActive = nullptr;
    m_bInitialising = true;
    m_bDestroyed = false;
    if (m_nListId != 0) {
        m_pList = new CQelMultiLineList(this, m_nListId);
        m_pList->SetTreeMode(true);
    }
    m_buttonFont = font();
    const QFontMetrics fm(m_buttonFont);
    m_nButtonHeight = fm.height() + fm.leading() + 10;
    QSize area = m_szMinPage;
    for (PSOD_Page* p = m_Pages.GetHead(); p != nullptr; p = m_Pages.GetNext(p))
        area = area.expandedTo(p->GetTemplateSize());
    m_nTitleHeight = (m_nFlags & ePSOD_TitleBand) != 0 ? 21 : 0;
    QPoint origin(6, m_nTitleHeight + 6);
    if (m_nListId != 0) {
        m_nTreeId = 0;
        // at least the width asked for, and wide enough for the longest
        // title beside a vertical scroll bar, so that no title is cut and
        // the list needs no horizontal scroll bar
        const int bar = m_pList->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        const int asked = m_nListWidth == 0 ? 150 : (m_nListWidth < 0 ? m_pList->width() : m_nListWidth);
        const int w = std::max(asked, ListWidthForTitles() + bar);
        const int h = m_nListHeight == 0 ? m_nTitleHeight + area.height()
                                         : (m_nListHeight < 0 ? m_pList->height() : m_nListHeight);
        m_pList->setGeometry(6, 6, w, h);
        m_pList->ShowHeader(false);
        m_PageData.SetColumnWidth(0, w - bar);
        m_pList->SetData(&m_PageData);
        origin = QPoint(w + 12, m_nTitleHeight + 6);
    } else if (m_nTreeId != 0) {
        m_pTree = new QTreeWidget(this);
        m_pTree->setObjectName(QString::number(m_nTreeId));
        m_pTree->setHeaderHidden(true);
        m_pTree->setColumnCount(1);
        if (m_TreeImages.empty())
            m_nFlags &= ~ePSOD_TreeImages;
        // at least the width asked for, and wide enough for the longest title
        const int w = std::max(m_nListWidth <= 0 ? 150 : m_nListWidth, TreeWidthForTitles());
        const int h = m_nListHeight <= 0 ? m_nTitleHeight + area.height() : m_nListHeight;
        m_pTree->setGeometry(6, 6, w, h);
        m_pTree->viewport()->installEventFilter(this);
        m_pTree->installEventFilter(this);
        connect(m_pTree, &QTreeWidget::currentItemChanged, this,
                [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
                    OnTreeSelection(current, previous);
                });
        origin = QPoint(w + 12, m_nTitleHeight + 6);
    }
    // The row of buttons (four of them and two gaps) fits under the page area.
    if ((m_nFlags & ePSOD_Buttons) != 0)
        area.setWidth(std::max(area.width(), 6 + 4 * kButtonWidth + 2 * 15 - origin.x()));
    m_rcPage = QRect(origin, area);
    int clientH = m_rcPage.top() + area.height() + 6;
    if ((m_nFlags & ePSOD_Buttons) != 0)
        clientH += m_nButtonHeight + 6;
    resize(m_rcPage.left() + area.width() + 6, clientH);
    m_bInitialised = true;
    CreateButtons();
    RebuildPageList();
    FitPageListColumn();
    for (PSOD_Page* p = m_Pages.GetHead(); p != nullptr; p = m_Pages.GetNext(p))
        if ((p->m_nPageFlags & ePSOD_PageTransient) == 0)
            p->CreatePage(m_rcPage, this);
    m_bInitialising = false;
    PSOD_Page* first = m_pRequested != nullptr ? m_pRequested : m_Pages.GetHead();
    m_pRequested = nullptr;
    m_pActive = nullptr;
    if (first != nullptr)
        SetActivePage(first, -1);
    SetModified(m_nModified);
    return true;
}

void PSOD_Sheet::FitPageListColumn() {
    if (m_pList == nullptr)
        return;
    // with its rows the list knows whether it shows a vertical scroll bar:
    // the column fills the rest, stripes and all, and needs no horizontal one
    m_pList->Refresh(true);
    const bool bar = !m_pList->VerticalBar()->isHidden(); // the sheet may not be shown yet
    const int width = m_pList->width() - (bar ? m_pList->VerticalBar()->width() : 0);
    if (m_PageData.GetColumnWidth(0) != width) {
        m_PageData.SetColumnWidth(0, width);
        m_pList->Refresh(true);
    }
}

int PSOD_Sheet::TreeWidthForTitles() const {
    if (m_pTree == nullptr)
        return 0;
    const QFontMetrics fm(m_pTree->font());
    const bool images = (m_nFlags & ePSOD_TreeImages) != 0;
    const int icon = m_pTree->iconSize().isValid() ? m_pTree->iconSize().width()
                                                   : m_pTree->style()->pixelMetric(QStyle::PM_SmallIconSize);
    const int margin = m_pTree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_pTree) + 1;
    int widest = 0;
    for (PSOD_Page* p = m_Pages.GetHead(); p != nullptr; p = m_Pages.GetNext(p)) {
        int depth = m_pTree->rootIsDecorated() ? 1 : 0;
        for (const PSOD_Page* up = p->m_pParentPage; up != nullptr; up = up->m_pParentPage)
            ++depth;
        int w = depth * m_pTree->indentation() + fm.horizontalAdvance(p->GetTitle()) + 2 * margin;
        if (images && p->m_nTreeImage >= 0 && p->m_nTreeImage < static_cast<int>(m_TreeImages.size()))
            w += icon + 2 * margin;
        widest = std::max(widest, w);
    }
    return widest + 2 * m_pTree->frameWidth() + m_pTree->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
}

int PSOD_Sheet::ListWidthForTitles() const {
    if (m_pList == nullptr)
        return 0;
    // as the page list draws a row: 16 pixels a level of the tree, then the
    // title 5 pixels in, and 2 pixels before the column's end
    const QFontMetrics fm(m_pList->RowFont());
    int widest = 0;
    for (PSOD_Page* p = m_Pages.GetHead(); p != nullptr; p = m_Pages.GetNext(p)) {
        int depth = 1;
        for (const PSOD_Page* up = p->m_pParentPage; up != nullptr; up = up->m_pParentPage)
            ++depth;
        widest = std::max(widest, 16 * depth + 5 + fm.horizontalAdvance(p->GetTitle()) + 2 + 4);
    }
    return widest;
}

void PSOD_Sheet::CreateButtons() {
    struct ButtonDef {
        int32_t id;
        const char* caption;
    };
    const bool wizard = (m_nFlags & ePSOD_Wizard) != 0;
    const ButtonDef normal[] = {
        {ePSOD_IdHelp, "Help"}, {ePSOD_IdCancel, "Cancel"}, {ePSOD_IdApply, "Apply"}, {ePSOD_IdOK, "OK"}};
    const ButtonDef wiz[] = {{ePSOD_IdHelp, "Help"},
                             {ePSOD_IdCancel, "Cancel"},
                             {ePSOD_IdFinish, "Finish"},
                             {ePSOD_IdNext, "Next"},
                             {ePSOD_IdBack, "Back"}};
    const ButtonDef* defs = wizard ? wiz : normal;
    const int count = wizard ? 5 : 4;
    const int top = m_rcPage.top() + m_rcPage.height() + 6;
    int x = width() - 6;
    std::vector<Button> made;
    for (int i = 0; i < count; ++i) {
        const int32_t id = defs[i].id;
        auto* b = new QPushButton(QString::fromUtf8(defs[i].caption), this);
        b->setObjectName(QString::number(id));
        b->setFont(m_buttonFont);
        // a sheet has no default button: Return in a page or the page list
        // must never apply and close; a wizard's Finish is its default
        b->setAutoDefault(false);
        if (wizard && id == ePSOD_IdFinish)
            b->setDefault(true);
        b->setGeometry(x - kButtonWidth, top, kButtonWidth, m_nButtonHeight);
        connect(b, &QPushButton::clicked, this, [this, id] { OnCommand(id & 0xFFFF); });
        made.push_back(Button{id, b});
        // Help, a gap, Cancel, a gap, then the rest touching; Finish and Next share a place.
        if (id == ePSOD_IdHelp || id == ePSOD_IdCancel)
            x -= kButtonWidth + 15;
        else if (id != ePSOD_IdFinish)
            x -= kButtonWidth;
    }
    // The tab order runs from left to right.
    for (size_t i = made.size(); i-- > 1;)
        QWidget::setTabOrder(made[i].button, made[i - 1].button);
    m_Buttons.insert(m_Buttons.end(), made.begin(), made.end());
    UpdateButtons();
    if (m_pStatus == nullptr) {
        m_pStatus = new QLabel(this);
        m_pStatus->setObjectName(QStringLiteral("StatusLine"));
        m_pStatus->setTextFormat(Qt::PlainText);
        m_pStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_pStatus->hide();
    }
    PlaceStatusLine();
}

bool PSOD_Sheet::ButtonShown(int32_t id) const {
    if ((m_nFlags & ePSOD_Buttons) == 0)
        return false;
    const bool wizard = (m_nFlags & ePSOD_Wizard) != 0;
    switch (id) {
    case ePSOD_IdHelp:
        return (m_nFlags & ePSOD_ShowHelp) != 0;
    case ePSOD_IdCancel:
        return wizard || (m_nFlags & ePSOD_ShowCancel) != 0;
    case ePSOD_IdApply:
        return !wizard && (m_nFlags & ePSOD_ShowApply) != 0;
    case ePSOD_IdOK:
        return !wizard && (m_nFlags & ePSOD_ShowOK) != 0;
    case ePSOD_IdFinish:
        return wizard && (m_nWizardButtons & 4) != 0 && (m_nWizardButtons & 2) == 0;
    case ePSOD_IdNext:
        return wizard && (m_nWizardButtons & 2) != 0;
    case ePSOD_IdBack:
        return wizard && (m_nWizardButtons & 1) != 0;
    default:
        return false;
    }
}

void PSOD_Sheet::UpdateButtons() {
    if (!m_bInitialised)
        return;
    for (const Button& b : m_Buttons)
        b.button->setVisible(ButtonShown(b.id));
}

QPushButton* PSOD_Sheet::GetButton(int32_t id) const {
    for (const Button& b : m_Buttons)
        if (b.id == id)
            return b.button;
    return nullptr;
}

QRect PSOD_Sheet::GetTitleRect() const {
    return QRect(m_rcPage.left(), m_rcPage.top() - m_nTitleHeight, m_rcPage.width(), m_nTitleHeight);
}

void PSOD_Sheet::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (!m_bInitialised)
        return;
    const int buttons = (m_nFlags & ePSOD_Buttons) != 0 ? m_nButtonHeight + 6 : 0;
    const QRect old = m_rcPage;
    m_rcPage.setWidth(std::max(0, width() - m_rcPage.left() - 6));
    m_rcPage.setHeight(std::max(0, height() - m_rcPage.top() - 6 - buttons));
    if (m_pList != nullptr) {
        m_pList->setGeometry(m_pList->x(), m_pList->y(), m_pList->width(),
                             std::max(0, m_rcPage.bottom() + 1 - m_pList->y()));
        FitPageListColumn(); // a lower sheet may need the vertical scroll bar, a taller one not
    }
    if (m_pTree != nullptr)
        m_pTree->setGeometry(m_pTree->x(), m_pTree->y(), m_pTree->width(),
                             std::max(0, m_rcPage.bottom() + 1 - m_pTree->y()));
    if (m_pActive != nullptr && m_pActive->HasWindow())
        m_pActive->setGeometry(m_rcPage);
    const int dx = m_rcPage.width() - old.width(), dy = m_rcPage.height() - old.height();
    for (const Button& b : m_Buttons)
        b.button->move(b.button->x() + dx, b.button->y() + dy);
    PlaceStatusLine();
    update();
}

// ---- activation

bool PSOD_Sheet::PlacePage(PSOD_Page* page) {
    if (page->HasWindow()) {
        if (page->geometry() != m_rcPage) {
            page->setGeometry(m_rcPage);
            page->update();
        }
        return true;
    }
    return page->CreatePage(m_rcPage, this);
}

bool PSOD_Sheet::SetActivePage(PSOD_Page* page, int code) {
    if (m_bInitialising || page == m_pActive)
        return true;
    if (m_nActivating > 0)
        return false;
    if (!InPageList(page))
        return false;
    if (!m_bInitialised) {
        m_pRequested = page;
        return true;
    }
    struct Guard {
        int& n;
        explicit Guard(int& c) : n(c) { ++n; }
        ~Guard() { --n; }
    } guard(m_nActivating);
    PSOD_Page* old = m_pActive;
    if (old != nullptr && old->OnKillActive() == 0)
        return false;
    if (!PlacePage(page)) {
        if ((page->m_nPageFlags & ePSOD_PageTransient) != 0)
            page->DestroyPage();
        if (old != nullptr)
            old->OnSetActive();
        return false;
    }
    if (page->OnSetActive() == 0) {
        if ((page->m_nPageFlags & ePSOD_PageTransient) != 0)
            page->DestroyPage();
        if (old != nullptr)
            old->OnSetActive();
        return false;
    }
    update(GetTitleRect());
    page->show();
    if (old != nullptr) {
        old->hide();
        if ((old->m_nPageFlags & ePSOD_PageTransient) != 0)
            old->DestroyPage();
    }
    m_pActive = page;
    if (m_pList != nullptr && page->m_pRow != nullptr)
        m_PageData.SetCurSel(page->m_pRow->row, true);
    if (m_pTree != nullptr && page->m_hTreeItem != nullptr) {
        const QSignalBlocker block(m_pTree);
        m_pTree->setCurrentItem(page->m_hTreeItem);
        m_pTree->scrollToItem(page->m_hTreeItem);
    }
    if (m_pActive == page) {
        page->OnActivate(code);
        OnPageActivated(code);
    }
    return true;
}

void PSOD_Sheet::OnListCommand(CQelMultiLineList* list, int code) {
    if (list != m_pList || code != 1)
        return;
    PSOD_Page* page = PageOfRow(list->GetCurSel());
    if (page == nullptr)
        return;
    const int by = list->LastSelByMouse();
    // The list keeps its own selection even when the activation is refused.
    SetActivePage(page, by == 1 ? 1 : (by == 0 ? 0 : -1));
}

void PSOD_Sheet::OnPageTitleChanged(PSOD_Page* page) {
    if ((m_nFlags & ePSOD_TitleBand) != 0)
        update(GetTitleRect());
    if (page->m_hTreeItem != nullptr)
        page->m_hTreeItem->setText(0, page->GetTitle());
    if (page->m_pRow != nullptr) {
        CData data;
        if (m_PageData.GetRecord(page->m_pRow->row, &data)) {
            data.m_Title = CStringToQelString(page->GetTitle());
            m_PageData.SetRecord(page->m_pRow->row, data);
            m_PageData.Redraw();
        }
    }
}

// ---- modified state and apply

void PSOD_Sheet::SetModified(int modified, PSOD_Page* page) {
    if (page == nullptr)
        m_nModified = modified != 0 ? 1 : 0;
    SetWindowDisabled(GetButton(ePSOD_IdApply), !IsModified());
}

bool PSOD_Sheet::IsModified() const {
    bool any = m_nModified != 0;
    for (PSOD_Page* p = m_Pages.GetHead(); p != nullptr; p = m_Pages.GetNext(p))
        any = p->IsModified() != 0 || any; // every page is asked
    return any;
}

int PSOD_Sheet::OnApply() {
    if (IsModified()) {
        for (PSOD_Page* p = m_Pages.GetHead(); p != nullptr; p = m_Pages.GetNext(p))
            if (p->OnApply() == 0)
                return 0;
    }
    m_nModified = 0;
    SetModified(0);
    return 1;
}

void PSOD_Sheet::SetWizardMode(bool on) {
    if (on) {
        m_nFlags |= ePSOD_Wizard | ePSOD_Buttons;
        m_nWizardButtons = 7;
        UpdateButtons();
    } else {
        m_nFlags &= ~ePSOD_Wizard;
    }
}

void PSOD_Sheet::SetWizardButtons(int mask) {
    m_nWizardButtons = mask;
    UpdateButtons();
}

PSOD_Page* PSOD_Sheet::SiblingAfter(PSOD_Page* page, bool forward) const {
    for (PSOD_Page* p = forward ? m_Pages.GetNext(page) : m_Pages.GetPrev(page); p != nullptr;
         p = forward ? m_Pages.GetNext(p) : m_Pages.GetPrev(p))
        if (p->m_pParentPage == page->m_pParentPage)
            return p;
    return nullptr;
}

void PSOD_Sheet::OnWizardNext() {
    PSOD_Page* active = GetActivePage();
    if (active == nullptr || active->OnWizardNext() != 0)
        return;
    if (PSOD_Page* next = SiblingAfter(active, true))
        SetActivePage(next, -1);
}

void PSOD_Sheet::OnWizardBack() {
    PSOD_Page* active = GetActivePage();
    if (active == nullptr || active->OnWizardBack() != 0)
        return;
    if (PSOD_Page* prev = SiblingAfter(active, false))
        SetActivePage(prev, -1);
}

void PSOD_Sheet::OnWizardFinish() {
    PSOD_Page* active = GetActivePage();
    if (active != nullptr && active->OnWizardFinish() != 0)
        return;
    // Posted, as the OK command is: the sheet closes after this handler.
    QTimer::singleShot(0, this, [this] { done(0); });
}

void PSOD_Sheet::OnCommand(int id) {
    switch (id) {
    case ePSOD_IdOK:
        OnOK();
        break;
    case ePSOD_IdCancel:
        OnCancel();
        break;
    case ePSOD_IdApply:
        OnApply();
        break;
    case ePSOD_IdHelp:
        if (PSOD_Page* active = GetActivePage())
            active->OnHelp();
        break;
    case ePSOD_IdFinish & 0xFFFF:
        OnWizardFinish();
        break;
    case ePSOD_IdNext & 0xFFFF:
        OnWizardNext();
        break;
    case ePSOD_IdBack & 0xFFFF:
        OnWizardBack();
        break;
    default:
        break;
    }
}

void PSOD_Sheet::OnOK() {
    done(0);
}

void PSOD_Sheet::OnCancel() {
    done(1);
}

void PSOD_Sheet::SetStatusText(const QString& text) {
    if (m_pStatus == nullptr)
        return;
    m_pStatus->setText(text);
    m_pStatus->setToolTip(text);
    m_pStatus->setVisible(!text.isEmpty());
}

QString PSOD_Sheet::StatusText() const {
    return m_pStatus != nullptr ? m_pStatus->text() : QString();
}

void PSOD_Sheet::PlaceStatusLine() {
    if (m_pStatus == nullptr)
        return;
    // from the page's left edge to a gap before the leftmost button
    int right = width() - 6;
    int top = m_rcPage.top() + m_rcPage.height() + 6;
    for (const Button& b : m_Buttons)
        if (!b.button->isHidden()) {
            right = std::min(right, b.button->x());
            top = b.button->y();
        }
    const int left = 6;
    m_pStatus->setGeometry(left, top, std::max(0, right - 12 - left), m_nButtonHeight);
}

int PSOD_Sheet::DoModal() {
    if (!m_bInitialised && !OnInitDialog())
        return 1;
    setResult(1);
    exec();
    return result() == 0 ? 0 : 1;
}

void PSOD_Sheet::done(int result) {
    QDialog::done(result);
    OnDestroy();
}

// ---- painting and destruction

void PSOD_Sheet::paintEvent(QPaintEvent*) {
    if (isMinimized())
        return;
    QPainter dc(this);
    dc.fillRect(rect(), palette().window());
    DrawTitle(dc, 0);
    dc.fillRect(m_rcPage, QColor(177, 177, 177));
}

void PSOD_Sheet::DrawTitle(QPainter& dc, int flags) {
    if ((m_nFlags & ePSOD_TitleBand) == 0)
        return;
    const QRect band = GetTitleRect();
    if ((flags & 1) == 0)
        DrawGradientRect(dc, band.adjusted(0, 0, -1, 0), kInactiveCaption, kButtonFace);
    QRect text = band.adjusted(5, 0, -5, 0);
    PSOD_Page* active = GetActivePage();
    if (active != nullptr && active->m_nTitleImage >= 0 &&
        active->m_nTitleImage < static_cast<int>(m_TitleImages.size())) {
        const QPixmap& image = m_TitleImages[active->m_nTitleImage];
        dc.drawPixmap(text.left(), text.top() + (text.height() - image.height()) / 2, image);
        text.setLeft(text.left() + image.width() + 3);
    }
    const QString title =
        active != nullptr ? active->GetTitle() : QStringLiteral("<no active page selected>");
    dc.save();
    dc.setFont(font());
    const QString shown = dc.fontMetrics().elidedText(title, Qt::ElideRight, text.width());
    dc.setPen(Qt::black);
    dc.drawText(text.translated(1, 1), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    dc.setPen(QColor(240, 240, 240));
    dc.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    dc.restore();
}

void PSOD_Sheet::OnDestroy() {
    if (m_bDestroyed || !m_bInitialised)
        return;
    m_bDestroyed = true;
    m_bInitialised = false;
    while (PSOD_Page* page = m_Pages.GetTail()) {
        const bool owned = (page->m_nPageFlags & ePSOD_PageOwned) != 0;
        RemovePage(page);
        if (owned)
            delete page;
    }
    m_pActive = nullptr;
    for (const Button& b : m_Buttons)
        delete b.button;
    m_Buttons.clear();
    // The tree's own destruction sends events through the sheet's filter,
    // which must not look at the half-destroyed tree.
    if (QTreeWidget* tree = std::exchange(m_pTree, nullptr)) {
        tree->viewport()->removeEventFilter(this);
        tree->removeEventFilter(this);
        delete tree;
    }
    if (m_pList != nullptr) {
        m_pList->DetachData();
        while (m_PageData.GetRowCount() > 0)
            m_PageData.RemoveItem(m_PageData.GetRowCount() - 1);
        delete m_pList;
        m_pList = nullptr;
    }
}
