#pragma once
// The login exchange's two bodies: the login block a client enciphers with
// the server's public key (challenge, session key, login, password, flags,
// LAN ranges), and the 55-byte login result the server seals with that
// session key.

#include <cstdint>
#include <string>
#include <vector>

#include "service/vpn/core/VpnRsaKeys.h"

constexpr int32_t kVpnLoginMinPlain = 36; // challenge and session key
constexpr int32_t kVpnLoginResultSize = 55;
constexpr int32_t kVpnLoginResultMin = 19; // a client reads a result of at least this
constexpr int32_t kVpnRangesMost = 100;

enum EVpnLoginFlags : uint32_t { eVpnTcpOnly = 1, eVpnNoBroadcasts = 2 };

// Codes of a login result and of the login errors.
enum EVpnLoginCode : uint32_t {
    eVpnLoginOk = 0, // also: a wrong login or password, when Address is 0
    eVpnLoginChallengeMismatch = 1,
    eVpnLoginRefused = 2,
    eVpnLoginRelayedChallengeMismatch = 3,
    eVpnLoginNotPermitted = 11,
};
// Codes of eVpnLoginError, carried in Salt.
enum EVpnLoginErrorCode : uint32_t { eVpnErrorNoRsaKeys = 0, eVpnErrorCannotDecipher = 1 };

struct CVpnLoginBlock {
    uint8_t m_Challenge[4] = {};
    uint8_t m_SessionKey[32] = {};
    std::string m_Login, m_Password; // cut to 255 bytes each
    uint32_t m_Flags = 0;
    std::string m_Ranges; // cut to its first zero byte and to 100 bytes

    ~CVpnLoginBlock();
    // The plain block.
    std::vector<uint8_t> Encode() const;
    enum EParse { eShort, eIncomplete, eWhole };
    // eShort: under 36 bytes (nothing read); eIncomplete: challenge and key
    // read but the block does not reach the end of Flags (or holds exactly
    // 36 bytes); eWhole: every field read (Ranges may be empty).
    EParse Decode(const uint8_t* data, size_t size);
};

// Enciphers the block with the server's public key; an empty result when it
// cannot.
std::vector<uint8_t> VpnEncipherLogin(const CVpnRsaKeys& serverKey, const CVpnLoginBlock& block);
// Deciphers an eVpnLogin payload with the complete key set; false when RSA
// fails or gives under 36 bytes.
bool VpnDecipherLogin(const CVpnRsaKeys& keys, const uint8_t* payload, size_t size, CVpnLoginBlock& block,
                      CVpnLoginBlock::EParse* parse);

struct CVpnLoginResult {
    uint8_t m_KeyNo = 0, m_MaxKeyNo = 0, m_CurrentKeyNo = 0;
    int32_t m_Id = -1;
    int32_t m_ServerId = -2;
    uint32_t m_Address = 0; // 0 when refused
    uint32_t m_Code = 0;
    uint8_t m_NextKey[32] = {};

    ~CVpnLoginResult();
    void Encode(uint8_t out[kVpnLoginResultSize]) const;
    // False under 19 bytes; NextKey only from a 55-byte result.
    bool Decode(const uint8_t* data, size_t size, bool* hasNextKey = nullptr);
};
