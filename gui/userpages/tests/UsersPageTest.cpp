// The users page against a fed state: its cells, the grey disabled rows and
// the activity colours by pixel probes, sorting that reorders the User
// elements, removal reaching the rules and the GUI's account copy, and
// every command of its menu captured as the block the link would send.
#include "gui/userpages/UsersPage.h"

#include <QCoreApplication>
#include <QImage>
#include <QLineEdit>
#include <gtest/gtest.h>

#include "gui/framework/EditLineDlg.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/userpages/UserInfoDlg.h"
#include "gui/userpages/tests/UserPagesTestSupport.h"

using namespace zt_test;

namespace {

const char* const kDoc = R"(<ZeltraneConfig>
 <UsersLists>
  <Settings LastId="12"/>
  <User Id="10" Login="dora" FullName="Dora" Comment="b" Balance="5" MinimumBalance="1"/>
  <User Id="3" Login="Bert" FullName="Bert" Comment="c" Disabled="true"/>
  <User Id="12" Login="alf" FullName="Alf" Comment="a" FixedIp="office" AllowedIp="lab"/>
  <User Id="7" Login="cy" Disabled="true"/>
 </UsersLists>
 <Rules><Rule Name="r1"><User Name="alf"/><User Name="dora"/></Rule><Rule Name="r2"><User Name="alf"/></Rule></Rules>
</ZeltraneConfig>)";

class UsersPageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        GuiClearSharedData();
        m_Doc = Parse(kDoc);
        m_pPage = std::make_unique<CUsersPage>(&m_Doc);
        m_pPage->CreatePage(QRect(0, 0, 1100, 400), nullptr);
        m_pPage->show();
        QCoreApplication::processEvents();
        m_pPage->SetModified(0);
    }
    void TearDown() override {
        m_pPage.reset();
        GuiClearSharedData();
    }
    CUsersListData& Data() { return m_pPage->Data(); }
    int RowOfLogin(const char* login) {
        for (int r = 0; r < Data().GetRowCount(); ++r)
            if (Str(Data().GetRowNode(r).GetAttribute(CQelString("Login"))) == login)
                return r;
        return -1;
    }
    std::string Cell(const char* login, int column) {
        return Data().CellText(RowOfLogin(login), column).toStdString();
    }
    std::string DocOrder() {
        std::string out;
        for (CQelXmlNode n = Path(m_Doc, {"UsersLists"}).GetFirstChild(); !n.IsNull(); n = n.GetNextSibling())
            out += (out.empty() ? "" : ",") + (n.GetName() == CQelString("User")
                                                   ? Str(n.GetAttribute(CQelString("Login")))
                                                   : Str(n.GetName()));
        return out;
    }
    std::string RowOrder() {
        std::string out;
        for (int r = 0; r < Data().GetRowCount(); ++r)
            out += (out.empty() ? "" : ",") + Str(Data().GetRowNode(r).GetAttribute(CQelString("Login")));
        return out;
    }
    QImage Paint() {
        CQelMultiLineList* list = m_pPage->List();
        list->Tick();
        list->Refresh(true);
        return list->grab().toImage();
    }
    QPoint Probe(int row, int column, int dx) {
        QRect cell;
        m_pPage->List()->GetCellRect(row, column, &cell, nullptr, false, nullptr);
        return QPoint(dx >= 0 ? cell.left() + dx : cell.right() + dx, cell.top() + 2);
    }
    CQelXmlDocument m_Doc;
    std::unique_ptr<CUsersPage> m_pPage;
};

std::string Hex(QRgb c) {
    return QColor(c).name().toStdString();
}

} // namespace

