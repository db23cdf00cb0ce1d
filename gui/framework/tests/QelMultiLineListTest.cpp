#include "gui/framework/QelMultiLineList.h"

#include <atomic>
#include <thread>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "gui/framework/tests/ListTestData.h"

namespace {

// Saves the grab of a failing probe beside the test, for a person to look at.
QImage Grab(QWidget& w, const char* name) {
    QImage img = w.grab().toImage();
    const char* dir = getenv("ZT_GUI_ARTEFACTS");
    img.save(QString::fromUtf8(dir != nullptr ? dir : "/tmp") + "/" + name + ".png");
    return img;
}

QColor At(const QImage& img, int x, int y) {
    return img.pixelColor(x, y);
}

// A dialog stand-in that answers the clicks and records the commands.
class COwner : public QWidget, public IQelListOwner {
public:
    int OnListNotify(CQelMultiLineList*, int code) override {
        notified.push_back(code);
        return veto;
    }
    void OnListCommand(CQelMultiLineList* list, int code) override {
        commands.push_back(code);
        selectionAtCommand = list->GetCurSel();
    }
    int veto = 0;
    std::vector<int> notified, commands;
    int selectionAtCommand = -2;
};

struct ListFixture : public ::testing::Test {
    void SetUp() override {
        list = new CQelMultiLineList(&owner, 1234);
        list->setGeometry(0, 0, 300, 200);
        owner.resize(300, 200);
        owner.show();
    }
    void TearDown() override { list->DetachData(); }
    int HeaderBottom() const { return list->GetDataRect().top(); }
    COwner owner;
    CQelMultiLineList* list = nullptr;
};

} // namespace

TEST(QelMLLDataInterface, CountsSelectionAndColumnsDetached) {
    CQelMLLDataInterface data;
    data.SetSize(2, 3);
    data.SetCurSel(1, false);
    data.ChangeRowCount(0, -5, false);
    EXPECT_EQ(data.GetRowCount(), 0);
    EXPECT_EQ(data.GetCurSel(), -1);
    EXPECT_EQ(data.GetColumnWidth(7), 100);
    EXPECT_TRUE(data.GetColumnTitle(7) == CQelString(""));
    data.SetColumnTitle(1, CQelString("Name"));
    EXPECT_EQ(data.GetColumnWidth(1), 100);
    data.SetColumnWidth(1, 40);
    EXPECT_TRUE(data.GetColumnTitle(1) == CQelString("Name"));
}

TEST_F(ListFixture, SelectionFollowsInsertAndRemove) {
    CTextListData data;
    for (int i = 0; i < 8; ++i)
        data.Append("r" + std::to_string(i));
    data.SetCurSel(4, false); // detached: remembered
    list->SetData(&data);
    EXPECT_EQ(list->GetCurSel(), 4);
    data.ChangeRowCount(2, 1, false);
    EXPECT_EQ(list->GetCurSel(), 5);
    data.SetCurSel(3, false);
    data.ChangeRowCount(2, -4, false);
    EXPECT_EQ(list->GetCurSel(), -1);
    list->DetachData();
    CTextListData few;
    few.Append("a");
    few.SetCurSel(3, false); // beyond the rows when attached: none
    list->SetData(&few);
    EXPECT_EQ(list->GetCurSel(), -1);
}

