// The filters data page on fixture documents: the HTTP and DNS entries
// with their switches, cache links and NTLM blocks, the editors, the menu's
// commands, and the Filter elements it rebuilds.
#include "gui/protocolpages/FiltersDataPage.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "gui/rulepages/ListPagesHooks.h"
#include "gui/protocolpages/tests/GridPageFixture.h"

using namespace zt_grid_test;

namespace {

const char* const kFixture = R"(<ZeltraneConfig>
 <HttpCache><Cache Name="big"/><Cache Name="small"/></HttpCache>
 <FiltersData>
  <Filter Name="PING" Keep="1"/>
  <Filter Name="HTTP">
   <Data Name="web" RecordTraffic="TRUE" AutoConvertHttp10ToHttp11="yes" Extra="dropped">
    <ForcedNTLMProxyAuth HostName="" UserName="proxy" Password="" Domain="CORP" AuthType="x"/>
    <ForcedNTLMProxyAuth HostName="h2" UserName="u2" Password="p2" Domain="D2"/>
    <Cache Name="big"/><Cache Name="gone"/>
   </Data>
  </Filter>
  <Filter Name="HTTP"><Data Name="second"/></Filter>
  <Filter Name="DNS"><Data Name="resolver" DNSUseIDNAUtf8AutoConvertion="true"/></Filter>
  <Other/>
 </FiltersData>
</ZeltraneConfig>)";

enum {
    rRoot,
    rHttp,
    rWeb,
    rRecord,
    rConvert,
    rProxy,
    rNtlm,
    rHost,
    rUser,
    rPassword,
    rDomain,
    rCacheBig,
    rCacheGone,
    rDns,
    rResolver,
    rIdna,
};

class FiltersDataFixture : public CGridPageFixture<CFiltersDataPage> {
protected:
    FiltersDataFixture() : CGridPageFixture(900, 600) {}
    void SetUp() override { Load(kFixture); }
    std::string Filters() { return Tree(m_Doc.GetRootElement().FindChild(CQelString("FiltersData"))); }
    QComboBox* Combo() { return qobject_cast<QComboBox*>(Data().Editor()); }
    QLineEdit* Edit() { return qobject_cast<QLineEdit*>(Data().Editor()); }
};

} // namespace

TEST_F(FiltersDataFixture, EntriesShowTheirSwitchesCachesAndBlocks) {
    ASSERT_EQ(Data().GetRowCount(), rIdna + 1);
    const struct {
        int row;
        const char* texts[3];
    } cases[] = {
        {rRoot, {"Filters", "", ""}},
        {rHttp, {"HTTP", "", ""}},
        {rWeb, {"web", "web", ""}},
        {rRecord, {"Record traffic", "on", "off"}},                          // TRUE
        {rConvert, {"Auto convert HTTP/1.0 to HTTP/1.1", "off", "off"}},     // yes
        {rProxy, {"HTTP to HTTP Proxy connection converter", "off", "off"}}, // missing
        {rNtlm, {"Forced NTLM proxy authentification", "", ""}},
        {rHost, {"Host name", "", "Empty string for firewall host name"}},
        {rUser, {"User name", "proxy", ""}},
        {rPassword, {"Password", "********", ""}}, // also when empty
        {rDomain, {"Domain", "CORP", "DOMAIN"}},
        {rCacheBig, {"Cache name", "big", ""}},
        {rCacheGone, {"Cache name", "gone", ""}},
        {rDns, {"DNS", "", ""}},
        {rResolver, {"resolver", "resolver", ""}},
        {rIdna, {"Use IDNA utf-8 autoconvertions", "on", "off"}},
    };
    for (const auto& c : cases)
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(Text(c.row, column), c.texts[column]) << "row " << c.row << " column " << column;
    int columns = 0, rows = 0;
    Data().GetUnionRectOffset(rWeb, 0, &columns, &rows);
    EXPECT_EQ(columns, 3);
    Data().GetUnionRectOffset(rUser, 0, &columns, &rows);
    EXPECT_EQ(columns, 1);
}

TEST_F(FiltersDataFixture, ApplyRebuildsTheHttpAndDnsFilters) {
    EXPECT_EQ(m_pPage->OnApply(), 1);
    EXPECT_EQ(
        Filters(),
        "FiltersData [Filter Name=PING Keep=1, Other, "
        "Filter Name=HTTP [Data Name=web RecordTraffic=true AutoConvertHttp10ToHttp11=false "
        "HttpToHttpProxyConverter=false [ForcedNTLMProxyAuth HostName= UserName=proxy Password= Domain=CORP, "
        "Cache Name=big, Cache Name=gone]], "
        "Filter Name=DNS [Data Name=resolver DNSUseIDNAUtf8AutoConvertion=true]]");
    // a second apply gives the same
    const std::string once = Filters();
    m_pPage->OnApply();
    EXPECT_EQ(Filters(), once);
}

