#include "service/vpn/core/VpnRsaKeys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelXmlDocument.h"
#include "foundation/crypto/CryptRandom.h"
#include "foundation/crypto/QelGostCipher.h"
#include "foundation/crypto/Rsa.h"
#include "foundation/crypto/Wipe.h"
#include "platform/Paths.h"

namespace {

CQelXmlNode FindInVpnRole(const CQelXmlDocument& document, const char* name) {
    CQelXmlNode role = document.GetRootElement().FindChild("VpnRole");
    return role.IsNull() ? role : role.FindChild(name);
}

bool ParseHex(const CQelString& text, LongInt2& number) {
    return text.Length() > 0 && number.FromHex(text.CStr()) > 0;
}

// The test text: "This is a plain text %d..." again and again until 256
// characters, cut to 256.
std::string TestText() {
    std::string text;
    for (int i = 1; text.size() < 256; i++)
        text += "This is a plain text " + std::to_string(i) + "...";
    text.resize(256);
    return text;
}

// 0 when the round trip gives the text back, else the failing step:
// 1 encipher, 2 decipher, 3 length, 4 contents.
int RoundTrip(const CVpnRsaKeys& keys) {
    const std::string text = TestText();
    LongInt2 cipher(1), plain(1);
    if (keys.m_N.RsaEncrypt(keys.m_E, text.data(), int32_t(text.size()), cipher, uint32_t(time(nullptr))) <=
        0)
        return 1;
    int32_t n = keys.m_N.RsaDecrypt(keys.m_D, cipher.GetData(), cipher.GetSize(), plain, nullptr);
    if (n < 0)
        return 2;
    if (n != 256)
        return 3;
    return memcmp(plain.GetData(), text.data(), 256) == 0 ? 0 : 4;
}

CQelString Fill(const char* templ, const std::string& a1, const std::string& a2 = {}) {
    std::string s = templ;
    for (size_t at; (at = s.find("%1")) != std::string::npos;)
        s.replace(at, 2, a1);
    for (size_t at; (at = s.find("%2")) != std::string::npos;)
        s.replace(at, 2, a2);
    for (size_t at = 0; (at = s.find("%%", at)) != std::string::npos; at++)
        s.erase(at, 1);
    return CQelString(s.c_str());
}

struct PrimeContext {
    const CVpnRsaKeys::Progress* progress;
    const char* templ;
    bool cancelled = false;
};

bool OnPrimeProgress(int32_t attempt, int32_t round, int32_t lastRound, void* context) {
    auto* c = static_cast<PrimeContext*>(context);
    char percent[32];
    snprintf(percent, sizeof percent, "%.1f", lastRound > 0 ? 100.0 * round / lastRound : 0.0);
    if (*c->progress && !(*c->progress)(Fill(c->templ, std::to_string(attempt), percent))) {
        c->cancelled = true;
        return false;
    }
    return true;
}

struct Cancelled {};

} // namespace

CQelString VpnHex(const LongInt2& number) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int32_t i = number.GetSize() - 1; i >= 0; i--) {
        uint8_t b = number.GetData()[i];
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return CQelString(text.c_str());
}

CVpnRsaKeys::CVpnRsaKeys()
    : m_P(kPrimeBytes), m_Q(kPrimeBytes), m_Phi(kNumberBytes), m_N(kNumberBytes), m_E(kNumberBytes),
      m_D(kNumberBytes) {}

// LongInt2 wipes its storage when it goes.
CVpnRsaKeys::~CVpnRsaKeys() = default;

bool CVpnRsaKeys::ReadPublicKey(const CQelXmlNode& element) {
    if (element.IsNull())
        return false;
    LongInt2 n(kNumberBytes), e(kNumberBytes);
    if (!ParseHex(element.GetAttribute("n"), n) || !ParseHex(element.GetAttribute("e"), e))
        return false;
    m_N.Assign(n);
    m_E.Assign(e);
    return true;
}

bool CVpnRsaKeys::WritePublicKey(CQelXmlNode element) const {
    if (element.IsNull())
        return false;
    return element.SetAttribute("n", VpnHex(m_N)) && element.SetAttribute("e", VpnHex(m_E));
}

