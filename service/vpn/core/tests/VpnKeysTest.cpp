// The RSA key set and the login bodies: a set generated, stored in a
// configuration, read back and tested (a changed digit of d fails the test),
// the public key's import and export, and the login block and result, the
// block checked against RSA by Python's pow() in both directions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "foundation/core/QelXmlDocument.h"
#include "service/vpn/core/VpnLogin.h"
#include "service/vpn/core/VpnRecord.h"
#include "tests/support/ScratchFolder.h"

namespace {

const char* kConfig = "<ZT><VpnRole><RsaKeys/><RsaPublicKey/></VpnRole></ZT>";

// The program folder of the whole test program: the VPN key file is made there.
const CScratchFolder g_Home(CScratchFolder::eHome, "zt-vpncore");

// One key set for the whole program: generating costs a second or two.
const CVpnRsaKeys& Generated() {
    static CVpnRsaKeys* keys = [] {
        auto* k = new CVpnRsaKeys;
        if (!GenerateRsaKeyPair(*k, nullptr))
            ADD_FAILURE() << "the key set was not generated";
        return k;
    }();
    return *keys;
}

std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    char two[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", p[i]);
        s += two;
    }
    return s;
}

TEST(VpnKeys, AGeneratedSetIsStoredReadBackAndTested) {
    const CVpnRsaKeys& keys = Generated();
    ASSERT_TRUE(keys.m_Generated);
    EXPECT_TRUE(keys.IsComplete());
    EXPECT_TRUE(keys.m_P.IsZero() == false);
    EXPECT_TRUE(TestRsaKeyPair(keys));

    CQelXmlDocument doc;
    ASSERT_TRUE(doc.Parse(kConfig));
    keys.WriteKeys(doc);
    CQelXmlNode stored = doc.GetRootElement().FindChild("VpnRole").FindChild("RsaKeys");
    EXPECT_EQ(stored.GetAttribute("n").Length(), 256);
    EXPECT_EQ(stored.GetAttribute("e").Length(), 256);
    const CQelString d1 = stored.GetAttribute("d");
    EXPECT_EQ(d1.Length(), 288);
    EXPECT_EQ(std::string(stored.GetAttribute("n").CStr()).find_first_of("abcdef"), std::string::npos);

    CVpnRsaKeys read;
    read.ReadKeys(doc);
    EXPECT_TRUE(read.m_N == keys.m_N && read.m_E == keys.m_E && read.m_D == keys.m_D);
    EXPECT_TRUE(TestRsaKeyPair(read));

    // written twice: two protected texts of one exponent
    keys.WriteKeys(doc);
    const CQelString d2 = stored.GetAttribute("d");
    EXPECT_FALSE(d1 == d2);
    CVpnRsaKeys again;
    again.ReadKeys(doc);
    EXPECT_TRUE(again.m_D == keys.m_D);
}