TEST_F(FiltersDataFixture, EditorsWriteTheirValues) {
    ASSERT_TRUE(Data().BeginEdit(rRecord, 1));
    EXPECT_EQ(Combo()->currentIndex(), 0);
    Combo()->setCurrentIndex(1);
    QTest::keyClick(Combo(), Qt::Key_Return);
    EXPECT_EQ(Text(rRecord, 1), "off");

    ASSERT_TRUE(Data().BeginEdit(rPassword, 1));
    EXPECT_EQ(Edit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Edit()->text(), QString()) << "the real value, not the stars";
    Edit()->setText(QStringLiteral("s3cret"));
    QTest::keyClick(Edit(), Qt::Key_Return);
    EXPECT_EQ(Text(rPassword, 1), "********");

    // a link to a cache that is gone: the first cache is offered and stored
    ASSERT_TRUE(Data().BeginEdit(rCacheGone, 1));
    QStringList caches;
    for (int i = 0; i < Combo()->count(); ++i)
        caches << Combo()->itemText(i);
    EXPECT_EQ(caches, QStringList({"big", "small"}));
    EXPECT_EQ(Combo()->currentText(), QStringLiteral("big"));
    QTest::keyClick(Combo(), Qt::Key_Return);
    EXPECT_EQ(Text(rCacheGone, 1), "big");

    // an HTTP entry's name only through the menu, a DNS entry's by a double click
    m_pPage->OnDoubleClick(rWeb, 0);
    EXPECT_FALSE(Data().IsEditing());
    m_pPage->OnDoubleClick(rResolver, 0);
    ASSERT_NE(Combo(), nullptr);
    EXPECT_TRUE(Combo()->isEditable());
    EXPECT_EQ(Combo()->itemText(1), QStringLiteral("Default"));
    EXPECT_EQ(Combo()->itemText(11), QStringLiteral("Settings 10"));
    Combo()->setEditText(QStringLiteral("Settings 3"));
    QTest::keyClick(Combo(), Qt::Key_Return);
    EXPECT_EQ(Text(rResolver, 0), "Settings 3");

    m_pPage->OnApply();
    const std::string text = Filters();
    EXPECT_NE(text.find("RecordTraffic=false"), std::string::npos) << text;
    EXPECT_NE(text.find("Password=s3cret"), std::string::npos);
    EXPECT_NE(text.find("Cache Name=big, Cache Name=big"), std::string::npos);
    EXPECT_NE(text.find("Data Name=Settings 3"), std::string::npos);
}

