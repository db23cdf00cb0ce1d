#include "gui/framework/OptionsListData.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <gtest/gtest.h>

namespace {

// A settings row: a name and a value; column 1 is edited by the row's kind.
struct CSetting : public COptionsListDataItem {
    std::string name, value;
    int kind = eEditText;
    bool flag = false;
    QDateTime when;
    int buttonPresses = 0;
    CQelString GetText(int, int column) override {
        if (column == 0)
            return CQelString(name.c_str());
        if (kind == eEditSave)
            return CQelString(flag ? "on" : "off");
        return CQelString(value.c_str());
    }
    int GetEditKind(int, int column) override {
        if (column != 1)
            return eEditNone;
        if (kind == eEditSave)
            flag = !flag;
        return kind;
    }
    void FillCombo(int, int, QComboBox* combo) override {
        combo->addItems({QStringLiteral("TCP"), QStringLiteral("UDP")});
        combo->setCurrentText(QString::fromStdString(value));
    }
    void CommitText(int, int, QLineEdit* edit) override { value = edit->text().toStdString(); }
    void CommitCombo(int, int, QComboBox* combo) override { value = combo->currentText().toStdString(); }
    void InitDateTimeEditor(int, int, QDateEdit* date) override { date->setDateTime(when); }
    void CommitDateTime(int, int, const QDateTime& v) override { when = v; }
    void OnEditorButton(int, int, Ceb* eb) override {
        ++buttonPresses;
        eb->Edit()->setText(QStringLiteral("picked"));
    }
};

class CSettings : public COptionsListData<CSetting> {
public:
    void OnEndEdit(int row, int column, bool cancelled) override { ends.push_back({row, column, cancelled}); }
    HTreeItem* Add(const std::string& name, const std::string& value, int kind, HTreeItem* parent = nullptr) {
        CSetting s;
        s.name = name;
        s.value = value;
        s.kind = kind;
        return AddItem(parent, s);
    }
    CSetting Row(int row) {
        CSetting s;
        GetRecord(row, &s);
        return s;
    }
    struct End {
        int row, column;
        bool cancelled;
    };
    std::vector<End> ends;
};

struct EditorFixture : public ::testing::Test {
    void SetUp() override {
        window.resize(500, 300);
        list = new CQelMultiLineList(&window, 77);
        list->setGeometry(0, 0, 400, 300);
        other = new QLineEdit(&window);
        other->setGeometry(400, 0, 100, 30);
        list->SetData(&data);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        data.Add("Port", "8080", eEditText);
        data.Add("Secret", "pw", eEditPassword);
        data.Add("Proto", "TCP", eEditDropList);
        data.Add("Enabled", "", eEditSave);
        data.Add("Since", "", eEditDateTimeH);
        data.Add("Path", "/tmp", eEditButton);
        data.Add("Folder", "/var", eEditFolder);
        list->Tick();
    }
    void TearDown() override { list->DetachData(); }
    QLineEdit* Edit() { return qobject_cast<QLineEdit*>(data.Editor()); }
    QWidget window;
    CQelMultiLineList* list = nullptr;
    QLineEdit* other = nullptr;
    CSettings data;
};

QString g_chooserStart;
bool FakeChooser(QWidget*, int, QString& path) {
    g_chooserStart = path;
    if (path == QStringLiteral("/var")) {
        path = QStringLiteral("/srv/www");
        return true;
    }
    return false;
}

} // namespace

TEST_F(EditorFixture, EnterCommitsEscapeCancels) {
    ASSERT_TRUE(data.BeginEdit(0, 1));
    ASSERT_NE(Edit(), nullptr);
    EXPECT_EQ(Edit()->text(), QStringLiteral("8080"));
    EXPECT_EQ(data.Editor()->objectName(), QStringLiteral("1000"));
    EXPECT_TRUE(data.BeginEdit(0, 1)); // the same cell: still open
    Edit()->setText(QStringLiteral("9090"));
    QTest::keyClick(Edit(), Qt::Key_Return);
    EXPECT_FALSE(data.IsEditing());
    EXPECT_EQ(data.Row(0).value, "9090");
    ASSERT_EQ(data.ends.size(), 1u);
    EXPECT_FALSE(data.ends[0].cancelled);

    ASSERT_TRUE(data.BeginEdit(1, 1));
    EXPECT_EQ(Edit()->echoMode(), QLineEdit::Password);
    Edit()->setText(QStringLiteral("typed"));
    QTest::keyClick(Edit(), Qt::Key_Escape);
    EXPECT_FALSE(data.IsEditing());
    EXPECT_EQ(data.Row(1).value, "pw");
    EXPECT_TRUE(data.ends.back().cancelled);
    EXPECT_FALSE(data.BeginEdit(0, 0)); // column 0 is not editable
    QApplication::processEvents();
}

