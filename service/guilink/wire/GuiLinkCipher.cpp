#include "service/guilink/wire/GuiLinkCipher.h"

#include <cstring>

#include "foundation/crypto/QelGostCipher.h"
#include "foundation/crypto/Wipe.h"
#include "service/guilink/wire/GuiLinkBlocks.h"

namespace {

void StoreBig32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

} // namespace

CGuiLinkCipher::~CGuiLinkCipher() {
    QelWipe(m_Key, sizeof m_Key);
}

void CGuiLinkCipher::SetKey(const uint8_t key[32]) {
    memcpy(m_Key, key, sizeof m_Key);
}

void CGuiLinkCipher::Register(uint8_t out[8]) const {
    StoreBig32(out, m_nCounter);
    StoreBig32(out + 4, m_nDirection);
}

void CGuiLinkCipher::Encipher(std::string& body) {
    uint8_t iv[8];
    Register(iv);
    if (!body.empty())
        g_QelGostCipher.EncryptCfb(m_Key, body.data(), body.size(), iv, nullptr);
    m_nCounter++;
}

void CGuiLinkCipher::Decipher(std::string& body) {
    uint8_t iv[8];
    Register(iv);
    if (!body.empty())
        g_QelGostCipher.DecryptCfb(m_Key, body.data(), body.size(), iv, nullptr);
    m_nCounter++;
}

std::string CGuiLinkCipher::Frame(uint32_t type, std::string body) {
    if (GuiBlockEnciphered(type))
        Encipher(body);
    std::string out = GuiBlockHeader(type, uint32_t(body.size()));
    out += body;
    return out;
}

void CGuiLinkCipher::AppendFrame(std::string& output, uint32_t type, const std::string& body) {
    output += GuiBlockHeader(type, uint32_t(body.size()));
    const size_t at = output.size();
    output += body;
    if (!GuiBlockEnciphered(type))
        return;
    uint8_t iv[8];
    Register(iv);
    if (!body.empty())
        g_QelGostCipher.EncryptCfb(m_Key, output.data() + at, body.size(), iv, nullptr);
    m_nCounter++;
}

void CGuiLinkCipher::AppendEncipheredFrame(std::string& output, uint32_t type,
                                           const std::string& enciphered) {
    output += GuiBlockHeader(type, uint32_t(enciphered.size()));
    output += enciphered;
    m_nCounter++;
}

std::string GuiBlockHeader(uint32_t type, uint32_t length) {
    uint8_t h[kGuiHeaderSize];
    StoreBig32(h, length);
    StoreBig32(h + 4, type);
    return std::string(reinterpret_cast<const char*>(h), sizeof h);
}
