// The user editor: the numbers it hands out, what OK writes for each state
// of the form, the refusals that keep the dialog open and the element
// unchanged, the proposed VPN address, the password left for the service to
// digest, renames reaching the rules; and its live panel against a fed
// state: balances, "Used", the logged-on list and the commands it sends.
#include "gui/userpages/UserInfoDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "foundation/core/QelIp.h"
#include "gui/framework/QelGuiStrings.h"
#include "gui/userpages/tests/UserPagesTestSupport.h"

using namespace zt_test;

namespace {

const char* const kDoc = R"(<ZeltraneConfig>
 <IpAddressesLists><List name="office"/><List name="lab"/></IpAddressesLists>
 <UsersLists>
  <Settings LastId="7"/>
  <User Id="8" Login="ann" Password="D1" PassHashType="GBM1" PassSalt="S1" VpnUserIp="10.1.0.3" FixedIp="lab"/>
  <User Id="9" Login="bob" FixedIp="gone" AllowedIp="office" ConnLimit="5" BatchSetBalanceValue="7"/>
 </UsersLists>
 <Rules><Rule Name="r1"><User Name="ann"/><User Name="bob"/></Rule><Rule Name="r2"><User Name="ann"/></Rule></Rules>
</ZeltraneConfig>)";

CQelXmlNode UserById(const CQelXmlDocument& doc, const char* id) {
    return Path(doc, {"UsersLists"})
        .FindChildByAttribute(CQelString("User"), CQelString("Id"), CQelString(id));
}

// A dialog on the user, initialised as its modal run would do.
struct Opened {
    Opened(CQelXmlDocument& doc, const CQelXmlNode& user, int existing) : dialog(doc, user, existing) {
        dialog.setResult(1);
        dialog.OnInitDialog();
    }
    CUserInfoDlg dialog;
};

class UserEditor : public ::testing::Test {
protected:
    void SetUp() override {
        GuiClearSharedData();
        m_Doc = Parse(kDoc);
    }
    void TearDown() override { GuiClearSharedData(); }
    CQelXmlDocument m_Doc;
};

} // namespace