TEST_F(EditorFixture, FocusLossCommitsAnotherCellCancels) {
    ASSERT_TRUE(data.BeginEdit(0, 1));
    Edit()->setText(QStringLiteral("1"));
    data.OnTimerTick(1); // the focus is in the editor: it stays open
    EXPECT_TRUE(data.IsEditing());
    other->setFocus();
    data.OnTimerTick(1);
    EXPECT_FALSE(data.IsEditing());
    EXPECT_EQ(data.Row(0).value, "1");

    ASSERT_TRUE(data.BeginEdit(0, 1));
    Edit()->setText(QStringLiteral("lost"));
    ASSERT_TRUE(data.BeginEdit(2, 1)); // opening another editor discards this edit
    EXPECT_EQ(data.Row(0).value, "1");
    auto* combo = qobject_cast<QComboBox*>(data.Editor());
    ASSERT_NE(combo, nullptr);
    EXPECT_FALSE(combo->isEditable());
    combo->setCurrentIndex(1);
    QTest::keyClick(combo, Qt::Key_Return);
    EXPECT_EQ(data.Row(2).value, "UDP");
    QApplication::processEvents();
}

TEST_F(EditorFixture, SaveKindChoosersButtonsAndDates) {
    EXPECT_FALSE(data.BeginEdit(3, 1)); // toggles and stores at once
    EXPECT_TRUE(data.Row(3).flag);
    EXPECT_FALSE(data.IsEditing());
    EXPECT_TRUE(data.ends.empty());

    g_OptionsPathChooser = FakeChooser;
    EXPECT_FALSE(data.BeginEdit(6, 1));
    EXPECT_EQ(g_chooserStart, QStringLiteral("/var"));
    EXPECT_EQ(data.Row(6).value, "/srv/www");
    EXPECT_FALSE(data.BeginEdit(6, 1)); // cancelled chooser: nothing changes
    EXPECT_EQ(data.Row(6).value, "/srv/www");

    ASSERT_TRUE(data.BeginEdit(5, 1));
    auto* eb = dynamic_cast<Ceb*>(data.Editor());
    ASSERT_NE(eb, nullptr);
    EXPECT_EQ(eb->Edit()->text(), QStringLiteral("/tmp"));
    EXPECT_EQ(eb->Button()->width(), eb->height() * 3 / 2);
    eb->Button()->click();
    data.OnTimerTick(1);
    EXPECT_TRUE(data.IsEditing());
    data.EndEdit(false);
    EXPECT_EQ(data.Row(5).value, "picked");
    EXPECT_EQ(data.Row(5).buttonPresses, 1);

    CSetting when = data.Row(4);
    when.when = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
    data.SetRecord(4, when);
    ASSERT_TRUE(data.BeginEdit(4, 1));
    auto* dt = dynamic_cast<Cdtv*>(data.Editor());
    ASSERT_NE(dt, nullptr);
    EXPECT_EQ(dt->Time()->time(), QTime(3, 4, 5));
    EXPECT_LT(dt->Date()->geometry().right(), dt->Time()->geometry().left()); // side by side
    dt->Date()->setDate(QDate(2027, 5, 6));
    dt->Time()->setTime(QTime(7, 8, 9));
    data.EndEdit(false);
    EXPECT_EQ(data.Row(4).when, QDateTime(QDate(2027, 5, 6), QTime(7, 8, 9)));
    QApplication::processEvents();
}

TEST_F(EditorFixture, EditorFollowsItsCellWhenScrolledOrResized) {
    for (int i = 0; i < 40; ++i)
        data.Add("more" + std::to_string(i), "v", eEditText);
    list->Tick();
    ASSERT_TRUE(data.BeginEdit(1, 1));
    const QRect before = data.Editor()->geometry();
    list->OnVScroll(CQelMultiLineList::eLineDown);
    const int rowHeight = list->GetStoredRowHeight(0);
    EXPECT_EQ(data.Editor()->geometry().top(), before.top() - rowHeight);
    data.StoreColumnWidth(0, 200);
    data.OnColumnResized(1);
    int h = 0;
    list->GetScrollPos(&h, nullptr); // opening scrolled the value column fully into view
    EXPECT_GT(h, 0);
    EXPECT_EQ(data.Editor()->geometry().left(), 200 - h);
    data.EndEdit(true);
    QApplication::processEvents();
}

TEST(OptionsListData, TreeRowsAddAndRemove) {
    CSettings data;
    CQelMultiLineList list;
    list.resize(300, 300);
    list.SetTreeMode(true);
    list.SetData(&data);
    auto* a = data.Add("a", "", eEditText);
    auto* b = data.Add("b", "", eEditText);
    auto* a1 = data.Add("a1", "", eEditText, a); // after a's subtree
    data.Add("a1x", "", eEditText, a1);
    data.Add("a2", "", eEditText, a);
    auto* top = data.AddItem(reinterpret_cast<CQelMLLDataInterface::HTreeItem*>(1), CSetting{});
    std::string order;
    for (int r = 0; r < data.GetRowCount(); ++r) {
        EXPECT_EQ(data.GetItem(r)->row, r);
        order += data.Row(r).name + ",";
    }
    EXPECT_EQ(order, ",a,a1,a1x,a2,b,");
    EXPECT_EQ(top->row, 0);
    list.MeasureRows();
    EXPECT_EQ(list.GetStoredRowHeight(2), 0); // under a collapsed parent
    a->expanded = 1;
    data.RecalcRows(true);
    EXPECT_GT(list.GetStoredRowHeight(2), 0);
    EXPECT_EQ(list.GetStoredRowHeight(3), 0); // a1 is still collapsed
    data.RemoveItem(1);                       // a with its three descendants
    EXPECT_EQ(data.GetRowCount(), 2);
    EXPECT_EQ(data.Row(1).name, "b");
    EXPECT_EQ(b->row, 1);
    list.DetachData();
}