TEST_F(UsersPageFixture, CellsFollowTheDocumentAndTheFedState) {
    // before any state: the account copies hold the users' own balances
    EXPECT_EQ(Cell("dora", 6), "5.00");
    EXPECT_EQ(Cell("dora", 7), "1.00");
    EXPECT_EQ(Cell("dora", 3), "");
    FeedState({{10, "10.0.0.5", 0}, {12, "10.0.0.7", 0}, {12, "10.0.0.8", 0}, {3, "10.0.0.9", 0}},
              {{10, "12.5", "-3", 4, 2147483647}, {12, "0", "0", 4, 10}});
    const struct {
        const char* login;
        int column;
        const char* text;
    } cases[] = {
        {"dora", 0, "dora"},  {"dora", 1, "10"},    {"dora", 2, "10.0.0.5"}, {"alf", 2, "2 addresses"},
        {"cy", 2, ""},        {"dora", 3, "4"},     {"alf", 3, "4 of 10"},   {"cy", 3, ""},
        {"dora", 4, "None"},  {"dora", 5, "Any"},   {"alf", 4, "office"},    {"alf", 5, "lab"},
        {"dora", 6, "12.50"}, {"dora", 7, "-3.00"}, {"alf", 6, "0.00"},      {"dora", 8, "Dora"},
        {"dora", 9, "b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Cell(c.login, c.column), c.text) << c.login << " column " << c.column;
    // an account missing from the copy shows no balance
    GuiRemoveUser(3);
    EXPECT_EQ(Cell("Bert", 6), "");
    EXPECT_EQ(Cell("Bert", 7), "");
    EXPECT_EQ(Cell("Bert", 2), "");
}

TEST_F(UsersPageFixture, DisabledRowsAndActivityColoursPassPixelProbes) {
    // dora 3 s back, Bert (disabled) 30 s back, alf 5 minutes back at one
    // address and 20 at another, cy (disabled) not logged on
    FeedState(
        {{10, "10.0.0.5", 3000}, {3, "10.0.0.9", 30000}, {12, "10.0.0.7", 1200000}, {12, "10.0.0.8", 300000}},
        {});
    const QRgb grey = qRgb(200, 200, 200);
    const struct {
        const char* login;
        QRgb first, other; // 0: the plain background
    } cases[] = {
        {"dora", qRgb(255, 150, 60), 0},
        {"Bert", qRgb(0, 255, 0), grey},
        {"alf", qRgb(200, 255, 0), 0},
        {"cy", grey, grey},
    };
    const QImage image = Paint();
    image.save(
        QString::fromUtf8(getenv("ZT_GUI_ARTEFACTS") != nullptr ? getenv("ZT_GUI_ARTEFACTS") : "/tmp") +
        "/users_page_probes.png");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.login);
        const int row = RowOfLogin(c.login);
        const QRgb plain = (row & 1) ? CQelMultiLineList::kStripe : qRgb(255, 255, 255);
        EXPECT_EQ(Hex(image.pixel(Probe(row, 0, -4))), Hex(c.first));
        EXPECT_EQ(Hex(image.pixel(Probe(row, 9, -4))), Hex(c.other != 0 ? c.other : plain));
    }
    // 20 minutes idle alone: amber
    FeedState({{12, "10.0.0.7", 1200000}}, {});
    EXPECT_EQ(Data().CellFill(RowOfLogin("alf"), 0, false).name().toStdString(), "#ffc800");
    // a selected disabled row keeps only the activity colour
    FeedState({{3, "10.0.0.9", 30000}}, {});
    const int bert = RowOfLogin("Bert");
    Data().SetCurSel(bert, false);
    const QImage selected = Paint();
    EXPECT_EQ(Hex(selected.pixel(Probe(bert, 0, -4))), Hex(qRgb(0, 255, 0)));
    EXPECT_NE(Hex(selected.pixel(Probe(bert, 9, -4))), Hex(grey));
    const struct {
        uint32_t idle;
        QRgb colour;
    } ages[] = {{0, qRgb(255, 150, 60)},     {4999, qRgb(255, 150, 60)},   {5000, qRgb(0, 255, 0)},
                {59999, qRgb(0, 255, 0)},    {60000, qRgb(200, 255, 0)},   {899999, qRgb(200, 255, 0)},
                {900000, qRgb(255, 200, 0)}, {86400000, qRgb(255, 200, 0)}};
    for (const auto& a : ages)
        EXPECT_EQ(Hex(CUsersListData::ActivityColour(a.idle).rgb()), Hex(a.colour)) << a.idle;
}