TEST_F(UserEditor, NewUsersAreNumberedFromLastId) {
    const struct {
        const char* doc;
        const char* id;
    } cases[] = {
        {"<ZeltraneConfig><UsersLists/></ZeltraneConfig>", "0"},
        {"<ZeltraneConfig><UsersLists><Settings LastId=\"x\"/></UsersLists></ZeltraneConfig>", "0"},
        {kDoc, "10"},
        {"<ZeltraneConfig><UsersLists><User Id=\"3\"/><Settings LastId=\"2\"/><User Id=\"4\"/></UsersLists>"
         "</ZeltraneConfig>",
         "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        CQelXmlDocument doc = Parse(c.doc);
        CQelXmlNode fresh = doc.CreateElement(CQelString("User"));
        Opened o(doc, fresh, 0);
        EXPECT_EQ(Str(fresh.GetAttribute(CQelString("Id"))), c.id);
        EXPECT_EQ(o.dialog.m_pId->text().toStdString(), c.id);
        // Settings moves behind the users, holding the number given
        CQelXmlNode users = Path(doc, {"UsersLists"});
        CQelXmlNode last;
        for (CQelXmlNode n = users.GetFirstChild(); !n.IsNull(); n = n.GetNextSibling())
            last = n;
        EXPECT_EQ(Attrs(last), std::string("Settings LastId=") + c.id);
    }
    // a cancelled add still uses its number
    CQelXmlNode first = m_Doc.CreateElement(CQelString("User"));
    { Opened o(m_Doc, first, 0); }
    CQelXmlNode second = m_Doc.CreateElement(CQelString("User"));
    Opened o(m_Doc, second, 0);
    EXPECT_EQ(Str(second.GetAttribute(CQelString("Id"))), "11");
    EXPECT_TRUE(second.GetParent().IsNull());
}

TEST_F(UserEditor, OkWritesEachControl) {
    using Form = std::function<void(CUserInfoDlg&)>;
    const struct {
        const char* what;
        const char* id;
        Form form;
        std::vector<std::pair<const char*, const char*>> present; // attribute, value
        std::vector<const char*> absent;
    } cases[] = {
        {"untouched ann",
         "8",
         [](CUserInfoDlg&) {},
         {{"Login", "ann"},
          {"Password", "D1"},
          {"PassHashType", "GBM1"},
          {"PassSalt", "S1"},
          {"IdleTimeout", ""},
          {"Disabled", "false"},
          {"SecureLoginOnly", "false"},
          {"AutomaticRelogon", "false"},
          {"FixedIp", "lab"},
          {"VpnUserIp", "10.1.0.3"}},
         {"AllowedIp", "ConnLimit", "BatchSetBalanceValue", "SecondaryVpnServer"}},
        {"a list that is gone opens as None and OK drops it",
         "9",
         [](CUserInfoDlg&) {},
         {{"AllowedIp", "office"}, {"ConnLimit", "5"}, {"BatchSetBalanceValue", "7.00"}},
         {"FixedIp"}},
        {"None, Any and the boxes",
         "8",
         [](CUserInfoDlg& d) {
             d.m_pFixedIp->setCurrentIndex(0);
             d.m_pAllowedIp->setCurrentIndex(2);
             d.m_pDisabled->setChecked(true);
             d.m_pSecure->setChecked(true);
             d.m_pRelogon->setChecked(true);
             d.m_pIdleBox->setChecked(true);
             d.m_pIdle->setText("15");
             d.m_pMac->setText(" 00:11:22:33:44:55");
             d.m_pComment->setText("a & b");
             d.m_pFullName->setText("Ann Smith");
         },
         {{"AllowedIp", "lab"},
          {"Disabled", "true"},
          {"SecureLoginOnly", "true"},
          {"AutomaticRelogon", "true"},
          {"IdleTimeout", "15"},
          {"Mac", " 00:11:22:33:44:55"},
          {"Comment", "a & b"},
          {"FullName", "Ann Smith"}},
         {"FixedIp"}},
        {"an unticked idle time-out is present and empty",
         "8",
         [](CUserInfoDlg& d) {
             d.m_pIdle->setText("15");
             d.m_pIdleBox->setChecked(false);
         },
         {{"IdleTimeout", ""}},
         {}},
        {"no limit", "9", [](CUserInfoDlg& d) { d.m_pConn->setText("2147483647"); }, {}, {"ConnLimit"}},
        {"a limit", "9", [](CUserInfoDlg& d) { d.m_pConn->setText("40"); }, {{"ConnLimit", "40"}}, {}},
        {"the limit unticked",
         "9",
         [](CUserInfoDlg& d) { d.m_pConnBox->setChecked(false); },
         {},
         {"ConnLimit"}},
        {"a batch value with a comma",
         "9",
         [](CUserInfoDlg& d) { d.m_pBatch->setText("12,345"); },
         {{"BatchSetBalanceValue", "12.35"}},
         {}},
        {"the batch unticked",
         "9",
         [](CUserInfoDlg& d) { d.m_pBatchBox->setChecked(false); },
         {},
         {"BatchSetBalanceValue"}},
        {"the VPN client unticked",
         "8",
         [](CUserInfoDlg& d) { d.m_pVpnBox->setChecked(false); },
         {},
         {"VpnUserIp", "SecondaryVpnServer"}},
        {"a secondary server",
         "8",
         [](CUserInfoDlg& d) { d.m_pSecondary->setChecked(true); },
         {{"VpnUserIp", "10.1.0.3"}, {"SecondaryVpnServer", "true"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_Doc = Parse(kDoc);
        CQelXmlNode user = UserById(m_Doc, c.id);
        Opened o(m_Doc, user, 1);
        c.form(o.dialog);
        o.dialog.OnOK();
        ASSERT_EQ(o.dialog.result(), 0);
        for (const auto& [name, value] : c.present) {
            bool found = false;
            const CQelString v = user.GetAttribute(CQelString(name), &found);
            EXPECT_TRUE(found) << name;
            EXPECT_EQ(Str(v), value) << name;
        }
        for (const char* name : c.absent) {
            bool found = false;
            user.GetAttribute(CQelString(name), &found);
            EXPECT_FALSE(found) << name;
        }
    }
}

TEST_F(UserEditor, RefusalsKeepTheDialogAndTheElement) {
    using Form = std::function<void(CUserInfoDlg&)>;
    const struct {
        const char* what;
        Form form;
        const char* message;
    } cases[] = {
        {"another user's login", [](CUserInfoDlg& d) { d.m_pLogin->setText("ann"); },
         "Login name \"ann\" is already used.\nSpecify the other user name."},
        {"an empty login", [](CUserInfoDlg& d) { d.m_pLogin->setText(""); }, "Enter the login name."},
        {"an address outside the range",
         [](CUserInfoDlg& d) {
             d.m_pVpnBox->setChecked(true);
             d.m_pVpnIp->setText("10.2.0.1");
         },
         "Enter valid VPN client IP address in range 10.1.0.1-10.1.255.252"},
        {"an address that does not read",
         [](CUserInfoDlg& d) {
             d.m_pVpnBox->setChecked(true);
             d.m_pVpnIp->setText("10.1.0");
         },
         "Enter valid VPN client IP address in range 10.1.0.1-10.1.255.252"},
        {"ann's address",
         [](CUserInfoDlg& d) {
             d.m_pVpnBox->setChecked(true);
             d.m_pVpnIp->setText("10.1.0.3");
         },
         "VPN client IP address 10.1.0.3 is alredy used by user ann"},
        {"a batch value of letters", [](CUserInfoDlg& d) { d.m_pBatch->setText("seven"); },
         "\"seven\" is not an amount.\nEnter a decimal number such as 12.50."},
        {"a batch value of nan", [](CUserInfoDlg& d) { d.m_pBatch->setText("nan"); },
         "\"nan\" is not an amount.\nEnter a decimal number such as 12.50."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_Doc = Parse(kDoc);
        CQelXmlNode bob = UserById(m_Doc, "9");
        const std::string before = Attrs(bob),
                          rules = Str(Path(m_Doc, {"Rules"})
                                          .Write(CQelString(""), CQelString(""), CQelString(""), 0));
        CModalScript script;
        Opened o(m_Doc, bob, 1);
        o.dialog.m_pPassword->setText("new secret");
        c.form(o.dialog);
        o.dialog.OnOK();
        EXPECT_EQ(o.dialog.result(), 1);
        ASSERT_EQ(script.messages.size(), 1u);
        EXPECT_EQ(script.messages[0], c.message);
        EXPECT_EQ(Attrs(bob), before);
        EXPECT_EQ(Str(Path(m_Doc, {"Rules"}).Write(CQelString(""), CQelString(""), CQelString(""), 0)),
                  rules);
    }
    // letter case makes another name
    CQelXmlNode bob = UserById(m_Doc, "9");
    Opened o(m_Doc, bob, 1);
    o.dialog.m_pLogin->setText("Ann");
    o.dialog.OnOK();
    EXPECT_EQ(o.dialog.result(), 0);
    EXPECT_EQ(Str(bob.GetAttribute(CQelString("Login"))), "Ann");
}

TEST_F(UserEditor, ProposesTheVpnAddressOfItsNumberOrAFreeOne) {
    m_Doc = Parse("<ZeltraneConfig><UsersLists><User Id=\"5\" Login=\"e\"/><User Id=\"6\" Login=\"f\" "
                  "VpnUserIp=\"10.1.0.6\"/><User Id=\"7\" Login=\"g\"/></UsersLists></ZeltraneConfig>");
    CQelXmlNode e = UserById(m_Doc, "5");
    Opened five(m_Doc, e, 1);
    five.dialog.m_pVpnBox->setChecked(true);
    five.dialog.OnBnClickedVpnClient();
    EXPECT_EQ(five.dialog.m_pVpnIp->text().toStdString(), "10.1.0.5");
    EXPECT_FALSE(five.dialog.m_pVpnIp->isReadOnly());
    EXPECT_TRUE(five.dialog.m_pSecondary->isEnabled());
    // unticking makes the address read-only again and changes nothing else
    five.dialog.m_pVpnBox->setChecked(false);
    five.dialog.OnBnClickedVpnClient();
    EXPECT_TRUE(five.dialog.m_pVpnIp->isReadOnly());
    EXPECT_FALSE(five.dialog.m_pSecondary->isEnabled());
    EXPECT_EQ(five.dialog.m_pVpnIp->text().toStdString(), "10.1.0.5");

    // user 7 would get .6, which user 6 has: a free random one in the range
    CQelXmlNode g = UserById(m_Doc, "7");
    for (int run = 0; run < 20; ++run) {
        Opened seven(m_Doc, g, 1);
        seven.dialog.m_pVpnBox->setChecked(true);
        seven.dialog.OnBnClickedVpnClient();
        uint32_t ip = 0;
        ASSERT_EQ(QelParseIp(CStringToQelString(seven.dialog.m_pVpnIp->text()), ip), 0);
        EXPECT_NE(ip, 0x0A010006u);
        EXPECT_GE(ip, 0x0A010001u);
        EXPECT_LE(ip, 0x0A01FFFCu);
    }
    // an address already typed inside the range and free is kept
    Opened typed(m_Doc, g, 1);
    typed.dialog.m_pVpnIp->setText("10.1.7.7");
    typed.dialog.m_pVpnBox->setChecked(true);
    typed.dialog.OnBnClickedVpnClient();
    EXPECT_EQ(typed.dialog.m_pVpnIp->text().toStdString(), "10.1.7.7");
}

TEST_F(UserEditor, ATypedPasswordIsLeftForTheServiceToDigest) {
    const struct {
        const char* typed; // null: the placeholder untouched
        const char* password;
        bool hashed;
    } cases[] = {
        {nullptr, "D1", true},
        {"s3cret", "s3cret", false},
        {"", "", false},
        {"**************************", "**************************", false}, // one asterisk short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed ? c.typed : "(placeholder)");
        m_Doc = Parse(kDoc);
        CQelXmlNode ann = UserById(m_Doc, "8");
        Opened o(m_Doc, ann, 1);
        EXPECT_EQ(o.dialog.m_pPassword->text().toStdString(), CUserInfoDlg::kPasswordPlaceholder);
        EXPECT_EQ(o.dialog.m_pPassword->echoMode(), QLineEdit::Password);
        if (c.typed)
            o.dialog.m_pPassword->setText(c.typed);
        o.dialog.OnOK();
        ASSERT_EQ(o.dialog.result(), 0);
        bool found = false;
        EXPECT_EQ(Str(ann.GetAttribute(CQelString("Password"), &found)), c.password);
        EXPECT_TRUE(found);
        ann.GetAttribute(CQelString("PassHashType"), &found);
        EXPECT_EQ(found, c.hashed);
        EXPECT_EQ(Str(ann.GetAttribute(CQelString("PassSalt"))), c.hashed ? "S1" : "");
    }
}

TEST_F(UserEditor, ARenameReachesEveryRule) {
    CQelXmlNode ann = UserById(m_Doc, "8");
    Opened o(m_Doc, ann, 1);
    o.dialog.m_pLogin->setText("anna");
    o.dialog.OnOK();
    ASSERT_EQ(o.dialog.result(), 0);
    EXPECT_EQ(Children(Path(m_Doc, {"Rules"}).FindChild(CQelString("Rule"))), "User Name=anna|User Name=bob");
    EXPECT_EQ(Children(Path(m_Doc, {"Rules"}).FindChild(CQelString("Rule")).NextWithSameName()),
              "User Name=anna");
}

// ---- the live panel

TEST_F(UserEditor, LivePanelShowsTheServicesAccount) {
    CQelXmlNode ann = UserById(m_Doc, "8");
    ann.SetAttribute(CQelString("Balance"), CQelString("4"));
    Opened o(m_Doc, ann, 1);
    // not known to the service yet: the form's own texts
    EXPECT_EQ(o.dialog.m_pBalance->text().toStdString(), "4");
    EXPECT_EQ(o.dialog.m_pMinimum->text().toStdString(), "0.00");
    EXPECT_EQ(o.dialog.m_pUsed->text().toStdString(), "");
    const struct {
        int32_t connections;
        const char* used;
    } cases[] = {{0, ""}, {3, "Used: 3"}};
    for (const auto& c : cases) {
        FeedState({}, {{8, "12.5", "-3", c.connections, 2147483647}});
        o.dialog.OnTimer();
        EXPECT_EQ(o.dialog.m_pBalance->text().toStdString(), "12.50");
        EXPECT_EQ(o.dialog.m_pMinimum->text().toStdString(), "-3.00");
        EXPECT_EQ(o.dialog.m_pUsed->text().toStdString(), c.used);
    }
}

TEST_F(UserEditor, LoggedOnListKeepsItsSelectedAddress) {
    CQelXmlNode ann = UserById(m_Doc, "8");
    Opened o(m_Doc, ann, 1);
    FeedState({{8, "10.0.0.5", 1000}, {9, "10.0.0.9", 0}, {8, "10.0.0.6", 3725000}}, {});
    o.dialog.OnTimer();
    CUserInfoLoggedIpListData& list = o.dialog.IpData();
    ASSERT_EQ(list.GetRowCount(), 2);
    EXPECT_EQ(list.CellText(0, 0).toStdString(), "10.0.0.5");
    EXPECT_EQ(list.CellText(1, 0).toStdString(), "10.0.0.6");
    // 3725 s: 62 minutes, not wrapped into hours, and 5 seconds (the clock may tick on)
    const std::string idle = list.CellText(1, 2).toStdString();
    EXPECT_TRUE(idle == "62:05" || idle == "62:06") << idle;
    list.SetCurSel(1, false);
    FeedState({{8, "10.0.0.6", 3725000}}, {});
    o.dialog.OnTimer();
    ASSERT_EQ(list.GetRowCount(), 1);
    EXPECT_EQ(list.GetCurSel(), 0);
    EXPECT_EQ(list.CellText(0, 0).toStdString(), "10.0.0.6");
}

TEST(UserEditorIdle, IdleTimeText) {
    const struct {
        uint32_t ms;
        const char* text;
    } cases[] = {{0, "0:00"}, {59999, "0:59"}, {60000, "1:00"}, {3725000, "62:05"}, {36000000, "600:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(ZtIdleText(c.ms).toStdString(), c.text) << c.ms;
}

TEST_F(UserEditor, BalanceButtonsSendForAKnownUserAndEditTheFormForANewOne) {
    CCommandRecorder recorder;
    CModalScript script;
    CQelXmlNode ann = UserById(m_Doc, "8");
    Opened known(m_Doc, ann, 1);
    known.dialog.m_pAddAmount->setText("1,5");
    known.dialog.OnBnClickedButton1();
    known.dialog.m_pSetAmount->setText("-20");
    known.dialog.OnBnClickedButton2();
    EXPECT_EQ(recorder.Sent(), (std::vector<std::string>{"AddBalance UserId=8 Value=1.500000",
                                                         "SetMinimumBalance UserId=8 Value=-20.000000"}));
    EXPECT_EQ(known.dialog.m_pAddAmount->text().toStdString(), "1,5");
    for (const char* bad : {"", "abc", "nan", "inf", "1e3", "1.2.3", "0x10", "- 1"}) {
        SCOPED_TRACE(bad);
        recorder.Sent().clear();
        script.messages.clear();
        known.dialog.m_pAddAmount->setText(bad);
        known.dialog.OnBnClickedButton1();
        known.dialog.m_pSetAmount->setText(bad);
        known.dialog.OnBnClickedButton2();
        EXPECT_TRUE(recorder.Sent().empty());
        EXPECT_EQ(script.messages.size(), 2u);
    }

    recorder.Sent().clear();
    CQelXmlNode fresh = m_Doc.CreateElement(CQelString("User"));
    Opened added(m_Doc, fresh, 0);
    added.dialog.m_pBalance->setText("10.00");
    added.dialog.m_pAddAmount->setText("2.5");
    added.dialog.OnBnClickedButton1();
    EXPECT_EQ(added.dialog.m_pBalance->text().toStdString(), "12.50");
    added.dialog.m_pSetAmount->setText("-1,25");
    added.dialog.OnBnClickedButton2();
    EXPECT_EQ(added.dialog.m_pMinimum->text().toStdString(), "-1.25");
    EXPECT_TRUE(recorder.Sent().empty());
    added.dialog.m_pLogin->setText("carl");
    added.dialog.OnOK();
    EXPECT_EQ(Str(fresh.GetAttribute(CQelString("Balance"))), "12.50");
    EXPECT_EQ(Str(fresh.GetAttribute(CQelString("MinimumBalance"))), "-1.25");
}

TEST_F(UserEditor, LogoutFromTheAddressMenu) {
    CCommandRecorder recorder;
    CModalScript script;
    CQelXmlNode ann = UserById(m_Doc, "8");
    Opened o(m_Doc, ann, 1);
    FeedState({{8, "10.0.0.5", 0}, {8, "10.0.0.6", 0}}, {});
    o.dialog.OnTimer();
    script.menus = {0, CUserInfoDlg::eCmdLogout};
    o.dialog.OnNMRclickList(1);
    EXPECT_TRUE(recorder.Sent().empty());
    o.dialog.OnNMRclickList(1);
    ASSERT_EQ(script.menusShown.size(), 2u);
    EXPECT_EQ(script.menusShown[0][0].caption.toStdString(), "Logout 10.0.0.6");
    EXPECT_EQ(recorder.Sent(), (std::vector<std::string>{"LogoutByIp Ip=10.0.0.6"}));
}

TEST(UserPagesAmount, ReadsFiniteDecimalsOnly) {
    const struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"12", true, 12},    {"-3.5", true, -3.5}, {"1,5", true, 1.5}, {" 7 ", true, 7},
        {"+2", true, 2},     {".5", true, 0.5},    {"5.", true, 5},    {"", false, 0},
        {"-", false, 0},     {"abc", false, 0},    {"nan", false, 0},  {"inf", false, 0},
        {"1e5", false, 0},   {"1,5,0", false, 0},  {"0x1A", false, 0}, {"12abc", false, 0},
        {"1 000", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double v = -99;
        EXPECT_EQ(ZtParseAmount(QString::fromUtf8(c.text), v), c.ok);
        EXPECT_DOUBLE_EQ(v, c.ok ? c.value : -99);
    }
    EXPECT_EQ(Str(ZtFormatAmount(12.345, 2)), "12.35");
    EXPECT_EQ(Str(ZtFormatAmount(0, 6)), "0.000000");
}

TEST(UserEditorVpnRange, FollowsTheGuisVpnNetwork) {
    const struct {
        uint32_t network;
        int32_t prefix;
        const char *first, *last;
    } cases[] = {
        {0x0A010000, 16, "10.1.0.1", "10.1.255.252"},
        {0x0A080000, 24, "10.8.0.1", "10.8.0.252"},
        {0x0A080080, 25, "10.8.0.1", "10.8.0.252"}, // a prefix out of 8..24 counts as 24
        {0x0A000000, 8, "10.0.0.1", "10.255.255.252"},
    };
    for (const auto& c : cases) {
        {
            CGuiDataLock hold("UserEditorVpnRange");
            GuiVpnNetwork = c.network;
            GuiVpnPrefix = c.prefix;
        }
        uint32_t first = 0, last = 0;
        GuiVpnClientRange(first, last);
        EXPECT_EQ(std::string(QelIpToStaticString(first)), c.first) << c.prefix;
        EXPECT_EQ(std::string(QelIpToStaticString(last)), c.last) << c.prefix;
    }
    CGuiDataLock hold("UserEditorVpnRange");
    GuiVpnNetwork = 0x0A010000;
    GuiVpnPrefix = 16;
}
