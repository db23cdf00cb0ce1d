// The general settings page: what each row kind makes of a stored value,
// shows and writes back, the relay-algorithm list, the GUI priority with its
// log lines, the usage lines from a fed state (also in the main sheet's
// title), the automatic apply on the page's clock, and the log viewer's tail.
#include "gui/settingspages/Settings2Page.h"

#include <cstdio>
#include <string>
#include <vector>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "gui/monitor/AdapterListPage.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/tests/ListPagesTestSupport.h"
#include "gui/settingspages/SettingsPages.h"
#include "gui/settingspages/SettingsPagesHooks.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/ShellHelpers.h"
#include "gui/shell/tests/ZTSheetFixture.h"
#include "platform/ProcessPriority.h"

using zt_test::Str;

namespace {

using R = CSettingsRow;

std::string Nul(const char* a, const char* b) {
    return std::string(a) + '\0' + b;
}

CQelString Q(const std::string& s) {
    return CQelString(s.data(), int32_t(s.size()));
}

TEST(SettingsRow, EveryKindCleansShowsAndKeepsItsValue) {
    const struct {
        int32_t kind;
        std::string value, def;
        std::string stored, shown;
    } cases[] = {
        {R::eNumber, "45", "50", "45", "45"},
        {R::eNumber, "007", "50", "7", "7"},
        {R::eNumber, "-1", "50", "50", "50"}, // never 4294967295
        {R::eNumber, "12abc", "50", "50", "50"},
        {R::eNumber, "", "50", "50", "50"},
        {R::eNumber, "99999999999", "50", "50", "50"},
        {R::eNumber, " 60 ", "50", "60", "60"},
        {R::eSwitch, "TRUE", "false", "true", "on"},
        {R::eSwitch, "False", "true", "false", "off"},
        {R::eSwitch, "1", "false", "false", "off"},
        {R::eSwitch, "", "true", "true", "on"},
        {R::eYesNo, "false", "yes", "no", "no"},
        {R::eYesNo, "TRUE", "no", "yes", "yes"},
        {R::eYesNo, "maybe", "no", "no", "no"},
        {R::ePassword, "", "", "", "********"},
        {R::ePassword, "secret", "", "secret", "********"},
        {R::eText, " as typed ", "", " as typed ", " as typed "},
        {R::eRelayAlgorithm, "", kHostTcpStack, "", kHostTcpStack},
        {R::eRelayAlgorithm, kHostTcpStack, kHostTcpStack, kHostTcpStack, kHostTcpStack},
        {R::eRelayAlgorithm, Nul("bbr", "relay1"), kHostTcpStack, Nul("bbr", "relay1"), "bbr/relay1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " '" + c.value + "'");
        R row(c.kind, "A", "label", Q(c.value), Q(c.def));
        EXPECT_EQ(Str(row.m_Value), c.stored);
        EXPECT_EQ(Str(row.GetText(0, 1)), c.shown);
    }
    // the password's default column is the default itself, a switch's reads on/off
    EXPECT_EQ(Str(R(R::ePassword, "A", "l", "", "dflt").GetText(0, 2)), "dflt");
    EXPECT_EQ(Str(R(R::eSwitch, "A", "l", "", "true").GetText(0, 2)), "on");
}

TEST(SettingsRow, TypedValuesAreTakenByKind) {
    QLineEdit edit;
    R number(R::eNumber, "MaxSyns", "l", "500", "500");
    for (const char* refused : {"-1", "abc", "12x", ""}) {
        edit.setText(QString::fromUtf8(refused));
        number.CommitText(0, 1, &edit);
        EXPECT_EQ(Str(number.m_Value), "500") << refused;
    }
    edit.setText("42");
    number.CommitText(0, 1, &edit);
    EXPECT_EQ(Str(number.m_Value), "42");

    R password(R::ePassword, "P", "l", "old", "");
    password.SetEditorText(0, 1, &edit);
    EXPECT_EQ(edit.text().toStdString(), "old") << "the editor starts with the password, not the stars";
    edit.clear();
    password.CommitText(0, 1, &edit);
    EXPECT_EQ(Str(password.m_Value), "");

    QComboBox combo;
    R yesno(R::eYesNo, "DisableFirewall", "l", "no", "no");
    yesno.FillCombo(0, 1, &combo);
    ASSERT_EQ(combo.count(), 2);
    EXPECT_EQ(combo.currentIndex(), 1);
    combo.setCurrentIndex(0);
    yesno.CommitCombo(0, 1, &combo);
    EXPECT_EQ(Str(yesno.m_Value), "yes");
    R sw(R::eSwitch, "S", "l", "TRUE", "false");
    sw.FillCombo(0, 1, &combo);
    EXPECT_EQ(combo.currentIndex(), 0);
    combo.setCurrentIndex(1);
    sw.CommitCombo(0, 1, &combo);
    EXPECT_EQ(Str(sw.m_Value), "false");
}

TEST(SettingsRow, TheLogFileChooserKeepsFilesOfTheProgramFolderRelative) {
    QTemporaryDir home;
    setenv("ZELTRANE_HOME", home.path().toUtf8().constData(), 1);
    R row(R::eLogFile, "AutoDialRasLogFileName", "l", "old.log", "browse");
    EXPECT_EQ(row.GetEditKind(0, 1), eEditText);
    EXPECT_EQ(row.GetEditKind(0, 2), eEditFileSaveW);
    EXPECT_EQ(std::string(g_FileChooserFilter.View()),
              Nul("All files (*.*)", "*.*") + '\0' + Nul("Log files (*.log)", "*.log") + '\0');
    EXPECT_EQ(Str(g_FileChooserWriteTitle), "Choose file name for writing");
    QLineEdit chosen;
    chosen.setText(home.filePath("Logs/dial.log"));
    row.CommitText(0, 2, &chosen);
    EXPECT_EQ(Str(row.m_Value), "Logs/dial.log");
    chosen.setText("/var/log/dial.log");
    row.CommitText(0, 2, &chosen);
    EXPECT_EQ(Str(row.m_Value), "/var/log/dial.log");
    EXPECT_EQ(R(R::ePassword, "P", "l", "x", "").GetEditKind(0, 2), eEditNone);
    unsetenv("ZELTRANE_HOME");
}

const char* const kConfig = R"(<ZeltraneConfig>
  <Settings Priority="High" MaxSyns="-1" TcpNullScanBlock="TRUE" DisableFirewall="false" SuppressLog="false"
            Unrelated="kept" AutoDialRas="True"/>
  <CCTcpServers>
    <CCTcpServer Name="relay1"><List><FlowPacing ccName="bbr"/><FlowPacing ccName="cubic"/></List></CCTcpServer>
    <CCTcpServer Name="relay2"><List><FlowPacing ccName="bbr"/></List></CCTcpServer>
  </CCTcpServers>
</ZeltraneConfig>)";

class SettingsPageFixture : public ZTSheetFixture {
protected:
    void SetUp() override {
        ZTSheetFixture::SetUp();
        m_nTick = 1000;
        g_ZtPagesTick = [this] { return m_nTick; };
        g_ZtPagesLog = [this](const CQelString& line) { m_Log.push_back(Str(line)); };
        m_nNice = 0;
        g_ZtGetGuiNice = [this](int32_t& nice) {
            nice = m_nNice;
            return true;
        };
        g_ZtSetGuiNice = [this](int32_t nice) {
            m_Sets.push_back(nice);
            if (!m_bRefuse)
                m_nNice = nice;
            return !m_bRefuse;
        };
    }
    void TearDown() override {
        m_pPage.reset();
        m_pSheet.reset();
        g_ZtPagesTick = nullptr;
        g_ZtPagesLog = nullptr;
        g_ZtGetGuiNice = nullptr;
        g_ZtSetGuiNice = nullptr;
        {
            CGuiDataLock hold("SettingsPageFixture");
            GuiUsageLine.Empty();
        }
        ZTSheetFixture::TearDown();
    }
    // The page on the main sheet's document (the relay list reads the sheet's).
    void Open(const char* config) {
        RegisterSettingsPages();
        {
            CGuiDataLock hold("SettingsPageFixture");
            GuiConfigText = config;
        }
        m_pSheet = std::make_unique<CZTSheet>(nullptr);
        ASSERT_TRUE(m_pSheet->Create());
        m_pPage.reset(new CSettings2Page(&m_pSheet->m_Config));
        m_pPage->CreatePage(QRect(0, 0, 900, 600), nullptr);
        m_pPage->show();
        QCoreApplication::processEvents();
    }
    CQelXmlNode Settings() { return m_pSheet->m_Config.GetRootElement().FindChild("Settings"); }
    std::string Attr(const char* name, bool* found = nullptr) {
        return Str(Settings().GetAttribute(name, found));
    }
    R Row(const char* attribute) {
        R r;
        m_pPage->Data().GetRecord(m_pPage->RowOf(attribute), &r);
        return r;
    }
    void Set(const char* attribute, const std::string& value) {
        const int row = m_pPage->RowOf(attribute);
        R r = Row(attribute);
        r.m_Value = Q(value);
        m_pPage->Data().SetRecord(row, r);
    }
    void FeedUsage(const char* usage) {
        CGuiDataLock hold("SettingsPageFixture");
        ASSERT_TRUE(GuiStateDocument.Parse(CQelString(usage)));
    }

