// The rule editors on the fixture's rules: each OK writes exactly the
// attributes and children its editor owns, Cancel writes nothing.
#include <functional>
#include <memory>
#include <optional>

#include <QCheckBox>
#include <QCoreApplication>
#include <QRadioButton>
#include <gtest/gtest.h>

#include "gui/rulepages/EditRuleAction.h"
#include "gui/rulepages/EditRuleAdapterOrIp.h"
#include "gui/rulepages/EditRuleSelectJournal.h"
#include "gui/rulepages/EditRuleSelectTimeTable.h"
#include "gui/rulepages/EditRuleUsers.h"
#include "gui/rulepages/tests/RuleEditorsFixture.h"

namespace {

ZT_RULE_EDITOR_MAKER(MakeAction, CEditRuleAction)
ZT_RULE_EDITOR_MAKER(MakeJournal, CEditRuleSelectJournal)
ZT_RULE_EDITOR_MAKER(MakeTimeTable, CEditRuleSelectTimeTable)
ZT_RULE_EDITOR_MAKER(MakeUsers, CEditRuleUsers)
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