// The private exponent is kept under the installation's own VPN key file,
// made at its first use with mode 0600: another installation (or the
// built-in default key) cannot open it. A d written under the default key
// is still read, and a save writes it under the installation's key.
TEST(VpnKeys, ThePrivateExponentIsKeptUnderTheInstallationsOwnKey) {
    const CVpnRsaKeys& keys = Generated();
    auto readIn = [](const CQelXmlDocument& doc) {
        CVpnRsaKeys read;
        read.ReadKeys(doc);
        return read.m_D;
    };
    CQelXmlDocument own, old;
    ASSERT_TRUE(own.Parse(kConfig));
    ASSERT_TRUE(old.Parse(kConfig));
    {
        CScratchFolder home(CScratchFolder::eHome, "zt-vpnkey");
        keys.WriteKeys(own);
        struct stat st {};
        ASSERT_EQ(::stat(home.File(CVpnRsaKeys::kKeyFileName).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        std::string text = home.ReadFile(CVpnRsaKeys::kKeyFileName);
        EXPECT_EQ(text.size(), 65u);
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef\n"), std::string::npos);
        EXPECT_TRUE(readIn(own) == keys.m_D);
        // written under the default key (by an older version): read, and
        // written again under the installation's key
        keys.WriteKeys(old, nullptr);
        CVpnRsaKeys fromOld;
        fromOld.ReadKeys(old);
        EXPECT_TRUE(fromOld.m_D == keys.m_D);
        fromOld.WriteKeys(old);
        EXPECT_TRUE(readIn(old) == keys.m_D);
    }
    CScratchFolder other(CScratchFolder::eHome, "zt-vpnkey-other");
    EXPECT_TRUE(readIn(own).IsZero()) << "another installation opens the exponent";
    EXPECT_TRUE(readIn(old).IsZero()) << "the rewritten exponent is still under the default key";
}

TEST(VpnKeys, ADamagedPrivateExponentLoadsAsZeroAndFailsItsTest) {
    CQelXmlDocument doc;
    ASSERT_TRUE(doc.Parse(kConfig));
    Generated().WriteKeys(doc);
    CQelXmlNode stored = doc.GetRootElement().FindChild("VpnRole").FindChild("RsaKeys");
    const std::string d = stored.GetAttribute("d").CStr();
    std::string changed = d;
    changed[100] = changed[100] == 'A' ? 'B' : 'A';
    for (const std::string& bad : {changed, d.substr(2), d + "00", std::string("XY") + d.substr(2)}) {
        stored.SetAttribute("d", bad.c_str());
        CVpnRsaKeys read;
        read.ReadKeys(doc);
        EXPECT_TRUE(read.HasPublicKey());
        EXPECT_TRUE(read.m_D.IsZero()) << bad.size();
        CQelString error;
        EXPECT_FALSE(TestRsaKeyPair(read, &error));
        EXPECT_TRUE(error == "n == 0");
    }
}

TEST(VpnKeys, PublicKeysAreReadWholeOrNotAtAll) {
    CQelXmlDocument doc;
    ASSERT_TRUE(doc.Parse("<k n=\"0A1B\" e=\"\"/>"));
    CVpnRsaKeys keys;
    EXPECT_FALSE(keys.ReadPublicKey(doc.GetRootElement()));
    EXPECT_FALSE(keys.HasPublicKey());
    ASSERT_TRUE(doc.Parse("<k n=\"0A1B\" e=\"0G\"/>"));
    EXPECT_FALSE(keys.ReadPublicKey(doc.GetRootElement()));
    ASSERT_TRUE(doc.Parse("<k n=\"0A1B\" e=\"010001\"/>"));
    EXPECT_TRUE(keys.ReadPublicKey(doc.GetRootElement()));
    EXPECT_TRUE(keys.HasPublicKey());
    CQelString fp;
    EXPECT_TRUE(keys.GetFingerprintText(fp));
    EXPECT_EQ(fp.Length(), 39); // eight groups of four digits
    CVpnRsaKeys none;
    EXPECT_FALSE(none.GetFingerprintText(fp));

    // export and import of a whole key
    CQelXmlDocument out;
    ASSERT_TRUE(out.Parse("<RsaPublicKey/>"));
    EXPECT_TRUE(Generated().WritePublicKey(out.GetRootElement()));
    CVpnRsaKeys imported;
    EXPECT_TRUE(imported.ReadPublicKey(out.GetRootElement()));
    EXPECT_TRUE(imported.m_N == Generated().m_N && imported.m_E == Generated().m_E);
    EXPECT_TRUE(imported.GetFingerprint() == Generated().GetFingerprint());

    // a document without RsaKeys is left alone
    CQelXmlDocument bare;
    ASSERT_TRUE(bare.Parse("<ZT><VpnRole/></ZT>"));
    Generated().WriteKeys(bare);
    EXPECT_TRUE(bare.GetRootElement().FindChild("VpnRole").FindChild("RsaKeys").IsNull());
}

TEST(VpnKeys, ACancelledGenerationEndsAndWipesItsPrimes) {
    CVpnRsaKeys keys;
    int calls = 0;
    std::string last;
    bool ok = GenerateRsaKeyPair(keys, [&](const CQelString& status) {
        last = status.CStr();
        return ++calls < 3;
    });
    EXPECT_FALSE(ok);
    EXPECT_FALSE(keys.m_Generated);
    EXPECT_EQ(last, "RSA keys generation is cancelled");
    EXPECT_TRUE(keys.m_P.IsZero() && keys.m_Q.IsZero() && keys.m_Phi.IsZero());
}

TEST(VpnLogin, BlocksAreCutAsTheLayoutSaysAndReadBack) {
    CVpnLoginBlock b;
    b.m_Challenge[0] = 9;
    b.m_SessionKey[31] = 1;
    b.m_Login = std::string(300, 'l');
    b.m_Password = "pw";
    b.m_Flags = eVpnTcpOnly | eVpnNoBroadcasts;
    b.m_Ranges = std::string(150, 'r');
    std::vector<uint8_t> plain = b.Encode();
    EXPECT_EQ(plain.size(), size_t(36 + 1 + 255 + 1 + 2 + 4 + 100 + 1));
    EXPECT_EQ(plain.back(), 0);
    CVpnLoginBlock r;
    ASSERT_EQ(r.Decode(plain.data(), plain.size()), CVpnLoginBlock::eWhole);
    EXPECT_EQ(r.m_Login, std::string(255, 'l'));
    EXPECT_EQ(r.m_Password, "pw");
    EXPECT_EQ(r.m_Flags, 3u);
    EXPECT_EQ(r.m_Ranges, std::string(100, 'r'));
    EXPECT_EQ(r.m_Challenge[0], 9);

    // an empty ranges text is allowed; short blocks are told apart
    CVpnLoginBlock e;
    e.m_Login = "a";
    plain = e.Encode();
    plain.pop_back();
    EXPECT_EQ(CVpnLoginBlock().Decode(plain.data(), plain.size()), CVpnLoginBlock::eWhole);
    EXPECT_EQ(CVpnLoginBlock().Decode(plain.data(), plain.size() - 1), CVpnLoginBlock::eIncomplete);
    EXPECT_EQ(CVpnLoginBlock().Decode(plain.data(), 36), CVpnLoginBlock::eIncomplete);
    EXPECT_EQ(CVpnLoginBlock().Decode(plain.data(), 35), CVpnLoginBlock::eShort);
    // a login length past the end
    std::vector<uint8_t> over(40, 0);
    over[36] = 200;
    EXPECT_EQ(CVpnLoginBlock().Decode(over.data(), over.size()), CVpnLoginBlock::eIncomplete);
}

TEST(VpnLogin, ResultsEncodeAndDecode) {
    CVpnLoginResult a;
    a.m_KeyNo = 1;
    a.m_MaxKeyNo = 2;
    a.m_CurrentKeyNo = 1;
    a.m_Id = 17;
    a.m_Address = 0x0A080001;
    a.m_Code = eVpnLoginOk;
    a.m_NextKey[0] = 0xEE;
    uint8_t out[kVpnLoginResultSize];
    a.Encode(out);
    EXPECT_EQ(VpnRecord::LoadBe32(out + 7), 0xFFFFFFFEu);
    CVpnLoginResult b;
    bool next = false;
    ASSERT_TRUE(b.Decode(out, sizeof out, &next));
    EXPECT_TRUE(next);
    EXPECT_EQ(b.m_Id, 17);
    EXPECT_EQ(b.m_ServerId, kVpnServerId);
    EXPECT_EQ(b.m_Address, 0x0A080001u);
    EXPECT_EQ(b.m_NextKey[0], 0xEE);
    CVpnLoginResult c;
    EXPECT_TRUE(c.Decode(out, 19, &next));
    EXPECT_FALSE(next);
    EXPECT_FALSE(c.Decode(out, 18));
}

TEST(VpnLogin, TheBlockCrossesRsaBothWaysWithAnImplementationWrittenApart) {
    const char* source = std::getenv("ZT_SOURCE_DIR");
    if (!source || std::system("python3 -c '' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3 or ZT_SOURCE_DIR is missing";
    const CVpnRsaKeys& keys = Generated();
    CVpnLoginBlock b;
    for (int i = 0; i < 4; i++)
        b.m_Challenge[i] = uint8_t(0xA0 + i);
    for (int i = 0; i < 32; i++)
        b.m_SessionKey[i] = uint8_t(i * 3 + 1);
    b.m_Login = "bob";
    b.m_Password = "pa55";
    b.m_Flags = eVpnNoBroadcasts;
    b.m_Ranges = "192.168.5.0/24";
    CVpnRsaKeys pub;
    uint8_t bytes[256];
    keys.GetPublicBytes(bytes);
    ASSERT_TRUE(pub.SetPublicBytes(bytes, 256));
    std::vector<uint8_t> cipher = VpnEncipherLogin(pub, b);
    ASSERT_FALSE(cipher.empty());
    EXPECT_EQ(cipher.size() % 128, 0u);

    CScratchFolder scratch(CScratchFolder::eNone, "zt-vpn");
    const std::string file = scratch.Path() + "/login.txt";
    {
        std::ofstream out(file);
        uint8_t flags[4];
        VpnRecord::StoreBe32(flags, b.m_Flags);
        out << "n " << Hex(keys.m_N.GetData(), 128) << "\ne " << Hex(keys.m_E.GetData(), 128) << "\nd "
            << Hex(keys.m_D.GetData(), 128) << "\ncipher " << Hex(cipher.data(), cipher.size())
            << "\nchallenge " << Hex(b.m_Challenge, 4) << "\nsession " << Hex(b.m_SessionKey, 32)
            << "\nlogin " << Hex(reinterpret_cast<const uint8_t*>("bob"), 3) << "\npassword "
            << Hex(reinterpret_cast<const uint8_t*>("pa55"), 4) << "\nflags " << Hex(flags, 4) << "\nranges "
            << Hex(reinterpret_cast<const uint8_t*>(b.m_Ranges.data()), b.m_Ranges.size()) << "\n";
    }
    const std::string cmd =
        std::string("python3 ") + source + "/service/vpn/core/tests/vpn_oracle.py login " + file;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    std::ifstream in(file + ".out");
    std::string name, hex;
    in >> name >> hex;
    ASSERT_EQ(name, "cipher");
    std::vector<uint8_t> theirs;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        theirs.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    CVpnLoginBlock got;
    CVpnLoginBlock::EParse parse;
    ASSERT_TRUE(VpnDecipherLogin(keys, theirs.data(), theirs.size(), got, &parse));
    EXPECT_EQ(parse, CVpnLoginBlock::eWhole);
    EXPECT_EQ(got.m_Login, "alice");
    EXPECT_EQ(got.m_Password, "s3cr3t");
    EXPECT_EQ(got.m_Flags, 3u);
    EXPECT_EQ(got.m_Ranges, "10.0.0.0/8");
    EXPECT_EQ(got.m_SessionKey[31], 31);
    // a public key alone cannot decipher
    CVpnLoginBlock none;
    EXPECT_FALSE(VpnDecipherLogin(pub, theirs.data(), theirs.size(), none, nullptr));
}

} // namespace
