#define OPENSSL_SUPPRESS_DEPRECATED
#include "foundation/crypto/NtlmProxyAuth.h"

#include <cctype>
#include <cstring>
#include <openssl/des.h>

#include "foundation/crypto/CryptRandom.h"
#include "foundation/crypto/Md5.h"
#include "foundation/crypto/Wipe.h"
#include "platform/Clock.h"

namespace {

const char kPrefix[] = "Proxy-Authorization: NTLM ";
const uint32_t kNegotiateFlags = 0xB203;
const uint32_t kAuthenticateFlags = 0x8201;
const int64_t kSecondsFrom1601To1970 = 11644473600LL;

const uint8_t* Bytes(const CQelString& s) {
    return reinterpret_cast<const uint8_t*>(s.CStr());
}

// The little-endian field of n bytes at `at` into *value; false, reading
// nothing, when the field does not lie wholly inside the message.
bool ReadField(const CQelString& s, int32_t at, int32_t n, uint32_t* value) {
    if (at < 0 || n < 1 || n > 4 || at > s.Length() - n)
        return false;
    uint32_t v = 0;
    for (int32_t i = n - 1; i >= 0; i--)
        v = v << 8 | Bytes(s)[at + i];
    *value = v;
    return true;
}

// A little-endian byte string builder for the messages.
class CMessage {
public:
    void Put(const void* p, size_t n) { m_Bytes.append(static_cast<const char*>(p), n); }
    void Put(const CQelString& s) { m_Bytes.append(s.CStr(), size_t(s.Length())); }
    void Put16(uint32_t v) {
        uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        Put(b, 2);
    }
    void Put32(uint32_t v) {
        Put16(v & 0xFFFF);
        Put16(v >> 16);
    }
    // A security buffer: length twice, then the offset (upper 16 bits zero).
    void PutBuffer(int32_t length, int32_t offset) {
        Put16(uint32_t(length));
        Put16(uint32_t(length));
        Put32(uint32_t(offset) & 0xFFFF);
    }
    CQelString Take() {
        CQelString s(m_Bytes.data(), int32_t(m_Bytes.size()));
        QelWipe(m_Bytes.data(), m_Bytes.size());
        return s;
    }
    ~CMessage() { QelWipe(m_Bytes.data(), m_Bytes.size()); }

private:
    std::string m_Bytes;
};

// UTF-16LE of a UTF-8 text; ASCII gives each byte followed by a zero byte.
CQelString Utf16(const CQelString& text) {
    return text.Length() ? CQelString::Utf8ToUnicode(text, false) : CQelString();
}

// Spreads 56 bits over 8 bytes, 7 bits a byte from the top, with odd parity.
void DesKey(const uint8_t* seven, DES_key_schedule* schedule) {
    DES_cblock key;
    key[0] = seven[0];
    for (int i = 1; i < 7; i++)
        key[i] = uint8_t(seven[i - 1] << (8 - i) | seven[i] >> i);
    key[7] = uint8_t(seven[6] << 1);
    DES_set_odd_parity(&key);
    DES_set_key_unchecked(&key, schedule);
    QelWipe(key, sizeof key);
}

void DesBlock(const uint8_t* seven, const uint8_t in[8], uint8_t out[8]) {
    DES_key_schedule schedule;
    DesKey(seven, &schedule);
    DES_cblock input, output;
    memcpy(input, in, 8);
    DES_ecb_encrypt(&input, &output, &schedule, DES_ENCRYPT);
    memcpy(out, output, 8);
    QelWipe(&schedule, sizeof schedule);
    QelWipe(output, sizeof output);
}

bool PrefixIs(const CQelString& text, const char* prefix) {
    size_t n = strlen(prefix);
    if (size_t(text.Length()) < n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (tolower(static_cast<unsigned char>(text.CStr()[i])) != prefix[i])
            return false;
    return true;
}

} // namespace

CNtlmProxyAuth::CNtlmProxyAuth(CQelString host, CQelString domain, CQelString user, CQelString password)
    : m_User(user), m_Password(password) {
    int32_t dot = host.FindChar('.');
    m_Host = (dot >= 0 ? host.Left(dot) : host).ToUpper(65001);
    m_Domain = domain.ToUpper(65001);
    m_MessageDomain = m_Domain;
}

CNtlmProxyAuth::~CNtlmProxyAuth() {
    QelWipe(m_ServerChallenge, sizeof m_ServerChallenge);
    m_User.FillAll(0);
    m_Password.FillAll(0);
    m_ChallengeMessage.FillAll(0);
}

CQelString CNtlmProxyAuth::Encode(const CQelString& message, bool withPrefix) const {
    CQelString b64 = message.ToBase64(0);
    return withPrefix ? CQelString(kPrefix) + b64 : b64;
}

CQelString CNtlmProxyAuth::GetNegotiateHeader(bool withPrefix) {
    CMessage m;
    m.Put("NTLMSSP", 8);
    m.Put32(1);
    m.Put32(kNegotiateFlags);
    m.PutBuffer(m_Domain.Length(), 32 + m_Host.Length());
    m.PutBuffer(m_Host.Length(), 32);
    m.Put(m_Host);
    m.Put(m_Domain);
    return Encode(m.Take(), withPrefix);
}

bool CNtlmProxyAuth::ParseChallenge(CQelString text, bool headerLine, bool strict) {
    if (headerLine) {
        if (PrefixIs(text, "proxy-authenticate: ntlm "))
            text = text.Mid(25);
        else if (PrefixIs(text, "www-authenticate: ntlm "))
            text = text.Mid(23);
        else
            return false;
    }
    bool ok = false;
    CQelString msg = text.Trim(true, true, CQelString(" ")).FromBase64(&ok);
    if (!ok || msg.Length() < 40 || memcmp(msg.CStr(), "NTLMSSP", 8) != 0)
        return false;
    // The target name's security buffer (length at 12, offset at 16) must lie
    // inside the message.
    uint32_t nameLength = 0, nameOffset = 0, type = 0, flags = 0;
    if (!ReadField(msg, 12, 2, &nameLength) || !ReadField(msg, 16, 2, &nameOffset) ||
        !ReadField(msg, 8, 1, &type) || !ReadField(msg, 20, 2, &flags))
        return false;
    if (nameOffset + nameLength > uint32_t(msg.Length()))
        return false;
    if (strict && (type != 2 || flags != kAuthenticateFlags))
        return false;
    memcpy(m_ServerChallenge, msg.CStr() + 24, 8); // inside: the message has 40 bytes or more
    m_ChallengeMessage = msg;
    return true;
}

CQelString CNtlmProxyAuth::LmHash(const CQelString& password) {
    static const uint8_t kMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    uint8_t upper[14] = {};
    for (int32_t i = 0; i < 14 && i < password.Length(); i++)
        upper[i] = uint8_t(toupper(static_cast<unsigned char>(password.CStr()[i])));
    uint8_t hash[16];
    DesBlock(upper, kMagic, hash);
    DesBlock(upper + 7, kMagic, hash + 8);
    CQelString result(reinterpret_cast<const char*>(hash), 16);
    QelWipe(upper, sizeof upper);
    QelWipe(hash, sizeof hash);
    return result;
}

CQelString CNtlmProxyAuth::DesResponse(const CQelString& hash16, const uint8_t challenge[8]) {
    uint8_t key[21] = {}, out[24];
    memcpy(key, hash16.CStr(), hash16.Length() < 16 ? size_t(hash16.Length()) : 16);
    for (int i = 0; i < 3; i++)
        DesBlock(key + 7 * i, challenge, out + 8 * i);
    CQelString result(reinterpret_cast<const char*>(out), 24);
    QelWipe(key, sizeof key);
    return result;
}

CQelString CNtlmProxyAuth::BuildAuthenticate(const CQelString& lm, const CQelString& nt) const {
    CQelString domain = Utf16(m_MessageDomain), user = Utf16(m_User), host = Utf16(m_Host);
    int32_t userAt = 64 + domain.Length(), hostAt = userAt + user.Length();
    int32_t lmAt = hostAt + host.Length(), ntAt = lmAt + lm.Length(), total = ntAt + nt.Length();
    CMessage m;
    m.Put("NTLMSSP", 8);
    m.Put32(3);
    m.PutBuffer(lm.Length(), lmAt);
    m.PutBuffer(nt.Length(), ntAt);
    m.PutBuffer(domain.Length(), 64);
    m.PutBuffer(user.Length(), userAt);
    m.PutBuffer(host.Length(), hostAt);
    m.Put32(0);
    m.Put32(uint32_t(total));
    m.Put32(kAuthenticateFlags);
    m.Put(domain);
    m.Put(user);
    m.Put(host);
    m.Put(lm);
    m.Put(nt);
    user.FillAll(0);
    return m.Take();
}

CQelString CNtlmProxyAuth::GetAuthenticateHeader(bool withPrefix) {
    CQelString lmHash = LmHash(m_Password), ntHash = CNtlmv2ProxyAuth::NtHash(m_Password);
    CQelString msg =
        BuildAuthenticate(DesResponse(lmHash, m_ServerChallenge), DesResponse(ntHash, m_ServerChallenge));
    lmHash.FillAll(0);
    ntHash.FillAll(0);
    return Encode(msg, withPrefix);
}

bool CNtlmv2ProxyAuth::ParseChallenge(CQelString text, bool headerLine, bool strict) {
    return CNtlmProxyAuth::ParseChallenge(text, headerLine, strict);
}

CQelString CNtlmv2ProxyAuth::NtHash(const CQelString& password) {
    CQelString wide = Utf16(password);
    Md4Context ctx;
    Md4Init(&ctx);
    Md4Update(&ctx, Bytes(wide), uint32_t(wide.Length()));
    wide.FillAll(0);
    return Md4GetDigestString(&ctx);
}

CQelString CNtlmv2ProxyAuth::HmacMd5(const CQelString& key, const CQelString& data) {
    uint8_t k[64] = {}, pad[64], inner[16], outer[16];
    memcpy(k, key.CStr(), key.Length() < 64 ? size_t(key.Length()) : 64);
    Md5Context ctx;
    for (int i = 0; i < 64; i++)
        pad[i] = k[i] ^ 0x36;
    Md5Init(&ctx);
    Md5Update(&ctx, pad, 64);
    Md5Update(&ctx, Bytes(data), uint32_t(data.Length()));
    Md5Final(inner, &ctx);
    for (int i = 0; i < 64; i++)
        pad[i] = k[i] ^ 0x5C;
    Md5Init(&ctx);
    Md5Update(&ctx, pad, 64);
    Md5Update(&ctx, inner, 16);
    Md5Final(outer, &ctx);
    CQelString result(reinterpret_cast<const char*>(outer), 16);
    QelWipe(k, sizeof k);
    QelWipe(pad, sizeof pad);
    QelWipe(inner, sizeof inner);
    QelWipe(&ctx, sizeof ctx);
    return result;
}

CQelString CNtlmv2ProxyAuth::NtOwfV2(const CQelString& user, const CQelString& domain,
                                     const CQelString& password) {
    CQelString ntHash = NtHash(password);
    CQelString who = Utf16(user.ToUpper(65001) + domain);
    CQelString result = HmacMd5(ntHash, who);
    ntHash.FillAll(0);
    who.FillAll(0);
    return result;
}

CQelString CNtlmv2ProxyAuth::MakeBlob(const uint8_t clientChallenge[8], uint64_t fileTime,
                                      const CQelString& targetInfo) {
    CMessage m;
    m.Put32(0x00000101);
    m.Put32(0);
    m.Put32(uint32_t(fileTime));
    m.Put32(uint32_t(fileTime >> 32));
    m.Put(clientChallenge, 8);
    m.Put32(0);
    m.Put(targetInfo);
    m.Put32(0);
    return m.Take();
}

CQelString CNtlmv2ProxyAuth::NtlmV2Response(const CQelString& ntOwf, const CQelString& blob) const {
    CQelString challenge(reinterpret_cast<const char*>(m_ServerChallenge), 8);
    return HmacMd5(ntOwf, challenge + blob) + blob;
}

CQelString CNtlmv2ProxyAuth::LmV2Response(const CQelString& ntOwf, const uint8_t clientChallenge[8]) const {
    CQelString challenge(reinterpret_cast<const char*>(m_ServerChallenge), 8);
    CQelString client(reinterpret_cast<const char*>(clientChallenge), 8);
    return HmacMd5(ntOwf, challenge + client) + client;
}

CQelString CNtlmv2ProxyAuth::GetAuthenticateHeader(bool withPrefix) {
    const CQelString& msg = m_ChallengeMessage;
    // The target information, flagged in the flags' third byte, by the length
    // at 42 and the offset at 44: a message too short to hold those fields, or
    // whose buffer lies outside it, gets version 1 responses.
    uint32_t flags = 0, length = 0, offset = 0;
    if (!ReadField(msg, 22, 1, &flags) || !(flags & 0x80) || !ReadField(msg, 42, 2, &length) ||
        !ReadField(msg, 44, 2, &offset))
        return CNtlmProxyAuth::GetAuthenticateHeader(withPrefix);
    if (offset < 48 || offset + length > uint32_t(msg.Length()))
        return CNtlmProxyAuth::GetAuthenticateHeader(withPrefix);
    CQelString lm, nt;
    try {
        uint8_t client[8];
        QelGenRandom(client, 8);
        uint64_t fileTime = uint64_t(PlatformTimeNow() + kSecondsFrom1601To1970) * 10000000u;
        CQelString ntOwf = NtOwfV2(m_User, m_Domain, m_Password);
        CQelString blob = MakeBlob(client, fileTime, msg.Mid(int32_t(offset), int32_t(length)));
        nt = NtlmV2Response(ntOwf, blob);
        lm = LmV2Response(ntOwf, client);
        ntOwf.FillAll(0);
    } catch (...) {
        // Without a client challenge no version 2 response can be made.
        return CNtlmProxyAuth::GetAuthenticateHeader(withPrefix);
    }
    if (nt.Length() == 0 || lm.Length() == 0)
        return CNtlmProxyAuth::GetAuthenticateHeader(withPrefix);
    return Encode(BuildAuthenticate(lm, nt), withPrefix);
}