TEST_F(ListFixture, StripesSelectionAndVariableHeights) {
    CTextListData data(3);
    data.Append("zero", 20);
    data.Append("one", 40);
    data.Append("two", 20);
    data.Append("three", 20);
    list->SetData(&data);
    data.SetCurSel(2, false);
    list->Tick();
    const QImage img = Grab(*list, "list_stripes");
    const int top = HeaderBottom();
    const QColor highlight = list->palette().highlight().color();
    EXPECT_EQ(At(img, 100, top + 10), QColor(Qt::white));                       // row 0
    EXPECT_EQ(At(img, 100, top + 20 + 30), QColor(CQelMultiLineList::kStripe)); // row 1, 40 high
    EXPECT_EQ(At(img, 100, top + 60 + 10), highlight);                          // row 2 selected
    EXPECT_EQ(At(img, 250, top + 60 + 10), highlight);                          // bar to the right border
    EXPECT_EQ(At(img, 250, top + 80 + 10), QColor(Qt::white));                  // right of the columns
    EXPECT_EQ(At(img, 100, top + 80 + 10), QColor(CQelMultiLineList::kStripe)); // row 3
    EXPECT_EQ(At(img, 100, top + 100 + 10), QColor(Qt::white));                 // below the rows
    EXPECT_EQ(At(img, 100, top + 60 - 1), QColor(CQelMultiLineList::kGrid));    // grid line under row 1
    EXPECT_FALSE(list->VerticalBar()->isVisible());
    // The stripe base at an odd value stripes the first row.
    struct COddBase : CTextListData {
        int GetRowNumberBase() override { return 1; }
    } odd;
    odd.Append("a");
    odd.Append("b");
    list->SetData(&odd);
    list->Tick();
    const QImage img2 = Grab(*list, "list_odd_base");
    EXPECT_EQ(At(img2, 100, top + 10), QColor(CQelMultiLineList::kStripe));
    EXPECT_EQ(At(img2, 100, top + 30), QColor(Qt::white));
}

TEST_F(ListFixture, FixedFirstColumnStaysWhileScrolledSideways) {
    CTextListData data(6);
    for (int i = 0; i < 3; ++i)
        data.Append("r");
    data.SetColumnWidth(0, 80);
    list->SetData(&data);
    list->SetFixedFirstColumn(true);
    data.SetCurSel(0, false);
    list->Tick();
    ASSERT_TRUE(list->HorizontalBar()->isVisible());
    const int h = 50;
    list->SetScrollPos(&h, nullptr);
    list->Tick();
    QRect cell, visible;
    int scrollLeft = 0;
    ASSERT_TRUE(list->GetCellRect(0, 1, &cell, &visible, false, &scrollLeft));
    EXPECT_EQ(scrollLeft, 80);
    EXPECT_EQ(cell.left(), 80 - 50);
    EXPECT_EQ(visible.left(), 80);
    const QImage img = Grab(*list, "list_fixed_column");
    const int top = HeaderBottom();
    // Column 0 in place: its grid line at 80 - 2 is still there on row 1 (white)
    EXPECT_EQ(At(img, 78, top + 30), QColor(CQelMultiLineList::kGrid));
    EXPECT_EQ(At(img, 40, top + 30), QColor(CQelMultiLineList::kStripe));
    int column = -1;
    EXPECT_EQ(list->HitTest(QPoint(10, top + 25), &column, nullptr, nullptr), 1);
    EXPECT_EQ(column, 0);
    EXPECT_EQ(list->HitTest(QPoint(85, top + 25), &column, nullptr, nullptr), 1);
    EXPECT_EQ(column, 1); // 85 + 50 = 135 lies in column 1 (80..140)
}

