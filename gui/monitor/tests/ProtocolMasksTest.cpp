// The exclude masks: the file's lines deciding in order, the re-reading of a
// changed file, the editor against fixture files and the log pages' mask
// entries.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "gui/framework/EditLineDlg.h"
#include "gui/framework/QelMultiLineList.h"
#include "foundation/core/QelXmlDocument.h"
#include "gui/monitor/DnsLogListData.h"
#include "gui/monitor/MonitorHooks.h"
#include "gui/monitor/ProtocolListData.h"
#include "gui/monitor/ProtocolMasksList.h"
#include "gui/monitor/ProtocolMasksListDlg.h"
#include "gui/monitor/ProtocolPage.h"
#include "gui/rulepages/tests/ListPagesTestSupport.h"
#include "tests/support/ScratchFolder.h"

namespace {

uint32_t g_Tick = 1000;
uint32_t TestTick() {
    return g_Tick;
}

struct MasksFixture : ::testing::Test {
    CScratchFolder scratch{CScratchFolder::eHome};
    CProtocolMasksList::TickSource saved = CProtocolMasksList::s_Tick;
    MasksFixture() {
        CProtocolMasksList::s_Tick = &TestTick;
        g_Tick = 1000;
    }
    ~MasksFixture() override { CProtocolMasksList::s_Tick = saved; }
    std::string Path(const char* name = "masks.txt") const { return scratch.File(name); }
    void Write(const std::string& text, const char* name = "masks.txt") const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
};

std::vector<CQelString> Q(std::vector<const char*> texts) {
    std::vector<CQelString> out;
    for (const char* t : texts)
        out.emplace_back(t);
    return out;
}

} // namespace

