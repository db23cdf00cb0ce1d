// The shapers page on fixture documents: the tree's rows, texts and spans,
// the menu per row kind, what the additions write, renames and removals
// with the references they keep in step, moves and sorting on the
// document, the cell editors with their committed values, the choosers,
// the keys, and the expression help.
#include "gui/protocolpages/ShapersPage.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "gui/rulepages/ListPagesHooks.h"
#include "gui/rulepages/RuleDocument.h"
#include "gui/protocolpages/tests/GridPageFixture.h"
#include "service/shaper/ShaperArithmetics.h"

using namespace zt_grid_test;

namespace {

// "Shaper Type=General Name=x": the element's name and attributes in their order.
std::string Attrs(const CQelXmlNode& e) {
    std::string out = Str(e.GetName());
    e.ForEachAttribute([&](const CQelString& n, const CQelString& v) { out += " " + Str(n) + "=" + Str(v); });
    return out;
}

// A: a default-user level holding B, a named B, a condition without a kind;
// AB; C with a jump and a speed-limit condition. The rules name shapers.
const char* const kFixture = R"(<ZeltraneConfig>
 <UsersLists>
  <User Id="5" Login="alice"/><User Id="6" Login="bob" Disabled="true"/><User Id="7" Login="carol"/>
 </UsersLists>
 <Rules>
  <Rule Name="Mail" DefaultShaper="A"><Protocol Name="HTTP" Shaper="A&#1;B"/><Protocol Name="DNS" Shaper="AB"/></Rule>
  <Rule Name="R&amp;D" DefaultShaper="A&#1;&#2;&#1;B"><Protocol Name="FTP" Shaper="A"/><Protocol Name="SMTP" Shaper="C"/></Rule>
  <Rule Name="Mail"/>
 </Rules>
 <ShapersLists>
  <Shaper Type="General" Name="A" SWeight="1" RWeight="1" SMaxSpeed="-1" RMaxSpeed="10000000">
   <Shaper Type="User" Id="-2" SWeight="10.0" RWeight="10.0" SMaxSpeed="-2" RMaxSpeed="500">
    <Shaper Type="General" Name="B" SWeight="10.0" RWeight="10.0" SMaxSpeed="100" RMaxSpeed="100"/>
   </Shaper>
   <Shaper Type="General" Name="B" SWeight="3" RWeight="4" SMaxSpeed="200" RMaxSpeed="300"/>
   <Shaper Type="Condition" Condition="Time(Connection) &gt; 10" JumpTo="C"/>
  </Shaper>
  <Shaper Type="General" Name="AB" SWeight="1" RWeight="1" SMaxSpeed="1" RMaxSpeed="1"/>
  <Shaper Type="General" Name="C" SWeight="1" RWeight="1" SMaxSpeed="1" RMaxSpeed="1">
   <Shaper Type="Condition" ConditionType="Jump" Condition="" JumpTo="A&#1;&#2;&#1;B"/>
   <Shaper Type="Condition" ConditionType="SetConnectionSpeedLimit" Condition="true" CSMaxSpeed="-1" CRMaxSpeed="2000"/>
   <Shaper Type="User" Id="-1" SWeight="10.0" RWeight="10.0" SMaxSpeed="7" RMaxSpeed="7"/>
   <Shaper Type="User" Id="7" Name="carol" SWeight="10.0" RWeight="10.0" SMaxSpeed="7" RMaxSpeed="7"/>
  </Shaper>
 </ShapersLists>
 <ShapersMacros><Macro Source="LIMIT" ReplaceBy="1000"/></ShapersMacros>
</ZeltraneConfig>)";

// The fixture's rows.
enum {
    rAll,
    rA,
    rAUser,
    rAUserB,
    rAB_,
    rACond,
    rAB,
    rC,
    rCJump,
    rCLimit,
    rCAnon,
    rCCarol,
    rMacros,
    rMacro,
};

class ShapersPageFixture : public CGridPageFixture<CShapersPage> {
protected:
    ShapersPageFixture() : CGridPageFixture(1000, 600) {}
    void SetUp() override { Load(kFixture); }
    CQelXmlNode Node(int row) { return Data().Row(row).m_Node; }
    CQelXmlNode Shapers() { return m_Doc.GetRootElement().FindChild(CQelString("ShapersLists")); }
    std::vector<CQelXmlNode> Rules() { return ListsOf(m_Doc.GetRootElement(), "Rules", "Rule"); }
    std::string Protocols(int rule) {
        std::string out;
        for (const CQelXmlNode& p : ChildrenNamed(Rules()[rule], "Protocol"))
            out +=
                ShaperReferenceText(AttrText(p, "Shaper"), "None") + (HasAttr(p, "Shaper") ? "" : "-") + ",";
        return out;
    }
    std::vector<int32_t> Menu(int row, int column) {
        std::vector<int32_t> out;
        for (const CZtMenuItem& item : m_pPage->MenuItems(row, column))
            out.push_back(item.command);
        return out;
    }
    // The names (or kinds) of an element's Shaper children, in document order.
    static std::string Order(const CQelXmlNode& parent) {
        std::string out;
        for (const CQelXmlNode& s : ChildrenNamed(parent, "Shaper")) {
            const std::string type = AttrText(s, "Type");
            out += (type == "General"     ? AttrText(s, "Name")
                    : type == "Condition" ? "?" + AttrText(s, "Condition")
                                          : "u" + AttrText(s, "Id")) +
                   ",";
        }
        return out;
    }
    QLineEdit* LineEdit() {
        QWidget* e = Data().Editor();
        if (auto* eb = dynamic_cast<Ceb*>(e))
            return eb->Edit();
        return qobject_cast<QLineEdit*>(e);
    }
    QComboBox* Combo() { return qobject_cast<QComboBox*>(Data().Editor()); }
    // Opens the cell's editor, types the text and commits it with Enter.
    void Type(int row, int column, const QString& text) {
        ASSERT_TRUE(m_pPage->EditCell(row, column)) << row << "," << column;
        if (QComboBox* combo = Combo()) {
            combo->setEditText(text);
            QTest::keyClick(combo, Qt::Key_Return);
        } else {
            ASSERT_NE(LineEdit(), nullptr);
            LineEdit()->setText(text);
            QTest::keyClick(LineEdit(), Qt::Key_Return);
        }
        EXPECT_FALSE(Data().IsEditing());
    }
};

} // namespace