TEST_F(ListFixture, HundredThousandRowsHitTestAndMeasureOnlyStaleRows) {
    CTextListData data(2);
    data.BeginUpdate();
    for (int i = 0; i < 100000; ++i)
        data.SetRecord(i, CTextRecord{"r", 10 + i % 7});
    data.SetSize(2, 100000);
    data.EndUpdate();
    list->SetData(&data);
    list->Tick();
    EXPECT_EQ(list->MeasuredRowCount(), 100000);
    int64_t total = 0;
    for (int i = 0; i < 100000; ++i)
        total += 10 + i % 7;
    EXPECT_EQ(list->TotalHeight(), total);
    EXPECT_EQ(list->RowTop(70000), (70000 / 7) * (10 + 11 + 12 + 13 + 14 + 15 + 16));
    // Scroll to row 70000's top and hit its middle.
    data.EnsureVisible(70000);
    list->Tick();
    int v = 0;
    list->GetScrollPos(nullptr, &v);
    const int top = HeaderBottom();
    const int y = static_cast<int>(list->RowTop(70000) - v) + top + 5;
    EXPECT_EQ(list->HitTest(QPoint(20, y), nullptr, nullptr, nullptr), 70000);
    EXPECT_GT(list->VerticalScale(), 1.0);
    // Appending measures the appended rows only; a changed row only itself.
    const int measured = list->MeasuredRowCount();
    data.Append("new", 30);
    list->Tick();
    EXPECT_EQ(list->MeasuredRowCount(), measured + 1);
    EXPECT_EQ(list->TotalHeight(), total + 30);
    // Rows changed far apart are measured one by one, not the run between them.
    data.LookupRecord(5)->height = 100;
    data.RowChanged(5);
    data.LookupRecord(99990)->height = 50;
    data.RowChanged(99990);
    list->Tick();
    EXPECT_EQ(list->MeasuredRowCount(), measured + 3);
    EXPECT_EQ(list->TotalHeight(), total + 30 + 100 - (10 + 5 % 7) + 50 - (10 + 99990 % 7));
}

TEST_F(ListFixture, ScrollRangeIsScaledForLongLists) {
    CTextListData data(1, 20);
    for (int i = 0; i < 3200; ++i)
        data.SetRecord(i, CTextRecord{"r"});
    data.SetSize(1, 3200);
    list->SetData(&data);
    list->Tick();
    EXPECT_EQ(list->TotalHeight(), 64000);
    EXPECT_DOUBLE_EQ(list->VerticalScale(), 2.0);
    list->OnVScroll(CQelMultiLineList::eThumbTrack, 16000);
    int v = 0;
    list->GetScrollPos(nullptr, &v);
    EXPECT_EQ(v, 32000);
    list->OnVScroll(CQelMultiLineList::eLineDown);
    list->GetScrollPos(nullptr, &v);
    EXPECT_EQ(v, 32020);
}

TEST_F(ListFixture, RefreshesOnlyWhenSomethingChanged) {
    CTextListData data;
    data.Append("a");
    list->SetData(&data);
    list->Tick();
    const int refreshes = list->RefreshCount();
    list->Tick();
    list->Tick();
    EXPECT_EQ(list->RefreshCount(), refreshes);
    data.Append("b");
    data.Append("c"); // coalesced into one refresh
    EXPECT_EQ(list->RefreshCount(), refreshes);
    list->Tick();
    EXPECT_EQ(list->RefreshCount(), refreshes + 1);
    list->Tick();
    EXPECT_EQ(list->RefreshCount(), refreshes + 1);
    // The timer does the same by itself within 100 ms.
    data.Append("d");
    QTest::qWait(250);
    EXPECT_EQ(list->RefreshCount(), refreshes + 2);
}

TEST_F(ListFixture, ClickVetoReachesTheOwnerFirst) {
    CTextListData data;
    for (int i = 0; i < 3; ++i)
        data.Append("r");
    list->SetData(&data);
    list->Tick();
    const int top = HeaderBottom();
    owner.veto = 1;
    QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(20, top + 25));
    QApplication::processEvents();
    EXPECT_EQ(owner.notified, std::vector<int>{NM_CLICK});
    EXPECT_EQ(list->GetCurSel(), -1);
    EXPECT_TRUE(owner.commands.empty());
    EXPECT_EQ(list->LastSelByMouse(), -1);
    owner.veto = 0;
    QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(20, top + 25));
    EXPECT_EQ(list->GetCurSel(), 1);
    EXPECT_TRUE(owner.commands.empty()); // posted, not sent
    QApplication::processEvents();
    EXPECT_EQ(owner.commands, std::vector<int>{1});
    EXPECT_EQ(owner.selectionAtCommand, 1);
    EXPECT_EQ(list->LastSelByMouse(), 1);
    // Below the last row: the selection clears and the command still comes.
    QTest::mouseClick(list, Qt::RightButton, {}, QPoint(20, top + 150));
    QApplication::processEvents();
    EXPECT_EQ(owner.notified.back(), NM_RCLICK);
    EXPECT_EQ(list->GetCurSel(), -1);
    EXPECT_EQ(owner.commands.size(), 2u);
    // Keys: Down selects, and the command says so by keyboard.
    QTest::keyClick(list, Qt::Key_Down);
    QApplication::processEvents();
    EXPECT_EQ(list->GetCurSel(), 0);
    EXPECT_EQ(list->LastSelByMouse(), 0);
    EXPECT_EQ(owner.commands.size(), 3u);
}