TEST_F(MasksFixture, TheFirstDecidingLineWinsInFileOrder) {
    struct Case {
        const char* name;
        const char* file;
        std::vector<const char*> texts;
        int expected;
    };
    const std::vector<Case> cases = {
        {"a Supress star drops every record", "-*\r\n", {"anything"}, -1},
        {"an Allow line before it lets all through", "+*\r\n-*\r\n", {"anything"}, 1},
        {"an Allow exception before a broader Supress", "+keep*\n-*\n", {"keep this"}, 1},
        {"the exception lets the rest be dropped", "+keep*\n-*\n", {"drop this"}, -1},
        {"a Comment star changes nothing", " *\r\n", {"anything"}, 0},
        {"a Comment line goes on to the next line", " *\n-any*\n", {"anything"}, -1},
        {"no line matches", "-foo\n+bar\n", {"baz"}, 0},
        {"the whole text must match", "-foo\n", {"foo bar"}, 0},
        {"case-sensitive", "-Foo\n", {"foo"}, 0},
        {"\"?\" is one character", "-f?o\n", {"fxo"}, -1},
        {"a line without a status reads as Supress of the rest", "abc\n", {"bc"}, -1},
        {"... and not of the whole line", "abc\n", {"abc"}, 0},
        {"short lines are ignored", "-\n+\n\n-x\n", {"x"}, -1},
        {"spaces at the end belong to the mask", "-x \n", {"x"}, 0},
        {"CR alone ends a line", "+a\r-*\r", {"b"}, -1},
        {"the joined row of a line decides before a later line's text", "-a b\n+a\n", {"a", "b"}, -1},
        {"a single text has an empty joined text",
         "-\xC3\xBC*\n",
         {"\xC3\xBC"
          "ber"},
         -1},
        {"any other text of a record decides", "+*x*\n-*\n", {"a", "bxb", "c"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.file);
        CProtocolMasksList masks;
        masks.SetFile(CQelString(Path().c_str()), 1000);
        EXPECT_EQ(masks.Match(Q(c.texts)), c.expected);
    }
    CProtocolMasksList none;
    EXPECT_EQ(none.Match(Q({"x"})), 0) << "no file name, no masks";
    CProtocolMasksList missing;
    missing.SetFile(CQelString(Path("missing.txt").c_str()), 1000);
    EXPECT_EQ(missing.Match(Q({"x"})), 0);
}

TEST_F(MasksFixture, AChangedFileIsReadAtTheNextCheckAndASaveAppliesAtOnce) {
    Write("-a\n");
    CProtocolMasksList masks;
    masks.SetFile(CQelString(Path().c_str()), 1000);
    EXPECT_EQ(masks.Match(Q({"a"})), -1);
    Write("+a\n-bb\n");
    g_Tick += 1000;
    EXPECT_EQ(masks.Match(Q({"a"})), -1) << "the interval has not passed";
    g_Tick += 1;
    EXPECT_EQ(masks.Match(Q({"a"})), 1) << "read again after the interval";
    Write("-a\n-bb\n"); // same size, maybe the same second
    EXPECT_EQ(masks.Match(Q({"a"})), 1);
    masks.ClearLastCheck();
    EXPECT_EQ(masks.Match(Q({"a"})), -1) << "a cleared check looks at once";
}

TEST_F(MasksFixture, TheEditorLoadsEditsAndSavesTheLines) {
    Write("+allow\r\n-drop\r\n comment\r\nabc\r\n+\r\n\r\nx\r\n");
    CProtocolMasksList masks;
    masks.SetFile(CQelString(Path().c_str()), 1000);
    CProtocolMasksListDlg dialog(&masks, CQelString(), nullptr);
    dialog.OnInitDialog();
    std::vector<std::string> lines;
    auto Lines = [&] {
        std::vector<std::string> out;
        for (const CQelString& l : dialog.Lines())
            out.push_back(zt_test::Str(l));
        return out;
    };
    EXPECT_EQ(Lines(), (std::vector<std::string>{"+allow", "-drop", " comment", "-abc", "-x"}));
    EXPECT_EQ(dialog.Data().GetRowCount(), 5);
    EXPECT_EQ(dialog.Data().GetCurSel(), 0);

    // status: Supress, Allow, Comment and back
    dialog.CycleStatus(1);
    EXPECT_EQ(Lines()[1], "+drop");
    dialog.CycleStatus(1);
    EXPECT_EQ(Lines()[1], " drop");
    dialog.CycleStatus(1);
    EXPECT_EQ(Lines()[1], "-drop");
    dialog.DoCommand(CProtocolMasksListDlg::eCmdAllow, 4);
    EXPECT_EQ(Lines()[4], "+x");
    dialog.DoCommand(CProtocolMasksListDlg::eCmdComment, 4);
    EXPECT_EQ(Lines()[4], " x");

    // moving, editing in place, inserting and removing
    dialog.DoCommand(CProtocolMasksListDlg::eCmdUp, 3);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"+allow", "-drop", "-abc", " comment", " x"}));
    dialog.DoCommand(CProtocolMasksListDlg::eCmdDown, 4);
    EXPECT_EQ(Lines()[4], " x") << "the last row has no row below";
    dialog.DoCommand(CProtocolMasksListDlg::eCmdEdit, 2);
    ASSERT_NE(dialog.Editor(), nullptr);
    EXPECT_EQ(dialog.Editor()->text().toStdString(), "abc");
    dialog.AcceptEdit(CQelString("abc*"));
    EXPECT_EQ(Lines()[2], "-abc*");
    dialog.DoCommand(CProtocolMasksListDlg::eCmdInsert, 0);
    EXPECT_EQ(dialog.EditingRow(), 0);
    dialog.AcceptEdit(CQelString("first"));
    dialog.DoCommand(CProtocolMasksListDlg::eCmdRemove, 5);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"-first", "+allow", "-drop", "-abc*", " comment"}));

    // Apply writes CR LF lines; the file is the only link to the view
    dialog.OnApply();
    EXPECT_EQ(scratch.ReadFile("masks.txt"), "-first\r\n+allow\r\n-drop\r\n-abc*\r\n comment\r\n");
    EXPECT_EQ(masks.Match(Q({"abcd"})), -1) << "the save applies to the next record at once";

    // Cancel writes nothing
    dialog.DoCommand(CProtocolMasksListDlg::eCmdRemove, 0);
    dialog.OnCancel();
    EXPECT_EQ(dialog.result(), -1);
    EXPECT_EQ(scratch.ReadFile("masks.txt"), "-first\r\n+allow\r\n-drop\r\n-abc*\r\n comment\r\n");
}

