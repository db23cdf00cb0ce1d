// The scheduled tasks page on an injected clock: the catch-up pass, the
// minute pass and the dispatch, disabled items, the menu's commands and the
// task dialog's writing; and the list's grey rows by pixel probe.
#include "gui/settingspages/CronTabPage.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <QImage>
#include <gtest/gtest.h>

#include "gui/rulepages/tests/ListPagesTestSupport.h"
#include "gui/settingspages/CronTabInfoDlg.h"
#include "gui/settingspages/SettingsPagesHooks.h"

using zt_test::Attrs;
using zt_test::CModalScript;
using zt_test::Str;

namespace {

// A whole minute (UTC) that is also a five-minute mark.
constexpr int64_t kMark = 1700000100;
static_assert(kMark % 300 == 0);

class CronTabPageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        m_nNow = kMark + 30;
        m_nTick = 5000;
        g_ZtPagesClock = [this] { return m_nNow; };
        g_ZtPagesTick = [this] { return m_nTick; };
        g_ZtPagesCommandSender = [this](const CQelString& text) {
            m_Sent.push_back(Str(text));
            return true;
        };
    }
    void TearDown() override {
        m_pPage.reset();
        g_ZtPagesClock = nullptr;
        g_ZtPagesTick = nullptr;
        g_ZtPagesCommandSender = nullptr;
    }
    void Open(const std::string& items, const char* lastTime) {
        std::string text = "<ZeltraneConfig><CronTab";
        if (lastTime != nullptr)
            text += std::string(" LastTime=\"") + lastTime + "\"";
        text += ">" + items + "</CronTab></ZeltraneConfig>";
        m_Doc = zt_test::Parse(text.c_str());
        m_pPage = std::make_unique<CCronTabPage>(&m_Doc);
        m_pPage->CreatePage(QRect(0, 0, 800, 400), nullptr);
        m_pPage->show();
    }
    // One second later.
    void Tick() {
        m_nTick += 1000;
        m_nNow += 1;
        m_pPage->OnTimer(1);
    }
    CQelXmlNode CronTab() { return m_Doc.GetRootElement().FindChild("CronTab"); }
    CQelXmlNode Item(int i) {
        CQelXmlNode n = CronTab().FindChild("Item");
        while (i-- > 0)
            n = n.NextWithSameName();
        return n;
    }
    std::string Pool(int i) {
        bool found = false;
        const CQelString v = Item(i).GetAttribute("nPool", &found);
        return found ? Str(v) : "-";
    }
    std::string LastTime() { return Str(CronTab().GetAttribute("LastTime")); }

    int64_t m_nNow = 0;
    uint32_t m_nTick = 0;
    std::vector<std::string> m_Sent;
    CQelXmlDocument m_Doc;
    std::unique_ptr<CCronTabPage> m_pPage;
};

const char* const kEveryFive =
    R"(<Item id="1" Minute="*/5" Hour="*" DayOfMonth="*" Month="*" DayOfWeek="*" Task="CheckForUpdates" AtStartupIfInactive="true"/>)";

TEST_F(CronTabPageFixture, CatchUpQueuesAMissedRunOnceAndTheNextTickDispatchesIt) {
    const std::string last = std::to_string(kMark + 30 - 600); // ten minutes before the start
    Open(kEveryFive, last.c_str());
    for (int i = 0; i < 9; ++i)
        Tick();
    EXPECT_EQ(Pool(0), "-") << "nothing before ten seconds";
    EXPECT_EQ(LastTime(), last);
    Tick(); // ten seconds: the catch-up pass
    EXPECT_EQ(Pool(0), "0") << "queued once, though two five-minute marks were missed";
    EXPECT_EQ(LastTime(), std::to_string(m_nNow));
    Tick();
    EXPECT_EQ(Pool(0), "-") << "dispatched";
    EXPECT_EQ(LastTime(), std::to_string(m_nNow));
    Tick();
    EXPECT_EQ(Pool(0), "-") << "and not again";
    EXPECT_TRUE(m_Sent.empty()) << "the GUI starts no task and sends nothing for it";
}

TEST_F(CronTabPageFixture, WithoutLastTimeTheCatchUpQueuesNothing) {
    Open(kEveryFive, nullptr);
    for (int i = 0; i < 10; ++i)
        Tick();
    EXPECT_EQ(Pool(0), "-");
    EXPECT_EQ(LastTime(), std::to_string(m_nNow));
}

TEST_F(CronTabPageFixture, ItemsDueInOneMinuteQueueInOrderAndDispatchOnSuccessiveTicks) {
    Open(R"(<Item id="a" Minute="*" Hour="*" DayOfMonth="*" Month="*" DayOfWeek="*" Task="BatchSetBalances"/>
            <Item id="off" Minute="*" Hour="*" DayOfMonth="*" Month="*" DayOfWeek="*" Disable="true" AtStartupIfInactive="true"/>
            <Item id="b" Minute="*" Hour="*" DayOfMonth="*" Month="*" DayOfWeek="*" Task="CheckForUpdates"/>)",
         "1");
    for (int i = 0; i < 10; ++i)
        Tick(); // past the catch-up, which queues nothing: no item runs at start-up
    EXPECT_EQ(Pool(0) + Pool(1) + Pool(2), "---");
    m_nNow = kMark + 60 - 1;
    Tick(); // the whole minute: both are queued, the first dispatched at once
    EXPECT_EQ(Pool(0), "-");
    EXPECT_EQ(Pool(1), "-") << "disabled items never queue";
    EXPECT_EQ(Pool(2), "1");
    EXPECT_EQ(m_pPage->PoolCounter(), 2u);
    Tick();
    EXPECT_EQ(Pool(2), "-");
    EXPECT_EQ(LastTime(), std::to_string(m_nNow));
    m_nNow = kMark + 90;
    Tick();
    EXPECT_EQ(Pool(0) + Pool(2), "--") << "no minute, nothing queued";
}