TEST(QelMLLTreeData, NavigationCountsAndCollapsedHeights) {
    CTreeListData data;
    auto* a = data.Add("a", nullptr);
    auto* a1 = data.Add("a1", a);
    auto* a1x = data.Add("a1x", a1);
    data.Add("a1y", a1);
    data.Add("a1z", a1);
    auto* a2 = data.Add("a2", a);
    auto* b = data.Add("b", nullptr);
    int children = 0;
    EXPECT_EQ(data.GetSubtreeCounts(a, &children), 6);
    EXPECT_EQ(children, 2);
    EXPECT_EQ(data.GetSubtreeCounts(nullptr, &children), 7);
    EXPECT_EQ(children, 2);
    EXPECT_EQ(data.GetNextSiblingItem(a), b);
    EXPECT_EQ(data.GetNextSiblingItem(a1), a2);
    EXPECT_EQ(data.GetNextSiblingItem(a2), nullptr); // a has a later sibling, a2 none
    EXPECT_EQ(data.GetPrevSiblingItem(a2), a1);
    EXPECT_EQ(data.GetPrevSiblingItem(a1), nullptr);
    EXPECT_EQ(data.GetChildItem(a1), a1x);
    EXPECT_TRUE(data.HasChildren(nullptr));
    EXPECT_FALSE(data.HasChildren(b));

    CQelMultiLineList list;
    list.resize(200, 300);
    list.SetTreeMode(true);
    list.SetData(&data);
    list.MeasureRows();
    // Only top-level rows show, fixed height or not.
    EXPECT_EQ(list.GetStoredRowHeight(0), 20);
    EXPECT_EQ(list.GetStoredRowHeight(1), 0);
    EXPECT_EQ(list.GetStoredRowHeight(6), 20);
    EXPECT_EQ(data.GetItemIndent(2, 0, nullptr), 48);
    // A click on the expand box opens a; elsewhere in the row it only selects.
    list.show();
    list.Tick();
    const int top = list.GetDataRect().top();
    QTest::mouseClick(&list, Qt::LeftButton, {}, QPoint(40, top + 10));
    EXPECT_EQ(list.GetCurSel(), 0);
    EXPECT_EQ(a->expanded, 0);
    QTest::mouseClick(&list, Qt::LeftButton, {}, QPoint(8, top + 10));
    EXPECT_EQ(a->expanded, 1);
    EXPECT_EQ(list.GetStoredRowHeight(1), 20);
    EXPECT_EQ(list.GetStoredRowHeight(2), 0);
    // Down skips the hidden rows of a1; Right opens a1, Left closes it again.
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(list.GetCurSel(), 1);
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(list.GetCurSel(), 5);
    QTest::keyClick(&list, Qt::Key_Up);
    QTest::keyClick(&list, Qt::Key_Right);
    EXPECT_EQ(a1->expanded, 1);
    QTest::keyClick(&list, Qt::Key_Right);
    EXPECT_EQ(list.GetCurSel(), 2);
    QTest::keyClick(&list, Qt::Key_Left);
    EXPECT_EQ(list.GetCurSel(), 1);
    const QImage img = Grab(list, "tree_lines");
    // The expand box of a1 at depth 2: x = 16*2 - 8 = 24, around the row's middle.
    const int y = top + 20 + 9;
    EXPECT_EQ(At(img, 24 - 4, y), QColor(CQelMultiLineList::kTreeLine));
    list.DetachData();
}