TEST_F(MasksFixture, TheEditorsMenuAndAFailedSave) {
    Write("-a\n-b\n");
    CProtocolMasksList masks;
    masks.SetFile(CQelString(Path().c_str()), 1000);
    zt_test::CModalScript script;
    CProtocolMasksListDlg dialog(&masks, CQelString("-proposed"), nullptr);
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.EditingRow(), 2) << "the new mask's cell is edited";
    dialog.AcceptEdit(CQelString("proposed"));
    auto Commands = [&](size_t i) {
        std::vector<int32_t> out;
        for (const CZtMenuItem& item : script.menusShown.at(i))
            out.push_back(item.command);
        return out;
    };
    script.menus = {0, 0, 0};
    dialog.OnContextMenu(-1);
    dialog.OnContextMenu(0);
    dialog.OnContextMenu(2);
    EXPECT_EQ(Commands(0), (std::vector<int32_t>{1000}));
    EXPECT_EQ(Commands(1), (std::vector<int32_t>{999, 1000, 0, 1002, 1003, 1004, 1007, 0, 1006, 0, 1001}));
    EXPECT_EQ(Commands(2), (std::vector<int32_t>{999, 1000, 0, 1002, 1003, 1004, 1007, 0, 1005, 0, 1001}));

    // a file that cannot be written keeps the dialog open and says why
    CProtocolMasksList unwritable;
    Write("a file where a folder would go", "blocker");
    unwritable.SetFile(CQelString(scratch.File("blocker/masks.txt").c_str()), 1000);
    CProtocolMasksListDlg failing(&unwritable, CQelString("-x"), nullptr);
    failing.OnInitDialog();
    failing.setResult(7);
    failing.OnOK();
    EXPECT_EQ(failing.result(), 7) << "OK did not close the dialog";
    EXPECT_EQ(script.messages.size(), 1u);
}

TEST_F(MasksFixture, TheLogPagesOfferTheMaskEntriesAndAddMaskDropsTheNextRecord) {
    zt_test::CModalScript script;
    CProtocolListData list;
    CProtocolPage page(&list);
    page.OnInitDialog();
    EXPECT_EQ(zt_test::Str(list.Masks().GetFileName()), scratch.File("configs/ExcludeMasks.txt"));
    ASSERT_TRUE(list.AddRec(CProtocolListData::CData{1700000000, 0, CQelString("noisy line"), -1, -1}));
    std::filesystem::create_directories(scratch.File("configs"));

    auto Commands = [&](size_t i) {
        std::vector<int32_t> out;
        for (const CZtMenuItem& item : script.menusShown.at(i))
            out.push_back(item.command);
        return out;
    };
    script.menus = {0, CZtLogPage::eCmdAddMask};
    page.OnContextMenu(0, 1);
    EXPECT_EQ(Commands(0),
              (std::vector<int32_t>{1010, 0, 1000, 0, 1001, 1002, 0, 1003, 1004, 0, 1005, 1006, 0, 1007}));
    script.Expect<CProtocolMasksListDlg>([](CProtocolMasksListDlg& d) {
        ASSERT_EQ(d.Lines().size(), 1u);
        EXPECT_EQ(zt_test::Str(d.Lines()[0]), "-noisy line");
    });
    page.OnContextMenu(0, 1);
    EXPECT_EQ(scratch.ReadFile("configs/ExcludeMasks.txt"), "-noisy line\r\n");
    EXPECT_FALSE(list.AddRec(CProtocolListData::CData{1700000001, 0, CQelString("noisy line"), -1, -1}));
    EXPECT_TRUE(list.AddRec(CProtocolListData::CData{1700000001, 0, CQelString("quiet line"), -1, -1}));

    // without a mask file the entries are not offered
    list.Masks().SetFile(CQelString(), 1000);
    script.menus = {0};
    page.OnContextMenu(0, 1);
    EXPECT_EQ(Commands(2), (std::vector<int32_t>{1010, 0, 1000, 0, 1001, 1002, 0, 1003, 1004, 0, 1007}));
}

std::vector<std::string> g_DeveloperSent;

// The developer's test entry shows only where the marker file lies in the
// current folder, and sends its command document.
TEST_F(MasksFixture, TheDevelopersTestEntryNeedsTheMarkerFileAndSendsItsCommand) {
    zt_test::CModalScript script;
    CProtocolListData list;
    CProtocolPage page(&list);
    page.OnInitDialog();
    list.Masks().SetFile(CQelString(), 1000);
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(scratch.File(""));
    const ZtMonitorSender savedSend = g_ZtMonitorSend;
    g_DeveloperSent.clear();
    g_ZtMonitorSend = [](uint32_t type, const CQelString& body) {
        EXPECT_EQ(type, 102u);
        g_DeveloperSent.emplace_back(body.View());
        return true;
    };
    std::vector<std::vector<int32_t>> menus;
    for (bool marker : {false, true}) {
        if (marker)
            std::ofstream(scratch.File("developer_machine.txt")) << "";
        script.menus = {marker ? int32_t(CProtocolPage::eCmdDeveloperTest) : 0};
        page.OnContextMenu(-1, -1);
        std::vector<int32_t> commands;
        for (const CZtMenuItem& item : script.menusShown.back())
            commands.push_back(item.command);
        menus.push_back(commands);
    }
    const QString caption = script.menusShown.back().back().caption;
    g_ZtMonitorSend = savedSend;
    std::filesystem::current_path(was);
    EXPECT_EQ(menus[0], (std::vector<int32_t>{1010, 0, 1000, 0, 1001, 1002, 0, 1003, 1004, 0, 1007}));
    EXPECT_EQ(menus[1],
              (std::vector<int32_t>{1010, 0, 1000, 0, 1001, 1002, 0, 1003, 1004, 0, 1007, 0, 4023}));
    EXPECT_EQ(caption.toStdString(), "Developer's test \u21161");
    ASSERT_EQ(g_DeveloperSent.size(), 1u);
    CQelXmlDocument sent;
    ASSERT_TRUE(sent.Parse(CQelString(g_DeveloperSent[0].c_str())));
    const CQelXmlNode root = sent.GetRootElement();
    EXPECT_EQ(zt_test::Str(root.GetName()), "GuiCommands");
    const CQelXmlNode tests = root.FindChild("Developer_s_tests");
    ASSERT_FALSE(tests.IsNull());
    EXPECT_EQ(zt_test::Str(tests.FindChild("Test").GetAttribute("No")), "1");
}

