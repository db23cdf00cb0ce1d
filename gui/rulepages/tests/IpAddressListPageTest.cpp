// The IP address lists page, its import and its record editor, driven
// through their handlers with the modal steps answered by hooks.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressDialog>
#include <QTimer>
#include <gtest/gtest.h>

#include "foundation/core/QelIp.h"
#include "gui/framework/EditLineDlg.h"
#include "gui/rulepages/HostResolution.h"
#include "gui/rulepages/IpAddressImport.h"
#include "gui/rulepages/IpAddressListPage.h"
#include "gui/rulepages/IpAddressRecordDlg.h"
#include "gui/rulepages/tests/ListPagesTestSupport.h"

using namespace zt_test;

namespace {

std::string EntryText(const CIpImportEntry& e) {
    std::string a = QelIpToStaticString(e.first);
    std::string b = QelIpToStaticString(e.second);
    switch (e.kind) {
    case CIpImportEntry::eIp:
        return "Ip " + a;
    case CIpImportEntry::eMask:
        return "Mask " + a + " " + b;
    case CIpImportEntry::eRange:
        return "Range " + a + " " + b;
    case CIpImportEntry::eName:
        return "Name " + Str(e.name);
    default:
        return "Skip";
    }
}

std::string Parsed(const std::string& line) {
    return EntryText(ZtParseIpImportLine(CQelString(line.c_str())));
}

TEST(IpImport, TheLinesOfTheImportTable) {
    const struct {
        const char* line;
        const char* entry;
    } cases[] = {
        {"10.0.0.1", "Ip 10.0.0.1"},
        {"10.0.0.0/24", "Mask 10.0.0.0 255.255.255.0"},
        {"10.0.0.5 - 10.0.0.9", "Range 10.0.0.5 10.0.0.9"},
        {"10.0.0.9-10.0.0.5", "Skip"},
        {"10.0.0.7-10.0.0.7", "Ip 10.0.0.7"},
        {"192.168.1.0 255.255.255.0", "Mask 192.168.1.0 255.255.255.0"},
        {"10.1.1.1/40", "Skip"},
        {"www.example.com", "Name www.example.com"},
        {"", "Skip"},
        {"     ", "Skip"},
        {"10.0.0.1 - gateway", "Name 10.0.0.1 - gateway"},
        {"  10.0.0.3  ", "Ip 10.0.0.3"},
        {"10.0.0.0/0", "Mask 10.0.0.0 0.0.0.0"},
        {"10.0.0.0/", "Skip"},
        {"10.0.0.0 255.0.255.0", "Mask 10.0.0.0 255.0.255.0"},
        {"10.0.0.1 junk", "Skip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Parsed(c.line), c.entry);
    }
}

// Leading zeros are decimal here; Python's ipaddress refuses them, so they
// are checked apart from the oracle.
TEST(IpImport, LeadingZerosAreDecimal) {
    EXPECT_EQ(Parsed("010.000.000.001"), "Ip 10.0.0.1");
    EXPECT_EQ(Parsed("010.001.002.000/016"), "Mask 10.1.2.0 255.255.0.0");
    EXPECT_EQ(Parsed("010.0.0.1 - 010.0.0.009"), "Range 10.0.0.1 10.0.0.9");
}

TEST(IpImport, AgreesWithPythonsIpaddress) {
    std::mt19937 rng(46);
    auto octet = [&] { return std::to_string(rng() % 256); };
    auto address = [&] { return octet() + "." + octet() + "." + octet() + "." + octet(); };
    std::vector<std::string> lines;
    for (int i = 0; i < 400; ++i) {
        const std::string a = address(), b = address();
        switch (i % 10) {
        case 0:
            lines.push_back(a);
            break;
        case 1:
            lines.push_back(a + "/" + std::to_string(rng() % 41));
            break;
        case 2:
            lines.push_back(a + " - " + b);
            break;
        case 3:
            lines.push_back(a + "-" + b);
            break;
        case 4:
            lines.push_back(a + "-" + a);
            break;
        case 5:
            lines.push_back(a + " " + std::string(QelIpToStaticString(QelPrefixToMask(int(rng() % 33)))));
            break;
        case 6:
            lines.push_back("  " + a + " " + b + " ");
            break;
        case 7:
            lines.push_back("host" + std::to_string(i) + ".example.org");
            break;
        case 8:
            lines.push_back(a + "-x" + std::to_string(i));
            break;
        default:
            lines.push_back(a + "." + octet());
            break;
        }
    }
    lines.push_back("1.2.3.256");
    lines.push_back("1.2.3.4/");
    const std::string path = testing::TempDir() + "ip_import_lines.txt";
    {
        std::ofstream out(path);
        for (const std::string& l : lines)
            out << l << "\n";
    }
    const std::string command =
        std::string("python3 ") + ZT_RULEPAGES_TEST_DIR + "/ip_import_oracle.py " + path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string expected;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        expected += buffer;
    ASSERT_EQ(pclose(pipe), 0) << "python3 with ipaddress is needed";
    std::istringstream in(expected);
    std::string want;
    size_t i = 0;
    for (; std::getline(in, want); ++i) {
        ASSERT_LT(i, lines.size());
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(Parsed(lines[i]), want);
    }
    EXPECT_EQ(i, lines.size());
}

const char* const kConfig = R"(<ZeltraneConfig>
 <IpAddressesLists>
  <List name="Office"><FirewallIP/><Ip value="10.0.0.1"/><Mask value="10.0.0.0" mask="255.255.255.0"/>
   <Range from="10.0.0.5" to="10.0.0.9"/><Name value="gw.example"><Ip value="1.1.1.1"/><Ip value="1.1.1.2"/></Name>
   <List value="Servers"/></List>
  <List name="Servers"><Ip value="10.0.1.1"/></List>
 </IpAddressesLists>
 <UsersLists><User Name="ann" AllowedIp="Servers"/></UsersLists>
 <Rules>
  <Rule Name="r1" SourceIp="Servers" DestinationIp="Office"/>
  <Rule Name="r2" DestinationIp="Servers"/>
 </Rules>
</ZeltraneConfig>)";

// A fixture with the page built on the document.
struct IpPage : public ::testing::Test {
    void SetUp() override {
        doc = Parse(kConfig);
        page = std::make_unique<CIpAddressListPage>(&doc);
        page->CreatePage(QRect(0, 0, 400, 300), nullptr);
    }
    std::vector<std::string> Rows() { return RowTexts(page->Data()); }
    CQelXmlNode List(const char* name) {
        return Path(doc, {"IpAddressesLists"})
            .FindChildByAttribute(CQelString("List"), CQelString("name"), CQelString(name));
    }
    CQelXmlDocument doc;
    std::unique_ptr<CIpAddressListPage> page;
    CModalScript script;
};

TEST_F(IpPage, TheTreeShowsEveryEntryAndTheSideValuesStayOutOfTheFile) {
    EXPECT_EQ(Rows(), (std::vector<std::string>{"All IP addresses lists", "Office", "Firewall IP", "10.0.0.1",
                                                "10.0.0.0/24 mask: 255.255.255.0", "10.0.0.5 - 10.0.0.9",
                                                "gw.example", "1.1.1.1", "1.1.1.2", "[Servers]", "Servers",
                                                "10.0.1.1"}));
    // A mask that is no run of ones shows without a prefix length.
    CQelXmlNode mask = List("Office").FindChild(CQelString("Mask"));
    mask.SetAttribute(CQelString("mask"), CQelString("255.0.255.0"));
    EXPECT_EQ(page->Data().RowText(RowOf(mask)).toStdString(), "10.0.0.0 mask: 255.0.255.0");
    // Mark a resolved address for removal without acting on it: still not written.
    List("Office").FindChild(CQelString("Name")).GetFirstChild().SetHiddenValue(CQelString("Remove"), 1);
    ExpectCleanText(doc);
}

TEST_F(IpPage, MenusFollowTheRowKind) {
    const struct {
        int row;
        std::vector<int32_t> commands;
    } cases[] = {{0, {1000, 1001}}, {1, {1100, 1102, 1101, 2100}},
                 {2, {1003, 2000}}, {6, {1003, 1004, 2000}},
                 {7, {1005}},       {9, {1003, 2000}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        std::vector<int32_t> got;
        for (const CZtMenuItem& item : page->MenuForRow(c.row))
            got.push_back(item.command);
        EXPECT_EQ(got, c.commands);
    }
}

TEST_F(IpPage, RenamingAListReachesRulesUsersAndInclusions) {
    // The taken name is refused and the dialog comes back with the typed text.
    script.Expect<CEditLineDlg>([](CEditLineDlg& d) { d.ValueEdit()->setText("Office"); });
    script.Expect<CEditLineDlg>([](CEditLineDlg& d) {
        EXPECT_EQ(d.ValueEdit()->text().toStdString(), "Office");
        d.ValueEdit()->setText("Hosts");
    });
    page->DoCommand(CIpAddressListPage::eCmdEditName, RowOf(List("Servers")));
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0], "List name \"Office\" already exists.\nChoose another list name.");
    EXPECT_EQ(Children(Path(doc, {"Rules"})),
              "Rule Name=r1 DestinationIp=Office SourceIp=Hosts|Rule Name=r2 DestinationIp=Hosts");
    EXPECT_EQ(Attrs(Path(doc, {"UsersLists", "User"})), "User Name=ann AllowedIp=Hosts");
    EXPECT_EQ(Attrs(List("Office").FindChild(CQelString("List"))), "List value=Hosts");
    EXPECT_EQ(page->IsModified(), 1);
}