TEST(QelMLLTreeData, SortSubtreeMovesWholeSubtrees) {
    struct CSorted : CTreeListData {
        void SortRows(int* rows, int count) override {
            std::sort(rows, rows + count, [this](int x, int y) {
                CTextRecord a, b;
                GetRecord(x, &a);
                GetRecord(y, &b);
                return a.text < b.text;
            });
        }
    } data;
    auto* c = data.Add("c", nullptr);
    data.Add("c2", c);
    data.Add("c1", c);
    auto* a = data.Add("a", nullptr);
    data.Add("a1", a);
    data.SortSubtree(nullptr, 2147483647);
    std::string order;
    for (int r = 0; r < data.GetRowCount(); ++r) {
        CTextRecord rec;
        data.GetRecord(r, &rec);
        EXPECT_EQ(rec.m_pItem->row, r);
        order += rec.text + " ";
    }
    EXPECT_EQ(order, "a a1 c c1 c2 ");
}

// A filler thread appends rows and rewrites them under the data's lock while
// the view ticks and paints: every painted row must be whole.
TEST_F(ListFixture, FillerThreadChangesDataWhileTheViewPaints) {
    struct CLockedData : CTextListData {
        void LockData(const char*, int) override { m_lock.lock(); }
        void UnlockData() override { m_lock.unlock(); }
        void DrawCell(QPainter& dc, QRect cell, int row, int column, bool selected) override {
            CTextRecord r;
            // The row count and the records change together under the lock.
            if (!GetRecord(row, &r) || r.text != "row " + std::to_string(row))
                ++m_nTorn;
            CTextListData::DrawCell(dc, cell, row, column, selected);
        }
        std::recursive_mutex m_lock;
        std::atomic<int> m_nTorn{0};
    } data;
    list->SetData(&data);
    std::atomic<bool> stop{false};
    std::thread filler([&] {
        for (int i = 0; i < 3000 && !stop; ++i) {
            QEL_MLL_LOCK(holder, &data);
            if (i % 500 == 499) {
                data.RemoveAllRows(true);
                continue;
            }
            const int row = data.GetRowCount();
            data.SetRecord(row, CTextRecord{"row " + std::to_string(row), 15 + row % 5});
            data.ChangeRowCount(row, 1, true);
            data.EnsureVisible(row);
        }
    });
    for (int i = 0; i < 60; ++i) {
        list->Tick();
        list->grab();
    }
    stop = true;
    filler.join();
    list->Tick();
    list->grab();
    EXPECT_EQ(data.m_nTorn.load(), 0);
    EXPECT_EQ(list->TotalHeight(), [&] {
        int64_t t = 0;
        for (int r = 0; r < data.GetRowCount(); ++r)
            t += 15 + r % 5;
        return t;
    }());
}

TEST_F(ListFixture, DraggingAHeaderBorderResizesTheColumn) {
    struct CResizeLog : CTextListData {
        void OnColumnResized(int final) override { finals.push_back(final); }
        void OnColumnClick(int column) override { clicks.push_back(column); }
        std::vector<int> finals, clicks;
    } data;
    data.Append("a");
    list->SetData(&data);
    list->SetStyleFlag(true);
    list->Tick();
    const int y = list->GetDataRect().top() / 2; // inside the header
    QTest::mousePress(list, Qt::LeftButton, {}, QPoint(60, y));
    QTest::mouseMove(list, QPoint(75, y));
    EXPECT_EQ(data.GetColumnWidth(0), 75); // follows the drag
    QTest::mouseMove(list, QPoint(90, y));
    QTest::mouseRelease(list, Qt::LeftButton, {}, QPoint(90, y));
    EXPECT_EQ(data.GetColumnWidth(0), 90);
    ASSERT_GE(data.finals.size(), 2u);
    EXPECT_EQ(data.finals.front(), 0);
    EXPECT_EQ(data.finals.back(), 1);
    QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(120, y)); // inside column 1's title
    EXPECT_EQ(data.clicks, std::vector<int>{1});
}

