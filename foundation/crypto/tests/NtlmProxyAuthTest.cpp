#include "foundation/crypto/NtlmProxyAuth.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "foundation/crypto/CryptRandom.h"
#include "foundation/crypto/Md5.h"
#include "platform/Clock.h"

namespace {

std::string Hex(const CQelString& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (int32_t i = 0; i < s.Length(); i++) {
        uint8_t b = uint8_t(s.CStr()[i]);
        out += d[b >> 4];
        out += d[b & 15];
    }
    return out;
}

CQelString FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return CQelString(bytes.data(), int32_t(bytes.size()));
}

CQelString Wide(const std::u16string& s) {
    std::string bytes;
    for (char16_t c : s) {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    return CQelString(bytes.data(), int32_t(bytes.size()));
}

uint32_t Get16(const CQelString& m, int at) {
    return uint8_t(m.CStr()[at]) | uint8_t(m.CStr()[at + 1]) << 8;
}

uint32_t Get32(const CQelString& m, int at) {
    return Get16(m, at) | Get16(m, at + 2) << 16;
}

// A security buffer's bytes.
CQelString Field(const CQelString& m, int at) {
    EXPECT_EQ(Get16(m, at), Get16(m, at + 2));
    return m.Mid(int32_t(Get32(m, at + 4)), int32_t(Get16(m, at)));
}

CQelString Decode(const CQelString& header, const char* prefix) {
    std::string h(header.View());
    EXPECT_EQ(h.rfind(prefix, 0), 0u) << h;
    bool ok = false;
    CQelString msg = CQelString(h.substr(strlen(prefix)).c_str()).FromBase64(&ok);
    EXPECT_TRUE(ok);
    return msg;
}

// The NTLMv2 challenge of the published protocol examples: target name
// "Server" at offset 56, target information (domain "Domain", server
// "Server") at offset 68, 104 bytes in all.
const char* kChallengeV2 = "4e544c4d53535000020000000c000c003800000033828ae20123456789abcdef"
                           "00000000000000002400240044000000060070170000000f5300650072007600"
                           "6500720002000c0044006f006d00610069006e0001000c005300650072007600"
                           "6500720000000000";
const char* kTargetInfo = "02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000";

CQelString ChallengeHeader(const CQelString& msg) {
    return CQelString("Proxy-Authenticate: NTLM ") + msg.ToBase64(0);
}

bool FixedChallenge(void* buf, size_t len) {
    memset(buf, 0xAA, len);
    return true;
}

// The client challenge (0xAA bytes) and the time stamp (0: 1601) are fixed
// through the generator's source and the platform clock.
class NtlmFixture : public ::testing::Test {
protected:
    void SetUp() override {
        uint8_t warm[1];
        QelGenRandom(warm, 1); // seed first, so the fixed source serves requests only
        g_QelCryptRandom.SetSource(&FixedChallenge);
        m_Clock.m_Wall = -11644473600LL;
        PlatformSetClock(&m_Clock);
    }
    void TearDown() override {
        PlatformSetClock(nullptr);
        g_QelCryptRandom.SetSource(CCryptRandom::DefaultSource());
    }
    CPlatformFakeClock m_Clock;
};

} // namespace