TEST_F(CronTabPageFixture, MenuAddsEditsRemovesAndChecksNow) {
    Open(
        R"(<Item id="1" Minute="5" Hour="*" DayOfMonth="*" Month="*" DayOfWeek="*" Task="Unknown" Disable="true" AtStartupIfInactive="true"/>)",
        "1");
    CModalScript script;
    // add: the dialog's defaults, the fields as typed
    script.menus.push_back(CCronTabPage::eCmdAdd);
    script.Expect<CCronTabInfoDlg>([](CCronTabInfoDlg& d) {
        EXPECT_EQ(d.Field(0)->text().toStdString() + d.Field(1)->text().toStdString() +
                      d.Field(2)->text().toStdString() + d.Field(3)->text().toStdString() +
                      d.Field(4)->text().toStdString(),
                  "001**");
        EXPECT_TRUE(d.AtStartup()->isChecked());
        d.Field(0)->setText("5-");
        d.Field(1)->setText("61");
        d.Task()->setCurrentIndex(2);
        d.AtStartup()->setChecked(false);
    });
    const int32_t id = CCronTabPage::IdCounter() + 1;
    m_pPage->OnContextMenu(-1);
    EXPECT_EQ(Attrs(Item(1)), "Item id=" + std::to_string(id) +
                                  " Minute=5- Hour=61 DayOfMonth=1 Month=* DayOfWeek=* "
                                  "Task=InsertBalancesIntoConfigFile");
    EXPECT_EQ(m_pPage->Data().GetRowCount(), 2);
    EXPECT_EQ(m_pPage->IsModified(), 1);

    // edit: an unknown task reads as the first entry; unticking removes the switches
    script.menus.push_back(CCronTabPage::eCmdEdit);
    script.Expect<CCronTabInfoDlg>([](CCronTabInfoDlg& d) {
        EXPECT_EQ(d.Task()->currentIndex(), 0);
        EXPECT_TRUE(d.Disable()->isChecked());
        d.Disable()->setChecked(false);
        d.AtStartup()->setChecked(false);
    });
    m_pPage->OnContextMenu(0);
    EXPECT_EQ(Attrs(Item(0)),
              "Item id=1 Minute=5 Hour=* DayOfMonth=* Month=* DayOfWeek=* Task=BatchSetBalances");

    // a cancelled edit leaves every attribute
    script.menus.push_back(CCronTabPage::eCmdEdit);
    script.Expect<CCronTabInfoDlg>([](CCronTabInfoDlg& d) { d.Field(0)->setText("9"); }, false);
    m_pPage->OnContextMenu(0);
    EXPECT_EQ(Str(Item(0).GetAttribute("Minute")), "5");

    // below the rows: no edit or remove, and a double click opens nothing
    script.menus.push_back(CCronTabPage::eCmdCheckNow);
    m_pPage->OnContextMenu(-1);
    std::vector<int32_t> shown;
    for (const CZtMenuItem& i : script.menusShown.back())
        shown.push_back(i.command);
    EXPECT_EQ(shown, (std::vector<int32_t>{CCronTabPage::eCmdAdd, 0, CCronTabPage::eCmdCheckNow}));
    ASSERT_EQ(m_Sent.size(), 1u);
    EXPECT_NE(m_Sent[0].find("<GuiCommands>"), std::string::npos) << m_Sent[0];
    EXPECT_NE(m_Sent[0].find("<CheckForUpdates/>"), std::string::npos) << m_Sent[0];
    m_pPage->OnDoubleClick(5);
    m_pPage->OnDoubleClick(-1);

    script.menus.push_back(CCronTabPage::eCmdRemove);
    m_pPage->OnContextMenu(0);
    EXPECT_EQ(m_pPage->Data().GetRowCount(), 1);
    EXPECT_EQ(Str(Item(0).GetAttribute("id")), std::to_string(id));
}

TEST_F(CronTabPageFixture, DisabledRowsAreGrey) {
    Open(R"(<Item Minute="1" Task="CheckForUpdates"/><Item Minute="2" Disable="true"/>)", "1");
    CQelMultiLineList* list = m_pPage->List();
    list->SetCurSel(-1, false);
    list->Tick();
    list->Refresh(true);
    const QImage image = list->grab().toImage();
    auto probe = [&](int row) {
        QRect cell;
        list->GetCellRect(row, 3, &cell, nullptr, false, nullptr);
        return image.pixelColor(cell.left() + 40, cell.top() + 2).rgb() & 0xFFFFFF;
    };
    EXPECT_EQ(probe(1), 0xC8C8C8u);
    EXPECT_NE(probe(0), 0xC8C8C8u);
    EXPECT_EQ(CCronTabListData::CellText(Item(0), 5).toStdString(), "Check for updates");
    EXPECT_EQ(CCronTabListData::CellText(Item(1), 5).toStdString(), "");
}

} // namespace