TEST_F(ListFixture, EmptyListsAndSuspendedUpdates) {
    CTextListData data;
    list->SetData(&data);
    list->Tick();
    EXPECT_FALSE(list->VerticalBar()->isVisible());
    EXPECT_FALSE(list->HorizontalBar()->isVisible());
    const QImage empty = Grab(*list, "list_empty");
    EXPECT_EQ(At(empty, 100, HeaderBottom() + 20), QColor(Qt::white));
    for (int i = 0; i < 50; ++i)
        data.Append("r");
    list->Tick();
    data.BeginUpdate();
    EXPECT_FALSE(list->EnsureCellVisible(40, 0, false));
    list->Tick();
    int v = -1;
    list->GetScrollPos(nullptr, &v);
    EXPECT_EQ(v, 0); // postponed while suspended
    EXPECT_EQ(data.EndUpdate(), 0);
    list->Tick();
    list->GetScrollPos(nullptr, &v);
    EXPECT_EQ(v, static_cast<int>(list->RowTop(41) - list->GetDataRect().height()));
}

namespace {

// A text list whose cells say how wide their text is: column c of a row
// holds the row's text repeated c + 1 times.
class CWideTextData : public CTextListData {
public:
    explicit CWideTextData(int columns) : CTextListData(columns) {}
    int GetCellWidth(QPainter& dc, int row, int column) override {
        CTextRecord r;
        if (!GetRecord(row, &r))
            return 0;
        std::string text;
        for (int i = 0; i <= column; ++i)
            text += r.text;
        return dc.fontMetrics().horizontalAdvance(QString::fromStdString(text)) + 10;
    }
};

// The same list's cells saying their text in place of their width: the list
// measures the texts after the data lock; GetCellWidth is never asked. The
// texts of the odd rows hold two lines.
class CWideTextCopiedData : public CTextListData {
public:
    explicit CWideTextCopiedData(int columns) : CTextListData(columns) {}
    bool GetCellWidthText(int row, int column, QString* text, int* padding) override {
        CTextRecord r;
        if (!GetRecord(row, &r))
            return false;
        std::string s;
        for (int i = 0; i <= column; ++i)
            s += r.text;
        *text = QString::fromStdString(row % 2 == 1 ? "i\n" + s : s);
        *padding = 10;
        return true;
    }
    int GetCellWidth(QPainter&, int, int) override {
        ++asked;
        return 0;
    }
    int asked = 0;
};

// Whether any pixel of the rectangle is darker than the threshold (text or a line).
bool HasInk(const QImage& img, const QRect& r, int threshold = 128) {
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(img.pixel(x, y)) < threshold)
                return true;
    return false;
}

} // namespace

