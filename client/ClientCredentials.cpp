// The credential block, its hexadecimal form and the per-user secret.
#include "client/ClientCredentials.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/core/QelEncoding.h"
#include "foundation/crypto/QelGostCipher.h"
#include "foundation/crypto/Wipe.h"
#include "platform/Random.h"

namespace {

constexpr int32_t kBlockHead = 20;

void MakeFolder(const std::string& path) {
    // each missing level with mode 0700: the folder holds the secret
    for (size_t at = 1; at <= path.size(); at++)
        if (at == path.size() || path[at] == '/')
            ::mkdir(path.substr(0, at).c_str(), 0700);
}

bool ReadSecret(const std::string& file, uint8_t secret[kCredentialSecretSize]) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == kCredentialSecretSize &&
              st.st_uid == ::geteuid();
    if (ok) {
        // a secret that others could read is no secret; the owner's own
        // file is only narrowed, so that what it protects stays readable
        if ((st.st_mode & 077) != 0)
            ::fchmod(fd, 0600);
        ok = ::read(fd, secret, kCredentialSecretSize) == kCredentialSecretSize;
    }
    ::close(fd);
    return ok;
}

bool WriteSecret(const std::string& file, uint8_t secret[kCredentialSecretSize]) {
    if (!PlatformRandomBytes(secret, kCredentialSecretSize))
        return false;
    const std::string temp = file + ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0 &&
              ::write(fd, secret, kCredentialSecretSize) == kCredentialSecretSize && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temp.c_str(), file.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

std::mutex g_SecretLock;

} // namespace

std::string ZTClientWorkFolder() {
    std::string folder;
    if (const char* home = std::getenv("ZELTRANE_CLIENT_HOME"); home && *home)
        folder = home;
    else if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        folder = std::string(xdg) + "/zeltrane";
    else if (const char* user = std::getenv("HOME"); user && *user)
        folder = std::string(user) + "/.config/zeltrane";
    else
        folder = "/tmp/zeltrane-" + std::to_string(::geteuid());
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    MakeFolder(folder);
    return folder;
}

bool ZTClientSecret(const std::string& folder, uint8_t secret[kCredentialSecretSize]) {
    std::lock_guard<std::mutex> hold(g_SecretLock);
    const std::string file = folder + "/client.key";
    if (ReadSecret(file, secret))
        return true;
    MakeFolder(folder);
    if (WriteSecret(file, secret))
        return true;
    QelWipe(secret, kCredentialSecretSize);
    return false;
}

bool DeriveUserKey(uint8_t key[32], const uint8_t iv[8]) {
    uint8_t secret[kCredentialSecretSize];
    if (!ZTClientSecret(ZTClientWorkFolder(), secret)) {
        std::memset(key, 0, 32);
        return false;
    }
    // the keyed digest of the secret with the block's own initial value:
    // every block has a key of its own. The digest is keyed by the secret
    // too, not by the cipher's default key: that key is the service's
    // (readable by anyone, or by root alone where a key file replaces it,
    // which would end a user's client that read it)
    g_QelGostCipher.Hash(secret, secret, sizeof secret, iv, key, 32);
    QelWipe(secret, sizeof secret);
    return true;
}

bool EncryptCredentialBlock(CQelString& text, int32_t minimum) {
    const int32_t t = text.Length();
    const int32_t n = t > minimum ? t : minimum;
    std::vector<uint8_t> block(static_cast<size_t>(n + kBlockHead));
    uint8_t* p = block.data();
    p[16] = uint8_t(uint32_t(t) >> 24);
    p[17] = uint8_t(uint32_t(t) >> 16);
    p[18] = uint8_t(uint32_t(t) >> 8);
    p[19] = uint8_t(t);
    if (t > 0)
        std::memcpy(p + kBlockHead, text.CStr(), size_t(t));
    bool ok = (n == t || PlatformRandomBytes(p + kBlockHead + t, size_t(n - t)));
    if (ok) {
        try {
            CQelGostCipher::RandomIv(p);
        } catch (...) {
            ok = false;
        }
    }
    uint8_t key[32];
    ok = ok && DeriveUserKey(key, p);
    // the plain text's own buffer is wiped whatever happens next
    if (t > 0)
        std::memset(text.MakePrivate(), 0, size_t(t));
    if (!ok) {
        QelWipe(p, block.size());
        QelWipe(key, sizeof key);
        text = CQelString();
        return false;
    }
    uint8_t iv[8];
    std::memcpy(iv, p, 8);
    g_QelGostCipher.Mac(key, p + 16, uint64_t(n + 4), p + 8, iv);
    g_QelGostCipher.EncryptCfb(key, p + 16, uint64_t(n + 4), iv, nullptr);
    QelWipe(key, sizeof key);
    text = CQelString(reinterpret_cast<const char*>(p), int32_t(block.size()));
    return true;
}

bool DecryptCredentialBlock(CQelString& text) {
    std::vector<uint8_t> copy(text.CStr(), text.CStr() + text.Length());
    text = CQelString();
    if (copy.size() < size_t(kBlockHead))
        return false;
    uint8_t* p = copy.data();
    uint8_t key[32], mac[8];
    bool ok = DeriveUserKey(key, p);
    if (ok) {
        const uint64_t len = copy.size() - 16;
        g_QelGostCipher.DecryptCfb(key, p + 16, len, p, nullptr);
        g_QelGostCipher.Mac(key, p + 16, len, mac, p);
        ok = std::memcmp(mac, p + 8, 8) == 0;
    }
    QelWipe(key, sizeof key);
    if (ok) {
        const uint32_t t = uint32_t(p[16]) << 24 | uint32_t(p[17]) << 16 | uint32_t(p[18]) << 8 | p[19];
        ok = t <= copy.size() - kBlockHead;
        if (ok && t > 0)
            text = CQelString(reinterpret_cast<const char*>(p + kBlockHead), int32_t(t));
        ok = ok && uint32_t(text.Length()) == t;
    }
    QelWipe(p, copy.size());
    if (!ok)
        text = CQelString();
    return ok;
}

bool EncryptCredential(CQelString& text) {
    if (!EncryptCredentialBlock(text, kCredentialMinimum))
        return false;
    CQelString hex = QelBytesToHex(text.CStr(), text.Length());
    std::memset(text.MakePrivate(), 0, size_t(text.Length()));
    text = hex;
    return true;
}

bool IsCredentialHex(const CQelString& text) {
    const int32_t n = text.Length();
    if (n % 2 != 0)
        return false;
    const char* s = text.CStr();
    for (int32_t i = 0; i < n; i++)
        if (QelHexDigitValue(static_cast<unsigned char>(s[i])) < 0)
            return false;
    return true;
}

bool DecryptCredential(CQelString& text) {
    if (!IsCredentialHex(text))
        return false;
    const int32_t n = text.Length() / 2;
    if (n == 0) {
        text = CQelString();
        return false;
    }
    // the last byte first: the first two digits are the block's last byte
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    const char* s = text.CStr();
    for (int32_t i = 0; i < n; i++)
        bytes[size_t(n - 1 - i)] = uint8_t(QelHexDigitValue(static_cast<unsigned char>(s[2 * i])) << 4 |
                                           QelHexDigitValue(static_cast<unsigned char>(s[2 * i + 1])));
    text = CQelString(reinterpret_cast<const char*>(bytes.data()), n);
    QelWipe(bytes.data(), bytes.size());
    return DecryptCredentialBlock(text);
}

CQelString CredentialText(const CQelString& stored) {
    CQelString text = stored;
    DecryptCredential(text);
    return text;
}