TEST_F(IpPage, RemovingAListDropsItsInclusionsAndItsReferences) {
    const int before = page->Data().GetRowCount();
    page->DoCommand(CIpAddressListPage::eCmdRemoveList, RowOf(List("Servers")));
    EXPECT_TRUE(List("Servers").IsNull());
    EXPECT_TRUE(List("Office").FindChild(CQelString("List")).IsNull());
    EXPECT_EQ(page->Data().GetRowCount(), before - 3);
    EXPECT_EQ(Children(Path(doc, {"Rules"})), "Rule Name=r1 DestinationIp=Office|Rule Name=r2");
    EXPECT_EQ(Attrs(Path(doc, {"UsersLists", "User"})), "User Name=ann");
    EXPECT_EQ(Rows().back(), "1.1.1.2");
}

TEST_F(IpPage, NewListTakesAFreeNameAndAddsItsRow) {
    script.Expect<CEditLineDlg>([](CEditLineDlg& d) { d.ValueEdit()->setText("Zeta"); });
    page->DoCommand(CIpAddressListPage::eCmdNewList, 0);
    ASSERT_FALSE(List("Zeta").IsNull());
    EXPECT_EQ(Rows().back(), "Zeta");
    EXPECT_EQ(ZtRowKind(List("Zeta")), eIpRowList);
    // Cancelling creates nothing.
    script.Expect<CEditLineDlg>([](CEditLineDlg& d) { d.ValueEdit()->setText("Eta"); }, false);
    page->DoCommand(CIpAddressListPage::eCmdNewList, 0);
    EXPECT_TRUE(List("Eta").IsNull());
}

