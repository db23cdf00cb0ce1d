// The rule editors on the fixture's rules: each OK writes exactly the
// attributes and children its editor owns, Cancel writes nothing.
#include <functional>
#include <memory>
#include <optional>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QRadioButton>
#include <gtest/gtest.h>

#include "gui/rulepages/EditRuleAction.h"
#include "gui/rulepages/EditRuleAdapterOrIp.h"
#include "gui/rulepages/EditRuleProtocols.h"
#include "gui/rulepages/EditRuleExtraActions.h"
#include "gui/rulepages/EditRuleSelectJournal.h"
#include "gui/rulepages/EditRuleSelectTimeTable.h"
#include "gui/rulepages/EditRuleUsers.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/rulepages/tests/RuleEditorsFixture.h"
#include "gui/shell/GuiSharedData.h"

namespace {

ZT_RULE_EDITOR_MAKER(MakeAction, CEditRuleAction)
ZT_RULE_EDITOR_MAKER(MakeJournal, CEditRuleSelectJournal)
ZT_RULE_EDITOR_MAKER(MakeTimeTable, CEditRuleSelectTimeTable)
ZT_RULE_EDITOR_MAKER(MakeUsers, CEditRuleUsers)
ZT_RULE_EDITOR_MAKER(MakeProtocols, CEditRuleProtocols)
ZT_RULE_EDITOR_MAKER(MakeSpecials, CEditRuleSpecials)
MakeEditor MakeAdapterOrIp(int kind) {
    return [kind](const CQelXmlNode& rule) {
        return std::make_unique<CEditRuleAdapterOrIp>(nullptr, rule, kind);
    };
}

using Expect = std::map<std::string, std::optional<std::string>>;

struct EditorCase {
    const char* title;
    const char* rule;
    MakeEditor make;
    std::function<void(CRuleEditorFrame&)> drive;
    Expect attributes;     // the attributes that must change (nullopt: removed)
    const char* users;     // the User children afterwards, null: unchanged
    const char* protocols; // the Protocol children afterwards, null: unchanged
};

template <class E> E& As(CRuleEditorFrame& e) {
    return dynamic_cast<E&>(e);
}

// Picks an item of the in-place editor of a cell of the selected protocols.
void EditProtocolCell(CEditRuleProtocols& p, int row, int column, int item) {
    p.Selected().BeginCellEdit(row, column);
    ASSERT_NE(p.Selected().CellEditor(), nullptr);
    p.Selected().CellEditor()->setCurrentIndex(item);
    p.Selected().EndCellEdit(false);
}

void SetLine(CRuleEditorFrame& e, int checkId, int editId, const char* text) {
    e.Ctl<QCheckBox>(checkId)->setChecked(true);
    if (auto* edit = e.Ctl<QLineEdit>(editId))
        edit->setText(QString::fromUtf8(text));
    else
        e.Ctl<QComboBox>(editId)->setEditText(QString::fromUtf8(text));
}

// What OK does to the "special" rule with nothing touched.
const Expect kSpecialUntouched = {
    {"ConnLimit", std::nullopt}, {"NAT", std::nullopt}, {"XmitToAdapter", std::nullopt}};
Expect SpecialPlus(Expect more) {
    Expect e = kSpecialUntouched;
    for (auto& [k, v] : more)
        e[k] = v;
    return e;
}

void Select(CRuleEditorFrame& e, int row) {
    dynamic_cast<CRuleChooserEditor&>(e).List()->SetCurSel(row, false);
}

const EditorCase kCases[] = {
    {"action missing reads Reject", "bare", MakeAction, nullptr, {{"Action", "Reject"}}, nullptr, nullptr},
    {"action set to Deny",
     "web",
     MakeAction,
     [](CRuleEditorFrame& e) { e.Ctl<QRadioButton>(CEditRuleAction::eIdDeny)->setChecked(true); },
     {{"Action", "Deny"}},
     nullptr,
     nullptr},
    {"source adapter chosen",
     "web",
     MakeAdapterOrIp(1),
     [](CRuleEditorFrame& e) { Select(e, 2); },
     {{"SourceAdapter", "All adapters"}},
     nullptr,
     nullptr},
    {"destination adapter chosen",
     "bare",
     MakeAdapterOrIp(4),
     [](CRuleEditorFrame& e) { Select(e, 1); },
     {{"DestinationAdapter", "Internet"}},
     nullptr,
     nullptr},
    {"source address chosen",
     "web",
     MakeAdapterOrIp(2),
     [](CRuleEditorFrame& e) { Select(e, 1); },
     {{"SourceIp", "Firewall"}},
     nullptr,
     nullptr},
    {"nothing chosen keeps the address", "bare", MakeAdapterOrIp(5), nullptr, {}, nullptr, nullptr},
    {"journal kept, secondary level ticked",
     "web",
     MakeJournal,
     [](CRuleEditorFrame& e) { e.Ctl<QCheckBox>(CEditRuleSelectJournal::eIdSecondary)->setChecked(true); },
     {{"JournalIface", "Secondary"}},
     nullptr,
     nullptr},
    {"no journal removes both",
     "web",
     MakeJournal,
     [](CRuleEditorFrame& e) { Select(e, 0); },
     {{"Journal", std::nullopt}, {"JournalIface", std::nullopt}},
     nullptr,
     nullptr},
    {"journal chosen on a bare rule",
     "bare",
     MakeJournal,
     [](CRuleEditorFrame& e) { Select(e, 1); },
     {{"Journal", "Internet"}, {"JournalIface", "Secondary"}},
     nullptr,
     nullptr},
    {"any time removes the time table",
     "web",
     MakeTimeTable,
     [](CRuleEditorFrame& e) { Select(e, 0); },
     {{"TimeTable", std::nullopt}},
     nullptr,
     nullptr},
    {"time table chosen",
     "bare",
     MakeTimeTable,
     [](CRuleEditorFrame& e) { Select(e, 1); },
     {{"TimeTable", "Work hours"}},
     nullptr,
     nullptr},
    {"users kept in the users page's order, unknown ones lost",
     "web",
     MakeUsers,
     nullptr,
     {{"Users", "None"}},
     "Name=alice;|Name=carol;|",
     nullptr},
    {"all users drop the User children",
     "web",
     MakeUsers,
     [](CRuleEditorFrame& e) { e.Ctl<QCheckBox>(CEditRuleUsers::eIdAllAuth)->setChecked(true); },
     {{"Users", "None+All"}},
     "",
     nullptr},
    {"None+All stays as it is", "block", MakeUsers, nullptr, {}, "", nullptr},
    {"no box and no user writes an empty Users",
     "web",
     MakeUsers,
     [](CRuleEditorFrame& e) {
         e.Ctl<QCheckBox>(CEditRuleUsers::eIdNotAuth)->setChecked(false);
         As<CEditRuleUsers>(e).OnRemoveAll();
     },
     {{"Users", ""}},
     "",
     nullptr},
    {"users added one by one",
     "bare",
     MakeUsers,
     [](CRuleEditorFrame& e) {
         auto& u = As<CEditRuleUsers>(e);
         u.Available().SetCurSel(3, false);
         u.OnAdd();
         u.Available().SetCurSel(1, false);
         u.OnAdd();
     },
     {{"Users", ""}},
     "Name=bob;|Name=dave;|",
     nullptr},
    {"protocols kept in order, an undefined one lost",
     "web",
     MakeProtocols,
     nullptr,
     {},
     nullptr,
     "Name=DNS;Shaper=;ShaperLevel=Secondary;|Name=HTTP;Shaper=A\\x01B;ShaperLevel=Primary;|"},
    {"no protocols write the default row only",
     "bare",
     MakeProtocols,
     nullptr,
     {{"DefaultShaper", ""}, {"DefaultShaperLevel", "Secondary"}},
     nullptr,
     ""},
    {"moved, shaper set to none and level changed in place",
     "web",
     MakeProtocols,
     [](CRuleEditorFrame& e) {
         auto& p = As<CEditRuleProtocols>(e);
         p.Selected().SetCurSel(0, false);
         p.OnMoveDown();
         EditProtocolCell(p, 1, 2, 0); // DNS: Primary
         EditProtocolCell(p, 0, 1, 1); // HTTP: None
     },
     {},
     nullptr,
     "Name=HTTP;Shaper=\\x05;ShaperLevel=Primary;|Name=DNS;Shaper=;ShaperLevel=Primary;|"},
    {"all protocols, default shaper below the per-user level",
     "bare",
     MakeProtocols,
     [](CRuleEditorFrame& e) {
         auto& p = As<CEditRuleProtocols>(e);
         p.OnAddAll();
         EditProtocolCell(p, 4, 1, 4); // the default row: None, user, A, A.user, A.user.C
     },
     {{"DefaultShaper", "A\x01\x02\x01"
                        "C"},
      {"DefaultShaperLevel", "Secondary"}},
     nullptr,
     "Name=HTTP;Shaper=;ShaperLevel=Secondary;|Name=DNS;Shaper=;ShaperLevel=Secondary;|"
     "Name=FTP;Shaper=;ShaperLevel=Secondary;|Name=ICMP;Shaper=;ShaperLevel=Secondary;|"},
    {"specials untouched on a plain rule", "web", MakeSpecials, nullptr, {}, nullptr, nullptr},
    {"specials untouched: unreadable values go, unknown algorithms stay", "special", MakeSpecials, nullptr,
     kSpecialUntouched, nullptr, nullptr},
    {"redirect to a DNS server by name",
     "bare",
     MakeSpecials,
     [](CRuleEditorFrame& e) {
         SetLine(e, CEditRuleSpecials::eIdRedirectIpCheck, CEditRuleSpecials::eIdRedirectIp, "DNS2");
     },
     {{"RedirectToIp", "DNS2"}},
     nullptr,
     nullptr},
    {"redirect address normalised, port from its leading digits",
     "bare",
     MakeSpecials,
     [](CRuleEditorFrame& e) {
         SetLine(e, CEditRuleSpecials::eIdRedirectIpCheck, CEditRuleSpecials::eIdRedirectIp,
                 "192.168.001.010");
         SetLine(e, CEditRuleSpecials::eIdRedirectPortCheck, CEditRuleSpecials::eIdRedirectPort, "80abc");
     },
     {{"RedirectToIp", "192.168.1.10"}, {"RedirectToPort", "80"}},
     nullptr,
     nullptr},
    {"counter per address, NAT default, gateway, limit",
     "bare",
     MakeSpecials,
     [](CRuleEditorFrame& e) {
         SetLine(e, CEditRuleSpecials::eIdCounterCheck, CEditRuleSpecials::eIdCounter, "100/ip");
         SetLine(e, CEditRuleSpecials::eIdNatCheck, CEditRuleSpecials::eIdNat, "Default");
         SetLine(e, CEditRuleSpecials::eIdGatewayCheck, CEditRuleSpecials::eIdGateway, "10.0.0.254");
         SetLine(e, CEditRuleSpecials::eIdConnLimitCheck, CEditRuleSpecials::eIdConnLimit, "12");
     },
     {{"Counter15", "100/ip"}, {"NAT", "true"}, {"Gateway", "10.0.0.254"}, {"ConnLimit", "12"}},
     nullptr,
     nullptr},
    {"NAT address, xmit and keep adapter, broadcasts, flags",
     "bare",
     MakeSpecials,
     [](CRuleEditorFrame& e) {
         SetLine(e, CEditRuleSpecials::eIdNatCheck, CEditRuleSpecials::eIdNat, "10.0.0.1");
         e.Ctl<QCheckBox>(CEditRuleSpecials::eIdXmitCheck)->setChecked(true);
         e.Ctl<QComboBox>(CEditRuleSpecials::eIdXmit)->setCurrentIndex(1);
         e.Ctl<QCheckBox>(CEditRuleSpecials::eIdKeepCheck)->setChecked(true);
         e.Ctl<QComboBox>(CEditRuleSpecials::eIdKeep)->setCurrentIndex(3);
         e.Ctl<QCheckBox>(CEditRuleSpecials::eIdVpnBcastCheck)->setChecked(true);
         e.Ctl<QComboBox>(CEditRuleSpecials::eIdVpnBcast)->setCurrentIndex(1);
         e.Ctl<QCheckBox>(CEditRuleSpecials::eIdBcastCheck)->setChecked(true);
         e.Ctl<QComboBox>(CEditRuleSpecials::eIdBcast)->setCurrentIndex(2);
         for (int id : {CEditRuleSpecials::eIdUserOnFinal, CEditRuleSpecials::eIdValidUserOnFinal,
                        CEditRuleSpecials::eIdReverseNat, CEditRuleSpecials::eIdDisabled,
                        CEditRuleSpecials::eIdAntiSyn})
             e.Ctl<QCheckBox>(id)->setChecked(true);
         e.Ctl<QComboBox>(CEditRuleSpecials::eIdPrimaryCC)->setCurrentIndex(1);
         e.Ctl<QComboBox>(CEditRuleSpecials::eIdSecondaryCC)->setCurrentIndex(3);
     },
     {{"NAT", "10.0.0.1"},
      {"XmitToAdapter", "ppp0"},
      {"KeepSourceAdapter", "true"},
      {"KeepAdapter", "VPN"},
      {"VpnBroadcastDupOption", "LAN"},
      {"BroadcastRetranslateTo", "All adapters"},
      {"UserOnFinalIp", "true"},
      {"ValidUserOnFinalIp", "true"},
      {"ReverseNat", "true"},
      {"Disabled", "true"},
      {"AntiSynFlood", "true"},
      {"PrimaryCCAlgoritm", "<Current PC standard TCP stack>"},
      {"SecondaryCCAlgoritm", std::string("cubic\0relay1", 12)}},
     nullptr,
     nullptr},
    {"counter without digits, limit empty, default algorithm", "special", MakeSpecials,
     [](CRuleEditorFrame& e) {
         SetLine(e, CEditRuleSpecials::eIdCounterCheck, CEditRuleSpecials::eIdCounter, "abc");
         SetLine(e, CEditRuleSpecials::eIdConnLimitCheck, CEditRuleSpecials::eIdConnLimit, "");
         e.Ctl<QComboBox>(CEditRuleSpecials::eIdPrimaryCC)->setCurrentIndex(0);
     },
     SpecialPlus({{"Counter15", std::nullopt}, {"PrimaryCCAlgoritm", std::nullopt}}), nullptr, nullptr},
};

class RuleEditorOk : public RuleEditorsFixture, public ::testing::WithParamInterface<EditorCase> {};

} // namespace

