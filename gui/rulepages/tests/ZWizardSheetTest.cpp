// The rules wizard's sheet and pages, driven page by page offscreen on a main
// sheet: the document it ends in is the one the generation makes from the
// same answers, and the pages' candidates, moves and skips work as the
// administrator sees them.

#include <QComboBox>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include "gui/rulepages/IpAddressListPage.h"
#include "gui/rulepages/NetProtocolsPage.h"
#include "gui/rulepages/RulePages.h"
#include "gui/rulepages/ZWizardPages.h"
#include "gui/rulepages/ZWizardSheet.h"
#include "gui/rulepages/tests/ListPagesTestSupport.h"
#include "gui/shell/tests/ZTSheetFixture.h"

using zt_test::Children;
using zt_test::Str;

namespace {

const char* const kConfig = R"(<ZeltraneConfig>
 <AdaptersLists><List Name="Mine"><Adapter Name="eth9"/></List></AdaptersLists>
 <IpAddressesLists><List name="Office"><Ip value="10.0.0.2"/></List></IpAddressesLists>
 <NetworkProtocols>
  <Protocol Name="HTTP" Type="TCP" SourcePorts="0-65535" DestinationPorts="80"/>
  <Protocol Name="DNS" Type="UDP" SourcePorts="0-65535" DestinationPorts="5353"/>
 </NetworkProtocols>
 <Journals/>
 <Rules><Rule Name="old" Action="Allow"/></Rules>
</ZeltraneConfig>)";

CZWizardEnvironment FixedEnvironment() {
    CZWizardEnvironment env;
    env.now = 1700000000;
    return env;
}

class WizardSheet : public ZTSheetFixture {
protected:
    void SetUp() override {
        ZTSheetFixture::SetUp();
        {
            CGuiDataLock hold("WizardSheet::SetUp()");
            for (const char* name : {"eth0", "eth1", "eth2", "eth3"}) {
                CMibIINicInfo nic;
                nic.m_Name = CQelString(name);
                GuiAdapterList.push_back(nic);
            }
            GuiConfigText = kConfig;
        }
        RegisterRulePages();
        sheet = std::make_unique<CZTSheet>(nullptr);
        ASSERT_TRUE(sheet->Create());
    }
    void TearDown() override {
        g_ZtDialogHook = nullptr;
        s_Drive = nullptr;
        sheet.reset();
        ZTSheetFixture::TearDown();
    }
    // The wizard's modal run, answered by the test's driver.
    static inline std::function<int(CZWizardSheet&)> s_Drive;
    int Run(std::function<int(CZWizardSheet&)> drive) {
        s_Drive = drive;
        g_ZtDialogHook = [](QDialog* d) {
            auto* wizard = dynamic_cast<CZWizardSheet*>(d);
            if (wizard == nullptr) {
                ADD_FAILURE() << "not the wizard";
                return 1;
            }
            return s_Drive(*wizard);
        };
        return RunRulesWizard(sheet.get());
    }
    std::unique_ptr<CZTSheet> sheet;
};

CZWizardNicsSelectPage* Active(CZWizardSheet& w) {
    return dynamic_cast<CZWizardNicsSelectPage*>(w.GetActivePage());
}

int32_t ActiveStep(CZWizardSheet& w) {
    if (auto* p = Active(w))
        return p->Step();
    if (auto* p = dynamic_cast<CZWizardPage1*>(w.GetActivePage()))
        return p->Step();
    return dynamic_cast<CZWizardIPTVPage*>(w.GetActivePage()) != nullptr ? 14 : 0;
}

void Choose(CZWizardSheet& w, std::vector<const char*> names);

// Goes on from the first page to the step, the LAN adapter eth0 chosen on step 2.
void GoToStep(CZWizardSheet& w, int step) {
    if (ActiveStep(w) < 2) {
        w.OnWizardNext();
        Choose(w, {"eth0"});
    }
    while (ActiveStep(w) < step && ActiveStep(w) != 0)
        w.OnWizardNext();
}

