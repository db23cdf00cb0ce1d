// The HTTP cache page on a two-cache fixture: the grid and its
// normalisation, what Apply writes, the editors, the menu's additions,
// moves, removals and folder import, the statistics from a state document
// and the maintenance commands.
#include "gui/protocolpages/HttpCacheManagementPage.h"

#include <fstream>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "foundation/core/QelFile.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/rulepages/ListPagesHooks.h"
#include "gui/protocolpages/tests/GridPageFixture.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/ShellHelpers.h"

using namespace zt_grid_test;

namespace {

const char* const kFixture = R"(<ZeltraneConfig>
 <HttpCache Old="dropped">
  <Cache Name="main" FileName="main.dat" Size="abc">
   <UrlList UseCache="redirecttoipport" RedirectToIpPort="127.0.0.1:3128" MaxObjSize="x" Extra="dropped">
    <Url Mask="http://a/*"/><DomainListFromFile DomainFileName="lists/d"/><Url Mask="http://b/*"/><Other/>
   </UrlList>
  </Cache>
  <Cache Name="side" FileName="side.dat" Size="-5">
   <UrlList UseCache="BASICATHORIZATION" User="u" Password="" IgnoreServerIp="TRUE" IgnoreNoCache="" BlockReferer=""/>
   <UrlList UseCache="nonsense" MaxObjSize="-1"/>
  </Cache>
 </HttpCache>
</ZeltraneConfig>)";

enum {
    rTop,
    rMain,
    rMainFile,
    rMainSize,
    rMainStat0,
    rMainStatTotal = rMainStat0 + 3,
    rMainUrls,
    rMainAction,
    rMainRedirect,
    rMainSubst,
    rMainMax,
    rMainIgnoreIp,
    rMainMaskA,
    rMainDomainFile,
    rMainMaskB,
    rSide,
    rSideUrls1 = rSide + 7,
    rSideAction,
    rSideUser,
    rSidePassword,
    rSideSubst,
    rSideMax,
    rSideReferer,
    rSideIgnoreIp,
    rSideUrls2,
    rSide2Action,
};

std::vector<std::string> g_Sent, g_Messages;
QString g_Folder;

class HttpCacheFixture : public CGridPageFixture<CHttpCacheManagementPage> {
protected:
    HttpCacheFixture() : CGridPageFixture(900, 700) {}
    void SetUp() override {
        g_Sent.clear();
        g_Messages.clear();
        m_OldBox = g_SystemMessageBox;
        g_SystemMessageBox = [](QWidget*, const QString& text, const QString&, uint32_t) {
            g_Messages.push_back(text.toStdString());
            return int(IDOK);
        };
        CHttpCacheManagementPage::s_SendCommand = [](const CQelString& text) {
            g_Sent.push_back(Str(text));
            return true;
        };
        Load(kFixture);
    }
    void TearDown() override {
        CGridPageFixture::TearDown();
        g_SystemMessageBox = m_OldBox;
        g_FolderChooser = m_OldFolderChooser;
        g_FileChooser = m_OldFileChooser;
        GuiClearSharedData();
        QApplication::processEvents();
    }
    std::string Value(int row) { return Str(Data().Row(row).m_Value); }
    std::string Http() { return Tree(m_Doc.GetRootElement().FindChild(CQelString("HttpCache"))); }
    QComboBox* Combo() { return qobject_cast<QComboBox*>(Data().Editor()); }
    QLineEdit* Edit() { return qobject_cast<QLineEdit*>(Data().Editor()); }
    void Type(int row, const QString& text) {
        ASSERT_TRUE(Data().BeginEdit(row, 1));
        ASSERT_NE(Edit(), nullptr);
        Edit()->setText(text);
        QTest::keyClick(Edit(), Qt::Key_Return);
    }

    QelSystemMessageBox m_OldBox = nullptr;
    QelFolderChooser m_OldFolderChooser = g_FolderChooser;
    QelFileChooser m_OldFileChooser = g_FileChooser;
};

} // namespace