TEST_P(RuleEditorOk, WritesExactlyItsFields) {
    const EditorCase& c = GetParam();
    CQelXmlNode rule = FixtureRule(m_Doc, c.rule);
    ASSERT_FALSE(rule.IsNull());
    const auto before = Attributes(rule);
    const std::string usersBefore = ChildrenText(rule, "User");
    const std::string protocolsBefore = ChildrenText(rule, "Protocol");
    const int result = RunEditor(c.make, rule, c.drive, true);
    EXPECT_EQ(result, 0);
    auto after = Attributes(rule);
    auto expected = before;
    for (const auto& [name, value] : c.attributes) {
        if (value)
            expected[name] = *value;
        else
            expected.erase(name);
    }
    EXPECT_EQ(after, expected);
    EXPECT_EQ(ChildrenText(rule, "User"), c.users != nullptr ? c.users : usersBefore);
    EXPECT_EQ(ChildrenText(rule, "Protocol"), c.protocols != nullptr ? c.protocols : protocolsBefore);
}

TEST_P(RuleEditorOk, CancelLeavesTheRuleByteForByte) {
    const EditorCase& c = GetParam();
    CQelXmlNode rule = FixtureRule(m_Doc, c.rule);
    const std::string before = NodeText(rule);
    EXPECT_EQ(RunEditor(c.make, rule, c.drive, false), 1);
    EXPECT_EQ(NodeText(rule), before);
}