TEST_F(IpPage, SortingOrdersListsByBytesAndEntriesByKind) {
    CQelXmlNode lists = Path(doc, {"IpAddressesLists"});
    CQelXmlNode z = doc.CreateElement(CQelString("List"));
    z.SetAttribute(CQelString("name"), CQelString("Zed"));
    lists.AppendChild(z);
    CQelXmlNode a = doc.CreateElement(CQelString("List"));
    a.SetAttribute(CQelString("name"), CQelString("alpha"));
    lists.AppendChild(a);
    CQelXmlNode office = List("Office");
    CQelXmlNode first = office.GetFirstChild();
    office.RemoveChild(first); // the Firewall IP moves to the end
    office.AppendChild(first);
    page->FillList();
    page->Data().OnColumnClick(0);
    EXPECT_EQ(Children(lists), "List name=Office|List name=Servers|List name=Zed|List name=alpha");
    EXPECT_EQ(Str(office.GetFirstChild().GetName()), "FirewallIP");
    EXPECT_EQ(Rows()[2], "Firewall IP");
    EXPECT_EQ(Rows()[9], "[Servers]");
}

TEST_F(IpPage, ImportAddsTheFileEntriesToTheList) {
    const std::string path = testing::TempDir() + "ip_import.txt";
    {
        std::ofstream out(path);
        out << "10.9.0.1\r\n10.9.0.0/16\n\n 10.9.0.5 - 10.9.0.7 \nbad.example\n10.1.1.1/40\n";
    }
    CQelXmlNode servers = List("Servers");
    ASSERT_TRUE(page->ImportFile(servers, CQelString(path.c_str())));
    EXPECT_EQ(Children(servers), "Ip value=10.0.1.1|Ip value=10.9.0.1|Mask value=10.9.0.0 mask=255.255.0.0|"
                                 "Range from=10.9.0.5 to=10.9.0.7|Name value=bad.example");
    EXPECT_EQ(Rows().back(), "bad.example");
    EXPECT_EQ(page->IsModified(), 1);
    EXPECT_FALSE(page->ImportFile(servers, CQelString("/nonexistent/ip.txt")));
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].rfind("Error: ", 0), 0u);
}

