// Reference maintenance of the configuration document and the password digests.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>
#include <string>

#include "foundation/core/QelEncoding.h"
#include "foundation/crypto/QelGostCipher.h"
#include "gui/shell/GuiConfigRefs.h"

namespace {

const char* const kConfig =
    "<Config>"
    "<IpAddressesLists><List name=\"A\"/><List name=\"New List 1\"/><List name=\"New List "
    "2\"/></IpAddressesLists>"
    "<AdaptersLists><List Name=\"LAN\"/></AdaptersLists>"
    "<UsersLists><User Name=\"ann\" FixedIp=\"A\" AllowedIp=\"AB\"/><User Name=\"bob\" "
    "AllowedIp=\"A\"/></UsersLists>"
    "<Rules>"
    "<Rule SourceIp=\"A\" DestinationIp=\"a\" SourceAdapter=\"LAN\" DestinationAdapter=\"WAN\" "
    "TimeTable=\"Day\">"
    "<User Name=\"ann\"/><User Name=\"bob\"/><Protocol Name=\"HTTP\"/></Rule>"
    "<Rule DestinationIp=\"A\" DestinationAdapter=\"LAN\"><User Name=\"ann\"/><Protocol Name=\"DNS\"/></Rule>"
    "</Rules>"
    "<Journals><Journal BillingScheme=\"Cheap\"/><Journal BillingScheme=\"Dear\"/></Journals>"
    "</Config>";

// The document as one line with each element's attributes sorted (an
// attribute that is set again may move to the end of its element).
std::string Canon(const CQelXmlNode& e) {
    std::vector<std::string> attrs;
    e.ForEachAttribute([&](const CQelString& n, const CQelString& v) {
        attrs.push_back(std::string(n.View()) + "=" + std::string(v.View()));
    });
    std::sort(attrs.begin(), attrs.end());
    std::string out = "<" + std::string(e.GetName().View());
    for (const std::string& a : attrs)
        out += " " + a;
    out += ">";
    for (CQelXmlNode c = e.GetFirstChild(); !c.IsNull(); c = c.GetNextSibling())
        out += Canon(c);
    return out + "</>";
}

std::string Text(const CQelXmlDocument& doc) {
    return Canon(doc.GetRootElement());
}

std::string Apply(const std::function<void(CQelXmlDocument&)>& op, const char* config = kConfig) {
    CQelXmlDocument doc;
    EXPECT_TRUE(doc.Parse(config));
    op(doc);
    return Text(doc);
}

void Replace(std::string& s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

} // namespace

TEST(GuiConfigRefs, RenameAndDeleteFollowEveryReference) {
    struct Case {
        const char* what;
        std::function<void(CQelXmlDocument&)> op;
        std::vector<std::pair<std::string, std::string>> changes; // in the written text, in order
    };
    const Case cases[] = {
        {"rename ip list",
         [](CQelXmlDocument& d) { RenameIpAddressListEverywhere(d, "A", "B"); },
         {{"FixedIp=\"A\"", "FixedIp=\"B\""},
          {"Name=\"bob\" AllowedIp=\"A\"", "Name=\"bob\" AllowedIp=\"B\""},
          {"SourceIp=\"A\"", "SourceIp=\"B\""},
          {"<Rule DestinationIp=\"A\"", "<Rule DestinationIp=\"B\""}}},
        {"delete ip list",
         [](CQelXmlDocument& d) { DropIpAddressListEverywhere(d, "A"); },
         {{" FixedIp=\"A\"", ""},
          {"Name=\"bob\" AllowedIp=\"A\"", "Name=\"bob\""},
          {"SourceIp=\"A\" ", ""},
          {"<Rule DestinationIp=\"A\" ", "<Rule "}}},
        {"rename adapter list",
         [](CQelXmlDocument& d) { RenameAdaptersListInRules(d, "LAN", "Inside"); },
         {{"SourceAdapter=\"LAN\"", "SourceAdapter=\"Inside\""},
          {"DestinationAdapter=\"LAN\"", "DestinationAdapter=\"Inside\""}}},
        {"delete adapter list",
         [](CQelXmlDocument& d) { DropAdaptersListFromRules(d, "LAN"); },
         {{"SourceAdapter=\"LAN\" ", ""}, {" DestinationAdapter=\"LAN\"", ""}}},
        {"rename time table",
         [](CQelXmlDocument& d) { RenameTimeTableInRules(d, "Day", "Night"); },
         {{"TimeTable=\"Day\"", "TimeTable=\"Night\""}}},
        {"delete time table",
         [](CQelXmlDocument& d) { DropTimeTableFromRules(d, "Day"); },
         {{" TimeTable=\"Day\"", ""}}},
        {"rename user",
         [](CQelXmlDocument& d) { RenameUserInRules(d, "ann", "anna"); },
         {{"<User Name=\"ann\"/><User", "<User Name=\"anna\"/><User"},
          {"<User Name=\"ann\"/><Protocol Name=\"DNS\"", "<User Name=\"anna\"/><Protocol Name=\"DNS\""}}},
        {"delete user",
         [](CQelXmlDocument& d) { DropUserFromRules(d, "ann"); },
         {{"<User Name=\"ann\"/><User", "<User"},
          {"<User Name=\"ann\"/><Protocol Name=\"DNS\"", "<Protocol Name=\"DNS\""}}},
        {"rename protocol",
         [](CQelXmlDocument& d) { RenameProtocolInRules(d, "HTTP", "Web"); },
         {{"Protocol Name=\"HTTP\"", "Protocol Name=\"Web\""}}},
        {"delete protocol",
         [](CQelXmlDocument& d) { DropProtocolFromRules(d, "DNS"); },
         {{"<Protocol Name=\"DNS\"/>", ""}}},
        {"rename billing scheme",
         [](CQelXmlDocument& d) { RenameBillingSchemeInJournals(d, "Cheap", "Low"); },
         {{"BillingScheme=\"Cheap\"", "BillingScheme=\"Low\""}}},
        {"delete billing scheme",
         [](CQelXmlDocument& d) { DropBillingSchemeFromJournals(d, "Dear"); },
         {{" BillingScheme=\"Dear\"", ""}}},
        {"a name nothing refers to",
         [](CQelXmlDocument& d) {
             RenameIpAddressListEverywhere(d, "Z", "Y");
             DropUserFromRules(d, "zed");
             DropTimeTableFromRules(d, "day"); // case counts
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string edited = kConfig;
        for (const auto& ch : c.changes)
            Replace(edited, ch.first, ch.second);
        EXPECT_EQ(Apply(c.op), Apply([](CQelXmlDocument&) {}, edited.c_str()));
    }
}

TEST(GuiConfigRefs, MissingSectionsChangeNothing) {
    const char* const bare = "<Config><Rules><Rule SourceIp=\"A\"/></Rules></Config>";
    // no UsersLists: the rules are still updated
    EXPECT_NE(Apply([](CQelXmlDocument& d) { RenameIpAddressListEverywhere(d, "A", "B"); }, bare)
                  .find("SourceIp=B"),
              std::string::npos);
    const char* const empty = "<Config/>";
    EXPECT_EQ(Apply([](CQelXmlDocument& d) { DropBillingSchemeFromJournals(d, "x"); }, empty),
              Apply([](CQelXmlDocument&) {}, empty));
}

TEST(GuiConfigRefs, NameChecksAndUniqueNames) {
    CQelXmlDocument doc;
    ASSERT_TRUE(doc.Parse(kConfig));
    EXPECT_FALSE(IsIpAddressListNameFree(doc, "A"));
    EXPECT_TRUE(IsIpAddressListNameFree(doc, "a"));
    EXPECT_FALSE(IsAdaptersListNameFree(doc, "LAN"));
    EXPECT_TRUE(IsTimeTableNameFree(doc, "Day")); // no TimeTable section
    EXPECT_EQ(MakeUniqueIpAddressListName(doc), "New List 3");
    EXPECT_EQ(MakeUniqueAdaptersListName(doc), "New List 1");
    EXPECT_EQ(MakeUniqueTimeTableName(doc), "New List 1");
}

namespace {

// The service's check of a hashed password.
bool Matches(const CQelXmlNode& user, const std::string& password) {
    const CQelString saltText = user.GetAttribute("PassSalt");
    if (saltText.Length() != 16)
        return false;
    uint8_t salt[8];
    // the hex text gives the last byte first
    for (int i = 0; i < 8; i++) {
        const char* p = saltText.CStr() + (7 - i) * 2;
        salt[i] = uint8_t(QelHexDigitValue(uint8_t(p[0])) * 16 + QelHexDigitValue(uint8_t(p[1])));
    }
    uint8_t digest[32];
    g_QelGostCipher.Hash(nullptr, password.data(), password.size(), salt, digest, 32);
    return QelBytesToHex(digest, 32) == user.GetAttribute("Password");
}

} // namespace

TEST(GuiPasswordDigest, EveryPlainPasswordIsHashedOnce) {
    CQelXmlDocument doc;
    ASSERT_TRUE(
        doc.Parse("<Config><UsersLists>"
                  "<User Login=\"a\" Id=\"-1\" Password=\"secret\"/>"
                  "<User Login=\"b\" Password=\"secret\"/>"
                  "<User Login=\"c\"/>"
                  "<User Login=\"d\" Password=\"ABCD\" PassHashType=\"GBM1\" PassSalt=\"0102030405060708\"/>"
                  "</UsersLists><Other Password=\"x\"/></Config>"));
    HashAllUserPasswords(doc);
    CQelXmlNode users = doc.GetRootElement().FindChild("UsersLists");
    CQelXmlNode a = users.FindChild("User");
    CQelXmlNode b = a.NextWithSameName();
    CQelXmlNode c = b.NextWithSameName();
    CQelXmlNode d = c.NextWithSameName();
    for (const CQelXmlNode* u : {&a, &b, &c}) {
        EXPECT_EQ(u->GetAttribute("PassHashType"), "GBM1");
        EXPECT_EQ(u->GetAttribute("Password").Length(), 64);
        EXPECT_EQ(u->GetAttribute("PassSalt").Length(), 16);
    }
    EXPECT_TRUE(Matches(a, "secret"));
    EXPECT_TRUE(Matches(b, "secret"));
    EXPECT_FALSE(Matches(b, "Secret"));
    EXPECT_TRUE(Matches(c, "")); // no password: the digest of the empty text
    // the same password, another salt, another digest
    EXPECT_NE(a.GetAttribute("PassSalt"), b.GetAttribute("PassSalt"));
    EXPECT_NE(a.GetAttribute("Password"), b.GetAttribute("Password"));
    // a hashed user is never hashed again; another element is left alone
    EXPECT_EQ(d.GetAttribute("Password"), "ABCD");
    EXPECT_EQ(d.GetAttribute("PassSalt"), "0102030405060708");
    const CQelString hashed = a.GetAttribute("Password");
    HashUserPassword(a);
    EXPECT_EQ(a.GetAttribute("Password"), hashed);
    CQelXmlNode other = doc.GetRootElement().FindChild("Other");
    HashUserPassword(other);
    EXPECT_EQ(other.GetAttribute("Password"), "x");
}