TEST_F(NtlmFixture, Version1ResponsesMatchThePublishedExample) {
    CNtlmProxyAuth auth("COMPUTER", "Domain", "User", "Password");
    ASSERT_TRUE(auth.ParseChallenge(ChallengeHeader(FromHex(kChallengeV2)), true, false));
    CQelString msg = Decode(auth.GetAuthenticateHeader(true), "Proxy-Authorization: NTLM ");
    ASSERT_GE(msg.Length(), 64);
    EXPECT_EQ(std::string(msg.CStr(), 8), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(Get32(msg, 8), 3u);
    EXPECT_EQ(Hex(Field(msg, 12)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
    EXPECT_EQ(Hex(Field(msg, 20)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    EXPECT_EQ(Field(msg, 28), Wide(u"DOMAIN"));
    EXPECT_EQ(Field(msg, 36), Wide(u"User"));
    EXPECT_EQ(Field(msg, 44), Wide(u"COMPUTER"));
    EXPECT_EQ(Get32(msg, 28 + 4), 64u);
    EXPECT_EQ(Get32(msg, 56), uint32_t(msg.Length()));
    EXPECT_EQ(Get32(msg, 60), 0x8201u);
    EXPECT_EQ(msg.Length(), 64 + 12 + 8 + 16 + 24 + 24);
    EXPECT_EQ(Hex(CNtlmProxyAuth::LmHash("Password")), "e52cac67419a9a224a3b108f3fa6cb6d");
    EXPECT_EQ(Hex(CNtlmv2ProxyAuth::NtHash("Password")), "a4f49c406510bdcab6824ee7c30fd852");
}

TEST_F(NtlmFixture, Version2ResponsesMatchThePublishedExample) {
    CNtlmv2ProxyAuth auth("computer.example.org", "Domain", "User", "Password");
    ASSERT_TRUE(auth.ParseChallenge(ChallengeHeader(FromHex(kChallengeV2)), true, false));
    // The published keys and responses, with the domain as given.
    CQelString owf = CNtlmv2ProxyAuth::NtOwfV2("User", "Domain", "Password");
    EXPECT_EQ(Hex(owf), "0c868a403bfd7a93a3001ef22ef02e3f");
    const uint8_t client[8] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
    EXPECT_EQ(Hex(auth.LmV2Response(owf, client)), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    CQelString blob = CNtlmv2ProxyAuth::MakeBlob(client, 0, FromHex(kTargetInfo));
    EXPECT_EQ(Hex(blob), std::string("01010000000000000000000000000000aaaaaaaaaaaaaaaa00000000") +
                             kTargetInfo + "00000000");
    EXPECT_EQ(Hex(auth.NtlmV2Response(owf, blob).Left(16)), "68cd0ab851e51c96aabc927bebef6a1c");

    // The message: the domain travels upper-cased, and the key is made with it.
    CQelString msg = Decode(auth.GetAuthenticateHeader(true), "Proxy-Authorization: NTLM ");
    CQelString sent = CNtlmv2ProxyAuth::NtOwfV2("User", "DOMAIN", "Password");
    EXPECT_EQ(Field(msg, 12), auth.LmV2Response(sent, client));
    EXPECT_EQ(Field(msg, 20), auth.NtlmV2Response(sent, blob));
    EXPECT_EQ(Field(msg, 20).Length(), 48 + 36);
    EXPECT_EQ(Field(msg, 44), Wide(u"COMPUTER"));
    EXPECT_EQ(Get32(msg, 60), 0x8201u);
    EXPECT_EQ(msg.Length(), 64 + 12 + 8 + 16 + 24 + 48 + 36);
}

TEST_F(NtlmFixture, Version2FallsBackWithoutTargetInformation) {
    struct {
        const char* what;
        int at;
        uint8_t value;
    } cases[] = {
        {"no target-information flag", 22, 0x0a}, {"offset below 48", 44, 40}, {"beyond the end", 42, 0x30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string raw(FromHex(kChallengeV2).View());
        raw[size_t(c.at)] = char(c.value);
        CNtlmv2ProxyAuth auth("h", "d", "User", "Password");
        ASSERT_TRUE(
            auth.ParseChallenge(ChallengeHeader(CQelString(raw.data(), int32_t(raw.size()))), true, false));
        CQelString msg = Decode(auth.GetAuthenticateHeader(false), "");
        EXPECT_EQ(Hex(Field(msg, 20)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
        EXPECT_EQ(Field(msg, 12).Length(), 24);
    }
}

// Challenges of every length from 32 to 64 bytes, with and without the
// target-information flag: below 40 bytes they are refused; the flagged ones
// get version 2 responses only when the target information's buffer (its
// fields end at 48) lies inside the message. Nothing is read past the end
// (the sanitizer build checks it).
TEST_F(NtlmFixture, ShortChallengesAreReadOnlyWithinTheirBytes) {
    for (int length = 32; length <= 64; length++) {
        for (bool flagged : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + (flagged ? " flagged" : ""));
            std::string raw(size_t(length), '\0');
            memcpy(raw.data(), "NTLMSSP", 8);
            raw[8] = 2;
            raw[16] = 32; // an empty target name at 32
            raw[20] = 0x01;
            raw[21] = char(0x82);
            raw[22] = flagged ? char(0x80) : 0;
            memset(raw.data() + 24, 0x11, 8);
            if (length >= 48) {
                raw[42] = char(length - 48);
                raw[44] = 48;
            }
            // a message cut to its exact size, so a read past it is a read past the buffer
            CQelString exact(raw.data(), int32_t(raw.size()));
            CNtlmv2ProxyAuth auth("h", "d", "User", "Password");
            bool accepted = auth.ParseChallenge(exact.ToBase64(0), false, false);
            EXPECT_EQ(accepted, length >= 40);
            if (!accepted)
                continue;
            CQelString msg = Decode(auth.GetAuthenticateHeader(false), "");
            bool v2 = flagged && length >= 48;
            // version 2: the HMAC, the blob's 28 bytes, the target information and 4 zero bytes
            EXPECT_EQ(Field(msg, 20).Length(), v2 ? 16 + 28 + (length - 48) + 4 : 24);
            EXPECT_EQ(Field(msg, 12).Length(), 24);
        }
    }
}

TEST(NtlmTest, NegotiateMessage) {
    CNtlmProxyAuth auth("abcd", "", "u", "p");
    CQelString header = auth.GetNegotiateHeader(true);
    CQelString msg = Decode(header, "Proxy-Authorization: NTLM ");
    EXPECT_EQ(msg.Length(), 36);
    EXPECT_EQ(Get32(msg, 8), 1u);
    EXPECT_EQ(Get32(msg, 12), 0xB203u);
    EXPECT_EQ(Get32(msg, 16 + 4), 36u);
    EXPECT_EQ(Get32(msg, 24 + 4), 32u);
    EXPECT_EQ(msg.Mid(32), CQelString("ABCD"));
    CNtlmProxyAuth dotted("host.example.org", "corp", "u", "p");
    EXPECT_EQ(Decode(dotted.GetNegotiateHeader(false), "").Mid(32), CQelString("HOSTCORP"));
}

// Real challenges carry their target name after the 48-byte header; the
// name's buffer must lie inside the message.
TEST(NtlmTest, ChallengeChecks) {
    std::string min(40, '\0');
    memcpy(min.data(), "NTLMSSP", 8);
    min[8] = 2;
    min[16] = 40;
    min[24] = 0x11;
    auto msg = [](const std::string& s) { return CQelString(s.data(), int32_t(s.size())); };
    std::string nameOutside = min;
    nameOutside[12] = 1; // one byte of name at offset 40: outside
    std::string badSignature = min;
    badSignature[0] = 'X';
    struct {
        const char* what;
        CQelString text;
        bool headerLine, strict, accepted;
    } cases[] = {
        {"published challenge", ChallengeHeader(FromHex(kChallengeV2)), true, false, true},
        {"40 bytes, name offset 40", ChallengeHeader(msg(min)), true, false, true},
        {"39 bytes", ChallengeHeader(msg(min.substr(0, 39))), true, false, false},
        {"name outside", ChallengeHeader(msg(nameOutside)), true, false, false},
        {"signature", ChallengeHeader(msg(badSignature)), true, false, false},
        {"mixed case", CQelString("pRoXy-AuThEnTiCaTe: nTlM ") + msg(min).ToBase64(0), true, false, true},
        {"www header", CQelString("WWW-Authenticate: NTLM ") + msg(min).ToBase64(0), true, false, true},
        {"two spaces", CQelString("Proxy-Authenticate:  NTLM ") + msg(min).ToBase64(0), true, false, false},
        {"other scheme", CQelString("Proxy-Authenticate: Basic ") + msg(min).ToBase64(0), true, false, false},
        {"bare base64 with spaces", CQelString("  ") + msg(min).ToBase64(0) + "  ", false, false, true},
        {"not base64", CQelString("Proxy-Authenticate: NTLM *&^%"), true, false, false},
        {"strict, wrong flags", ChallengeHeader(FromHex(kChallengeV2)), true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CNtlmProxyAuth auth("h", "d", "u", "p");
        EXPECT_EQ(auth.ParseChallenge(c.text, c.headerLine, c.strict), c.accepted);
    }
    std::string strictOk = min;
    strictOk[20] = 0x01;
    strictOk[21] = char(0x82);
    CNtlmProxyAuth auth("h", "d", "u", "p");
    EXPECT_TRUE(auth.ParseChallenge(msg(strictOk).ToBase64(0), false, true));
}

TEST(NtlmTest, Version1LmHashUsesFourteenUpperCasedBytes) {
    EXPECT_EQ(CNtlmProxyAuth::LmHash("password"), CNtlmProxyAuth::LmHash("PASSWORD"));
    EXPECT_EQ(CNtlmProxyAuth::LmHash("ABCDEFGHIJKLMNOP"), CNtlmProxyAuth::LmHash("ABCDEFGHIJKLMNxx"));
    EXPECT_NE(CNtlmProxyAuth::LmHash("ABCDEFGHIJKLMN"), CNtlmProxyAuth::LmHash("ABCDEFGHIJKLM"));
}

// Non-ASCII credentials travel as their UTF-16 form, not byte by byte.
TEST(NtlmTest, NonAsciiCredentialsAreUtf16) {
    CNtlmProxyAuth auth("СЕРВЕР", "ДОМЕН", "ИВАН", "пароль");
    ASSERT_TRUE(auth.ParseChallenge(ChallengeHeader(FromHex(kChallengeV2)), true, false));
    CQelString msg = Decode(auth.GetAuthenticateHeader(true), "Proxy-Authorization: NTLM ");
    EXPECT_EQ(Field(msg, 28), Wide(u"ДОМЕН"));
    EXPECT_EQ(Field(msg, 36), Wide(u"ИВАН"));
    EXPECT_EQ(Field(msg, 44), Wide(u"СЕРВЕР"));
    EXPECT_EQ(msg.Length(), 64 + 10 + 8 + 12 + 24 + 24);

    CQelString pw = Wide(u"пароль");
    Md4Context ctx;
    Md4Init(&ctx);
    Md4Update(&ctx, reinterpret_cast<const uint8_t*>(pw.CStr()), uint32_t(pw.Length()));
    CQelString ntHash = Md4GetDigestString(&ctx);
    EXPECT_EQ(CNtlmv2ProxyAuth::NtHash("пароль"), ntHash);
    EXPECT_EQ(CNtlmv2ProxyAuth::NtOwfV2("ИВАН", "ДОМЕН", "пароль"),
              CNtlmv2ProxyAuth::HmacMd5(ntHash, Wide(u"ИВАНДОМЕН")));
    EXPECT_EQ(CNtlmv2ProxyAuth::NtOwfV2("User", "Domain", "Password"),
              CNtlmv2ProxyAuth::HmacMd5(CNtlmv2ProxyAuth::NtHash("Password"), Wide(u"USERDomain")));
}

// HMAC-MD5 against the RFC 2104 examples.
TEST(NtlmTest, HmacMd5) {
    EXPECT_EQ(Hex(CNtlmv2ProxyAuth::HmacMd5(FromHex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), "Hi There")),
              "9294727a3638bb1c13f48ef8158bfc9d");
    EXPECT_EQ(Hex(CNtlmv2ProxyAuth::HmacMd5("Jefe", "what do ya want for nothing?")),
              "750c783e6ab0b503eaa86e310a5db738");
}