void CVpnRsaKeys::ReadKeys(const CQelXmlDocument& document) {
    CQelXmlNode keys = FindInVpnRole(document, "RsaKeys");
    if (keys.IsNull())
        return;
    LongInt2 n(kNumberBytes), e(kNumberBytes);
    if (ParseHex(keys.GetAttribute("n"), n))
        m_N.Assign(n);
    if (ParseHex(keys.GetAttribute("e"), e))
        m_E.Assign(e);
    m_D.SetBytes(nullptr, 0);
    CQelString d = keys.GetAttribute("d");
    LongInt2 block(kProtectedBytes);
    if (d.Length() != 2 * kProtectedBytes || block.FromHex(d.CStr()) != kProtectedBytes)
        return;
    const uint8_t* b = block.GetData();
    // the installation's key, then the default key a d of before was written under
    const uint8_t* store = StoreKey();
    for (const uint8_t* key : {store, static_cast<const uint8_t*>(nullptr)}) {
        uint8_t plain[kNumberBytes], mac[8];
        g_QelGostCipher.DecryptCfb(key, b + 16, kNumberBytes, b, plain);
        g_QelGostCipher.Mac(key, plain, kNumberBytes, mac, b);
        const bool opened = memcmp(mac, b + 8, 8) == 0;
        if (opened)
            m_D.SetBytes(plain, kNumberBytes);
        QelWipe(plain, sizeof plain);
        if (opened || !store)
            break;
    }
}

namespace {

bool WriteNewKeyFile(const std::string& path, std::string* error) {
    uint8_t key[32];
    CQelGostCipher::RandomKey(key);
    static const char kDigits[] = "0123456789abcdef";
    char text[65];
    for (int i = 0; i < 32; i++) {
        text[2 * i] = kDigits[key[i] >> 4];
        text[2 * i + 1] = kDigits[key[i] & 15];
    }
    text[64] = '\n';
    QelWipe(key, sizeof key);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        QelWipe(text, sizeof text);
        // made meanwhile by another start: it is read below
        if (errno == EEXIST)
            return true;
        *error = "cannot make the VPN key file " + path + ": " + strerror(errno);
        return false;
    }
    const bool written =
        ::fchmod(fd, 0600) == 0 && ::write(fd, text, sizeof text) == ssize_t(sizeof text) && ::fsync(fd) == 0;
    QelWipe(text, sizeof text);
    ::close(fd);
    if (!written) {
        ::unlink(path.c_str());
        *error = "cannot write the VPN key file " + path;
    }
    return written;
}

} // namespace

const uint8_t* CVpnRsaKeys::StoreKey() {
    static std::mutex lock;
    static std::string folder;
    static uint8_t key[32];
    static bool have = false;
    std::lock_guard<std::mutex> hold(lock);
    const std::string now = PlatformProgramFolder();
    if (now == folder)
        return have ? key : nullptr;
    folder = now;
    have = false;
    QelWipe(key, sizeof key);
    std::string error;
    // the administrator's own default key protects d as it protects the rest
    if (CQelGostCipher::ReadKeyFile(CQelGostCipher::KeyFilePath(), key, &error) || !error.empty()) {
        QelWipe(key, sizeof key);
        return nullptr;
    }
    const std::string path = folder + "/" + kKeyFileName;
    have = CQelGostCipher::ReadKeyFile(path, key, &error);
    if (!have && error.empty() && WriteNewKeyFile(path, &error))
        have = CQelGostCipher::ReadKeyFile(path, key, &error);
    if (!have)
        LogPrintf(nullptr, "VPN: the private key is kept under the default key: %s\n",
                  error.empty() ? "no VPN key file" : error.c_str());
    return have ? key : nullptr;
}

void CVpnRsaKeys::WriteKeys(CQelXmlDocument& document, const uint8_t* key) const {
    CQelXmlNode keys = FindInVpnRole(document, "RsaKeys");
    if (keys.IsNull())
        return;
    LongInt2 block(kProtectedBytes);
    uint8_t* b = block.GetData();
    CQelGostCipher::RandomIv(b);
    g_QelGostCipher.Mac(key, m_D.GetData(), kNumberBytes, b + 8, b);
    g_QelGostCipher.EncryptCfb(key, m_D.GetData(), kNumberBytes, b, b + 16);
    keys.SetAttribute("n", VpnHex(m_N));
    keys.SetAttribute("e", VpnHex(m_E));
    keys.SetAttribute("d", VpnHex(block));
}

CQelString CVpnRsaKeys::GetFingerprint() const {
    return RsaKeyFingerprint(m_N, m_E);
}

bool CVpnRsaKeys::GetFingerprintText(CQelString& out) const {
    if (!HasPublicKey())
        return false;
    out = GetFingerprint();
    return true;
}

void CVpnRsaKeys::GetPublicBytes(uint8_t out[2 * kNumberBytes]) const {
    memcpy(out, m_N.GetData(), kNumberBytes);
    memcpy(out + kNumberBytes, m_E.GetData(), kNumberBytes);
}

bool CVpnRsaKeys::SetPublicBytes(const uint8_t* bytes, int32_t size) {
    if (size != 2 * kNumberBytes)
        return false;
    m_N.SetBytes(bytes, kNumberBytes);
    m_E.SetBytes(bytes + kNumberBytes, kNumberBytes);
    return true;
}