// The Status column's glyphs as painted: a green check for Allow, a red
// cross for Supress, nothing for a comment, in the larger status font.
TEST_F(MasksFixture, TheStatusColumnPaintsItsGlyphs) {
    CProtocolMasksList masks;
    masks.SetFile(CQelString(Path().c_str()), 1000);
    Write("+allowed\n-dropped\n comment\n");
    CProtocolMasksListDlg dialog(&masks, CQelString(), nullptr);
    dialog.OnInitDialog();
    CProtocolMasksListDlg::CListData& data = dialog.Data();
    ASSERT_EQ(data.m_Lines.size(), 3u);
    EXPECT_GT(QFontInfo(data.m_StatusFont).pixelSize(), QFontInfo(data.m_TextFont).pixelSize());
    struct Ink {
        int green = 0, red = 0, dark = 0, top = 1000, bottom = -1;
    };
    auto Paint = [&](int row, int column) {
        QImage image(60, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter dc(&image);
            dc.setFont(data.m_TextFont);
            data.DrawCell(dc, QRect(0, 0, 60, 40), row, column, false);
        }
        Ink ink;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c(image.pixel(x, y));
                if (c.green() > c.red() + 60 && c.green() > c.blue() + 60)
                    ++ink.green;
                else if (c.red() > c.green() + 60 && c.red() > c.blue() + 60)
                    ++ink.red;
                else if (c.lightness() < 128)
                    ++ink.dark;
                else
                    continue;
                ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
            }
        return ink;
    };
    const Ink allow = Paint(0, CProtocolMasksListDlg::eColStatus);
    const Ink supress = Paint(1, CProtocolMasksListDlg::eColStatus);
    const Ink comment = Paint(2, CProtocolMasksListDlg::eColStatus);
    const Ink text = Paint(0, CProtocolMasksListDlg::eColMask);
    EXPECT_GT(allow.green, 20) << "a check for Allow";
    EXPECT_EQ(allow.red, 0);
    EXPECT_GT(supress.red, 20) << "a cross for Supress";
    EXPECT_EQ(supress.green, 0);
    EXPECT_EQ(comment.green + comment.red + comment.dark, 0) << "nothing for a comment";
    EXPECT_GT(text.dark, 0) << "the mask in the text colour";
    EXPECT_EQ(text.green + text.red, 0);
    QImage probe(10, 10, QImage::Format_RGB32);
    QPainter dc(&probe);
    EXPECT_GE(data.GetFixedRowHeight(dc), allow.bottom - allow.top + 1 + 4) << "the row holds the glyph";
}

