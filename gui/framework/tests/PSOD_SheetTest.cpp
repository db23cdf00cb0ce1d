#include "gui/framework/PSOD_Sheet.h"

#include <memory>

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QScrollBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// A page that records its hooks and answers as told.
class CProbePage : public PSOD_Page {
public:
    explicit CProbePage(const char* title) : PSOD_Page(0, QString::fromUtf8(title)) {}
    int OnSetActive() override {
        log.push_back("set");
        return allowSet;
    }
    int OnKillActive() override {
        log.push_back("kill");
        return allowKill;
    }
    int OnActivate(int code) override {
        codes.push_back(code);
        return 0;
    }
    int OnApply() override {
        ++applies;
        if (!allowApply)
            return 0;
        return PSOD_Page::OnApply();
    }
    int OnWizardNext() override { return keepOnNext; }
    int allowSet = 1, allowKill = 1, allowApply = 1, keepOnNext = 0, applies = 0;
    std::vector<std::string> log;
    std::vector<int> codes;
};

class CTestSheet : public PSOD_Sheet {
public:
    void OnPageActivated(int code) override { sheetCodes.push_back(code); }
    std::vector<int> sheetCodes;
};

bool Visible(PSOD_Sheet& sheet, int32_t id) {
    QPushButton* b = sheet.GetButton(id);
    return b != nullptr && !b->isHidden();
}

struct ListSheet : public ::testing::Test {
    void SetUp() override {
        sheet.m_nListId = 1001;
        ASSERT_TRUE(sheet.AddPage(&general));
        ASSERT_TRUE(sheet.AddPage(&rules));
        ASSERT_TRUE(sheet.AddPage(&lists, &rules));
        ASSERT_TRUE(sheet.AddPage(&about));
        ASSERT_TRUE(sheet.OnInitDialog());
        sheet.show();
        QApplication::processEvents();
        sheet.GetPageList()->Tick();
    }
    // The on-screen middle of a page's row in the page list.
    QPoint RowPoint(PSOD_Page& page) {
        CQelMultiLineList* list = sheet.GetPageList();
        QRect cell, visible;
        EXPECT_TRUE(list->GetCellRect(page.m_pRow->row, 0, &cell, &visible, false, nullptr));
        return visible.center();
    }
    CTestSheet sheet;
    CProbePage general{"General"}, rules{"Rules"}, lists{"Lists"}, about{"About"};
};

} // namespace

TEST_F(ListSheet, RemovingAPageWithSubPagesLeavesTheOtherRowsWhole) {
    // the removed rows' items are freed: no page may keep or read them (ASan)
    sheet.RemovePage(&rules);
    EXPECT_EQ(rules.m_pRow, nullptr);
    EXPECT_EQ(lists.m_pRow, nullptr);
    ASSERT_EQ(sheet.GetPageData().GetRowCount(), 2);
    ASSERT_NE(about.m_pRow, nullptr);
    EXPECT_EQ(about.m_pRow->row, 1);
    EXPECT_TRUE(sheet.SetActivePage(&about, -1));
    sheet.RemovePage(&general);
    EXPECT_EQ(about.m_pRow->row, 0);
}

TEST_F(ListSheet, PageListActivatesByMouseKeyboardAndProgram) {
    EXPECT_EQ(sheet.GetActivePage(), &general);
    EXPECT_EQ(general.codes, std::vector<int>{-1});
    EXPECT_EQ(sheet.sheetCodes, std::vector<int>{-1});
    CQelMultiLineList* list = sheet.GetPageList();
    // Only top-level rows show until a group is expanded.
    EXPECT_GT(list->GetStoredRowHeight(rules.m_pRow->row), 0);
    EXPECT_EQ(list->GetStoredRowHeight(lists.m_pRow->row), 0);
    QTest::mouseClick(list, Qt::LeftButton, {}, RowPoint(rules));
    QApplication::processEvents();
    EXPECT_EQ(sheet.GetActivePage(), &rules);
    EXPECT_EQ(rules.codes, std::vector<int>{1});
    EXPECT_TRUE(rules.isVisible());
    EXPECT_FALSE(general.isVisible());
    QTest::keyClick(list, Qt::Key_Down); // the hidden "Lists" row is skipped
    QApplication::processEvents();
    EXPECT_EQ(sheet.GetActivePage(), &about);
    EXPECT_EQ(about.codes, std::vector<int>{0});
    rules.m_pRow->expanded = 1;
    sheet.GetPageData().Redraw();
    list->Tick();
    EXPECT_GT(list->GetStoredRowHeight(lists.m_pRow->row), 0);
    EXPECT_TRUE(sheet.SetActivePage(&lists, -1));
    EXPECT_EQ(lists.codes, std::vector<int>{-1});
    EXPECT_EQ(list->GetCurSel(), lists.m_pRow->row);
    // Hooks in order: old page asked, new page asked.
    EXPECT_EQ(about.log.back(), "kill");
    EXPECT_EQ(lists.log.back(), "set");
}

