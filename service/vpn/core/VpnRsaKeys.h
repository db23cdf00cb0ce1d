#pragma once
// The RSA key set behind VPN logins and the portal's secure logon: modulus,
// public and private exponent (128 bytes each) and, while a generation
// runs, its primes. Shared by reference: a holder takes a reference under
// the VPN lock and works on the set outside it; a set in force is replaced
// whole, never changed in place.
//
// Stored in the configuration as RsaKeys (n, e, d) and RsaPublicKey (n, e)
// inside VpnRole: n and e as 256 upper-case hexadecimal digits, most
// significant byte first; d as 288 digits of a 144-byte protected block
// (random initial value, the MAC of the plain exponent, the exponent in CFB),
// under the installation's VPN key (VpnKey.txt of the program folder, 64
// hexadecimal digits, mode 0600, made with random bytes at its first use),
// or under the cipher's default key when the administrator made a default
// key file (GostKey.txt) of their own. A d written under the default key
// (the built-in one, by older versions or by the lab's tool) is still read,
// and written under the installation's key at the next save. The
// configuration file itself is readable by its owner only.

#include <cstdint>
#include <functional>

#include "foundation/core/QelString.h"
#include "foundation/crypto/LongInt2.h"

class CQelXmlDocument;
class CQelXmlNode;

class CVpnRsaKeys : public CQelReference {
public:
    static constexpr int32_t kPrimeBytes = 64;
    static constexpr int32_t kNumberBytes = 128;
    static constexpr int32_t kProtectedBytes = 144;

    // Progress and status of a generation: the status text (untranslated, as
    // the administrator should read it once translated) with its arguments
    // %1 and %2 already put in. Called on the generating thread; answers
    // false to cancel the generation.
    using Progress = std::function<bool(const CQelString& status)>;

    CVpnRsaKeys();
    ~CVpnRsaKeys() override;

    bool HasPublicKey() const { return !m_N.IsZero() && !m_E.IsZero(); }
    bool IsComplete() const { return HasPublicKey() && !m_D.IsZero(); }

    // n and e of the element; false (nothing changed) when either is empty
    // or not hexadecimal.
    bool ReadPublicKey(const CQelXmlNode& element);
    bool WritePublicKey(CQelXmlNode element) const;
    // RsaKeys inside VpnRole under the root element: n and e, and d when its
    // protected block is whole and its MAC checks (else d stays zero).
    void ReadKeys(const CQelXmlDocument& document);
    // Writes n, e and a freshly protected d into RsaKeys inside VpnRole; a
    // document without that element is left as it is. The key d is
    // protected under: StoreKey() unless given (null: the default key).
    void WriteKeys(CQelXmlDocument& document) const { WriteKeys(document, StoreKey()); }
    void WriteKeys(CQelXmlDocument& document, const uint8_t* key) const;
    // The installation's VPN key, read or made at the first call for the
    // program folder; null (the default key) when the administrator's own
    // default key file is there, or when the file can neither be read nor
    // made (the reason is logged once).
    static const uint8_t* StoreKey();
    static constexpr const char* kKeyFileName = "VpnKey.txt";

    CQelString GetFingerprint() const;
    // False when there is no public key.
    bool GetFingerprintText(CQelString& out) const;

    // The 128 bytes of n, then of e, least significant byte first: the
    // payload of the server's public-key record.
    void GetPublicBytes(uint8_t out[2 * kNumberBytes]) const;
    bool SetPublicBytes(const uint8_t* bytes, int32_t size);

    LongInt2 m_P, m_Q, m_Phi, m_N, m_E, m_D;
    bool m_Generated = false;
};

// Generates primes, modulus and exponents into keys and tests them; the
// steps go to the common log and to progress. False when it failed or was
// cancelled (the primes are wiped either way).
bool GenerateRsaKeyPair(CVpnRsaKeys& keys, const CVpnRsaKeys::Progress& progress);
// Enciphers a test text with n and e and deciphers it with d; on failure
// error names the step.
bool TestRsaKeyPair(const CVpnRsaKeys& keys, CQelString* error = nullptr);

// Upper-case hexadecimal of the number's whole size, most significant byte
// first.
CQelString VpnHex(const LongInt2& number);