TEST_F(ShapersPageFixture, TreeRowsShowTheirTextsAndSpans) {
    ASSERT_EQ(Data().GetRowCount(), rMacro + 1);
    const struct {
        int row;
        const char* texts[5];
    } cases[] = {
        {rAll, {"All shapers", "", "", "", ""}},
        {rA, {"A", "1", "1", "Unlimited", "10000000"}},
        {rAUser, {"Default user", "10.0", "10.0", "Unchanged", "500"}},
        {rAUserB, {"B", "10.0", "10.0", "100", "100"}},
        {rACond, {"Condition jump", "Time(Connection) > 10", "", "C", ""}},
        {rCJump, {"Condition jump", "", "", "A.user.B", ""}},
        {rCLimit, {"This connection speed limit condition", "true", "", "Unlimited", "2000"}},
        {rCAnon, {"Anonymous", "10.0", "10.0", "7", "7"}},
        {rCCarol, {"User: carol", "10.0", "10.0", "7", "7"}},
        {rMacros, {"Macro definitions for conditional expressions", "", "", "", ""}},
        {rMacro, {"define", "LIMIT", "", "1000", ""}},
    };
    for (const auto& c : cases)
        for (int column = 0; column < 5; ++column)
            EXPECT_EQ(Text(c.row, column), c.texts[column]) << "row " << c.row << " column " << column;

    // the condition stored without a kind has one now
    EXPECT_EQ(AttrText(Node(rACond), "ConditionType"), "Jump");
    // the tree mirrors the nesting
    EXPECT_EQ(ParentOf(Data().GetItem(rAUserB)), Data().GetItem(rAUser));
    EXPECT_EQ(ParentOf(Data().GetItem(rA)), Data().GetItem(rAll));
    EXPECT_EQ(ParentOf(Data().GetItem(rMacros)), nullptr);

    const struct {
        int row, column, columns;
    } spans[] = {
        {rMacro, 1, 2}, {rMacro, 2, -1}, {rMacro, 3, 2},  {rMacro, 4, -1}, {rCJump, 1, 2}, {rCJump, 2, -1},
        {rCJump, 3, 2}, {rCLimit, 1, 2}, {rCLimit, 3, 1}, {rCLimit, 4, 1}, {rA, 1, 1},     {rA, 3, 1},
    };
    for (const auto& s : spans) {
        int columns = 0, rows = 0;
        Data().GetUnionRectOffset(s.row, s.column, &columns, &rows);
        EXPECT_EQ(columns, s.columns) << "row " << s.row << " column " << s.column;
    }
}