TEST_F(ListSheet, RefusingPagesKeepTheirPlace) {
    general.allowKill = 0;
    CQelMultiLineList* list = sheet.GetPageList();
    QTest::mouseClick(list, Qt::LeftButton, {}, RowPoint(about));
    QApplication::processEvents();
    EXPECT_EQ(sheet.GetActivePage(), &general);
    EXPECT_TRUE(general.isVisible());
    EXPECT_EQ(list->GetCurSel(), about.m_pRow->row); // the list shows the clicked row
    EXPECT_TRUE(about.codes.empty());
    general.allowKill = 1;
    about.allowSet = 0;
    general.log.clear();
    EXPECT_FALSE(sheet.SetActivePage(&about, -1));
    EXPECT_EQ(sheet.GetActivePage(), &general);
    EXPECT_EQ(general.log, (std::vector<std::string>{"kill", "set"})); // asked again after the refusal
    CTestSheet other;
    EXPECT_FALSE(other.AddPage(&general)); // already in a sheet
    CProbePage orphan("x"), stray("y");
    EXPECT_FALSE(sheet.AddPage(&orphan, &stray)); // the parent is in no sheet
    EXPECT_EQ(orphan.m_pSheet, nullptr);
}

TEST_F(ListSheet, ApplyFollowsTheModifiedFlags) {
    QPushButton* apply = sheet.GetButton(ePSOD_IdApply);
    ASSERT_NE(apply, nullptr);
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_EQ(sheet.OnApply(), 1);
    EXPECT_EQ(general.applies + rules.applies, 0); // nothing modified: no page is called
    rules.SetModified(1);
    EXPECT_TRUE(apply->isEnabled());
    about.allowApply = 0;
    EXPECT_EQ(sheet.OnApply(), 0);
    EXPECT_EQ(general.applies, 1);
    EXPECT_EQ(lists.applies, 1); // every page in page order, modified or not
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_EQ(rules.IsModified(), 0);
    about.allowApply = 1;
    rules.SetModified(1);
    apply->click();
    EXPECT_FALSE(apply->isEnabled());
    // Posted flags: set then cleared leaves Apply disabled once both are handled.
    lists.PostSetModified(1);
    lists.PostSetModified(0);
    EXPECT_FALSE(apply->isEnabled());
    QApplication::processEvents();
    EXPECT_FALSE(apply->isEnabled());
    lists.PostSetModified(1);
    QApplication::processEvents();
    EXPECT_TRUE(apply->isEnabled());
    sheet.SetModified(0);
    EXPECT_TRUE(apply->isEnabled()); // the page still is
}

TEST_F(ListSheet, TitlesLayoutAndResizing) {
    EXPECT_EQ(sheet.GetPageRect().topLeft(), QPoint(150 + 12, 27));
    EXPECT_EQ(sheet.GetTitleRect(), QRect(162, 6, sheet.GetPageRect().width(), 21));
    EXPECT_EQ(general.geometry(), sheet.GetPageRect());
    rules.SetTitle(QStringLiteral("Firewall rules"));
    PSOD_Sheet::CData row;
    ASSERT_TRUE(sheet.GetPageData().GetRecord(rules.m_pRow->row, &row));
    EXPECT_TRUE(row.m_Title == CQelString("Firewall rules"));
    QPushButton* ok = sheet.GetButton(ePSOD_IdOK);
    QPushButton* apply = sheet.GetButton(ePSOD_IdApply);
    EXPECT_EQ(ok->geometry().right() + 1, apply->geometry().left()); // OK touches Apply
    const QPoint fromCorner = QPoint(sheet.width(), sheet.height()) - ok->pos();
    sheet.resize(sheet.width() + 40, sheet.height() + 30);
    QApplication::processEvents();
    EXPECT_EQ(QPoint(sheet.width(), sheet.height()) - ok->pos(), fromCorner);
    EXPECT_EQ(sheet.GetPageList()->geometry().bottom(), sheet.GetPageRect().bottom());
    EXPECT_EQ(general.geometry(), sheet.GetPageRect());
}