// A file of 100,000 addresses imports with a progress dialog that is shown
// while the import runs and gone after; its Cancel stops the import with
// the entries read so far kept in the document and in the tree alike.
TEST_F(IpPage, ALargeImportShowsProgressAndCanBeCancelled) {
    const std::string path = testing::TempDir() + "ip_import_large.txt";
    const int total = 100000;
    {
        std::ofstream out(path);
        for (int i = 0; i < total; ++i)
            out << "10." << (i >> 16) << '.' << ((i >> 8) & 255) << '.' << (i & 255) << "\n";
    }
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "to the end");
        page.reset();
        SetUp();
        const size_t rowsBefore = Rows().size();
        int shown = 0, maximum = 0;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            auto* progress = qobject_cast<QProgressDialog*>(page->ImportProgress());
            if (progress == nullptr || !progress->isVisible())
                return;
            ++shown;
            maximum = progress->maximum();
            if (cancel)
                progress->cancel();
        });
        watcher.start(0);
        CQelXmlNode servers = List("Servers");
        ASSERT_TRUE(page->ImportFile(servers, CQelString(path.c_str())));
        watcher.stop();
        EXPECT_GE(shown, 1);
        EXPECT_EQ(maximum, total);
        EXPECT_EQ(page->ImportProgress(), nullptr);
        int entries = 0;
        for (CQelXmlNode c = servers.GetFirstChild(); !c.IsNull(); c = c.GetNextSibling())
            ++entries;
        if (cancel) {
            EXPECT_GT(entries, 1);
            EXPECT_LT(entries, total + 1);
        } else {
            EXPECT_EQ(entries, total + 1); // with the list's own entry
            EXPECT_EQ(Rows().back(), "10.1.134.159");
        }
        EXPECT_EQ(Rows().size() - rowsBefore, size_t(entries - 1));
    }
}

// The resolver's answers by host name, set by each test.
std::map<std::string, std::vector<uint32_t>> g_answers;
bool TableResolver(const CQelString& host, std::vector<uint32_t>& out) {
    auto it = g_answers.find(Str(host));
    if (it == g_answers.end())
        return false;
    out = it->second;
    return true;
}

TEST_F(IpPage, ResolvingReusesUpdatesAndRemovesTheAddresses) {
    g_ZtHostResolverHook = TableResolver;
    CQelXmlNode name = List("Office").FindChild(CQelString("Name"));
    const struct {
        std::vector<uint32_t> answer;
        bool resolves;
        const char* children;
        int messages;
    } cases[] = {
        {{QelMakeIp(2, 2, 2, 1), QelMakeIp(2, 2, 2, 2), QelMakeIp(2, 2, 2, 3)},
         true,
         "Ip value=2.2.2.1|Ip value=2.2.2.2|Ip value=2.2.2.3",
         0},
        {{QelMakeIp(3, 3, 3, 3)}, true, "Ip value=3.3.3.3", 0},
        {{}, false, "", 1},
    };
    for (const auto& c : cases) {
        g_answers.clear();
        if (c.resolves)
            g_answers["gw.example"] = c.answer;
        script.messages.clear();
        page->ResolveName(name, false);
        EXPECT_EQ(Children(name), c.children);
        EXPECT_EQ(int(script.messages.size()), c.messages);
        // The rows follow: the name's row is followed by one row per address.
        const int row = RowOf(name);
        for (size_t i = 0; i < c.answer.size() && c.resolves; ++i)
            EXPECT_EQ(page->Data().RowText(row + 1 + int(i)).toStdString(), QelIpToStaticString(c.answer[i]));
        ExpectCleanText(doc);
    }
    g_ZtHostResolverHook = nullptr;
}