INSTANTIATE_TEST_SUITE_P(Editors, RuleEditorOk, ::testing::ValuesIn(kCases));

TEST_F(RuleEditorsFixture, TitleNamesTheRuleAndChoosersStartOnTheStoredValue) {
    CQelXmlNode web = FixtureRule(m_Doc, "web");
    CEditRuleAdapterOrIp adapters(nullptr, web, 1);
    adapters.OnInitDialog();
    EXPECT_EQ(adapters.windowTitle().toStdString(), "Edit rule \"web\"");
    // Two lists share the name "LANs": the first is chosen.
    EXPECT_EQ(adapters.List()->GetCurSel(), 0);
    EXPECT_TRUE(adapters.Control(CRuleEditorFrame::eIdOK)->isEnabled());

    CQelXmlNode bare = FixtureRule(m_Doc, "bare");
    bare.RemoveAttribute(CQelString("Name"));
    CEditRuleAdapterOrIp none(nullptr, bare, 5);
    none.OnInitDialog();
    EXPECT_EQ(none.windowTitle().toStdString(), "Edit rule \"\"");
    EXPECT_EQ(none.List()->GetCurSel(), -1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(none.Control(CRuleEditorFrame::eIdOK)->isEnabled());

    CEditRuleSelectJournal journal(nullptr, web, nullptr);
    journal.OnInitDialog();
    EXPECT_EQ(journal.List()->GetCurSel(), 2);
    EXPECT_FALSE(journal.Ctl<QCheckBox>(CEditRuleSelectJournal::eIdSecondary)->isChecked());
    EXPECT_EQ(std::string(journal.Data().GetRowName(0).View()), "<no journal selected>");

    // A rule naming a journal that no longer exists opens on row 0.
    web.SetAttribute(CQelString("Journal"), CQelString("Gone"));
    web.RemoveAttribute(CQelString("JournalIface"));
    CEditRuleSelectJournal gone(nullptr, web, nullptr);
    gone.OnInitDialog();
    EXPECT_EQ(gone.List()->GetCurSel(), 0);
    EXPECT_TRUE(gone.Ctl<QCheckBox>(CEditRuleSelectJournal::eIdSecondary)->isChecked());
}

TEST_F(RuleEditorsFixture, UsersEditorOpensFromTheUsersValue) {
    const struct {
        const char* users;
        bool notAuth, allAuth;
    } cases[] = {
        {"Nobody", false, false}, {"AllNone", true, true}, {"None+All", true, true}, {"", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.users);
        CQelXmlNode rule = FixtureRule(m_Doc, "web");
        rule.SetAttribute(CQelString("Users"), CQelString(c.users));
        CEditRuleUsers e(nullptr, rule);
        e.OnInitDialog();
        EXPECT_EQ(e.Ctl<QCheckBox>(CEditRuleUsers::eIdNotAuth)->isChecked(), c.notAuth);
        EXPECT_EQ(e.Ctl<QCheckBox>(CEditRuleUsers::eIdAllAuth)->isChecked(), c.allAuth);
        EXPECT_EQ(e.Selected().GetRowCount(), c.allAuth ? 0 : 2);
        EXPECT_EQ(e.Selected().GetCurSel(), -1);
    }
    // Moving back and forth keeps the order of the users page.
    CEditRuleUsers e(nullptr, FixtureRule(m_Doc, "bare"));
    e.OnInitDialog();
    e.OnAddAll();
    EXPECT_EQ(e.Available().GetRowCount(), 0);
    e.Selected().SetCurSel(2, false);
    e.OnRemove();
    e.Selected().SetCurSel(0, false);
    e.OnRemove();
    EXPECT_EQ(std::string(e.Available().GetRowName(0).View()), "alice");
    EXPECT_EQ(std::string(e.Available().GetRowName(1).View()), "carol");
    e.OnRemoveAll();
    const char* const order[] = {"alice", "bob", "carol", "dave"};
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(std::string(e.Available().GetRowName(row).View()), order[row]);
}

TEST_F(RuleEditorsFixture, ShaperChoicesFollowTheTreeAndEscapeKeepsTheReference) {
    CQelXmlNode web = FixtureRule(m_Doc, "web");
    CEditRuleProtocols p(nullptr, web);
    p.OnInitDialog();
    ASSERT_EQ(p.Selected().GetRowCount(), 3); // DNS, HTTP and the default row
    p.Selected().BeginCellEdit(1, 1);
    const char* const shown[] = {"Default", "None", "user", "A", "A.user", "A.user.C", "A.B"};
    const std::string stored[] = {"",
                                  "\x05",
                                  "\x02",
                                  "A",
                                  "A\x01\x02",
                                  "A\x01\x02\x01"
                                  "C",
                                  "A\x01"
                                  "B"};
    ASSERT_EQ(p.Selected().ChoiceCount(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(std::string(p.Selected().ChoiceText(i).View()), shown[i]);
        EXPECT_EQ(std::string(p.Selected().ChoiceReference(i).View()), stored[i]);
    }
    EXPECT_EQ(p.Selected().CellEditor()->currentIndex(), 6); // HTTP's A.B
    p.Selected().EndCellEdit(true);
    // The default row offers no "Default"; a reference the tree no longer
    // has preselects the first item, and Escape keeps it.
    CEditRuleProtocolsRow defaultRow;
    p.Selected().GetRow(2, &defaultRow);
    defaultRow.m_Shaper = CQelString("Gone");
    p.Selected().SetRecord(2, defaultRow);
    p.Selected().BeginCellEdit(2, 1);
    EXPECT_EQ(std::string(p.Selected().ChoiceText(0).View()), "None");
    EXPECT_EQ(p.Selected().CellEditor()->currentIndex(), 0);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_EQ(p.Selected().PreTranslateMessage(&escape), 1);
    p.Selected().GetRow(2, &defaultRow);
    EXPECT_EQ(std::string(defaultRow.m_Shaper.View()), "Gone");
    // The default row never moves, and nothing moves past it.
    p.Selected().SetCurSel(2, false);
    p.OnMoveUp();
    p.Selected().SetCurSel(1, false);
    p.OnMoveDown();
    EXPECT_TRUE(p.Selected().IsDefaultRow(2));
    EXPECT_EQ(std::string(p.Selected().GetRow(1, &defaultRow) ? defaultRow.m_Name.View() : ""), "HTTP");
    // "-->>" then "<<--" leaves every protocol on the left in the right's order.
    p.OnAddAll();
    p.OnRemoveAll();
    const char* const order[] = {"DNS", "HTTP", "FTP", "ICMP"};
    ASSERT_EQ(p.Available().GetRowCount(), 4);
    for (int i = 0; i < 4; ++i) {
        p.Available().GetRow(i, &defaultRow);
        EXPECT_EQ(std::string(defaultRow.m_Name.View()), order[i]);
    }
}

TEST_F(RuleEditorsFixture, ShaperAndAlgorithmReferencesComeBackWholeFromTheWrittenDocument) {
    CQelXmlNode web = FixtureRule(m_Doc, "web");
    ASSERT_EQ(RunEditor(
                  MakeProtocols, web,
                  [](CRuleEditorFrame& e) {
                      auto& p = As<CEditRuleProtocols>(e);
                      EditProtocolCell(p, 0, 1, 5); // DNS: A.user.C
                      EditProtocolCell(p, 2, 1, 0); // default: None
                  },
                  true),
              0);
    ASSERT_EQ(RunEditor(
                  MakeSpecials, web,
                  [](CRuleEditorFrame& e) {
                      e.Ctl<QComboBox>(CEditRuleSpecials::eIdPrimaryCC)->setCurrentIndex(2); // bbr/relay1
                  },
                  true),
              0);
    const CQelString text = m_Doc.Write();
    for (char c : text.View())
        ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n' && c != '\t')
            << "raw control byte " << int(c) << " in the written document";
    CQelXmlDocument back = LoadRuleFixture(text.CStr());
    CQelXmlNode rule = FixtureRule(back, "web");
    EXPECT_EQ(ChildrenText(rule, "Protocol"), "Name=DNS;Shaper=A\\x01\\x02\\x01"
                                              "C;ShaperLevel=Secondary;|Name=HTTP;Shaper=A\\x01"
                                              "B;ShaperLevel=Primary;|");
    EXPECT_EQ(AttrText(rule, "DefaultShaper"), "\x05");
    EXPECT_EQ(AttrText(rule, "PrimaryCCAlgoritm"), std::string("bbr\0relay1", 10));
}

TEST_F(RuleEditorsFixture, SpecialsOpenFromTheStoredValues) {
    CEditRuleSpecials e(nullptr, FixtureRule(m_Doc, "special"));
    e.OnInitDialog();
    EXPECT_TRUE(e.Ctl<QCheckBox>(CEditRuleSpecials::eIdKeepCheck)->isChecked());
    EXPECT_EQ(e.Ctl<QComboBox>(CEditRuleSpecials::eIdKeep)->currentIndex(), 0);
    EXPECT_FALSE(e.Ctl<QCheckBox>(CEditRuleSpecials::eIdNatCheck)->isChecked());
    EXPECT_FALSE(e.Ctl<QCheckBox>(CEditRuleSpecials::eIdConnLimitCheck)->isChecked());
    EXPECT_FALSE(e.Ctl<QCheckBox>(CEditRuleSpecials::eIdXmitCheck)->isChecked());
    EXPECT_EQ(e.Ctl<QComboBox>(CEditRuleSpecials::eIdXmit)->currentIndex(), 0);
    const QComboBox* primary = e.Ctl<QComboBox>(CEditRuleSpecials::eIdPrimaryCC);
    const QComboBox* secondary = e.Ctl<QComboBox>(CEditRuleSpecials::eIdSecondaryCC);
    EXPECT_EQ(primary->currentText().toStdString(), "bbr/relay1");
    EXPECT_EQ(secondary->currentText().toStdString(), "old/relay9 - removed");
    EXPECT_EQ(primary->itemText(0).toStdString(), "<Default>");
    EXPECT_EQ(e.CCValues(true)[0], "<Host TCP stack>");
    EXPECT_EQ(e.CCValues(true)[3], std::string("cubic\0relay1", 12));
}

TEST_F(RuleEditorsFixture, SpecialsShowTheLiveCountOnceTheServiceReportedIt) {
    GuiClearSharedData();
    CEditRuleSpecials e(nullptr, FixtureRule(m_Doc, "web"));
    e.OnInitDialog();
    e.OnTimer();
    EXPECT_EQ(e.Ctl<QLabel>(CEditRuleSpecials::eIdUsed)->text().toStdString(), "");
    {
        CGuiDataLock lock("SpecialsTest");
        GuiFirewallInfo.m_Rules["web"] = ConnValMax{7, 10, 0};
    }
    e.OnTimer();
    EXPECT_EQ(e.Ctl<QLabel>(CEditRuleSpecials::eIdUsed)->text().toStdString(), "Used: 7");
    GuiClearSharedData();
}

namespace {
std::vector<std::string> g_Refusals;
int RecordRefusal(QWidget*, const QString& text, const QString&, uint32_t) {
    g_Refusals.push_back(text.toStdString());
    return IDOK;
}
} // namespace

TEST_F(RuleEditorsFixture, SpecialsRefuseBadInputAndWriteNothing) {
    const struct {
        int check, edit;
        const char* text;
        const char* message;
    } cases[] = {
        {CEditRuleSpecials::eIdRedirectIpCheck, CEditRuleSpecials::eIdRedirectIp, "",
         "Enter valid IP address for redirect"},
        {CEditRuleSpecials::eIdRedirectIpCheck, CEditRuleSpecials::eIdRedirectIp, "10.0.0.300",
         "Enter valid IP address for redirect"},
        {CEditRuleSpecials::eIdRedirectPortCheck, CEditRuleSpecials::eIdRedirectPort, "65536",
         "Enter valid port number for redirect"},
        {CEditRuleSpecials::eIdRedirectPortCheck, CEditRuleSpecials::eIdRedirectPort, "-1",
         "Enter valid port number for redirect"},
        {CEditRuleSpecials::eIdRedirectPortCheck, CEditRuleSpecials::eIdRedirectPort, "",
         "Enter valid port number for redirect"},
        {CEditRuleSpecials::eIdNatCheck, CEditRuleSpecials::eIdNat, "10.0.0", "Enter valid NAT IP address"},
        {CEditRuleSpecials::eIdGatewayCheck, CEditRuleSpecials::eIdGateway, "gw",
         "Enter valid gateway IP address"},
    };
    QelSystemMessageBox saved = g_SystemMessageBox;
    g_SystemMessageBox = RecordRefusal;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        g_Refusals.clear();
        CQelXmlNode rule = FixtureRule(m_Doc, "special");
        const std::string before = NodeText(rule);
        CEditRuleSpecials e(nullptr, rule);
        e.OnInitDialog();
        e.Ctl<QCheckBox>(CEditRuleSpecials::eIdDisabled)->setChecked(true);
        SetLine(e, c.check, c.edit, c.text);
        e.OnOK();
        EXPECT_EQ(e.EndCode(), -1);
        EXPECT_EQ(NodeText(rule), before);
        ASSERT_EQ(g_Refusals.size(), 1u);
        EXPECT_EQ(g_Refusals[0], c.message);
    }
    g_SystemMessageBox = saved;
}

TEST_F(RuleEditorsFixture, ProtocolCellEditorsFollowTheKeys) {
    CEditRuleProtocols p(nullptr, FixtureRule(m_Doc, "web"));
    p.OnInitDialog();
    CEditRuleProtocolsListData& data = p.Selected();
    auto key = [&](int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, code, modifiers);
        return data.PreTranslateMessage(&event);
    };
    EXPECT_EQ(key(Qt::Key_F2), 0); // no row selected
    data.SetCurSel(0, false);
    EXPECT_EQ(key(Qt::Key_F2), 1);
    EXPECT_EQ(data.EditRow(), 0);
    EXPECT_EQ(data.EditColumn(), 1);
    EXPECT_EQ(key(Qt::Key_A), -1);         // other keys go to the drop-down list
    data.CellEditor()->setCurrentIndex(3); // "A"
    EXPECT_EQ(key(Qt::Key_Tab), 1);        // applies, then the level
    EXPECT_EQ(data.EditColumn(), 2);
    EXPECT_EQ(data.CellEditor()->currentIndex(), 1); // DNS: Secondary
    data.CellEditor()->setCurrentIndex(0);
    EXPECT_EQ(key(Qt::Key_Tab, Qt::ShiftModifier), 1); // applies, back to the shaper
    EXPECT_EQ(data.EditColumn(), 1);
    EXPECT_EQ(key(Qt::Key_Tab, Qt::ShiftModifier), 1); // the name column has no editor
    EXPECT_EQ(data.CellEditor(), nullptr);
    CEditRuleProtocolsRow row;
    data.GetRow(0, &row);
    EXPECT_EQ(std::string(row.m_Shaper.View()), "A");
    EXPECT_FALSE(row.m_bSecondary);
    data.BeginCellEdit(0, 0); // nothing for the name column
    EXPECT_EQ(data.CellEditor(), nullptr);
    data.BeginCellEdit(1, 2);
    data.CellEditor()->setCurrentIndex(0);
    EXPECT_EQ(key(Qt::Key_Return), 1);
    data.GetRow(1, &row);
    EXPECT_FALSE(row.m_bSecondary);
}

TEST_F(RuleEditorsFixture, TheFirstOfTwoSameNamedJournalsIsChosen) {
    CQelXmlNode rule = FixtureRule(m_Doc, "web");
    rule.SetAttribute(CQelString("Journal"), CQelString("Internet"));
    CEditRuleSelectJournal journal(nullptr, rule);
    journal.OnInitDialog();
    EXPECT_EQ(journal.List()->GetCurSel(), 1);
    CQelXmlNode bare = FixtureRule(m_Doc, "bare");
    m_Doc.GetRootElement().FindChild(CQelString("TimeTable")).Remove();
    CEditRuleSelectTimeTable time(nullptr, bare);
    time.OnInitDialog();
    EXPECT_EQ(time.Data().GetRowCount(), 1);
    EXPECT_EQ(std::string(time.Data().GetRowName(0).View()), "<any time>");
}