TEST_F(UsersPageFixture, SortingReordersTheUserElements) {
    FeedState({},
              {{10, "7", "0", 0, 0}, {3, "-2", "0", 0, 0}, {12, "100", "0", 0, 0}, {7, "0.5", "0", 0, 0}});
    const struct {
        int column;
        const char* order;
    } cases[] = {
        {0, "Bert,alf,cy,dora"}, {1, "Bert,cy,dora,alf"}, {6, "Bert,cy,dora,alf"},
        {8, "cy,alf,Bert,dora"}, {9, "cy,alf,dora,Bert"}, {0, "Bert,alf,cy,dora"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        m_pPage->SetModified(0);
        Data().OnColumnClick(c.column);
        EXPECT_EQ(RowOrder(), c.order);
        EXPECT_EQ(DocOrder(), std::string("Settings,") + c.order);
        QCoreApplication::processEvents();
        EXPECT_EQ(m_pPage->IsModified(), 1);
    }
    // the live balance, not the stored one, and the selection follows its user
    FeedState({},
              {{10, "-50", "0", 0, 0}, {3, "-2", "0", 0, 0}, {12, "100", "0", 0, 0}, {7, "0.5", "0", 0, 0}});
    Data().SetCurSel(RowOfLogin("alf"), false);
    Data().OnColumnClick(6);
    EXPECT_EQ(RowOrder(), "dora,Bert,cy,alf");
    EXPECT_EQ(Data().GetCurSel(), 3);
    // columns that do not sort change nothing
    for (int column : {2, 3, 4, 5, 7}) {
        Data().OnColumnClick(column);
        EXPECT_EQ(RowOrder(), "dora,Bert,cy,alf") << column;
    }
}

TEST_F(UsersPageFixture, RemoveDropsTheUserFromTheRulesAndTheCopy) {
    FeedState({{12, "10.0.0.7", 0}, {10, "10.0.0.5", 0}, {12, "10.0.0.8", 0}}, {{12, "1", "0", 0, 0}});
    CModalScript script;
    m_pPage->DoCommand(CUsersPage::eCmdRemove, RowOfLogin("alf"));
    EXPECT_TRUE(script.messages.empty());
    EXPECT_EQ(RowOrder(), "dora,Bert,cy");
    EXPECT_EQ(DocOrder(), "Settings,dora,Bert,cy");
    EXPECT_EQ(Children(Path(m_Doc, {"Rules"}).FindChild(CQelString("Rule"))), "User Name=dora");
    EXPECT_EQ(Children(Path(m_Doc, {"Rules"}).FindChild(CQelString("Rule")).NextWithSameName()), "");
    EXPECT_EQ(m_pPage->IsModified(), 1);
    CGuiDataLock hold("UsersPageTest");
    EXPECT_EQ(GuiUserAccounts.count(12), 0u);
    ASSERT_EQ(GuiLogonIps.size(), 1u);
    EXPECT_EQ(GuiLogonIps[0].m_nUserId, 10);
    // the address index still finds what is left
    ASSERT_EQ(GuiLogonIpIndex.size(), 1u);
    EXPECT_EQ(GuiLogonIpIndex.begin()->second, 0u);
    EXPECT_EQ(GuiLogonIpIndex.begin()->first, 0x0A000005u);
}

TEST_F(UsersPageFixture, AddAndEditThroughTheEditor) {
    CModalScript script;
    script.Expect<CUserInfoDlg>([](CUserInfoDlg&) {}, false);
    m_pPage->DoCommand(CUsersPage::eCmdAdd, -1);
    EXPECT_EQ(Data().GetRowCount(), 4);
    EXPECT_EQ(m_pPage->IsModified(), 0);
    // the number stays used
    EXPECT_EQ(Attrs(Path(m_Doc, {"UsersLists", "Settings"})), "Settings LastId=13");
    script.Expect<CUserInfoDlg>([](CUserInfoDlg& d) {
        d.m_pLogin->setText("eve");
        d.m_pPassword->setText("pw");
    });
    m_pPage->DoCommand(CUsersPage::eCmdAdd, -1);
    ASSERT_EQ(Data().GetRowCount(), 5);
    EXPECT_EQ(RowOrder(), "dora,Bert,alf,cy,eve");
    const CQelXmlNode eve = Data().GetRowNode(4);
    EXPECT_EQ(Attrs(eve).substr(0, 25), "User Id=14 Login=eve Pass");
    EXPECT_EQ(Str(eve.GetAttribute(CQelString("Password"))), "pw");
    EXPECT_EQ(Cell("eve", 6), "0.00");
    EXPECT_EQ(m_pPage->IsModified(), 1);
    script.Expect<CUserInfoDlg>([](CUserInfoDlg& d) { d.m_pLogin->setText("alfred"); });
    m_pPage->DoCommand(CUsersPage::eCmdEdit, RowOfLogin("alf"));
    EXPECT_EQ(Children(Path(m_Doc, {"Rules"}).FindChild(CQelString("Rule"))),
              "User Name=alfred|User Name=dora");
}

TEST_F(UsersPageFixture, MenuAndCommandsAsTheLinkWouldSendThem) {
    auto commands = [](const std::vector<CZtMenuItem>& menu) {
        std::vector<int32_t> out;
        for (const CZtMenuItem& i : menu)
            out.push_back(i.command);
        return out;
    };
    EXPECT_EQ(commands(m_pPage->MenuForRow(-1)), (std::vector<int32_t>{1000, 1100, 0, 1040, 0, 1010}));
    const std::vector<CZtMenuItem> onRow = m_pPage->MenuForRow(RowOfLogin("alf"));
    EXPECT_EQ(commands(onRow),
              (std::vector<int32_t>{1000, 1100, 0, 1101, 1030, 1040, 0, 1001, 1002, 0, 1010}));
    EXPECT_EQ(onRow[3].caption.toStdString(), "&Send message to alf");

    CCommandRecorder recorder;
    CModalScript script;
    auto typed = [](const char* text) {
        return [text](CEditLineDlg& d) { d.ValueEdit()->setText(QString::fromUtf8(text)); };
    };
    script.Expect<CEditLineDlg>(typed(""));
    m_pPage->DoCommand(CUsersPage::eCmdMessageAll, -1);
    script.Expect<CEditLineDlg>(typed("bye <now> & \"then\""));
    m_pPage->DoCommand(CUsersPage::eCmdMessageUser, RowOfLogin("alf"));
    script.Expect<CEditLineDlg>(typed("not sent"), false);
    m_pPage->DoCommand(CUsersPage::eCmdMessageUser, RowOfLogin("alf"));
    m_pPage->DoCommand(CUsersPage::eCmdLogoutUser, RowOfLogin("dora"));
    m_pPage->DoCommand(CUsersPage::eCmdLogoutAll, -1);
    EXPECT_EQ(recorder.Sent(),
              (std::vector<std::string>{"SendMessageToUser UserId=-1 Message=",
                                        "SendMessageToUser UserId=12 Message=bye <now> & \"then\"",
                                        "LogoutUserById Id=10", "LogoutAllUsers"}));
    EXPECT_EQ(m_pPage->IsModified(), 0);

    // the batch only after Yes
    recorder.Sent().clear();
    for (int answer : {IDNO, IDCANCEL, IDYES}) {
        static int s_Answer;
        s_Answer = answer;
        g_SystemMessageBox = [](QWidget*, const QString& text, const QString&, uint32_t style) {
            EXPECT_EQ(text.toStdString(), "Set new balances for users with batch balances set option?");
            EXPECT_EQ(style & 0xF, uint32_t(MB_YESNOCANCEL));
            return s_Answer;
        };
        m_pPage->DoCommand(CUsersPage::eCmdBatch, -1);
        EXPECT_EQ(recorder.Sent().size(), answer == IDYES ? 1u : 0u);
        EXPECT_EQ(m_pPage->IsModified(), answer == IDYES ? 1 : 0);
    }
    EXPECT_EQ(recorder.Sent(), (std::vector<std::string>{"BatchSetBalances"}));
}

TEST_F(UsersPageFixture, TheRefreshTimerRunsOnlyWhileThePageIsActive) {
    EXPECT_FALSE(m_pPage->TimerRuns());
    m_pPage->OnSetActive();
    EXPECT_TRUE(m_pPage->TimerRuns());
    m_pPage->OnKillActive();
    EXPECT_FALSE(m_pPage->TimerRuns());
}
