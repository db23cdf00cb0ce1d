// Key fingerprints: a 16-byte keyed digest of the modulus and the exponent
// under the default key, shown as eight groups of four hexadecimal digits.
#include "foundation/crypto/Rsa.h"

#include <cstring>
#include <vector>

#include "foundation/core/QelEncoding.h"
#include "foundation/core/QelString.h"
#include "foundation/crypto/QelGostCipher.h"
#include "foundation/crypto/Wipe.h"

namespace {

// The fingerprint's IV, shared by every program that shows or compares keys.
const uint8_t kFingerprintIv[8] = {0x36, 0x94, 0x87, 0xE7, 0xB1, 0x5E, 0x44, 0x71};

} // namespace

CQelString RsaKeyFingerprint(const LongInt2& n, const LongInt2& e) {
    std::vector<uint8_t> buf(size_t(n.GetSize()) + size_t(e.GetSize()));
    memcpy(buf.data(), n.GetData(), size_t(n.GetSize()));
    memcpy(buf.data() + n.GetSize(), e.GetData(), size_t(e.GetSize()));
    uint8_t digest[16];
    g_QelGostCipher.Hash(nullptr, buf.data(), buf.size(), kFingerprintIv, digest, 16);
    QelWipe(buf.data(), buf.size());
    // Upper-case hexadecimal, last byte first, in groups of four digits.
    CQelString hex = QelBytesToHex(digest, 16);
    QelWipe(digest, sizeof digest);
    if (hex.Length() != 32)
        return CQelString();
    CQelString text = hex.Mid(0, 4);
    for (int32_t i = 4; i < 32; i += 4)
        text = text + ":" + hex.Mid(i, 4);
    return text;
}