// A resolver that blocks until the test lets it go.
std::mutex g_gateLock;
std::condition_variable g_gate;
bool g_open = false;
std::atomic<int> g_entered{0};
bool BlockingResolver(const CQelString&, std::vector<uint32_t>& out) {
    g_entered.fetch_add(1);
    std::unique_lock<std::mutex> hold(g_gateLock);
    g_gate.wait(hold, [] { return g_open; });
    out = {QelMakeIp(4, 4, 4, 4)};
    return true;
}

TEST_F(IpPage, ResolvingRunsOffTheUserInterfaceThreadWithProgress) {
    g_ZtHostResolverHook = BlockingResolver;
    g_open = false;
    g_entered = 0;
    int ticks = 0;
    bool progressSeen = false;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks; // the user-interface thread keeps running while the resolver blocks
        QWidget* progress = ZtResolveProgressWindow();
        progressSeen = progressSeen || (progress != nullptr && progress->isVisible());
        if (ticks >= 10 && g_entered.load() == 1 && progressSeen) {
            std::lock_guard<std::mutex> hold(g_gateLock);
            g_open = true;
            g_gate.notify_all();
        }
    });
    ticker.start(10);
    page->DoCommand(CIpAddressListPage::eCmdResolveAll, 0);
    ticker.stop();
    EXPECT_GE(ticks, 10);
    EXPECT_TRUE(progressSeen);
    EXPECT_EQ(Children(List("Office").FindChild(CQelString("Name"))), "Ip value=4.4.4.4");
    EXPECT_EQ(ZtResolveProgressWindow(), nullptr);
    g_ZtHostResolverHook = nullptr;
}

// ---- the record editor

struct RecordCase {
    const char* name;
    int32_t kind;
    std::map<int, const char*> fields;
    bool resolve;
    const char* element; // the element after OK, or the refusal message
    bool written;
};

TEST(IpRecordEditor, OkWritesExactlyTheKindsAttributes) {
    CQelXmlDocument doc = Parse(kConfig);
    g_answers = {{"two.example", {QelMakeIp(5, 5, 5, 1), QelMakeIp(5, 5, 5, 2)}}};
    g_ZtHostResolverHook = TableResolver;
    const RecordCase cases[] = {
        {"firewall", 0, {}, false, "FirewallIP", true},
        {"address", 1, {{1002, "010.000.000.001"}}, false, "Ip value=10.0.0.1", true},
        {"bad address", 1, {{1002, "10.0.0.256"}}, false, "Type IP address correctly", false},
        {"short address", 1, {{1002, "10.0.0"}}, false, "Type IP address correctly", false},
        {"subnet",
         2,
         {{1010, "10.0.0.0/24"}, {1011, "255.255.255.0"}},
         false,
         "Mask value=10.0.0.0 mask=255.255.255.0",
         true},
        {"subnet without mask", 2, {{1010, "10.0.0.0/24"}, {1011, ""}}, false, "Type Mask correctly", false},
        {"bad network",
         2,
         {{1010, "net"}, {1011, "255.0.0.0"}},
         false,
         "Type IP address of network correctly",
         false},
        {"range",
         3,
         {{1012, "10.0.0.9"}, {1013, "10.0.0.1"}},
         false,
         "Range from=10.0.0.9 to=10.0.0.1",
         true},
        {"bad second",
         3,
         {{1012, "10.0.0.9"}, {1013, "x"}},
         false,
         "Type the second IP address correctly",
         false},
        {"name resolved", 4, {{1016, "two.example"}}, true, "Name value=two.example", true},
        {"name kept", 4, {{1016, "two.example"}}, false, "Name value=two.example", true},
        {"include", 5, {}, false, "List value=Office", true},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        CModalScript script;
        CQelXmlNode element = doc.CreateElement(CQelString("Ip"));
        element.SetAttribute(CQelString("value"), CQelString("1.2.3.4"));
        element.SetAttribute(CQelString("extra"), CQelString("x"));
        CEditIpAddressRecord dialog(doc, element, CEditIpAddressRecord::eModeEdit);
        dialog.OnInitDialog();
        dialog.SelectKind(c.kind);
        for (const auto& [id, text] : c.fields)
            dialog.Field(id)->setText(QString::fromUtf8(text));
        dialog.ResolveBox()->setChecked(c.resolve);
        dialog.setResult(1);
        dialog.OnOK();
        EXPECT_EQ(dialog.result() == 0, c.written);
        if (c.written) {
            EXPECT_EQ(Attrs(element), c.element);
            EXPECT_TRUE(script.messages.empty());
        } else {
            EXPECT_EQ(Attrs(element), "Ip value=1.2.3.4 extra=x");
            ASSERT_EQ(script.messages.size(), 1u);
            EXPECT_EQ(script.messages[0], c.element);
        }
        if (std::string(c.name) == "name resolved") {
            EXPECT_EQ(Children(element), "Ip value=5.5.5.1|Ip value=5.5.5.2");
        }
    }
    g_ZtHostResolverHook = nullptr;
}