TEST(PSOD_Sheet, PlainSheetPlacesPagesAtTheLeft) {
    PSOD_Sheet sheet;
    sheet.m_nFlags &= ~ePSOD_TitleBand;
    PSOD_Page page(0, QStringLiteral("Only"));
    ASSERT_TRUE(sheet.AddPage(&page));
    ASSERT_TRUE(sheet.OnInitDialog());
    EXPECT_EQ(sheet.GetPageRect().topLeft(), QPoint(6, 6));
    EXPECT_EQ(sheet.GetActivePage(), &page);
    EXPECT_GE(sheet.GetButton(ePSOD_IdOK)->x(), 0); // the buttons fit beside a narrow page
    sheet.OnCommand(ePSOD_IdCancel);
    EXPECT_EQ(sheet.result(), 1);
    EXPECT_EQ(page.m_pSheet, nullptr); // closing removed the pages
}

TEST(PSOD_Sheet, WizardButtonsAndNavigation) {
    CTestSheet sheet;
    CProbePage one("One"), two("Two"), child("Child"), three("Three");
    sheet.AddPage(&one);
    sheet.AddPage(&two);
    sheet.AddPage(&child, &two);
    sheet.AddPage(&three);
    sheet.SetWizardMode(true);
    ASSERT_TRUE(sheet.OnInitDialog());
    struct {
        int mask;
        bool back, next, finish;
    } cases[] = {
        {1, true, false, false}, {2, false, true, false}, {3, true, true, false}, {5, true, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        sheet.SetWizardButtons(c.mask);
        EXPECT_EQ(Visible(sheet, ePSOD_IdBack), c.back);
        EXPECT_EQ(Visible(sheet, ePSOD_IdNext), c.next);
        EXPECT_EQ(Visible(sheet, ePSOD_IdFinish), c.finish);
        EXPECT_TRUE(Visible(sheet, ePSOD_IdCancel));
        EXPECT_FALSE(Visible(sheet, ePSOD_IdOK));
        EXPECT_FALSE(Visible(sheet, ePSOD_IdApply));
    }
    EXPECT_EQ(sheet.GetButton(ePSOD_IdNext)->geometry(), sheet.GetButton(ePSOD_IdFinish)->geometry());
    EXPECT_EQ(sheet.GetButton(ePSOD_IdBack)->geometry().right() + 1,
              sheet.GetButton(ePSOD_IdNext)->geometry().left());
    sheet.OnCommand(ePSOD_IdNext & 0xFFFF);
    EXPECT_EQ(sheet.GetActivePage(), &two);
    sheet.OnCommand(ePSOD_IdNext & 0xFFFF); // skips the child of another parent
    EXPECT_EQ(sheet.GetActivePage(), &three);
    sheet.OnCommand(ePSOD_IdNext & 0xFFFF); // the last: nothing
    EXPECT_EQ(sheet.GetActivePage(), &three);
    sheet.OnCommand(ePSOD_IdBack & 0xFFFF);
    EXPECT_EQ(sheet.GetActivePage(), &two);
    two.keepOnNext = 1;
    sheet.OnCommand(ePSOD_IdNext & 0xFFFF);
    EXPECT_EQ(sheet.GetActivePage(), &two);
    sheet.OnCommand(ePSOD_IdFinish & 0xFFFF);
    EXPECT_EQ(sheet.GetActivePage(), &two); // posted: the sheet closes after the handler
    QApplication::processEvents();
    EXPECT_EQ(sheet.result(), 0);
    EXPECT_EQ(two.m_pSheet, nullptr);
}

TEST(PSOD_Sheet, TreeViewPageList) {
    CTestSheet sheet;
    sheet.m_nTreeId = 1000;
    CProbePage one("One"), group("Group"), child("Child");
    sheet.AddPage(&one);
    sheet.AddPage(&group);
    sheet.AddPage(&child, &group);
    ASSERT_TRUE(sheet.OnInitDialog());
    sheet.show();
    QTreeWidget* tree = sheet.GetPageTree();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(child.m_hTreeItem->parent(), group.m_hTreeItem);
    EXPECT_EQ(tree->currentItem(), one.m_hTreeItem);
    EXPECT_EQ(sheet.GetPageRect().left(), 150 + 12);
    QApplication::processEvents();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(group.m_hTreeItem).center());
    EXPECT_EQ(sheet.GetActivePage(), &group);
    EXPECT_EQ(group.codes, std::vector<int>{1});
    group.allowKill = 0;
    QTest::keyClick(tree, Qt::Key_Up);
    EXPECT_EQ(sheet.GetActivePage(), &group); // refused: the old selection stays
    EXPECT_EQ(tree->currentItem(), group.m_hTreeItem);
    group.allowKill = 1;
    QTest::keyClick(tree, Qt::Key_Up);
    EXPECT_EQ(sheet.GetActivePage(), &one);
    EXPECT_EQ(one.codes.back(), 0);
    child.SetTitle(QStringLiteral("Renamed"));
    EXPECT_EQ(child.m_hTreeItem->text(0), QStringLiteral("Renamed"));
    sheet.OnCommand(ePSOD_IdOK);
    EXPECT_EQ(sheet.result(), 0);
    EXPECT_EQ(sheet.GetPageTree(), nullptr);
}

