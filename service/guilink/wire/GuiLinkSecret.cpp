#include "service/guilink/wire/GuiLinkSecret.h"

#include <cstring>

#include "foundation/core/QelEncoding.h"
#include "foundation/crypto/QelGostCipher.h"
#include "foundation/crypto/Wipe.h"
#include "platform/GroupFile.h"
#include "platform/Paths.h"

CGuiLinkSecret::~CGuiLinkSecret() {
    QelWipe(m_Bytes, sizeof m_Bytes);
}

std::string CGuiLinkSecret::FilePath() {
    return PlatformProgramFolder() + "/" + kFileName;
}

void CGuiLinkSecret::Set(const uint8_t bytes[32]) {
    memcpy(m_Bytes, bytes, sizeof m_Bytes);
    m_bSet = true;
}

bool CGuiLinkSecret::Read(const std::string& path, std::string* error) {
    std::string text;
    switch (PlatformReadGroupFile(path, &text, error)) {
    case ePlatformGroupReadMissing:
        *error = "the GUI link secret " + path + " is missing";
        return false;
    case ePlatformGroupReadOpen:
        *error = "the GUI link secret " + path + " may be read by anyone (its mode must be 0640)";
        return false;
    case ePlatformGroupReadFailed:
        return false;
    case ePlatformGroupReadOk:
        break;
    }
    uint8_t bytes[32];
    const bool ok = GuiLinkSecretParse(text, bytes);
    QelWipe(text.data(), text.size());
    if (!ok) {
        *error = "the GUI link secret " + path + " must hold 64 hexadecimal digits";
        return false;
    }
    Set(bytes);
    QelWipe(bytes, sizeof bytes);
    return true;
}

bool CGuiLinkSecret::LoadOrCreate(const std::string& path, std::string* note, std::string* error) {
    note->clear();
    std::string text;
    const EPlatformGroupRead r = PlatformReadGroupFile(path, &text, error);
    if (r == ePlatformGroupReadOk) {
        uint8_t bytes[32];
        const bool ok = GuiLinkSecretParse(text, bytes);
        QelWipe(text.data(), text.size());
        if (ok) {
            Set(bytes);
            QelWipe(bytes, sizeof bytes);
            return true;
        }
        *note = "the GUI link secret was malformed: a new one is made; ";
    } else if (r == ePlatformGroupReadOpen)
        *note = "the GUI link secret could be read by anyone: a new one is made; ";
    else if (r == ePlatformGroupReadFailed)
        return false;
    return Create(path, note, error);
}

bool CGuiLinkSecret::Create(const std::string& path, std::string* note, std::string* error) {
    uint8_t bytes[32];
    try {
        CQelGostCipher::RandomKey(bytes);
    } catch (...) {
        *error = "no random bytes for the GUI link secret";
        return false;
    }
    std::string text = GuiLinkSecretText(bytes);
    bool grouped = false;
    const bool ok = PlatformWriteGroupFile(path, text, kGroupName, &grouped, error);
    QelWipe(text.data(), text.size());
    if (ok) {
        Set(bytes);
        *note += "made the GUI link secret " + path +
                 (grouped ? std::string(" for the group ") + kGroupName
                          : std::string(" (no group ") + kGroupName + ": only its owner may read it)");
    }
    QelWipe(bytes, sizeof bytes);
    return ok;
}

std::string GuiLinkSecretText(const uint8_t bytes[32]) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; i++) {
        s += kDigits[bytes[i] >> 4];
        s += kDigits[bytes[i] & 15];
    }
    s += '\n';
    return s;
}

bool GuiLinkSecretParse(const std::string& text, uint8_t bytes[32]) {
    int n = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        const int d = QelHexDigitValue(static_cast<unsigned char>(c));
        if (d < 0 || n >= 64)
            return false;
        if (n % 2 == 0)
            bytes[n / 2] = uint8_t(d << 4);
        else
            bytes[n / 2] |= uint8_t(d);
        n++;
    }
    return n == 64;
}