TEST_F(HttpCacheFixture, GridShowsTheCachesNormalised) {
    ASSERT_EQ(Data().GetRowCount(), rSide2Action + 4);
    const struct {
        int row;
        const char* texts[3];
    } cases[] = {
        {rTop, {"HTTP cache", "", ""}},
        {rMain, {"main", "main", ""}},
        {rMainFile, {"File name", "main.dat", "cache1.dat"}},
        {rMainSize, {"File size, MB", "100", "100"}}, // not a number: the sample
        {rMainStat0, {"Completed count/size/%", "", ""}},
        {rMainUrls, {"Custom URLs", "", ""}},
        // the action in other letter case keeps its parameter row
        {rMainAction, {"Use cache", "Redirect to local IP:Port", "yes"}},
        {rMainRedirect, {"Redirect to local IP:Port", "127.0.0.1:3128", "127.0.0.1:8080"}},
        {rMainSubst, {"Subst by resource file", "", "Data\\404.txt"}},
        {rMainMax, {"Max object size", "-1", "-1 - default"}}, // unreadable: the default -1
        {rMainIgnoreIp, {"Ignore server IP", "off", ""}},
        {rMainMaskA, {"URL mask", "http://a/*", "http://www.example.com/*"}},
        {rMainDomainFile, {"Domains list file name", "lists/d", "blacklists\\category\\domains"}},
        {rMainMaskB, {"URL mask", "http://b/*", "http://www.example.com/*"}},
        {rSide + 2, {"File size, MB", "0", "100"}}, // negative: 0
        {rSideAction, {"Use cache", "Insert Basic Authorization if not present", "yes"}},
        {rSideUser, {"User name", "u", ""}},
        {rSidePassword, {"Password", "********", ""}},
        {rSideReferer, {"Referer:", "", "https://www.zeltrane.example/blocked_referer.htm"}},
        {rSideIgnoreIp, {"Ignore server IP", "on", ""}},
        {rSide2Action, {"Use cache", "yes", "yes"}},
    };
    for (const auto& c : cases)
        for (int column = 0; column < 2; ++column)
            EXPECT_EQ(Text(c.row, column), c.texts[column]) << "row " << c.row << " column " << column;
    EXPECT_EQ(Text(rMainFile, 2), "cache1.dat");
    EXPECT_EQ(Text(rMainMax, 2), "-1 - default");
}

TEST_F(HttpCacheFixture, ApplyWritesHttpCacheFromTheGrid) {
    EXPECT_EQ(m_pPage->OnApply(), 1);
    EXPECT_EQ(
        Http(),
        "HttpCache [Cache Name=main FileName=main.dat Size=100 StatCompleted= StatInCompleted= StatSegments= "
        "StatTotal= [UrlList UseCache=RedirectToIpPort RedirectToIpPort=127.0.0.1:3128 SubstResFile= "
        "MaxObjSize=-1 IgnoreServerIp=false [Url Mask=http://a/*, DomainListFromFile DomainFileName=lists/d, "
        "Url Mask=http://b/*]], "
        "Cache Name=side FileName=side.dat Size=0 StatCompleted= StatInCompleted= StatSegments= StatTotal= "
        "[UrlList UseCache=BasicAthorization User=u Password= SubstResFile= MaxObjSize=-1 BlockReferer= "
        "IgnoreServerIp=true, UrlList UseCache=true SubstResFile= MaxObjSize=-1 IgnoreServerIp=false]]");
    EXPECT_TRUE(m_Doc.GetRootElement().GetFirstChild().GetNextSibling().IsNull() ||
                m_Doc.GetRootElement().FindChild(CQelString("HttpCache")).GetNextSibling().IsNull())
        << "HttpCache is the root's last child";

    // a page never shown writes nothing
    CQelXmlDocument doc;
    ASSERT_TRUE(doc.Parse(CQelString(kFixture)));
    const std::string before = Str(doc.Write());
    CHttpCacheManagementPage unshown(&doc);
    unshown.OnApply();
    EXPECT_EQ(Str(doc.Write()), before);
}

