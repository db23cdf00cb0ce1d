#pragma once
// CGuiHandshake: the GUI link's handshake for both ends. The service draws
// the derivation key K and R1, R2, R3; S1, S2 and S3 are keyed digests over
// each R followed by the service name text, S1 the key of the direction to
// the GUI, S2 the key of the direction to the service. The service sends K,
// R1, R2, R3 and S3 (160 bytes); the GUI recomputes S3 to check the service
// and answers X and T (64 bytes), T a digest keyed with S2 over X followed by
// the GUI name text, which the service checks.
//
// Both ends also hold the installation's link secret (CGuiLinkSecret): the
// digests are keyed not with K itself but with a digest of K keyed with the
// secret. K travels in the clear, so without the secret neither end can make
// or check S1, S2, S3 or T: the service proves it to the GUI with S3, the GUI
// to the service with T, and an end without it holds no session key.

#include <cstdint>
#include <string>

#include "service/guilink/wire/GuiLinkCipher.h"

// The identity texts, used without a terminating zero, and the digest's
// fixed initial value (two 32-bit words, big-endian).
extern const char kGuiServiceNameText[];
extern const char kGuiClientNameText[];
extern const uint8_t kGuiHandshakeIv[8];

class CGuiHandshake {
public:
    // Outcomes of the GUI's check of the service's key block.
    enum EGuiCheck { eGuiCheckOk, eGuiCheckSize, eGuiCheckFailed };

    explicit CGuiHandshake(const uint8_t secret[32]);
    ~CGuiHandshake();
    CGuiHandshake(const CGuiHandshake&) = delete;
    CGuiHandshake& operator=(const CGuiHandshake&) = delete;

    // Tests change an end's copy of a name text.
    void SetNames(const std::string& serviceName, const std::string& clientName);

    // Service, at acceptance: draws the values and answers the 160-byte body.
    // Throws when the random source fails.
    std::string ServiceHello();
    // Service: whether the GUI's answer is 64 bytes whose T checks; on
    // success the ciphers get their keys (sending S1, receiving S2).
    bool ServiceCheckAnswer(const std::string& body, CGuiLinkCipher& send, CGuiLinkCipher& receive) const;

    // GUI: checks the service's key block and makes the 64-byte answer; on
    // success the ciphers get their keys (sending S2, receiving S1).
    EGuiCheck GuiAnswer(const std::string& hello, std::string* answer, CGuiLinkCipher& send,
                        CGuiLinkCipher& receive);

    // The GUI's texts of the two failures.
    static const char* GuiCheckText(EGuiCheck check);

private:
    // S1, S2 and S3 from K and R1..R3 (m_Values[0..3]) into m_S and m_Values[4].
    void Derive();
    void Digest(const uint8_t key[32], const uint8_t value[32], const std::string& name,
                uint8_t out[32]) const;

    uint8_t m_Secret[32];
    // K, R1, R2, R3, S3: the 160-byte body as it is sent.
    uint8_t m_Values[5][32] = {};
    uint8_t m_S1[32] = {}, m_S2[32] = {};
    std::string m_ServiceName, m_ClientName;
};