bool GenerateRsaKeyPair(CVpnRsaKeys& keys, const CVpnRsaKeys::Progress& progress) {
    auto status = [&](const CQelString& text) {
        if (progress && !progress(text))
            throw Cancelled{};
    };
    bool ok = false;
    try {
        PrimeContext p{&progress, "Generating prime p: pass %1, %2%%"};
        LogPrintf(nullptr, "Generating prime p...\n");
        if (GenPrime(keys.m_P, CVpnRsaKeys::kPrimeBytes, OnPrimeProgress, &p) != 1 || p.cancelled)
            throw Cancelled{};
        PrimeContext q{&progress, "Generating prime q: pass %1, %2%%"};
        LogPrintf(nullptr, "Generating prime q...\n");
        if (GenPrime(keys.m_Q, CVpnRsaKeys::kPrimeBytes, OnPrimeProgress, &q) != 1 || q.cancelled)
            throw Cancelled{};
        LogPrintf(nullptr, "Calculating n = p*q...\n");
        keys.m_N.Multiply(keys.m_P, keys.m_Q);
        LogPrintf(nullptr, "Calculating p_1_q_1 = (p-1)*(q-1)...\n");
        LongInt2 one(CVpnRsaKeys::kPrimeBytes), p1(keys.m_P), q1(keys.m_Q);
        uint8_t b1 = 1;
        one.SetBytes(&b1, 1);
        p1 -= one;
        q1 -= one;
        keys.m_Phi.Multiply(p1, q1);
        LogPrintf(nullptr, "Generating e...\n");
        bool inverse = false;
        for (int pass = 1; pass <= 100 && !inverse; pass++) {
            status(Fill("Generating e: pass %1", std::to_string(pass)));
            GenRnd(keys.m_E, keys.m_Phi.GetByteLength() - 1);
            while (keys.m_E.GetByteLength() < keys.m_Phi.GetByteLength() - 1)
                GenRnd(keys.m_E, keys.m_Phi.GetByteLength() - 1);
            inverse = keys.m_D.ModInverse(keys.m_E, keys.m_Phi) == 0;
        }
        if (!inverse) {
            LogPrintf(nullptr, "Generation of e failed %d times.\n", 100);
        } else {
            LogPrintf(nullptr, "RSA keys are generated. Testing...\n");
            switch (RoundTrip(keys)) {
            case 0:
                LogPrintf(nullptr, "RSA test - OK.\n");
                status("RSA keys are generated successfully");
                ok = true;
                break;
            case 1:
                LogPrintf(nullptr, "RSA Encrypt failed.\n");
                break;
            case 2:
                LogPrintf(nullptr, "RSA Decrypt failed.\n");
                break;
            case 3:
                LogPrintf(nullptr, "RSA Decrypt: length mismatch.\n");
                break;
            default:
                LogPrintf(nullptr, "RSA Test failed: open text and decrypted text compare mismatch.\n");
                break;
            }
        }
    } catch (const Cancelled&) {
        LogPrintf(nullptr, "RSA keys generation is cancelled\n");
        if (progress)
            progress("RSA keys generation is cancelled");
    } catch (const CQelString& message) {
        LogPrintf(nullptr, "catch(message): %s\n", message);
        if (progress)
            progress(Fill("catch(message): %1", message.CStr()));
    } catch (...) {
        LogPrintf(nullptr, "catch(...)\n");
        if (progress)
            progress("catch(...)");
    }
    if (!ok) {
        keys.m_P.SetBytes(nullptr, 0);
        keys.m_Q.SetBytes(nullptr, 0);
        keys.m_Phi.SetBytes(nullptr, 0);
    }
    keys.m_Generated = ok;
    return ok;
}

bool TestRsaKeyPair(const CVpnRsaKeys& keys, CQelString* error) {
    const char* fault = nullptr;
    if (keys.m_N.IsZero() || keys.m_E.IsZero() || keys.m_D.IsZero())
        fault = "n == 0";
    else
        switch (RoundTrip(keys)) {
        case 0:
            break;
        case 1:
            fault = "RSA Test: Encrypt failed.";
            break;
        case 2:
            fault = "RSA Test: Decrypt failed.";
            break;
        case 3:
            fault = "RSA Test: Decrypt: length mismatch.";
            break;
        default:
            fault = "RSA Test: Open text and decrypted text compare mismatch.";
            break;
        }
    if (!fault) {
        LogPrintf(nullptr, "RSA test - OK.\n");
        return true;
    }
    LogPrintf(nullptr, "%s\n", fault);
    if (error)
        *error = fault;
    return false;
}