TEST_F(HttpCacheFixture, EditorsCommitTheirStoredForms) {
    Type(rMainSize, QStringLiteral("-1"));
    EXPECT_EQ(Value(rMainSize), "100") << "a size is not negative";
    Type(rMainSize, QStringLiteral("+250"));
    EXPECT_EQ(Value(rMainSize), "250");
    Type(rMainSize, QStringLiteral("12abc"));
    EXPECT_EQ(Value(rMainSize), "250");
    Type(rMainMax, QStringLiteral("-1"));
    EXPECT_EQ(Value(rMainMax), "-1");
    Type(rMainMax, QStringLiteral("4096"));
    EXPECT_EQ(Value(rMainMax), "4096");

    ASSERT_TRUE(Data().BeginEdit(rSidePassword, 1));
    EXPECT_EQ(Edit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Edit()->text(), QString());
    QTest::keyClick(Edit(), Qt::Key_Return);

    // choosing the redirect adds its row once; Basic authorization adds what is missing
    ASSERT_TRUE(Data().BeginEdit(rSide2Action, 1));
    EXPECT_EQ(Combo()->count(), 7);
    Combo()->setCurrentIndex(5);
    QTest::keyClick(Combo(), Qt::Key_Return);
    EXPECT_EQ(Value(rSide2Action), "RedirectToIpPort");
    const int count = Data().GetRowCount();
    EXPECT_EQ(Text(count - 1, 0), "Redirect to local IP:Port");
    EXPECT_EQ(Value(count - 1), "127.0.0.1:8080");
    ASSERT_TRUE(Data().BeginEdit(rSide2Action, 1));
    QTest::keyClick(Combo(), Qt::Key_Escape); // discarded, still checked
    EXPECT_EQ(Data().GetRowCount(), count);
    ASSERT_TRUE(Data().BeginEdit(rSide2Action, 1));
    Combo()->setCurrentIndex(6);
    QTest::keyClick(Combo(), Qt::Key_Return);
    EXPECT_EQ(Data().GetRowCount(), count + 2);
    EXPECT_EQ(Text(count, 0), "User name");
    EXPECT_EQ(Text(count + 1, 0), "Password");

    // statistics rows, groups and column 0 open nothing
    m_pPage->OnDoubleClick(rMainStat0, 1);
    m_pPage->OnDoubleClick(rMainUrls, 1);
    m_pPage->OnDoubleClick(rMainFile, 0);
    m_pPage->OnDoubleClick(rMain, 0);
    EXPECT_FALSE(Data().IsEditing());
}