TEST_F(ShapersPageFixture, MenuOffersEntriesByRowKind) {
    using P = CShapersPage;
    const std::vector<int32_t> general = {P::eCmdAddSubshaper,      P::eCmdAddJump,
                                          P::eCmdAddConnLimit,      P::eCmdAddShaperConnLimit,
                                          P::eCmdAddRecursiveLimit, P::eCmdAddParentLimit};
    auto with = [](std::vector<int32_t> a, std::initializer_list<int32_t> b) {
        a.insert(a.end(), b);
        return a;
    };
    const struct {
        int row, column;
        std::vector<int32_t> commands;
    } cases[] = {
        {rAll, 0, {P::eCmdAddShaper}},
        {rMacros, 2, {P::eCmdAddMacro}},
        {rMacro, 1, {P::eCmdEditMacro, 0, P::eCmdRemoveMacro}},
        // A has a default-user level already: no second one
        {rA, 0, with(general, {P::eCmdAddAnonymous, P::eCmdAddUser, 0, P::eCmdEdit, 0, P::eCmdRemove})},
        // a top-level shaper's weights have no editor
        {rA, 1, with(general, {P::eCmdAddAnonymous, P::eCmdAddUser, 0, P::eCmdRemove})},
        {rAB, -1,
         with(general, {P::eCmdAddDefaultUser, P::eCmdAddAnonymous, P::eCmdAddUser, 0, P::eCmdRemove})},
        // C has an anonymous level already, no default one
        {rC, 3, with(general, {P::eCmdAddDefaultUser, P::eCmdAddUser, 0, P::eCmdEdit, 0, P::eCmdRemove})},
        // the default user offers subshapers, below it no user levels
        {rAUser, 1, {P::eCmdAddSubshaper, 0, P::eCmdEdit, 0, P::eCmdRemove}},
        {rAUserB, 0, with(general, {0, P::eCmdEdit, 0, P::eCmdRemove})},
        {rCAnon, 1, {P::eCmdEdit, 0, P::eCmdRemove}},
        {rCAnon, 0, {P::eCmdRemove}},
        // conditions: no Up on the first, no Edit in the Name column, none beyond the columns
        {rCJump, 0, {P::eCmdDown, 0, P::eCmdRemove}},
        {rCJump, 4, {P::eCmdDown, 0, P::eCmdEdit, 0, P::eCmdRemove}},
        {rCLimit, 3, {P::eCmdUp, P::eCmdDown, 0, P::eCmdEdit, 0, P::eCmdRemove}},
        {rCLimit, -1, {P::eCmdRemove}},
        {rACond, 2, {P::eCmdUp, 0, P::eCmdEdit, 0, P::eCmdRemove}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Menu(c.row, c.column), c.commands) << "row " << c.row << " column " << c.column;
}

TEST_F(ShapersPageFixture, AdditionsWriteTheirElementsAndOpenTheirEditors) {
    Load("<ZeltraneConfig><ShapersLists/><ShapersMacros/></ZeltraneConfig>");
    ASSERT_EQ(Data().GetRowCount(), 2);
    EXPECT_EQ(Text(1, 0), "Macro definitions for conditional expressions");
    m_pPage->DoCommand(CShapersPage::eCmdAddShaper, 0, 0);
    EXPECT_EQ(
        Attrs(Shapers().GetFirstChild()),
        "Shaper Type=General Name=Shaper name SWeight=1 RWeight=1 SMaxSpeed=10000000 RMaxSpeed=10000000");
    EXPECT_EQ(Data().EditRow(), 1);
    EXPECT_EQ(Data().EditColumn(), 0);
    EXPECT_EQ(LineEdit()->text(), QStringLiteral("Shaper name"));
    Data().EndEdit(true);
    // "Shaper name" and "Shaper name 1" are taken: the next is " 2"
    CQelXmlNode first = Shapers().GetFirstChild();
    SetAttrText(first, "Name", "Shaper name 1");
    m_pPage->DoCommand(CShapersPage::eCmdAddShaper, 0, 0);
    Data().EndEdit(true);
    m_pPage->DoCommand(CShapersPage::eCmdAddShaper, 0, 0);
    Data().EndEdit(true);
    EXPECT_EQ(Order(Shapers()), "Shaper name 1,Shaper name,Shaper name 2,");

    const struct {
        int32_t command;
        const char* attrs;
        int editColumn; // -1: none opens
    } cases[] = {
        {CShapersPage::eCmdAddSubshaper,
         "Shaper Type=General Name=Shaper name SWeight=10.0 RWeight=10.0 SMaxSpeed=10000000 "
         "RMaxSpeed=10000000",
         0},
        {CShapersPage::eCmdAddDefaultUser,
         "Shaper Type=User Id=-2 SWeight=10.0 RWeight=10.0 SMaxSpeed=10000000 RMaxSpeed=10000000", 1},
        {CShapersPage::eCmdAddAnonymous,
         "Shaper Type=User Id=-1 SWeight=10.0 RWeight=10.0 SMaxSpeed=10000000 RMaxSpeed=10000000", 1},
        {CShapersPage::eCmdAddUser,
         "Shaper Type=User Id=-3 SWeight=10.0 RWeight=10.0 SMaxSpeed=10000000 RMaxSpeed=10000000", 0},
        {CShapersPage::eCmdAddJump, "Shaper Type=Condition ConditionType=Jump Condition= JumpTo=", -1},
        {CShapersPage::eCmdAddConnLimit,
         "Shaper Type=Condition ConditionType=SetConnectionSpeedLimit Condition= CSMaxSpeed=-1 CRMaxSpeed=-1",
         -1},
        {CShapersPage::eCmdAddShaperConnLimit,
         "Shaper Type=Condition ConditionType=SetShaperConnectionsSpeedLimit Condition= CSMaxSpeed=-1 "
         "CRMaxSpeed=-1",
         -1},
        {CShapersPage::eCmdAddRecursiveLimit,
         "Shaper Type=Condition ConditionType=RecursiveSetConnectionSpeedLimit Condition= CSMaxSpeed=-1 "
         "CRMaxSpeed=-1",
         -1},
        {CShapersPage::eCmdAddParentLimit,
         "Shaper Type=Condition ConditionType=SetParentShaperSpeedLimit Condition= CSMaxSpeed=-1 "
         "CRMaxSpeed=-1",
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attrs);
        const CQelXmlNode parent = Shapers().GetFirstChild();
        const int row = Data().RowOfNode(parent);
        m_pPage->DoCommand(c.command, row, 0);
        CQelXmlNode added = parent.GetFirstChild();
        while (!added.GetNextSibling().IsNull())
            added = added.GetNextSibling();
        EXPECT_EQ(Attrs(added), c.attrs);
        EXPECT_EQ(ParentOf(Data().Row(Data().RowOfNode(added)).m_pItem), Data().GetItem(row));
        EXPECT_TRUE(Data().GetItem(row)->expanded);
        EXPECT_EQ(Data().IsEditing() ? Data().EditColumn() : -1, c.editColumn);
        if (Data().IsEditing()) {
            EXPECT_EQ(Data().EditRow(), Data().RowOfNode(added));
        }
        Data().EndEdit(true);
    }

    m_pPage->DoCommand(CShapersPage::eCmdAddMacro, Data().GetRowCount() - 1, 0);
    const CQelXmlNode macro = m_Doc.GetRootElement().FindChild(CQelString("ShapersMacros")).GetFirstChild();
    EXPECT_EQ(Attrs(macro), "Macro Source=source text ReplaceBy=replace by");
    EXPECT_EQ(Data().EditColumn(), 1);
    EXPECT_EQ(Data().EditRow(), Data().RowOfNode(macro));
    Data().EndEdit(true);
}

TEST_F(ShapersPageFixture, RenameKeepsEveryReferenceInStep) {
    CQelXmlNode a = Node(rA);
    EXPECT_FALSE(m_pPage->RenameShaper(a, CQelString("AB"))) << "a sibling has the name";
    EXPECT_EQ(AttrText(a, "Name"), "A");
    // through the editor, as the administrator does it
    Type(rA, 0, QStringLiteral("X"));
    EXPECT_EQ(AttrText(a, "Name"), "X");
    EXPECT_EQ(Protocols(0), "X.B,AB,");
    EXPECT_EQ(Protocols(1), "X,C,");
    EXPECT_EQ(ShaperReferenceText(AttrText(Rules()[0], "DefaultShaper"), "None"), "X");
    EXPECT_EQ(ShaperReferenceText(AttrText(Rules()[1], "DefaultShaper"), "None"), "X.user.B");
    EXPECT_EQ(Text(rCJump, 3), "X.user.B");
    EXPECT_EQ(Text(rACond, 3), "C");
    // a nested shaper: only the references through it follow
    CQelXmlNode b = Node(rAUserB);
    EXPECT_TRUE(m_pPage->RenameShaper(b, CQelString("Z")));
    EXPECT_EQ(ShaperReferenceText(AttrText(Rules()[1], "DefaultShaper"), "None"), "X.user.Z");
    EXPECT_EQ(Protocols(0), "X.B,AB,");
    EXPECT_EQ(Text(rCJump, 3), "X.user.Z");
}

TEST_F(ShapersPageFixture, RemoveDropsTheProtocolShapersAtAndBelowIt) {
    m_pPage->DoCommand(CShapersPage::eCmdRemove, rA, 0);
    EXPECT_EQ(Order(Shapers()), "AB,C,");
    EXPECT_EQ(Protocols(0), "-,AB,");
    EXPECT_EQ(Protocols(1), "-,C,");
    // the default shapers and the jump targets stay as they were
    EXPECT_EQ(AttrText(Rules()[0], "DefaultShaper"), "A");
    EXPECT_EQ(Text(Data().RowOfNode(Shapers().FindChild(CQelString("Shaper")).GetNextSibling()) + 1, 3),
              "A.user.B");
    EXPECT_EQ(Data().GetRowCount(), rMacro + 1 - 5);

    // the default-user level is a path of its own
    Load(kFixture);
    m_pPage->DoCommand(CShapersPage::eCmdRemove, rAUser, 0);
    EXPECT_EQ(Protocols(0), "A.B,AB,");
    EXPECT_EQ(Order(Node(rA)), "B,?Time(Connection) > 10,");
}

TEST_F(ShapersPageFixture, UpAndDownMoveConditionsInTheDocument) {
    const CQelXmlNode c = Node(rC);
    m_pPage->DoCommand(CShapersPage::eCmdDown, rCJump, 3);
    EXPECT_EQ(Order(c), "?true,?,u-1,u7,");
    EXPECT_EQ(Text(rCJump, 0), "This connection speed limit condition");
    m_pPage->DoCommand(CShapersPage::eCmdUp, rCJump + 1, 3);
    EXPECT_EQ(Order(c), "?,?true,u-1,u7,");
    EXPECT_EQ(Text(rCJump, 0), "Condition jump");
    EXPECT_EQ(Text(rCJump + 1, 0), "This connection speed limit condition");
}

TEST_F(ShapersPageFixture, SortOrdersLevelsAndKeepsConditionsInPlace) {
    Load(R"(<ZeltraneConfig><ShapersLists>
      <Shaper Type="General" Name="b"/>
      <Shaper Type="Condition" Condition="1"/>
      <Shaper Type="General" Name="a">
        <Shaper Type="General" Name="z"/><Shaper Type="User" Id="3" Name="mike"/><Shaper Type="User" Id="-1"/>
        <Shaper Type="Condition" Condition="2"/><Shaper Type="User" Id="9" Name="dora"/>
        <Shaper Type="User" Id="-2"/><Shaper Type="User"/><Shaper Type="General" Name="Y"/>
      </Shaper>
      <Shaper Type="User" Id="-2"/>
      <Shaper Type="Condition" Condition="3"/>
      <Shaper Type="General" Name="B"/>
    </ShapersLists><ShapersMacros><Macro Source="m2"/><Macro Source="m1"/></ShapersMacros></ZeltraneConfig>)");
    m_pPage->List()->SetCurSel(Data().RowOfNode(Shapers().FindChild(CQelString("Shaper"))), false); // b
    Data().OnColumnClick(0);
    EXPECT_EQ(Order(Shapers()), "u-2,?1,B,a,?3,b,");
    const CQelXmlNode a =
        Shapers().FindChildByAttribute(CQelString("Shaper"), CQelString("Name"), CQelString("a"));
    // users by login (dora has 9, mike 3), named shapers byte for byte
    EXPECT_EQ(Order(a), "u,u-2,u-1,?2,u9,u3,Y,z,");
    // the rows follow the document, the top rows and the macros keep their places
    EXPECT_EQ(Text(0, 0), "All shapers");
    EXPECT_EQ(Text(1, 0), "Default user");
    EXPECT_EQ(Text(Data().RowOfNode(a) + 1, 0), "Default user");
    EXPECT_EQ(Text(Data().GetRowCount() - 2, 1), "m2");
    EXPECT_EQ(Text(m_pPage->List()->GetCurSel(), 0), "b");
    // a header other than the Name column sorts nothing
    Data().OnColumnClick(1);
    EXPECT_EQ(Order(Shapers()), "u-2,?1,B,a,?3,b,");

    // many shapers among many conditions: a sort that is no strict order would break here
    std::string text = "<ZeltraneConfig><ShapersLists>";
    for (int i = 0; i < 200; ++i)
        text += i % 3 == 0 ? "<Shaper Type=\"Condition\" Condition=\"" + std::to_string(i) + "\"/>"
                           : "<Shaper Type=\"General\" Name=\"s" + std::to_string((i * 37) % 100) + "\"/>";
    text += "</ShapersLists><ShapersMacros/></ZeltraneConfig>";
    Load(text.c_str());
    Data().OnColumnClick(0);
    std::vector<CQelXmlNode> sorted = ChildrenNamed(Shapers(), "Shaper");
    std::string last;
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (i % 3 == 0) {
            EXPECT_EQ(AttrText(sorted[i], "Condition"), std::to_string(i));
            continue;
        }
        EXPECT_LE(last, AttrText(sorted[i], "Name"));
        last = AttrText(sorted[i], "Name");
    }
}