TEST(IpRecordEditor, TheSubnetFieldsFollowEachOther) {
    CQelXmlDocument doc = Parse(kConfig);
    CQelXmlNode element = doc.CreateElement(CQelString("-"));
    CEditIpAddressRecord dialog(doc, element, CEditIpAddressRecord::eModeAdd);
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.Kind(), CEditIpAddressRecord::eFirewall);
    EXPECT_EQ(dialog.ListChoice()->count(), 2);
    QLineEdit* network = dialog.Field(1010);
    QLineEdit* mask = dialog.Field(1011);
    network->setText("10.0.0.0/24");
    dialog.OnNetworkKillFocus();
    EXPECT_EQ(mask->text().toStdString(), "255.255.255.0");
    network->setText("10.0.0.0/");
    dialog.OnNetworkKillFocus();
    EXPECT_EQ(mask->text().toStdString(), "255.255.255.0");
    network->setText("10.1.0.0");
    mask->setText("255.255.0.0");
    dialog.OnMaskKillFocus();
    EXPECT_EQ(network->text().toStdString(), "10.1.0.0/16");
}

TEST_F(IpPage, AddingADnsNameThroughTheEditorShowsItsAddresses) {
    g_answers = {{"two.example", {QelMakeIp(5, 5, 5, 1), QelMakeIp(5, 5, 5, 2)}}};
    g_ZtHostResolverHook = TableResolver;
    script.Expect<CEditIpAddressRecord>([](CEditIpAddressRecord& d) {
        d.SelectKind(CEditIpAddressRecord::eName);
        d.Field(1016)->setText("two.example");
    });
    CQelXmlNode servers = List("Servers");
    page->DoCommand(CIpAddressListPage::eCmdAddItem, RowOf(servers));
    EXPECT_EQ(Children(servers), "Ip value=10.0.1.1|Name value=two.example");
    EXPECT_EQ(Rows().back(), "5.5.5.2");
    // Editing it with "Resolve now" cleared drops its addresses and their rows.
    const int rows = page->Data().GetRowCount();
    script.Expect<CEditIpAddressRecord>([](CEditIpAddressRecord& d) { d.ResolveBox()->setChecked(false); });
    page->DoCommand(CIpAddressListPage::eCmdEdit, RowOf(servers.FindChild(CQelString("Name"))));
    EXPECT_EQ(Children(servers.FindChild(CQelString("Name"))), "");
    EXPECT_EQ(page->Data().GetRowCount(), rows - 2);
    ExpectCleanText(doc);
    g_ZtHostResolverHook = nullptr;
}

} // namespace