TEST_F(HttpCacheFixture, StatisticsComeFromTheStateDocument) {
    {
        CGuiDataLock hold("HttpCacheTest");
        ASSERT_TRUE(GuiStateDocument.Parse(CQelString(
            R"(<FirewallStateInfo><CacheInfo>
                 <cache Name="side" FileSize="1000"/>
                 <cache Name="main" FileSize="52428800" CompletedFiles="7" CompletedSize="3000000" nFiles="9" UsedSize="1234567" nRefs="4"/>
               </CacheInfo></FirewallStateInfo>)")));
    }
    m_pPage->UpdateStatistics();
    EXPECT_EQ(Value(rMainStat0), "7 / 3,000,000 = 5.72%");
    EXPECT_EQ(Value(rMainStat0 + 1), "0 / 0 = 0.00%");
    EXPECT_EQ(Value(rMainStatTotal), "9 / 1,234,567 = 2.35%");
    EXPECT_EQ(Str(Data().Row(rMainStatTotal).m_Sample), "Refs: 4");
    EXPECT_EQ(Value(rSide + 3), "0 / 0 = 0.00%");
    {
        CGuiDataLock hold("HttpCacheTest");
        ASSERT_TRUE(GuiStateDocument.Parse(CQelString(
            R"(<FirewallStateInfo><CacheInfo><cache Name="main" FileSize="0" CompletedFiles="7" CompletedSize="3000000" nRefs="5"/></CacheInfo></FirewallStateInfo>)")));
    }
    m_pPage->UpdateStatistics();
    EXPECT_EQ(Value(rMainStat0), "7 / 3,000,000") << "no file size: no share";
    EXPECT_EQ(Str(Data().Row(rMainStatTotal).m_Sample), "Refs: 5");
    EXPECT_EQ(Value(rSide + 3), "") << "not reported: empty";
    m_pPage->OnApply();
    EXPECT_NE(Http().find("StatCompleted=7 / 3,000,000"), std::string::npos);
    // the timer runs while the page is active
    m_pPage->OnSetActive();
    EXPECT_TRUE(m_pPage->TimerRunning());
    m_pPage->OnKillActive();
    EXPECT_FALSE(m_pPage->TimerRunning());
}

TEST_F(HttpCacheFixture, MenuAddsCachesWithFreeNamesAndRefusesDuplicates) {
    using P = CHttpCacheManagementPage;
    Load("<ZeltraneConfig><HttpCache><Cache Name=\"cache1\" FileName=\"cache2.dat\" "
         "Size=\"1\"/></HttpCache></ZeltraneConfig>");
    m_pPage->DoCommand(P::eCmdAddCache, 0);
    ASSERT_TRUE(Data().IsEditing());
    const int row = Data().EditRow();
    Data().EndEdit(true);
    EXPECT_EQ(Value(row), "cache3") << "cache1 and cache2.dat are taken";
    EXPECT_EQ(Value(row + 1), "cache3.dat");
    m_pPage->OnApply();
    EXPECT_NE(Http().find("Cache Name=cache3 FileName=cache3.dat Size=100"), std::string::npos) << Http();
    EXPECT_NE(Http().find("[UrlList UseCache=true SubstResFile=Data\\404.txt MaxObjSize=-1 [Url Mask=*]]"),
              std::string::npos)
        << Http();

    // a name given twice: Apply refuses with a message and writes nothing
    m_pPage->DoCommand(P::eCmdEditName, row);
    Edit()->setText(QStringLiteral("CACHE1"));
    QTest::keyClick(Edit(), Qt::Key_Return);
    const std::string before = Http();
    EXPECT_EQ(m_pPage->OnApply(), 0);
    ASSERT_EQ(g_Messages.size(), 1u);
    EXPECT_NE(g_Messages[0].find("CACHE1"), std::string::npos);
    EXPECT_EQ(Http(), before);
}

TEST_F(HttpCacheFixture, MenuEntriesMovesRemovalsAndCommands) {
    using P = CHttpCacheManagementPage;
    auto commands = [&](int row) {
        std::vector<int32_t> out;
        for (const CZtMenuItem& item : m_pPage->MenuItems(row))
            out.push_back(item.command);
        return out;
    };
    EXPECT_TRUE(commands(rMainAction).empty());
    EXPECT_TRUE(commands(rMainStat0).empty());
    EXPECT_TRUE(commands(rMainRedirect).empty());
    EXPECT_EQ(commands(rSideReferer), std::vector<int32_t>({P::eCmdRemove}));
    // the group lacks only User-Agent and "no-cache" of the optional four
    std::vector<int32_t> group = commands(rSideUrls1);
    EXPECT_EQ(std::count(group.begin(), group.end(), P::eCmdAddReferer), 0);
    EXPECT_EQ(std::count(group.begin(), group.end(), P::eCmdAddUserAgent), 1);
    EXPECT_EQ(std::count(group.begin(), group.end(), P::eCmdAddIgnoreIp), 0);
    EXPECT_EQ(std::count(group.begin(), group.end(), P::eCmdAddIgnoreNoCache), 1);

    // a mask moves up past the domain list between the two masks; the first goes nowhere
    m_pPage->DoCommand(P::eCmdUp, rMainMaskB);
    EXPECT_EQ(Value(rMainMaskA), "http://b/*");
    EXPECT_EQ(Value(rMainDomainFile), "http://a/*");
    EXPECT_EQ(Value(rMainMaskB), "lists/d");
    m_pPage->DoCommand(P::eCmdUp, rMainMaskA);
    EXPECT_EQ(Value(rMainMaskA), "http://b/*");
    // URL lists move among the cache's lists with their rows
    m_pPage->DoCommand(P::eCmdDown, rSideUrls1);
    EXPECT_EQ(Text(rSideUrls1 + 1, 1), "yes");
    EXPECT_EQ(Text(rSideUrls1 + 5, 0), "Custom URLs");
    EXPECT_EQ(Text(rSideUrls1 + 6, 1), "Insert Basic Authorization if not present");
    EXPECT_EQ(ParentOf(Data().GetItem(rSideUrls1 + 6)), Data().GetItem(rSideUrls1 + 5));
    m_pPage->DoCommand(P::eCmdUp, rSideUrls1);
    EXPECT_EQ(Text(rSideUrls1, 0), "Custom URLs") << "the statistics rows are not URL lists";

    // the maintenance commands carry the grid's name
    m_pPage->DoCommand(P::eCmdEditName, rMain);
    Edit()->setText(QStringLiteral("renamed"));
    QTest::keyClick(Edit(), Qt::Key_Return);
    m_pPage->DoCommand(P::eCmdPrune, rMain);
    m_pPage->DoCommand(P::eCmdCleanup, rSide);
    ASSERT_EQ(g_Sent.size(), 2u);
    EXPECT_NE(g_Sent[0].find("<GuiCommands>\n <PruneHttpCache Name=\"renamed\" />"), std::string::npos)
        << g_Sent[0];
    EXPECT_NE(g_Sent[1].find("<CleanupHttpCache Name=\"side\" />"), std::string::npos) << g_Sent[1];

    // removals take the subtree
    m_pPage->DoCommand(P::eCmdRemoveCache, rSide);
    m_pPage->DoCommand(P::eCmdRemoveEntry, rMainMaskB);
    EXPECT_EQ(Data().GetRowCount(), rSide - 1);
    m_pPage->OnApply();
    EXPECT_EQ(Http().find("side"), std::string::npos);
}

TEST_F(HttpCacheFixture, FolderImportAddsListFilesOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString base = dir.path();
    QDir(base).mkpath(QStringLiteral("ads/domains.d")); // a folder named like a list
    QDir(base).mkpath(QStringLiteral("porn"));
    for (const char* file : {"ads/domains", "porn/domains", "porn/urls", "readme"})
        std::ofstream((base + "/" + file).toStdString()) << "x\n";
    g_Folder = base;
    g_FolderChooser = [](QWidget*, const QString&, QString& chosen) {
        chosen = g_Folder;
        return true;
    };
    const int count = Data().GetRowCount();
    m_pPage->DoCommand(CHttpCacheManagementPage::eCmdImportDomainFiles, rSideUrls2);
    ASSERT_EQ(Data().GetRowCount(), count + 2);
    EXPECT_EQ(Text(count, 0), "Domains list file name");
    EXPECT_EQ(QString::fromStdString(Value(count)), base + "/ads/domains");
    EXPECT_EQ(QString::fromStdString(Value(count + 1)), base + "/porn/domains");
    // a file inside the program folder is stored relative to it
    const QString program = QString::fromUtf8(CQelFile::GetExeDirectory().CStr());
    QDir(program).mkpath(QStringLiteral("blacklists-test/cat"));
    std::ofstream((program + "/blacklists-test/cat/urls").toStdString()) << "x\n";
    g_Folder = program + "/blacklists-test";
    m_pPage->DoCommand(CHttpCacheManagementPage::eCmdImportUrlFiles, rSideUrls2);
    EXPECT_EQ(Value(Data().GetRowCount() - 1), "blacklists-test/cat/urls");
    QDir(program + "/blacklists-test").removeRecursively();
    // a cancelled chooser adds nothing
    g_FolderChooser = [](QWidget*, const QString&, QString&) { return false; };
    const int now = Data().GetRowCount();
    m_pPage->DoCommand(CHttpCacheManagementPage::eCmdImportUrlFiles, rSideUrls2);
    EXPECT_EQ(Data().GetRowCount(), now);
}

namespace {
CFileChooserRequest g_Request;
QString g_Chosen;
} // namespace

TEST_F(HttpCacheFixture, FileRowsRunTheChooserFromTheProgramFolder) {
    g_FileChooser = [](QWidget*, const CFileChooserRequest& request, QString& chosen) {
        g_Request = request;
        if (g_Chosen.isEmpty())
            return false;
        chosen = g_Chosen;
        return true;
    };
    const QString program = QString::fromUtf8(CQelFile::GetExeDirectory().CStr());
    const QString folder = program.endsWith('/') ? program : program + '/';
    const QString cwd = QDir::currentPath();
    // the cache file: a save chooser on the program folder's file
    g_Chosen = folder + "Data/big.dat";
    EXPECT_FALSE(Data().BeginEdit(rMainFile, 1)) << "no editor stays open";
    EXPECT_FALSE(g_Request.read);
    EXPECT_EQ(g_Request.startName, folder + "main.dat");
    EXPECT_EQ(g_Request.title, QStringLiteral("Choose output cache file name"));
    EXPECT_EQ(Value(rMainFile), "Data/big.dat") << "inside the program folder: relative";
    // an empty substitution file passes no start and preselects the first filter
    g_Chosen = QStringLiteral("/elsewhere/404.txt");
    Data().BeginEdit(rMainSubst, 1);
    EXPECT_TRUE(g_Request.read);
    EXPECT_EQ(g_Request.filterIndex, 0);
    EXPECT_EQ(Value(rMainSubst), "/elsewhere/404.txt");
    // a cancelled chooser changes nothing; the current folder stays
    g_Chosen.clear();
    Data().BeginEdit(rMainDomainFile, 1);
    EXPECT_EQ(Value(rMainDomainFile), "lists/d");
    EXPECT_EQ(QDir::currentPath(), cwd);
}