// Moves the named candidates of the active page to its chosen list, in order.
void Choose(CZWizardSheet& w, std::vector<const char*> names) {
    CZWizardNicsSelectPage* page = Active(w);
    ASSERT_NE(page, nullptr);
    for (const char* name : names) {
        const int row = page->Left().FindRow(CQelString(name));
        ASSERT_GE(row, 0) << name << " is no candidate on step " << page->Step();
        page->Left().SetCurSel(row, false);
        page->OnAdd();
    }
}

std::vector<std::string> Names(CSelectListData12& data) {
    std::vector<std::string> out;
    for (int r = 0; r < data.GetRowCount(); ++r)
        out.push_back(Str(data.GetCellText(r, 0)));
    return out;
}

TEST_F(WizardSheet, DrivenPageByPageItEndsInTheGeneratedDocument) {
    CQelXmlDocument expected;
    ASSERT_TRUE(expected.Parse(MainSheet->m_Config.Write()));
    const std::string before = Str(MainSheet->m_Config.Write());

    const int result = Run([&](CZWizardSheet& w) {
        w.m_Env = FixedEnvironment();
        EXPECT_EQ(ActiveStep(w), 1);
        w.OnWizardNext();
        EXPECT_EQ(ActiveStep(w), 2);
        EXPECT_EQ(Names(Active(w)->Left()), (std::vector<std::string>{"eth0", "eth1", "eth2", "eth3"}));
        Choose(w, {"eth0"});
        w.OnWizardNext();
        EXPECT_EQ(Names(Active(w)->Left()), (std::vector<std::string>{"eth1", "eth2", "eth3"}));
        Choose(w, {"eth1"});
        Active(w)->Box(CZWizardNicsSelectPage::eIdCheck1)->setChecked(true);
        w.OnWizardNext(); // 4
        w.OnWizardNext(); // 5
        Choose(w, {"eth2", "eth3"});
        EXPECT_TRUE(w.GetButton(ePSOD_IdNext)->isHidden()); // two connections: Back only
        w.accept();                                         // Enter on step 5 does nothing
        EXPECT_EQ(ActiveStep(w), 5);
        Active(w)->Right().SetCurSel(1, false);
        Active(w)->OnRemove();
        Active(w)->Right().SetCurSel(0, false);
        Active(w)->OnRemove();
        EXPECT_FALSE(w.GetButton(ePSOD_IdNext)->isHidden());
        w.OnWizardNext(); // 6
        EXPECT_EQ(ActiveStep(w), 6);
        // Step 6 shows its picture under the chosen list; step 2 had none.
        EXPECT_TRUE(w.SelectPage(2)->Picture().isNull());
        EXPECT_FALSE(Active(w)->Picture().isNull());
        EXPECT_FALSE(Active(w)->PictureRect().isEmpty());
        EXPECT_GE(Active(w)->PictureRect().top(), Active(w)->RightList()->geometry().bottom());
        Choose(w, {"HTTP", "DNS", "HTTP captive portal"});
        w.OnWizardNext(); // box 1015 clear: straight to 8
        EXPECT_EQ(ActiveStep(w), 8);
        w.OnWizardBack();
        EXPECT_EQ(ActiveStep(w), 6);
        Active(w)->Box(CZWizardNicsSelectPage::eIdCheck1)->setChecked(true);
        w.OnWizardNext();
        EXPECT_EQ(ActiveStep(w), 7);
        Choose(w, {"DNS"});
        w.OnWizardNext(); // 8
        Choose(w, {"DNS", "HTTP"});
        w.OnWizardNext(); // 10
        EXPECT_EQ(ActiveStep(w), 10);
        Choose(w, {"DNS"});
        w.OnWizardNext(); // 11
        w.OnWizardNext(); // 12
        Choose(w, {"HTTP"});
        CSelectListData12& maps = Active(w)->Right();
        maps.BeginEdit(0, 1);
        EXPECT_NE(maps.Editor(), nullptr);
        maps.Editor()->setText("10.0.0.5:8080");
        maps.EndEdit(false);
        w.OnWizardNext(); // 13
        Choose(w, {"netbios-ns"});
        Active(w)->Box(CZWizardNicsSelectPage::eIdNat)->setChecked(true);
        w.OnWizardNext(); // 14
        EXPECT_EQ(ActiveStep(w), 14);
        auto* options = dynamic_cast<CZWizardIPTVPage*>(w.GetActivePage());
        EXPECT_TRUE(options->Box(1020)->isChecked()); // the captive portal, without saved answers
        options->Box(1019)->setChecked(true);
        w.OnWizardNext(); // 15
        EXPECT_EQ(ActiveStep(w), 15);
        EXPECT_FALSE(w.GetButton(ePSOD_IdFinish)->isHidden());
        w.OnWizardFinish();
        return w.result() == 0 ? 0 : 1;
    });
    EXPECT_EQ(result, 0);

    CZWizardAnswers answers;
    answers.Key("Lan")->rows = {{CQelString("eth0"), {}, {}}};
    answers.Key("Inet")->rows = {{CQelString("eth1"), {}, {}}};
    answers.Key("Inet")->check1 = true;
    answers.Key("Lan2Inet")->rows = {{CQelString("HTTP"), {}, {}},
                                     {CQelString("DNS"), {}, {}},
                                     {CQelString("HTTP captive portal"), {}, {}}};
    answers.Key("Lan2Inet")->check1 = true;
    answers.Key("Lan2InetSpecific")->rows = {{CQelString("DNS"), {}, {}}};
    answers.Key("Lan2InetSpecific")->combo = CQelString("eth0");
    // Step 9 was skipped; its adapter choice holds the first adapter.
    answers.Key("Fw2InetSpecific")->combo = CQelString("eth0");
    answers.Key("Fw2Inet")->rows = {{CQelString("DNS"), {}, {}}, {CQelString("HTTP"), {}, {}}};
    answers.Key("Lan2Fw")->rows = {{CQelString("DNS"), {}, {}}};
    answers.Key("Maps")->rows = {{CQelString("HTTP"), CQelString("10.0.0.5:8080"), {}}};
    answers.Key("LanRoutes")->rows = {{CQelString("netbios-ns"), {}, {}}};
    answers.Key("LanRoutes")->natBox = true;
    answers.m_iptv = true;
    answers.m_captivePortal = true;
    ZWizardAddBuiltInProtocols(expected);
    ZWizardGenerateRules(answers, expected, FixedEnvironment());
    EXPECT_NE(Str(MainSheet->m_Config.Write()), before);
    EXPECT_EQ(Str(MainSheet->m_Config.Write()), Str(expected.Write()));
    zt_test::ExpectCleanText(MainSheet->m_Config);

    // The list pages were refilled from the rewritten document.
    auto* lists = dynamic_cast<CIpAddressListPage*>(MainSheet->FindPageByClass("CIpAddressListPage"));
    ASSERT_NE(lists, nullptr);
    int shownLists = 0;
    for (int r = 0; r < lists->Data().GetRowCount(); ++r)
        shownLists += ZtRowKind(lists->Data().GetRowNode(r)) == eIpRowList ? 1 : 0;
    int documentLists = 0;
    for (CQelXmlNode l = zt_test::Path(MainSheet->m_Config, {"IpAddressesLists", "List"}); !l.IsNull();
         l = l.NextWithSameName())
        ++documentLists;
    EXPECT_EQ(shownLists, documentLists);
    EXPECT_GT(documentLists, 1);
}