TEST_F(ShapersPageFixture, EveryCellHasItsEditorKind) {
    const int N = eEditNone, E = eEditText, B = eEditButton, L = eEditDropList, C = eEditComboC;
    const struct {
        int row;
        int kinds[5];
    } cases[] = {
        {rAll, {N, N, N, N, N}},    {rMacros, {N, N, N, N, N}}, {rMacro, {N, E, E, E, E}},
        {rA, {E, N, N, C, C}},      {rAUserB, {E, E, E, C, C}}, {rAUser, {N, E, E, C, C}},
        {rCAnon, {N, E, E, C, C}},  {rCCarol, {L, E, E, C, C}}, {rCJump, {N, B, B, L, N}},
        {rCLimit, {N, B, B, B, B}},
    };
    for (const auto& c : cases)
        for (int column = 0; column < 5; ++column) {
            CShapersPage::CData d = Data().Row(c.row);
            EXPECT_EQ(d.GetEditKind(c.row, column), c.kinds[column])
                << "row " << c.row << " column " << column;
        }
    // a merged cell opens through its first column; "All shapers" never opens
    EXPECT_TRUE(m_pPage->EditCell(rMacro, 4));
    EXPECT_EQ(Data().EditColumn(), 3);
    EXPECT_TRUE(m_pPage->EditCell(rCJump, 2));
    EXPECT_EQ(Data().EditColumn(), 1);
    EXPECT_NE(dynamic_cast<Ceb*>(Data().Editor()), nullptr);
    Data().EndEdit(true);
    EXPECT_FALSE(m_pPage->EditCell(rAll, 0));
    // a double-click in the Name column opens only the user chooser
    m_pPage->OnDoubleClick(rA, 0);
    EXPECT_FALSE(Data().IsEditing());
    m_pPage->OnDoubleClick(rCCarol, 0);
    EXPECT_NE(Combo(), nullptr);
    Data().EndEdit(true);
}