TEST(PSOD_Sheet, TitleBandShowsTheImageAndTitle) {
    PSOD_Sheet sheet;
    QPixmap red(12, 12);
    red.fill(Qt::red);
    sheet.m_TitleImages.push_back(red);
    CProbePage page("Rules");
    page.m_nTitleImage = 0;
    sheet.AddPage(&page);
    ASSERT_TRUE(sheet.OnInitDialog());
    sheet.show();
    const QImage img = sheet.grab().toImage();
    const QRect band = sheet.GetTitleRect();
    // The gradient at the band's left end, the image 5 pixels in, the title after it.
    EXPECT_EQ(img.pixelColor(band.left() + 5 + 6, band.center().y()), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(band.left(), band.top() + 1), QColor(122, 150, 223));
    bool light = false;
    for (int x = band.left() + 5 + 12 + 3; x < band.left() + 80; ++x)
        light = light || img.pixelColor(x, band.center().y()) == QColor(240, 240, 240);
    EXPECT_TRUE(light);
    EXPECT_EQ(img.pixelColor(sheet.GetPageRect().center()), img.pixelColor(page.geometry().center()));
}

// The page tree is as wide as its longest title needs at its depth, never
// narrower than the width the sheet asks for: no title is cut.
TEST(PSOD_Sheet, PageTreeFitsItsLongestTitle) {
    struct {
        const char* name;
        int askedWidth;
        const char* childTitle;
        int expectedWidth; // 0: wider than asked
    } cases[] = {
        {"short titles keep the asked width", 175, "Lists", 175},
        {"a long sub-page title widens the tree", 175, "Congestion-control servers", 0},
        {"a longer one still", 120, "Congestion-control servers of the relay links", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTestSheet sheet;
        sheet.m_nTreeId = 1000;
        sheet.m_nListWidth = c.askedWidth;
        CProbePage one("General"), group("Protocols"), child(c.childTitle);
        sheet.AddPage(&one);
        sheet.AddPage(&group);
        sheet.AddPage(&child, &group);
        ASSERT_TRUE(sheet.OnInitDialog());
        sheet.show();
        QTreeWidget* tree = sheet.GetPageTree();
        ASSERT_NE(tree, nullptr);
        tree->expandAll();
        QApplication::processEvents();
        if (c.expectedWidth != 0)
            EXPECT_EQ(tree->width(), c.expectedWidth);
        else
            EXPECT_GT(tree->width(), c.askedWidth);
        EXPECT_EQ(sheet.GetPageRect().left(), tree->width() + 12);
        const QFontMetrics fm(tree->font());
        for (PSOD_Page* p : {static_cast<PSOD_Page*>(&one), static_cast<PSOD_Page*>(&group),
                             static_cast<PSOD_Page*>(&child)}) {
            const QRect item = tree->visualItemRect(p->m_hTreeItem);
            // the title's text, drawn after the item's left margin, ends inside the viewport
            EXPECT_LE(item.left() + fm.horizontalAdvance(p->GetTitle()) + 4, tree->viewport()->width())
                << p->GetTitle().toStdString();
        }
        sheet.OnCommand(ePSOD_IdOK);
    }
}

// The page list (a tree-mode list, as the main sheet's) likewise: every
// title fits its column beside the vertical scroll bar, and no horizontal
// scroll bar is needed.
TEST(PSOD_Sheet, PageListFitsItsLongestTitle) {
    struct {
        const char* name;
        int askedWidth;
        const char* childTitle;
        bool wider;
    } cases[] = {
        {"short titles keep the asked width", 175, "Lists", false},
        {"a long sub-page title widens the list", 175, "Congestion-control servers", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTestSheet sheet;
        sheet.m_nListId = 1001;
        sheet.m_nListWidth = c.askedWidth;
        sheet.m_szMinPage = QSize(300, 60); // shorter than the rows: the vertical bar shows
        std::vector<std::unique_ptr<CProbePage>> pages;
        CProbePage group("Protocols"), child(c.childTitle);
        sheet.AddPage(&group);
        sheet.AddPage(&child, &group);
        for (int i = 0; i < 12; ++i) {
            pages.push_back(std::make_unique<CProbePage>("Page"));
            sheet.AddPage(pages.back().get());
        }
        ASSERT_TRUE(sheet.OnInitDialog());
        sheet.show();
        QApplication::processEvents();
        CQelMultiLineList* list = sheet.GetPageList();
        list->Tick();
        EXPECT_EQ(list->width() > c.askedWidth, c.wider);
        EXPECT_EQ(sheet.GetPageRect().left(), list->width() + 12);
        EXPECT_TRUE(list->VerticalBar()->isVisible());
        EXPECT_FALSE(list->HorizontalBar()->isVisible());
        EXPECT_EQ(sheet.GetPageData().GetColumnWidth(0), list->GetDataRect().width());
        const QFontMetrics fm(list->RowFont());
        QRect cell, visible;
        ASSERT_TRUE(list->GetCellRect(child.m_pRow->row, 0, &cell, &visible, true, nullptr));
        // the title, 5 pixels past the indentation, ends inside the visible cell
        EXPECT_LE(cell.left() + 5 + fm.horizontalAdvance(child.GetTitle()), visible.right() - 1);
        sheet.OnCommand(ePSOD_IdOK);
    }
}

// A sheet made lower or taller after it is shown: the page list's column
// follows the vertical scroll bar as it comes and goes, and no horizontal
// scroll bar appears.
TEST(PSOD_Sheet, PageListColumnFollowsItsVerticalBarOnResize) {
    CTestSheet sheet;
    sheet.m_nListId = 1001;
    sheet.m_nListWidth = 175;
    sheet.m_szMinPage = QSize(300, 400); // taller than the rows: no vertical bar
    std::vector<std::unique_ptr<CProbePage>> pages;
    for (int i = 0; i < 12; ++i) {
        pages.push_back(std::make_unique<CProbePage>("Page"));
        sheet.AddPage(pages.back().get());
    }
    ASSERT_TRUE(sheet.OnInitDialog());
    sheet.show();
    QApplication::processEvents();
    CQelMultiLineList* list = sheet.GetPageList();
    const int tall = sheet.height();
    for (int height : {tall, 120, tall}) {
        SCOPED_TRACE(height);
        sheet.resize(sheet.width(), height);
        QApplication::processEvents();
        list->Tick();
        EXPECT_EQ(list->VerticalBar()->isVisible(), height != tall);
        EXPECT_FALSE(list->HorizontalBar()->isVisible());
        EXPECT_EQ(sheet.GetPageData().GetColumnWidth(0), list->GetDataRect().width());
    }
    sheet.OnCommand(ePSOD_IdOK);
}

// A page whose controls are its own children, laid out by a layout of its
// own, with a group box that owns its radios: the page is made and taken
// down twice, and nothing of the first making is left or touched after it
// is gone (the sanitizers check the second).
TEST(PSOD_Sheet, APageWithItsOwnChildrenAndLayoutIsTakenDownWhole) {
    class CFormPage : public PSOD_Page {
    public:
        CFormPage() : PSOD_Page(0, QStringLiteral("Form")) {}
        void OnInitDialog() override {
            auto* grid = new QGridLayout(this);
            auto* group = new QGroupBox(QStringLiteral("Period"), this);
            auto* inGroup = new QVBoxLayout(group);
            for (const char* text : {"Day", "Week", "Custom"})
                inGroup->addWidget(new QRadioButton(QString::fromUtf8(text), group));
            grid->addWidget(group, 0, 0);
            grid->addWidget(new QLineEdit(this), 1, 0);
        }
    };
    QWidget parent;
    CFormPage page;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(page.CreatePage(QRect(0, 0, 300, 200), &parent));
        EXPECT_EQ(page.findChildren<QRadioButton*>().size(), 3);
        page.DestroyPage();
        EXPECT_TRUE(page.findChildren<QWidget*>().isEmpty());
        EXPECT_EQ(page.layout(), nullptr);
    }
}