TEST_F(WizardSheet, CancellingKeepsTheRulesButAddsTheBuiltInProtocols) {
    const std::string rules = Children(zt_test::Path(MainSheet->m_Config, {"Rules"}));
    const int result = Run([](CZWizardSheet& w) {
        w.OnWizardNext();
        w.reject();
        return w.result() == 0 ? 0 : 1;
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Children(zt_test::Path(MainSheet->m_Config, {"Rules"})), rules);
    int protocols = 0;
    for (CQelXmlNode p = zt_test::Path(MainSheet->m_Config, {"NetworkProtocols", "Protocol"}); !p.IsNull();
         p = p.NextWithSameName())
        ++protocols;
    EXPECT_EQ(protocols, 2 + 14); // "DNS" was there already and stays as it was
    EXPECT_EQ(Str(zt_test::Path(MainSheet->m_Config, {"NetworkProtocols", "Protocol"})
                      .GetNextSibling()
                      .GetAttribute(CQelString("DestinationPorts"))),
              "5353");
    // The protocols page follows the document after a cancel too.
    auto* page = dynamic_cast<CNetProtocolsPage*>(MainSheet->FindPageByClass("CNetProtocolsPage"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Data().GetRowCount(), protocols);
}

TEST_F(WizardSheet, LaterStepsOfferWhatEarlierStepsLeftAndSavedAnswersComeBack) {
    Run([](CZWizardSheet& w) {
        w.OnWizardNext();
        Choose(w, {"eth0"});
        w.OnWizardNext();
        Choose(w, {"eth1"});
        w.OnWizardNext();
        EXPECT_EQ(Names(Active(w)->Left()), (std::vector<std::string>{"eth2", "eth3"}));
        w.OnWizardBack();
        w.OnWizardBack();
        Choose(w, {"eth1"});
        w.OnWizardNext();
        EXPECT_TRUE(Names(Active(w)->Right()).empty()); // eth1 left step 3's chosen list
        EXPECT_EQ(Names(Active(w)->Left()), (std::vector<std::string>{"eth2", "eth3"}));
        w.OnWizardNext();
        EXPECT_EQ(Names(Active(w)->Left()), (std::vector<std::string>{"eth2", "eth3"}));
        w.reject();
        return 1;
    });
    // "-->>" puts the catch-all services last, the all-protocols one at the end.
    Run([](CZWizardSheet& w) {
        GoToStep(w, 6);
        CZWizardNicsSelectPage* page = Active(w);
        EXPECT_EQ(page->Step(), 6);
        page->OnAddAll();
        const std::vector<std::string> chosen = Names(page->Right());
        if (chosen.empty()) {
            ADD_FAILURE() << "nothing chosen";
            return 1;
        }
        EXPECT_EQ(chosen.back(), "ALL IP protocols");
        EXPECT_TRUE(page->Left().GetRowCount() == 0);
        page->Right().SetCurSel(0, false);
        const std::string first = chosen.front();
        page->OnRemove();
        EXPECT_EQ(Str(page->Left().GetCellText(0, 0)), first); // back at its place among the candidates
        page->OnRemoveAll();
        EXPECT_EQ(page->Right().GetRowCount(), 0);
        w.reject();
        return 1;
    });
    // Saved answers load on the first activation; unknown names are dropped.
    CQelXmlDocument& doc = MainSheet->m_Config;
    CQelXmlNode wizard = doc.CreateElement(CQelString("Wizard"));
    doc.GetRootElement().AppendChild(wizard);
    CQelXmlNode saved = doc.CreateElement(CQelString("Page"));
    saved.SetAttribute(CQelString("Name"), CQelString("Lan"));
    for (const char* name : {"eth2", "gone0"}) {
        CQelXmlNode item = doc.CreateElement(CQelString("Item"));
        item.SetAttribute(CQelString("Value"), CQelString(name));
        saved.AppendChild(item);
    }
    wizard.AppendChild(saved);
    Run([](CZWizardSheet& w) {
        w.OnWizardNext();
        EXPECT_EQ(Names(Active(w)->Right()), (std::vector<std::string>{"eth2"}));
        EXPECT_EQ(Names(Active(w)->Left()), (std::vector<std::string>{"eth0", "eth1", "eth3"}));
        w.reject();
        return 1;
    });
}

TEST_F(WizardSheet, ThePortMapTargetEditorKeepsOrDropsTheTypedText) {
    Run([](CZWizardSheet& w) -> int {
        GoToStep(w, 6);
        w.OnWizardNext(); // 6, box clear: 8
        w.OnWizardNext(); // 10
        w.OnWizardNext(); // 11
        w.OnWizardNext(); // 12
        EXPECT_EQ(ActiveStep(w), 12);
        Choose(w, {"HTTP"});
        CSelectListData12& maps = Active(w)->Right();
        EXPECT_EQ(maps.GetColumnCount(), 2);
        // Escape: the old value stays.
        maps.BeginEdit(0, 1);
        EXPECT_NE(maps.Editor(), nullptr);
        maps.Editor()->setText("10.0.0.1");
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        EXPECT_NE(maps.PreTranslateMessage(&escape), 0);
        EXPECT_EQ(maps.Editor(), nullptr);
        EXPECT_EQ(Str(maps.GetCellText(0, 1)), "");
        // The editor losing the focus keeps the typed text.
        QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
        maps.SetCurSel(0, false);
        EXPECT_NE(maps.PreTranslateMessage(&f2), 0);
        if (maps.Editor() == nullptr) {
            ADD_FAILURE() << "F2 opened no editor";
            return 1;
        }
        maps.Editor()->setText("10.0.0.9:8080");
        maps.Editor()->clearFocus();
        maps.OnTimerTick(1);
        EXPECT_EQ(maps.Editor(), nullptr);
        EXPECT_EQ(Str(maps.GetCellText(0, 1)), "10.0.0.9:8080");
        // Only column 1 of this list has an editor.
        maps.BeginEdit(0, 0);
        EXPECT_EQ(maps.Editor(), nullptr);
        w.reject();
        return 1;
    });
}

// A click on the options page's SkyDNS address opens the site through the
// URL opener, never the desktop's directly.
TEST_F(WizardSheet, TheSkyDnsLinkOpensThroughTheUrlOpener) {
    s_Urls.clear();
    Run([](CZWizardSheet& w) {
        w.resize(700, 450);
        w.show();
        GoToStep(w, 3);
        for (int i = 0; i < 20 && dynamic_cast<CZWizardIPTVPage*>(w.GetActivePage()) == nullptr; ++i)
            w.OnWizardNext();
        auto* options = dynamic_cast<CZWizardIPTVPage*>(w.GetActivePage());
        if (options == nullptr || options->Link() == nullptr) {
            ADD_FAILURE() << "no options page with its link";
            return 1;
        }
        QApplication::processEvents();
        QLabel* link = options->Link();
        EXPECT_TRUE(link->isVisible());
        const QPointF at(4, link->height() / 2);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent click(type, at, link->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                              Qt::NoModifier);
            QApplication::sendEvent(link, &click);
        }
        w.reject();
        return 1;
    });
    ASSERT_EQ(s_Urls.size(), 1u);
    EXPECT_EQ(s_Urls[0].rfind("https://", 0), 0u) << s_Urls[0];
    EXPECT_NE(s_Urls[0].find("skydns"), std::string::npos) << s_Urls[0];
}

TEST_F(WizardSheet, TheTitleBandIsTheWizardsGradient) {
    CZWizardSheet w(MainSheet->m_Config, nullptr);
    ASSERT_TRUE(w.OnInitDialog());
    w.resize(700, 450);
    w.show();
    QApplication::processEvents();
    const QImage shot = w.grab().toImage();
    const QRect band = w.GetTitleRect();
    ASSERT_FALSE(band.isEmpty());
    EXPECT_EQ(shot.pixelColor(band.left(), band.center().y()), QColor(88, 73, 235));
    EXPECT_EQ(shot.pixelColor(band.right(), band.bottom() - 1), QColor(65, 188, 233));
    EXPECT_EQ(w.windowTitle().toStdString(), "Firewall rules wizard sheet");
    EXPECT_GE(w.minimumSize().width(), 300);
    w.reject();
}

} // namespace