TEST_F(ShapersPageFixture, CommittedValuesTakeTheirStoredForms) {
    const struct {
        int row, column;
        const char* typed;
        const char* attr;
        const char* stored;
    } cases[] = {
        {rAUserB, 1, "2.5", "SWeight", "2.500000"},
        {rAUserB, 2, "7", "RWeight", "7.000000"},
        {rAUserB, 2, "heavy", "RWeight", "7.000000"}, // a typo keeps the weight
        {rAUserB, 3, "Unlimited", "SMaxSpeed", "-1"},
        {rAUserB, 3, "Unchanged", "SMaxSpeed", "-2"},
        {rAUserB, 3, "12abc", "SMaxSpeed", "12"},
        {rAUserB, 4, "64000", "RMaxSpeed", "64000"},
        {rAUserB, 4, "fast", "RMaxSpeed", "64000"}, // a typo must not lift the limit
        {rCLimit, 1, "V(Connection, Recv, 120s) > 10KB/s", "Condition", "V(Connection, Recv, 120s) > 10KB/s"},
        {rCLimit, 3, "Unlimited", "CSMaxSpeed", "Unlimited"}, // expressions as typed
        {rCLimit, 4, "100 * 2", "CRMaxSpeed", "100 * 2"},
        {rMacro, 1, "CAP", "Source", "CAP"},
        {rMacro, 3, "5 MB/s", "ReplaceBy", "5 MB/s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Type(c.row, c.column, QString::fromUtf8(c.typed));
        EXPECT_EQ(AttrText(Node(c.row), c.attr), c.stored);
    }
    // what the editors show: -1 as Unlimited, -2 as Unchanged, the list's second choice
    ASSERT_TRUE(m_pPage->EditCell(rA, 3));
    EXPECT_EQ(Combo()->currentText(), QStringLiteral("Unlimited"));
    EXPECT_EQ(Combo()->count(), 1);
    Data().EndEdit(true);
    ASSERT_TRUE(m_pPage->EditCell(rAUser, 3));
    EXPECT_EQ(Combo()->currentText(), QStringLiteral("-2"));
    ASSERT_EQ(Combo()->count(), 2);
    EXPECT_EQ(Combo()->itemText(1), QStringLiteral("Unlimited"));
    Combo()->setCurrentIndex(1);
    QTest::keyClick(Combo(), Qt::Key_Return);
    EXPECT_EQ(AttrText(Node(rAUser), "SMaxSpeed"), "-1");
    ASSERT_TRUE(m_pPage->EditCell(rCLimit, 3));
    EXPECT_EQ(LineEdit()->text(), QStringLiteral("Unlimited"));
    Data().EndEdit(true);
}

TEST_F(ShapersPageFixture, JumpTargetsOfferTheTreeButTheOwnShaper) {
    Load(R"(<ZeltraneConfig><ShapersLists>
      <Shaper Type="General" Name="A">
        <Shaper Type="User" Id="5"><Shaper Type="General" Name="hidden"/></Shaper>
        <Shaper Type="User" Id="-2"><Shaper Type="General" Name="B"/></Shaper>
      </Shaper>
      <Shaper Type="General" Name="C"><Shaper Type="Condition" ConditionType="Jump" JumpTo=""/></Shaper>
    </ShapersLists><ShapersMacros/></ZeltraneConfig>)");
    const int jump = Data().GetRowCount() - 2;
    ASSERT_TRUE(m_pPage->EditCell(jump, 3));
    QStringList offered;
    for (int i = 0; i < Combo()->count(); ++i)
        offered << Combo()->itemText(i);
    EXPECT_EQ(offered, QStringList({"A", "A.user", "A.user.B"}));
    EXPECT_EQ(Combo()->currentIndex(), 0); // no target yet: the first
    // committing the unchanged editor stores the first target
    QTest::keyClick(Combo(), Qt::Key_Return);
    EXPECT_EQ(AttrText(Node(jump), "JumpTo"), "A");
    ASSERT_TRUE(m_pPage->EditCell(jump, 3));
    Combo()->setCurrentIndex(2);
    QTest::keyClick(Combo(), Qt::Key_Return);
    EXPECT_EQ(AttrText(Node(jump), "JumpTo"), std::string("A\x01\x02\x01") + "B");
    EXPECT_EQ(Text(jump, 3), "A.user.B");
    ASSERT_TRUE(m_pPage->EditCell(jump, 3));
    EXPECT_EQ(Combo()->currentText(), QStringLiteral("A.user.B"));
    Data().EndEdit(true);
    // the list's stored paths are those the rule pages write
    Data().BuildJumpTargets(CQelXmlNode());
    ASSERT_EQ(Data().JumpTargets().size(), 4u); // and C
    EXPECT_EQ(Data().JumpTargets()[1].stored, "A\x01\x02");
    EXPECT_EQ(Data().OwnIndex(), -1);
}

TEST_F(ShapersPageFixture, UserChooserListsEnabledUsersAndWritesTheChoice) {
    ASSERT_TRUE(m_pPage->EditCell(rCCarol, 0));
    ASSERT_NE(Combo(), nullptr);
    EXPECT_FALSE(Combo()->isEditable());
    QStringList logins;
    for (int i = 0; i < Combo()->count(); ++i)
        logins << Combo()->itemText(i);
    EXPECT_EQ(logins, QStringList({"alice", "carol"})); // bob is disabled
    EXPECT_EQ(Combo()->currentText(), QStringLiteral("carol"));
    Combo()->setCurrentIndex(0);
    QTest::keyClick(Combo(), Qt::Key_Return);
    EXPECT_EQ(AttrText(Node(rCCarol), "Id"), "5");
    EXPECT_EQ(AttrText(Node(rCCarol), "Name"), "alice");
    EXPECT_EQ(Text(rCCarol, 0), "User: alice");

    // a new user's level opens the chooser with nothing chosen; closing it writes nothing
    m_pPage->DoCommand(CShapersPage::eCmdAddUser, rA, 0);
    ASSERT_NE(Combo(), nullptr);
    EXPECT_EQ(Combo()->currentIndex(), -1);
    const int row = Data().EditRow();
    QTest::keyClick(Combo(), Qt::Key_Return);
    EXPECT_EQ(AttrText(Node(row), "Id"), "-3");
    EXPECT_FALSE(HasAttr(Node(row), "Name"));
}

TEST_F(ShapersPageFixture, TabAndShiftTabWalkTheRowsEditors) {
    // a top-level shaper: from the name past the weights to the send limit
    ASSERT_TRUE(m_pPage->EditCell(rA, 0));
    LineEdit()->setText(QStringLiteral("A2"));
    QTest::keyClick(LineEdit(), Qt::Key_Tab);
    EXPECT_EQ(AttrText(Node(rA), "Name"), "A2");
    EXPECT_EQ(Data().EditColumn(), 3);
    QTest::keyClick(Combo(), Qt::Key_Tab);
    EXPECT_EQ(Data().EditColumn(), 4);
    QTest::keyClick(Combo(), Qt::Key_Tab); // past the end: editing ends
    EXPECT_FALSE(Data().IsEditing());
    ASSERT_TRUE(m_pPage->EditCell(rA, 3));
    QTest::keyClick(Combo(), Qt::Key_Backtab);
    EXPECT_EQ(Data().EditColumn(), 0);
    Data().EndEdit(true);

    // a jump condition: the expression's Tab goes to the target, the target's past the end
    ASSERT_TRUE(m_pPage->EditCell(rCJump, 1));
    LineEdit()->setText(QStringLiteral("true"));
    QTest::keyClick(LineEdit(), Qt::Key_Tab);
    EXPECT_EQ(AttrText(Node(rCJump), "Condition"), "true");
    EXPECT_EQ(Data().EditColumn(), 3);
    QTest::keyClick(Combo(), Qt::Key_Backtab);
    EXPECT_EQ(Data().EditColumn(), 1);
    QTest::keyClick(LineEdit(), Qt::Key_Backtab); // the condition's name cell has no editor
    EXPECT_FALSE(Data().IsEditing());

    // a subshaper: every column in turn
    ASSERT_TRUE(m_pPage->EditCell(rAUserB, 1));
    QTest::keyClick(LineEdit(), Qt::Key_Tab);
    EXPECT_EQ(Data().EditColumn(), 2);
    QTest::keyClick(LineEdit(), Qt::Key_Backtab);
    EXPECT_EQ(Data().EditColumn(), 1);
    Data().EndEdit(true);
}

TEST_F(ShapersPageFixture, FocusLossCommitsEscapeDiscards) {
    QLineEdit other(&m_Window);
    other.setGeometry(0, 590, 50, 10);
    other.show();
    ASSERT_TRUE(m_pPage->EditCell(rCLimit, 1));
    LineEdit()->setText(QStringLiteral("false"));
    QTest::keyClick(LineEdit(), Qt::Key_Escape);
    EXPECT_FALSE(Data().IsEditing());
    EXPECT_EQ(AttrText(Node(rCLimit), "Condition"), "true");

    m_Window.activateWindow();
    ASSERT_TRUE(m_pPage->EditCell(rCLimit, 1));
    LineEdit()->setFocus();
    LineEdit()->setText(QStringLiteral("break"));
    Data().OnTimerTick(1);
    EXPECT_TRUE(Data().IsEditing()) << "the focus is still in the editor";
    other.setFocus();
    Data().OnTimerTick(1);
    EXPECT_FALSE(Data().IsEditing());
    EXPECT_EQ(AttrText(Node(rCLimit), "Condition"), "break");
}

namespace {

const CZtMenuItem* Submenu(const std::vector<CZtMenuItem>& items, const char* caption) {
    for (const CZtMenuItem& item : items)
        if (item.IsSubmenu() && item.caption == QString::fromUtf8(caption))
            return &item;
    return nullptr;
}

QStringList Captions(const CZtMenuItem* menu) {
    QStringList out;
    if (menu != nullptr)
        for (const CZtMenuItem& item : menu->submenu)
            out << (item.command == 0 && !item.IsSubmenu() ? QStringLiteral("-") : item.caption);
    return out;
}

} // namespace

TEST_F(ShapersPageFixture, ExpressionHelpInsertsTheChosenTextAtTheCaret) {
    const struct {
        int32_t number;
        const char* inserted;
    } cases[] = {
        {CShapersPage::eHelpFunction + 3, "Time(Connection) "},
        {CShapersPage::eHelpFunction + 1, "ShaperConnections() "},
        {CShapersPage::eHelpFunction + 8, "host(\"*.example.com\") "},
        {CShapersPage::eHelpFunction + 14, "printf(\"1+2=%1\", 1+2) "},
        {CShapersPage::eHelpArgument + 1, "Recv"},
        {CShapersPage::eHelpArgument + 5, "AllShaperConnectionsRecursive"},
        {CShapersPage::eHelpOperator + 6, "- "},
        {CShapersPage::eHelpOperator + 18, "&& "},
        {CShapersPage::eHelpUnit + 1, "KB/s "},
        {CShapersPage::eHelpUnit + 21, "d "},
        {CShapersPage::eHelpRuleConnections + 1, "RuleConnections(R&D) "},
        {CShapersPage::eHelpRuleUsersCount + 0, "RuleUsersCount(Mail) "},
        {0, ""},                                      // closed without a choice
        {CShapersPage::eHelpRuleConnections + 2, ""}, // no such rule
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inserted);
        ASSERT_TRUE(m_pPage->EditCell(rCLimit, 1));
        auto* eb = dynamic_cast<Ceb*>(Data().Editor());
        ASSERT_NE(eb, nullptr);
        eb->Edit()->setText(QStringLiteral("ab"));
        eb->Edit()->setCursorPosition(1);
        g_MenuAnswer = c.number;
        eb->Button()->click(); // the editor's help button
        EXPECT_TRUE(Data().IsEditing()) << "the editor stays open";
        EXPECT_EQ(eb->Edit()->text(), "a" + QString::fromUtf8(c.inserted) + "b");
        EXPECT_EQ(eb->Edit()->cursorPosition(), 1 + QString::fromUtf8(c.inserted).size());
        Data().EndEdit(true);
    }
    // a selection is replaced
    ASSERT_TRUE(m_pPage->EditCell(rCLimit, 3));
    auto* eb = dynamic_cast<Ceb*>(Data().Editor());
    eb->Edit()->selectAll();
    g_MenuAnswer = CShapersPage::eHelpFunction + 16;
    eb->Button()->click();
    EXPECT_EQ(eb->Edit()->text(), QStringLiteral("unchanged "));
    Data().EndEdit(false);
    EXPECT_EQ(AttrText(Node(rCLimit), "CSMaxSpeed"), "unchanged ");
}