TEST_F(FiltersDataFixture, MenuAddsMovesAndRemoves) {
    using P = CFiltersDataPage;
    auto commands = [&](int row) {
        std::vector<int32_t> out;
        for (const CZtMenuItem& item : m_pPage->MenuItems(row))
            out.push_back(item.command);
        return out;
    };
    EXPECT_EQ(commands(rHttp), std::vector<int32_t>({P::eCmdAddHttp}));
    EXPECT_EQ(commands(rWeb), std::vector<int32_t>({P::eCmdEditHttpName, P::eCmdAddCache, P::eCmdAddNtlm, 0,
                                                    P::eCmdRemoveHttp}));
    EXPECT_EQ(commands(rCacheBig),
              std::vector<int32_t>({P::eCmdCacheUp, P::eCmdCacheDown, 0, P::eCmdRemoveCache}));
    EXPECT_EQ(commands(rNtlm), std::vector<int32_t>({P::eCmdRemoveNtlm}));
    EXPECT_EQ(commands(rResolver), std::vector<int32_t>({P::eCmdEditDnsName, 0, P::eCmdRemoveDns}));
    EXPECT_TRUE(commands(rUser).empty());
    EXPECT_TRUE(commands(rRoot).empty());

    // moves pass over the other rows of the entry; the ends change nothing
    m_pPage->DoCommand(P::eCmdCacheUp, rCacheBig);
    EXPECT_EQ(Text(rCacheBig, 1), "big");
    m_pPage->DoCommand(P::eCmdCacheDown, rCacheBig);
    EXPECT_EQ(Text(rCacheBig, 1), "gone");
    EXPECT_EQ(Text(rCacheGone, 1), "big");
    EXPECT_EQ(ParentOf(Data().GetItem(rCacheGone)), Data().GetItem(rWeb));
    EXPECT_EQ(int(Data().GetItem(rCacheGone)->row), int(rCacheGone));

    // a cache after the NTLM block: it opens its list; the block is written before it
    m_pPage->DoCommand(P::eCmdAddCache, rWeb);
    ASSERT_NE(Combo(), nullptr);
    const int added = Data().EditRow();
    EXPECT_EQ(added, rCacheGone + 1);
    Combo()->setCurrentIndex(1);
    QTest::keyClick(Combo(), Qt::Key_Return);
    // a second NTLM block opens its user name
    m_pPage->DoCommand(P::eCmdAddNtlm, rWeb);
    ASSERT_NE(Edit(), nullptr);
    EXPECT_EQ(Text(Data().EditRow(), 0), "User name");
    Edit()->setText(QStringLiteral("second"));
    QTest::keyClick(Edit(), Qt::Key_Return);
    // the old block goes
    m_pPage->DoCommand(P::eCmdRemoveNtlm, rNtlm);
    m_pPage->OnApply();
    EXPECT_NE(
        Filters().find("[Data Name=web RecordTraffic=true AutoConvertHttp10ToHttp11=false "
                       "HttpToHttpProxyConverter=false [Cache Name=gone, Cache Name=big, Cache Name=small, "
                       "ForcedNTLMProxyAuth HostName= UserName=second Password= Domain=DOMAIN]]"),
        std::string::npos)
        << Filters();

    // new entries: HTTP opens its name, DNS does not; both are written
    m_pPage->DoCommand(P::eCmdAddHttp, rHttp);
    ASSERT_NE(Combo(), nullptr);
    QTest::keyClick(Combo(), Qt::Key_Return); // left unchanged: "unknown"
    const int dnsGroup = Data().GetRowCount() - 3;
    ASSERT_EQ(Data().Row(dnsGroup).m_nKind, P::eKindDnsGroup);
    m_pPage->DoCommand(P::eCmdAddDns, dnsGroup);
    EXPECT_FALSE(Data().IsEditing());
    m_pPage->DoCommand(P::eCmdRemoveDns, dnsGroup + 1);
    m_pPage->OnApply();
    EXPECT_NE(Filters().find("Data Name=unknown RecordTraffic=false AutoConvertHttp10ToHttp11=false "
                             "HttpToHttpProxyConverter=false]"),
              std::string::npos)
        << Filters();
    EXPECT_NE(Filters().find("Filter Name=DNS [Data Name=unknown DNSUseIDNAUtf8AutoConvertion=false]]"),
              std::string::npos)
        << Filters();
}

TEST_F(FiltersDataFixture, MissingSectionsAndUnfilledPages) {
    // no HTTP or DNS filter: empty groups, both written empty
    Load("<ZeltraneConfig><FiltersData><Filter Name=\"FTP\"/></FiltersData></ZeltraneConfig>");
    EXPECT_EQ(Data().GetRowCount(), 3);
    m_pPage->OnApply();
    EXPECT_EQ(Filters(), "FiltersData [Filter Name=FTP, Filter Name=HTTP, Filter Name=DNS]");
    // no caches: the only choice is "unknown"
    m_pPage->DoCommand(CFiltersDataPage::eCmdAddHttp, 1);
    Data().EndEdit(false);
    m_pPage->DoCommand(CFiltersDataPage::eCmdAddCache, 2);
    ASSERT_NE(Combo(), nullptr);
    EXPECT_EQ(Combo()->count(), 1);
    QTest::keyClick(Combo(), Qt::Key_Return);
    m_pPage->OnApply();
    EXPECT_NE(Filters().find("Cache Name=unknown"), std::string::npos);

    // no FiltersData: nothing is written
    Load("<ZeltraneConfig/>");
    EXPECT_EQ(Data().GetRowCount(), 3);
    m_pPage->OnApply();
    EXPECT_EQ(Tree(m_Doc.GetRootElement()), "ZeltraneConfig");

    // a page never shown writes nothing on Apply: its section stays as it was
    CQelXmlDocument doc;
    ASSERT_TRUE(doc.Parse(CQelString(kFixture)));
    const std::string before = Str(doc.Write());
    CFiltersDataPage unshown(&doc);
    EXPECT_EQ(unshown.OnApply(), 1);
    EXPECT_EQ(Str(doc.Write()), before);
}