// A title wider than its column keeps its start and ends in an ellipsis,
// painted from the item's left edge (not centred and cut at both ends); the
// tooltip over it holds the whole title, and a title that fits has none.
TEST_F(ListFixture, HeaderTitlesThatDoNotFitAreElidedAtTheirEndWithATooltip) {
    CTextListData data(3);
    data.Append("r");
    data.SetColumn(0, CQelString("Source Adapter"), 50);
    data.SetColumn(1, CQelString("Ip"), 60);
    list->SetData(&data);
    list->Tick();
    const QString shown = list->PaintedHeaderTitle(0);
    EXPECT_TRUE(shown.startsWith("Sou")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(list->PaintedHeaderTitle(1), "Ip");
    const int mid = HeaderBottom() / 2;
    EXPECT_EQ(list->HeaderToolTipAt(QPoint(20, mid)), "Source Adapter");
    EXPECT_EQ(list->HeaderToolTipAt(QPoint(70, mid)), "");                // "Ip" fits
    EXPECT_EQ(list->HeaderToolTipAt(QPoint(20, HeaderBottom() + 5)), ""); // not over the header
    // the text starts right after the item's left edge: ink in its first 12 px
    const QImage img = Grab(*list, "list_header_elided");
    EXPECT_TRUE(HasInk(img, QRect(4, 2, 8, HeaderBottom() - 5)));
}

// Scrolled sideways, the fixed column's title stays where it was (its
// pixels as before the scroll), with a separator line down the header and
// the rows at its right edge.
TEST_F(ListFixture, TheFixedColumnKeepsItsTitleAndASeparatorWhenScrolled) {
    CTextListData data(6);
    for (int i = 0; i < 3; ++i)
        data.Append("r");
    data.SetColumn(0, CQelString("Name"), 80);
    for (int c = 1; c < 6; ++c)
        data.SetColumn(c, CQelString(("Other" + std::to_string(c)).c_str()), 60);
    list->SetData(&data);
    list->SetFixedFirstColumn(true);
    list->Tick();
    const int top = HeaderBottom();
    const QImage before = Grab(*list, "list_fixed_header_before");
    const int h = 50;
    list->SetScrollPos(&h, nullptr);
    list->Tick();
    const QImage after = Grab(*list, "list_fixed_header_after");
    // the fixed title's pixels, up to its border
    EXPECT_EQ(before.copy(0, 0, 78, top - 1), after.copy(0, 0, 78, top - 1));
    // the separator: the whole header's height and down the rows
    for (int y : {0, 1, top - 3, top + 5, top + 25, top + 45})
        EXPECT_EQ(At(after, 79, y), QColor(CQelMultiLineList::kGrid)) << y;
    // and the scrolled column's title shows beside it, not under it
    EXPECT_EQ(list->HeaderColumnAt(10), 0);
    EXPECT_EQ(list->HeaderColumnAt(85), 1);
}

// At the first size every column is as wide as its title and its widest
// visible cell, between the minimum and the cap; rows beyond the list's
// height do not count.
TEST_F(ListFixture, ColumnsFitTheirTitlesAndVisibleCellsUpToACap) {
    CWideTextData data(4);
    data.SetColumn(0, CQelString("Long title here"), 30);
    data.Append("ab");
    data.Append("abcdefgh");
    for (int i = 0; i < 40; ++i)
        data.Append("x");
    data.Append(std::string(200, 'w')); // far below the first screen
    list->SetData(&data);
    list->Tick();
    ASSERT_EQ(list->PaintedHeaderTitle(0).right(1), QString(QChar(0x2026))); // elided at 30 px
    list->FitColumnsToContent(150, 40);
    const QFontMetrics rowFont(list->RowFont());
    // column 0: the title is the widest, and shows whole now
    EXPECT_EQ(list->PaintedHeaderTitle(0), "Long title here");
    EXPECT_EQ(list->HeaderToolTipAt(QPoint(20, HeaderBottom() / 2)), "");
    EXPECT_LT(data.GetColumnWidth(0), 150);
    // column 1: "abcdefgh" twice, wider than its title "Col1"
    EXPECT_EQ(data.GetColumnWidth(1), rowFont.horizontalAdvance("abcdefghabcdefgh") + 10);
    // column 3: "abcdefgh" four times passes the cap; the long last row is not visible
    ASSERT_GT(rowFont.horizontalAdvance("abcdefghabcdefghabcdefghabcdefgh") + 10, 150);
    EXPECT_EQ(data.GetColumnWidth(3), 150);
    // column 2: "abcdefgh" three times, or the cap
    EXPECT_EQ(data.GetColumnWidth(2),
              std::min(150, rowFont.horizontalAdvance("abcdefghabcdefghabcdefgh") + 10));

    // the same widths from the cells' texts, measured after the lock
    CWideTextCopiedData copied(4);
    copied.SetColumn(0, CQelString("Long title here"), 30);
    copied.Append("ab");
    copied.Append("abcdefgh");
    for (int i = 0; i < 40; ++i)
        copied.Append("x");
    copied.Append(std::string(200, 'w'));
    list->SetData(&copied);
    list->Tick();
    list->FitColumnsToContent(150, 40);
    EXPECT_EQ(copied.asked, 0);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(copied.GetColumnWidth(c), data.GetColumnWidth(c)) << "column " << c;
    list->DetachData();
}