TEST_F(ShapersPageFixture, ExpressionHelpMenusListTheLanguageAndTheRules) {
    const std::vector<CZtMenuItem> condition = m_pPage->ExpressionHelpItems(1);
    ASSERT_EQ(condition.size(), 4u);
    const CZtMenuItem* functions = Submenu(condition, "Functions");
    ASSERT_NE(functions, nullptr);
    EXPECT_EQ(functions->submenu.size(), 15u);
    EXPECT_FALSE(Captions(functions).contains("Unlimited"));
    const std::vector<CZtMenuItem> limit = m_pPage->ExpressionHelpItems(3);
    EXPECT_EQ(Captions(Submenu(limit, "Functions")).mid(15), QStringList({"Unlimited", "Unchanged"}));
    EXPECT_EQ(Captions(Submenu(condition, "Arguments")),
              QStringList({"Send", "Recv", "Send+Recv", "-", "Connection", "SinceShaperAttached",
                           "AllShaperConnectionsRecursive"}));
    EXPECT_EQ(Submenu(condition, "Modificators")->submenu.size(), 22u);

    // the rules once each, shown as written: "R&D" keeps its ampersand
    for (const char* rules : {"RuleConnections", "RuleUsersCount"}) {
        const CZtMenuItem* sub = Submenu(functions->submenu, rules);
        ASSERT_NE(sub, nullptr) << rules;
        EXPECT_EQ(Captions(sub), QStringList({"Mail", "R&D"}));
        for (const CZtMenuItem& item : sub->submenu)
            EXPECT_TRUE(item.ownerDrawn);
    }
    const CZtMenuItem* operators = Submenu(condition, "Operators");
    ASSERT_EQ(operators->submenu.size(), 20u);
    EXPECT_EQ(operators->submenu[15].caption, QStringLiteral("&"));
    EXPECT_EQ(operators->submenu[15].second, QStringLiteral("Bitwise AND"));
    EXPECT_TRUE(operators->submenu[15].ownerDrawn);

    // with no rules the two popups are there, empty
    Load("<ZeltraneConfig><ShapersLists/><ShapersMacros/></ZeltraneConfig>");
    const std::vector<CZtMenuItem> none = m_pPage->ExpressionHelpItems(1);
    const CZtMenuItem* empty = Submenu(Submenu(none, "Functions")->submenu, "RuleConnections");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->submenu.empty());
    EXPECT_TRUE(empty->IsSubmenu());
}