// The rows' fixed height is measured when the fonts are set (at the
// dialog's start and when its font changes), outside the list's data lock,
// and read from there by the list's measures; data without the dialog's
// fonts measures once per painter font.
TEST_F(MasksFixture, TheRowHeightIsMeasuredOncePerFont) {
    CProtocolMasksList masks;
    masks.SetFile(CQelString(Path().c_str()), 1000);
    Write("+allowed\n-dropped\n comment\n");
    CProtocolMasksListDlg dialog(&masks, CQelString(), nullptr);
    dialog.OnInitDialog();
    CProtocolMasksListDlg::CListData& data = dialog.Data();
    CQelMultiLineList* list = dialog.findChild<CQelMultiLineList*>();
    ASSERT_NE(list, nullptr);
    list->resize(400, 300);
    list->MeasureRows();
    (void)list->grab();
    const int first = CProtocolMasksListDlg::CListData::RowHeightFor(dialog.font());
    EXPECT_EQ(list->GetStoredRowHeight(0), first);
    EXPECT_EQ(data.RowHeightMeasures(), 0) << "nothing measured by the list's measures";

    QFont bigger = dialog.font();
    bigger.setPixelSize(3 * QFontInfo(dialog.font()).pixelSize());
    dialog.setFont(bigger);
    list->MeasureRows();
    const int second = CProtocolMasksListDlg::CListData::RowHeightFor(bigger);
    EXPECT_GT(second, first);
    EXPECT_EQ(list->GetStoredRowHeight(2), second);
    EXPECT_EQ(data.RowHeightMeasures(), 0);

    CProtocolMasksListDlg::CListData plain;
    QImage image(10, 10, QImage::Format_RGB32);
    QPainter dc(&image);
    dc.setFont(dialog.font());
    EXPECT_EQ(plain.GetFixedRowHeight(dc), second);
    EXPECT_EQ(plain.GetFixedRowHeight(dc), second);
    EXPECT_EQ(plain.RowHeightMeasures(), 1);
    QFont other = bigger;
    other.setPixelSize(QFontInfo(bigger).pixelSize() / 2);
    dc.setFont(other);
    EXPECT_EQ(plain.GetFixedRowHeight(dc), CProtocolMasksListDlg::CListData::RowHeightFor(other));
    EXPECT_EQ(plain.RowHeightMeasures(), 2);
}

TEST_F(MasksFixture, TheDnsViewsMasksSeeItsCellsAndTheirJoinedRow) {
    Write("-*www.example.com*\n");
    CDnsLogListData list;
    list.Masks().SetFile(CQelString(Path().c_str()), 1000);
    CDnsLogListData::CData r;
    r.time = 1700000000;
    r.kind = 3;
    r.name = "www.example.com";
    EXPECT_FALSE(list.AddRec(r));
    r.name = "www.zeltrane.lab";
    EXPECT_TRUE(list.AddRec(r));
    Write("-* IP = 10.0.0.1 *\n");
    list.Masks().ClearLastCheck();
    r.name2 = "10.0.0.1";
    EXPECT_FALSE(list.AddRec(r)) << "a mask over the joined row";
    EXPECT_EQ(list.GetRowCount(), 1);
}

TEST_F(MasksFixture, TheFindDialogsSetTheTextAndSearch) {
    zt_test::CModalScript script;
    CProtocolListData list;
    CProtocolPage page(&list);
    page.OnInitDialog();
    for (const char* t : {"one", "two", "three"})
        list.AddRec(CProtocolListData::CData{1700000000, 0, CQelString(t), -1, -1});
    list.SetCurSel(2, false);
    script.Expect<CEditLineDlg>([](CEditLineDlg& d) { d.ValueEdit()->setText(QStringLiteral("t*")); });
    page.DoCommand(CZtLogPage::eCmdFindUp, -1, -1);
    EXPECT_EQ(list.GetCurSel(), 2) << "up from the selected row includes it";
    page.DoCommand(CZtLogPage::eCmdFindPrev, -1, -1);
    EXPECT_EQ(list.GetCurSel(), 1);
    script.Expect<CEditLineDlg>([](CEditLineDlg& d) { d.ValueEdit()->setText(QStringLiteral("zzz")); },
                                false);
    page.DoCommand(CZtLogPage::eCmdFindDown, -1, -1);
    EXPECT_EQ(zt_test::Str(list.GetFindText()), "t*") << "Cancel keeps the find text";
}

// A log page fits its columns at the first showing that finds rows and keeps
// the widths after it: a user's narrower column stays when the page is shown
// again (each showing widened it back before).
TEST_F(MasksFixture, TheLogPageFitsItsFirstRowsOnceAndKeepsTheUsersWidths) {
    CProtocolListData list;
    CProtocolPage page(&list);
    page.OnInitDialog();
    list.AddRec(
        CProtocolListData::CData{1700000000, 0, CQelString("a text wider than its column's title"), -1, -1});
    page.OnSetActive();
    const int fitted = list.GetColumnWidth(CProtocolListData::eColText);
    EXPECT_GE(fitted, QFontMetrics(page.List()->RowFont())
                          .horizontalAdvance(QStringLiteral("a text wider than its column's title")));
    page.List()->SetColumnWidth(CProtocolListData::eColText, 30);
    page.OnSetActive();
    EXPECT_EQ(list.GetColumnWidth(CProtocolListData::eColText), 30) << "the user's width stays";
}
