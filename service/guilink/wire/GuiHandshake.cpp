#include "service/guilink/wire/GuiHandshake.h"

#include <cstring>

#include "foundation/crypto/QelGostCipher.h"
#include "foundation/crypto/Wipe.h"
#include "service/guilink/wire/GuiLinkBlocks.h"

const char kGuiServiceNameText[] = "Zeltrane Firewall Service";
const char kGuiClientNameText[] = "Zeltrane Administration GUI";
// 0x5A454C54, 0x52414E45
const uint8_t kGuiHandshakeIv[8] = {0x5A, 0x45, 0x4C, 0x54, 0x52, 0x41, 0x4E, 0x45};

namespace {

bool Equal32(const uint8_t* a, const uint8_t* b) {
    uint8_t d = 0;
    for (int i = 0; i < 32; i++)
        d |= uint8_t(a[i] ^ b[i]);
    return d == 0;
}

} // namespace

CGuiHandshake::CGuiHandshake(const uint8_t secret[32])
    : m_ServiceName(kGuiServiceNameText), m_ClientName(kGuiClientNameText) {
    memcpy(m_Secret, secret, sizeof m_Secret);
}

CGuiHandshake::~CGuiHandshake() {
    QelWipe(m_Secret, sizeof m_Secret);
    QelWipe(m_Values, sizeof m_Values);
    QelWipe(m_S1, sizeof m_S1);
    QelWipe(m_S2, sizeof m_S2);
}

void CGuiHandshake::SetNames(const std::string& serviceName, const std::string& clientName) {
    m_ServiceName = serviceName;
    m_ClientName = clientName;
}

void CGuiHandshake::Digest(const uint8_t key[32], const uint8_t value[32], const std::string& name,
                           uint8_t out[32]) const {
    std::string data(reinterpret_cast<const char*>(value), 32);
    data += name;
    g_QelGostCipher.Hash(key, data.data(), data.size(), kGuiHandshakeIv, out, 32);
    QelWipe(data.data(), data.size());
}

void CGuiHandshake::Derive() {
    // The key of the three digests: K keyed with the installation's secret.
    uint8_t key[32];
    g_QelGostCipher.Hash(m_Secret, m_Values[0], 32, kGuiHandshakeIv, key, 32);
    Digest(key, m_Values[1], m_ServiceName, m_S1);
    Digest(key, m_Values[2], m_ServiceName, m_S2);
    Digest(key, m_Values[3], m_ServiceName, m_Values[4]);
    QelWipe(key, sizeof key);
}

std::string CGuiHandshake::ServiceHello() {
    for (int i = 0; i < 4; i++)
        CQelGostCipher::RandomKey(m_Values[i]);
    Derive();
    return std::string(reinterpret_cast<const char*>(m_Values), kGuiServiceHelloSize);
}

bool CGuiHandshake::ServiceCheckAnswer(const std::string& body, CGuiLinkCipher& send,
                                       CGuiLinkCipher& receive) const {
    if (body.size() != kGuiAnswerSize)
        return false;
    uint8_t t[32];
    Digest(m_S2, reinterpret_cast<const uint8_t*>(body.data()), m_ClientName, t);
    const bool ok = Equal32(t, reinterpret_cast<const uint8_t*>(body.data()) + 32);
    QelWipe(t, sizeof t);
    if (ok) {
        send.SetKey(m_S1);
        receive.SetKey(m_S2);
    }
    return ok;
}

CGuiHandshake::EGuiCheck CGuiHandshake::GuiAnswer(const std::string& hello, std::string* answer,
                                                  CGuiLinkCipher& send, CGuiLinkCipher& receive) {
    if (hello.size() != kGuiServiceHelloSize)
        return eGuiCheckSize;
    uint8_t offered[32];
    memcpy(m_Values, hello.data(), 4 * 32);
    memcpy(offered, hello.data() + 4 * 32, 32);
    Derive();
    if (!Equal32(offered, m_Values[4]))
        return eGuiCheckFailed;
    uint8_t x[32], t[32];
    CQelGostCipher::RandomKey(x);
    Digest(m_S2, x, m_ClientName, t);
    answer->assign(reinterpret_cast<const char*>(x), 32);
    answer->append(reinterpret_cast<const char*>(t), 32);
    QelWipe(t, sizeof t);
    send.SetKey(m_S2);
    receive.SetKey(m_S1);
    return eGuiCheckOk;
}

const char* CGuiHandshake::GuiCheckText(EGuiCheck check) {
    switch (check) {
    case eGuiCheckSize:
        return "Authentification failure (data size error, possible versions are mismatch)";
    case eGuiCheckFailed:
        return "Authentification failure";
    default:
        return "";
    }
}