TEST(ShaperExpressionHelp, EveryInsertedSampleParsesInTheServicesLanguage) {
    ShaperArithmetics context;
    CShapersPage page(nullptr);
    std::vector<std::string> samples;
    for (int32_t i = 0; i < 17; ++i)
        samples.push_back(page.ExpressionHelpText(CShapersPage::eHelpFunction + i));
    samples.push_back("RuleConnections(Web) ");
    samples.push_back("RuleUsersCount(Web) ");
    // the check itself refuses a misspelt function
    int64_t v = 0;
    bool b = false;
    EXPECT_THROW(context.m_Expression.Calculate(CQelString("false ? (Tiem(Connection)) : 1"), &v, &b, 0),
                 CArithmeticExpression::sCalkFuncErr);
    for (const std::string& sample : samples) {
        if (sample.empty())
            continue; // the rule-name popups
        SCOPED_TRACE(sample);
        // the condition is false: the sample is parsed and checked, not run
        const std::string text = "false ? (" + sample + ") : (" + sample + ")";
        int64_t value = 0;
        bool result = true;
        try {
            EXPECT_GE(context.m_Expression.Calculate(CQelString(text.c_str()), &value, &result, 0), 0);
        } catch (const CArithmeticExpression::sCalkFuncErr& e) {
            ADD_FAILURE() << std::string(e.m_Message.View());
        }
    }
}