    uint32_t m_nTick = 0;
    int32_t m_nNice = 0;
    bool m_bRefuse = false;
    std::vector<int32_t> m_Sets;
    std::vector<std::string> m_Log;
    std::unique_ptr<CZTSheet> m_pSheet;
    std::unique_ptr<CSettings2Page> m_pPage;
};

TEST_F(SettingsPageFixture, ApplyWritesEveryRowByItsKind) {
    Open(kConfig);
    EXPECT_EQ(m_pPage->Priority()->currentIndex(), 2) << "High";
    EXPECT_EQ(Str(Row("MaxSyns").m_Value), "500");
    EXPECT_EQ(Str(Row("TcpNullScanBlock").GetText(0, 1)), "on");
    EXPECT_EQ(Str(Row("AutoDialRas").m_Value), "false") << "only \"true\" exactly is on";
    m_nNice = ePriorityHigh;
    ASSERT_EQ(m_pPage->OnApply(), 1);
    EXPECT_EQ(Attr("Priority"), "High");
    EXPECT_EQ(Attr("MaxSyns"), "500");
    EXPECT_EQ(Attr("TcpNullScanBlock"), "true");
    EXPECT_EQ(Attr("SuppressLog"), "no");
    EXPECT_EQ(Attr("Unrelated"), "kept");
    bool found = true;
    Attr("DisableFirewall", &found);
    EXPECT_FALSE(found) << "DisableFirewall is there only for yes";
    Attr("DefaultCCAlgoritm", &found);
    EXPECT_TRUE(found) << "a never edited, missing algorithm is written empty";
    EXPECT_EQ(Attr("DefaultCCAlgoritm"), "");

    Set("DisableFirewall", "yes");
    Set("DefaultCCAlgoritm", kHostTcpStack);
    m_pPage->OnApply();
    EXPECT_EQ(Attr("DisableFirewall"), "yes");
    Attr("DefaultCCAlgoritm", &found);
    EXPECT_FALSE(found) << "the host's stack removes the attribute";
    EXPECT_TRUE(m_Log.empty()) << "the priority was already the class: nothing set, nothing logged";
    EXPECT_TRUE(m_Sets.empty());
}

TEST_F(SettingsPageFixture, PriorityIsReadExactlyAndARefusalIsLogged) {
    Open(R"(<ZeltraneConfig><Settings Priority="high"/></ZeltraneConfig>)");
    EXPECT_EQ(m_pPage->Priority()->currentIndex(), 0) << "other letter case counts as Normal";
    m_pPage->OnApply();
    EXPECT_EQ(Attr("Priority"), "Normal");
    EXPECT_TRUE(m_Sets.empty());
    m_pPage->Priority()->setCurrentIndex(3);
    m_bRefuse = true;
    m_pPage->OnApply();
    EXPECT_EQ(Attr("Priority"), "Realtime");
    ASSERT_EQ(m_Sets, std::vector<int32_t>{ePriorityRealtime});
    ASSERT_EQ(m_Log.size(), 2u);
    EXPECT_EQ(m_Log[0], "Setting GUI process priority to REALTIME_PRIORITY_CLASS");
    EXPECT_EQ(m_Log[1].rfind(
                  "Error setting GUI process priority class to REALTIME_PRIORITY_CLASS, last error = ", 0),
              0u)
        << m_Log[1];
}

TEST_F(SettingsPageFixture, MissingPriorityIsAddedAsNormal) {
    Open(R"(<ZeltraneConfig><Settings/></ZeltraneConfig>)");
    bool found = true;
    Attr("Priority", &found);
    EXPECT_FALSE(found);
    m_pPage->OnApply();
    EXPECT_EQ(Attr("Priority"), "Normal");
}

TEST_F(SettingsPageFixture, RelayAlgorithmsComeFromTheDocumentAndARemovedOneStays) {
    Open(kConfig);
    QComboBox combo;
    R row(R::eRelayAlgorithm, "DefaultCCAlgoritm", "l", Q(Nul("cubic", "relay1")), kHostTcpStack);
    row.FillCombo(0, 1, &combo);
    std::vector<std::string> entries;
    for (int i = 0; i < combo.count(); ++i)
        entries.push_back(combo.itemText(i).toStdString());
    EXPECT_EQ(entries, (std::vector<std::string>{kHostTcpStack, "bbr/relay1", "cubic/relay1", "bbr/relay2"}));
    EXPECT_EQ(combo.currentIndex(), 2);
    combo.setCurrentIndex(3);
    row.CommitCombo(0, 1, &combo);
    EXPECT_EQ(Str(row.m_Value), Nul("bbr", "relay2")) << "two servers with bbr differ in the server part";

    R gone(R::eRelayAlgorithm, "DefaultCCAlgoritm", "l", Q(Nul("vegas", "old")), kHostTcpStack);
    gone.FillCombo(0, 1, &combo);
    ASSERT_EQ(combo.count(), 5);
    EXPECT_EQ(combo.currentText().toStdString(), "vegas/old - removed");
    gone.CommitCombo(0, 1, &combo);
    EXPECT_EQ(Str(gone.m_Value), Nul("vegas", "old")) << "committing keeps the reference";
    combo.setCurrentIndex(0);
    gone.CommitCombo(0, 1, &combo);
    EXPECT_EQ(Str(gone.m_Value), kHostTcpStack);
}

TEST_F(SettingsPageFixture, DialUpAndPppoeChoicesAreTheAdaptersPagesRowsOfTheirSide) {
    // without a main sheet: no entries, only "<Any adapter>"
    QComboBox combo;
    R noSheet(R::ePhonebook, "AutoDialRasPhonebookName", "l", Q("isp"), "");
    noSheet.FillCombo(0, 1, &combo);
    EXPECT_EQ(combo.count(), 0);
    noSheet.CommitCombo(0, 1, &combo);
    EXPECT_EQ(Str(noSheet.m_Value), "") << "no list stores an empty value";

    ZtRegisterSheetPage("CAdapterListPage", [] { return new CAdapterListPage(); });
    Open(kConfig);
    auto* adapters = dynamic_cast<CAdapterListPage*>(m_pSheet->FindPageByClass("CAdapterListPage"));
    ASSERT_NE(adapters, nullptr);
    {
        // the page's own rows, not the service's list: a live LAN adapter
        // and its graph row, a live WAN adapter and its graph row, a
        // configured WAN adapter, a dial-up entry
        CGuiDataLock hold("test");
        GuiAdapterList.clear();
        auto Row = [](const char* name, int32_t adapter, uint8_t wan, int32_t options) {
            CAdapterListData::CData r;
            r.name = name;
            r.adapter = adapter;
            r.wan = wan;
            r.options = options;
            return r;
        };
        const int32_t graph = CAdapterListData::eDefaultGraph;
        adapters->Data().m_Rows = {Row("lan0", 1, 0, 0),     Row("lan0", 1, 0, graph), Row("wan0", 2, 1, 0),
                                   Row("wan0", 2, 1, graph), Row("wan-old", -1, 1, 0), Row("isp", 3, 1, 0)};
    }
    const struct {
        int32_t kind;
        const char* value;
        std::vector<std::string> entries;
        int selected;
        const char* committed; // after choosing the last entry
    } cases[] = {
        {R::ePhonebook, "isp", {"wan0", "wan-old", "isp"}, 2, "isp"},
        {R::ePhonebook, "gone", {"wan0", "wan-old", "isp"}, 0, "isp"},
        {R::ePppoeAdapter, "", {kAnyAdapter, "lan0"}, 0, "lan0"},
        {R::ePppoeAdapter, "lan0", {kAnyAdapter, "lan0"}, 1, "lan0"},
        {R::ePppoeAdapter, "<Any adapter>", {kAnyAdapter, "lan0"}, 0, "lan0"},
    };
    for (const auto& c : cases) {
        R row(c.kind, "A", "l", Q(c.value), "");
        row.FillCombo(0, 1, &combo);
        std::vector<std::string> entries;
        for (int i = 0; i < combo.count(); ++i)
            entries.push_back(combo.itemText(i).toStdString());
        EXPECT_EQ(entries, c.entries) << c.value;
        EXPECT_EQ(combo.currentIndex(), c.selected) << c.value;
        combo.setCurrentIndex(combo.count() - 1);
        row.CommitCombo(0, 1, &combo);
        EXPECT_EQ(Str(row.m_Value), c.committed) << c.value;
    }
}

TEST_F(SettingsPageFixture, UsageLinesAndTheTitleFollowTheState) {
    Open(kConfig);
    EXPECT_EQ(m_pPage->MemoryLine()->text().toStdString(), "Memory info")
        << "no state yet: the template text";
    FeedUsage(R"(<FirewallStateInfo><Usage PagefileUsage="1234567890" PeakPagefileUsage="1023"
                  kernel="1.25" user="2.5" summ="3.75" cores="4"/></FirewallStateInfo>)");
    m_pPage->OnTimer(2);
    EXPECT_EQ(m_pPage->MemoryLine()->text().toStdString(), "Memory usage: 1,205,632 KB, peak: 0 KB");
    EXPECT_EQ(m_pPage->CpuLine()->text().toStdString(),
              "CPU usage: kernel=1.2%, user=2.5%, summ=3.8%, 4 cores");
    m_pSheet->OnTimer(4);
    EXPECT_EQ(m_pSheet->windowTitle().toStdString(),
              "Zeltrane   CPU usage: kernel=1.2%, user=2.5%, summ=3.8%, 4 cores,  RAM: 1,205,632 KB");
}

TEST_F(SettingsPageFixture, AutomaticApplyAfterAMinuteUnlessThePageWasLeft) {
    Open(R"(<ZeltraneConfig><Settings/></ZeltraneConfig>)");
    m_nTick += 59999;
    m_pPage->OnTimer(1);
    bool found = true;
    Attr("Priority", &found);
    EXPECT_FALSE(found) << "not yet";
    m_nTick += 1;
    m_pPage->OnTimer(1);
    EXPECT_EQ(Attr("Priority"), "Normal");
    EXPECT_FALSE(m_pPage->AutoApplyPending()) << "once";

    m_pPage.reset(new CSettings2Page(&m_pSheet->m_Config));
    Settings().RemoveAttribute("Priority");
    m_pPage->CreatePage(QRect(0, 0, 900, 600), nullptr);
    m_pPage->OnKillActive();
    m_nTick += 120000;
    m_pPage->OnTimer(1);
    Attr("Priority", &found);
    EXPECT_FALSE(found) << "leaving the page cancelled the automatic apply";
}

TEST_F(SettingsPageFixture, TheLogRowsMenuShowsTheTailOrTheError) {
    Open(kConfig);
    QTemporaryDir dir;
    const std::string path = dir.filePath("dial.log").toStdString();
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("dialled\nconnected\n", f);
    std::fclose(f);
    int menus = 0;
    static int* s_menus = nullptr;
    s_menus = &menus;
    g_ZtPopupMenuHook = [](QWidget*, const std::vector<CZtMenuItem>& items) {
        ++*s_menus;
        EXPECT_EQ(items.size(), 1u);
        return int32_t(CSettings2Page::eCmdViewLog);
    };
    const int row = m_pPage->RowOf("AutoDialRasLogFileName");
    m_pPage->OnViewLog(row);
    EXPECT_EQ(menus, 0) << "an empty log-file value shows no menu";
    Set("AutoDialRasLogFileName", path);
    m_pPage->OnViewLog(row);
    EXPECT_EQ(menus, 1);
    ASSERT_EQ(m_Boxes.size(), 1u);
    EXPECT_EQ(m_Boxes[0], "dialled\nconnected\n");
    EXPECT_EQ(m_Captions[0], path);
    m_pPage->OnViewLog(m_pPage->RowOf("MaxSyns"));
    EXPECT_EQ(menus, 1) << "only the log-file row has the menu";
    Set("AutoDialRasLogFileName", path + ".missing");
    m_pPage->OnViewLog(row);
    ASSERT_EQ(m_Boxes.size(), 2u);
    EXPECT_NE(m_Boxes[1].find(".missing"), std::string::npos) << m_Boxes[1];
    g_ZtPopupMenuHook = nullptr;
}

TEST(SettingsLogTail, KeepsTheLastLinesWithTheSkippedCount) {
    QTemporaryDir dir;
    const struct {
        int lines;
        const char* head;
        int first;
    } cases[] = {{1000, "<750 lines are skipped>\n", 751}, {250, "", 1}, {0, "", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        const std::string path = dir.filePath("dial.log").toStdString();
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (int i = 1; i <= c.lines; ++i)
            std::fprintf(f, "line %d\r\n", i);
        std::fclose(f);
        CQelString text, error;
        ASSERT_TRUE(CSettings2Page::LogTail(CQelString(path.c_str()), text, error));
        std::string expected = c.head;
        for (int i = c.first; i <= c.lines; ++i)
            expected += "line " + std::to_string(i) + "\n";
        EXPECT_EQ(Str(text), expected);
    }
    CQelString text, error;
    EXPECT_FALSE(
        CSettings2Page::LogTail(CQelString(dir.filePath("none.log").toUtf8().constData()), text, error));
    EXPECT_GT(error.Length(), 0);
}

} // namespace