// Step 2 goes on only with a LAN adapter chosen: Next is not offered and
// pressing it stays; once one is chosen the wizard goes on.
TEST_F(WizardSheet, TheLanAdapterStepDoesNotGoOnWithoutALanAdapter) {
    Run([](CZWizardSheet& w) {
        w.show();
        w.OnWizardNext();
        EXPECT_EQ(ActiveStep(w), 2);
        EXPECT_TRUE(w.GetButton(ePSOD_IdNext)->isHidden());
        w.OnWizardNext();
        EXPECT_EQ(ActiveStep(w), 2);
        Choose(w, {"eth0"});
        EXPECT_FALSE(w.GetButton(ePSOD_IdNext)->isHidden());
        w.OnWizardNext();
        EXPECT_EQ(ActiveStep(w), 3);
        w.reject();
        return 1;
    });
}

// The LANs-to-the-Internet page says who its services are for and offers
// both: logged-on users (the rules' Users="All", as before) or every LAN
// host (Users="None+All", which a client that never logs on needs for ping
// and UDP through the translation); the choice is saved with the answers.
TEST_F(WizardSheet, TheLanToInternetServicesAreForWhomThePageSays) {
    struct Case {
        const char* name;
        int index;
        const char* users;
        const char* saved; // the page's Users attribute, "" when absent
    };
    const Case cases[] = {{"logged-on users", 0, "All", ""}, {"everyone", 1, "None+All", "None+All"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString shown;
        // each run starts without saved answers
        CQelXmlNode saved = MainSheet->m_Config.GetRootElement().FindChild(CQelString("Wizard"));
        if (!saved.IsNull())
            saved.Remove();
        const int result = Run([&](CZWizardSheet& w) {
            w.m_Env = FixedEnvironment();
            GoToStep(w, 3);
            Choose(w, {"eth1"}); // an Internet adapter: the rules are made per Internet group
            GoToStep(w, 6);
            EXPECT_EQ(ActiveStep(w), 6);
            QComboBox* users = Active(w)->UsersChoice();
            if (users == nullptr) {
                ADD_FAILURE() << "no choice of users on step 6";
                return 1;
            }
            EXPECT_TRUE(users->itemText(0).contains("logged-on users only"));
            EXPECT_TRUE(users->itemText(1).contains("logged on or not"));
            users->setCurrentIndex(c.index);
            shown = users->currentText();
            Choose(w, {"DNS"});
            for (int i = 0; i < 20 && ActiveStep(w) != 15; ++i)
                w.OnWizardNext();
            w.OnWizardFinish();
            return w.result() == 0 ? 0 : 1;
        });
        ASSERT_EQ(result, 0);
        EXPECT_FALSE(shown.isEmpty());
        const CQelXmlNode rules = MainSheet->m_Config.GetRootElement().FindChild(CQelString("Rules"));
        int found = 0;
        for (CQelXmlNode r = rules.FindChild(CQelString("Rule")); !r.IsNull(); r = r.NextWithSameName())
            if (Str(r.GetAttribute(CQelString("Comment"))).rfind("Step 6 - ", 0) == 0) {
                ++found;
                EXPECT_EQ(Str(r.GetAttribute(CQelString("Users"))), c.users);
            }
        EXPECT_GE(found, 1);
        const CQelXmlNode page =
            MainSheet->m_Config.GetRootElement()
                .FindChild(CQelString("Wizard"))
                .FindChildByAttribute(CQelString("Page"), CQelString("Name"), CQelString("Lan2Inet"));
        EXPECT_EQ(Str(page.GetAttribute(CQelString("Users"))), c.saved);
    }
}