TEST_F(ShapersPageFixture, MergedCellsPaintWithoutTheirInnerGridLine) {
    CQelMultiLineList* list = m_pPage->List();
    list->Tick();
    list->Refresh(true);
    const QImage image = list->grab().toImage();
    // Whether the grid line between the two columns crosses the row.
    auto lineBetween = [&](int row, int left) {
        QRect cell;
        EXPECT_TRUE(list->GetCellRect(row, 1, &cell, nullptr, false, nullptr));
        QRect first;
        EXPECT_TRUE(list->GetCellRect(rA, left, &first, nullptr, false, nullptr));
        const int y = cell.top() + cell.height() / 2;
        for (int x = first.right() - 1; x <= first.right() + 1; ++x)
            if (QColor(image.pixel(x, y)) == QColor(CQelMultiLineList::kGrid))
                return true;
        return false;
    };
    EXPECT_TRUE(lineBetween(rA, 1)) << "a shaper's weights are two cells";
    EXPECT_FALSE(lineBetween(rMacro, 1)) << "a macro's source spans both weight columns";
    EXPECT_FALSE(lineBetween(rCJump, 1)) << "a condition spans both weight columns";
    // text is drawn in a cell: dark pixels in the "Unlimited" of A's send limit
    QRect speed;
    ASSERT_TRUE(list->GetCellRect(rA, 3, &speed, nullptr, false, nullptr));
    int ink = 0;
    for (int x = speed.left() + 5; x < speed.left() + 60; ++x)
        for (int y = speed.top(); y < speed.bottom(); ++y)
            ink += QColor(image.pixel(x, y)).lightness() < 100 ? 1 : 0;
    EXPECT_GT(ink, 20);
}

TEST(ZtPopupMenu, SubmenusAndOwnerDrawnItemsReachTheRealMenu) {
    // the menu as the real hook builds it: inspected from inside its loop, then closed
    std::vector<CZtMenuItem> rules;
    CZtMenuItem rd{4001, QStringLiteral("R&D")};
    rd.ownerDrawn = true;
    rules.push_back(rd);
    CZtMenuItem op{2115, QStringLiteral("&")};
    op.ownerDrawn = true;
    op.second = QStringLiteral("Bitwise AND");
    const std::vector<CZtMenuItem> items = {ZtSubmenu(QStringLiteral("Rules"), rules),
                                            ZtSubmenu(QStringLiteral("Empty"), {}),
                                            op,
                                            {0, QString()},
                                            {7, QStringLiteral("&Plain")}};
    QStringList seen;
    bool emptyDisabled = false;
    g_ZtPopupMenuHook = nullptr;
    QWidget owner;
    QTimer::singleShot(50, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr)
            return;
        for (QAction* a : menu->actions()) {
            seen << (a->isSeparator() ? QStringLiteral("-") : a->text());
            if (a->menu() != nullptr) {
                for (QAction* s : a->menu()->actions())
                    seen << ">" + s->text();
                if (a->text() == QStringLiteral("Empty"))
                    emptyDisabled = !a->menu()->isEnabled();
            }
        }
        menu->close();
    });
    EXPECT_EQ(ZtTrackPopupMenu(&owner, items), 0);
    EXPECT_EQ(seen, QStringList({"Rules", ">R&&D", "Empty", "&&\tBitwise AND", "-", "&Plain"}));
    EXPECT_TRUE(emptyDisabled);
    EXPECT_EQ(ZtFindMenuItem(items, 4001)->caption, QStringLiteral("R&D"));
    EXPECT_EQ(ZtFindMenuItem(items, 99), nullptr);
}
