#include "service/config/VpnPassword.h"

#include <cstdint>
#include <cstring>

#include "foundation/core/QelEncoding.h"
#include "foundation/crypto/QelGostCipher.h"
#include "foundation/crypto/Wipe.h"

namespace {

constexpr size_t kPlain = 256, kStored = 8 + 8 + kPlain;

} // namespace

std::string DecodeVpnPassword(const std::string& stored) {
    if (stored.size() != 2 * kStored)
        return {};
    uint8_t bytes[kStored];
    for (size_t i = 0; i < kStored; i++) {
        const int hi = QelHexDigitValue(uint8_t(stored[2 * i])),
                  lo = QelHexDigitValue(uint8_t(stored[2 * i + 1]));
        if (hi < 0 || lo < 0)
            return {};
        bytes[i] = uint8_t(hi << 4 | lo);
    }
    const uint8_t* iv = bytes;
    const uint8_t* mac = bytes + 8;
    uint8_t* plain = bytes + 16;
    const uint8_t* key = g_QelGostCipher.DefaultKey();
    g_QelGostCipher.DecryptCfb(key, plain, kPlain, iv, nullptr);
    uint8_t check[8];
    g_QelGostCipher.Mac(key, plain, kPlain, check, iv);
    std::string password;
    if (std::memcmp(check, mac, sizeof check) == 0 && plain[kPlain - 1] == 0)
        password.assign(reinterpret_cast<const char*>(plain));
    QelWipe(bytes, sizeof bytes);
    return password;
}

std::string EncodeVpnPassword(const std::string& password) {
    uint8_t bytes[kStored] = {};
    uint8_t* iv = bytes;
    uint8_t* plain = bytes + 16;
    CQelGostCipher::RandomIv(iv);
    std::memcpy(plain, password.data(), password.size() < kPlain - 1 ? password.size() : kPlain - 1);
    const uint8_t* key = g_QelGostCipher.DefaultKey();
    g_QelGostCipher.Mac(key, plain, kPlain, bytes + 8, iv);
    g_QelGostCipher.EncryptCfb(key, plain, kPlain, iv, nullptr);
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * kStored);
    for (uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    QelWipe(bytes, sizeof bytes);
    return text;
}

bool ZtTakeNewVpnPassword(CQelXmlNode vpnRole) {
    bool found = false;
    CQelString typed = vpnRole.GetAttribute("NewPassword", &found);
    if (!found)
        return false;
    const std::string stored = EncodeVpnPassword(std::string(typed.View()));
    vpnRole.SetAttribute("Password", CQelString(stored.c_str()));
    vpnRole.RemoveAttribute("NewPassword");
    return true;
}
