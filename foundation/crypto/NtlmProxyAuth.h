#pragma once
// The client side of NTLM authentication towards an HTTP proxy: the
// negotiate header, the proxy's challenge, and the authenticate header with
// version 1 responses (CNtlmProxyAuth) or NTLMv2 responses (CNtlmv2ProxyAuth).
// One object serves one connection; its destructor wipes the credentials.
// Texts are UTF-8; user, domain and host travel in the authenticate message
// as UTF-16LE.

#include <cstdint>

#include "foundation/core/QelString.h"

class CNtlmProxyAuth {
public:
    // The host is cut before its first "." and upper-cased; the domain is upper-cased.
    CNtlmProxyAuth(CQelString host, CQelString domain, CQelString user, CQelString password);
    virtual ~CNtlmProxyAuth();
    CNtlmProxyAuth(const CNtlmProxyAuth&) = delete;
    CNtlmProxyAuth& operator=(const CNtlmProxyAuth&) = delete;

    // Base64 of the negotiate message, after "Proxy-Authorization: NTLM " when asked.
    virtual CQelString GetNegotiateHeader(bool withPrefix);
    // Takes the challenge from a "Proxy-Authenticate: NTLM ..." or
    // "WWW-Authenticate: NTLM ..." line (headerLine) or from bare Base64.
    // False keeps the earlier challenge.
    virtual bool ParseChallenge(CQelString text, bool headerLine, bool strict);
    // The authenticate message with version 1 responses.
    virtual CQelString GetAuthenticateHeader(bool withPrefix);

    // The version 1 hashes and responses over a server challenge.
    static CQelString LmHash(const CQelString& password);
    static CQelString DesResponse(const CQelString& hash16, const uint8_t challenge[8]);

protected:
    CQelString BuildAuthenticate(const CQelString& lm, const CQelString& nt) const;
    CQelString Encode(const CQelString& message, bool withPrefix) const;

    CQelString m_Host;
    CQelString m_Domain;
    CQelString m_MessageDomain;
    CQelString m_User;
    CQelString m_Password;
    uint8_t m_ServerChallenge[8] = {};
    CQelString m_ChallengeMessage;
};

class CNtlmv2ProxyAuth : public CNtlmProxyAuth {
public:
    using CNtlmProxyAuth::CNtlmProxyAuth;

    bool ParseChallenge(CQelString text, bool headerLine, bool strict) override;
    // NTLMv2 responses when the challenge carries target information, else
    // version 1. The client challenge comes from the global generator and
    // the time stamp from the platform clock.
    CQelString GetAuthenticateHeader(bool withPrefix) override;

    static CQelString NtHash(const CQelString& password);
    static CQelString HmacMd5(const CQelString& key, const CQelString& data);
    static CQelString NtOwfV2(const CQelString& user, const CQelString& domain, const CQelString& password);
    // fileTime: 100-nanosecond units since 1601-01-01 UTC.
    static CQelString MakeBlob(const uint8_t clientChallenge[8], uint64_t fileTime,
                               const CQelString& targetInfo);
    CQelString NtlmV2Response(const CQelString& ntOwf, const CQelString& blob) const;
    CQelString LmV2Response(const CQelString& ntOwf, const uint8_t clientChallenge[8]) const;
};
