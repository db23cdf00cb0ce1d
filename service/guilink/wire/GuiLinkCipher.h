#pragma once
// CGuiLinkCipher: one direction of the GUI link's cipher: the session key
// and the initial register (a block counter, big-endian, from 0, and the
// direction word). Each enciphered block, an empty one included, is
// enciphered on its own from the register as it stands and then moves the
// counter by one (wrapping from 0xFFFFFFFF to 0), so both ends stay in step.

#include <cstdint>
#include <string>

class CGuiLinkCipher {
public:
    explicit CGuiLinkCipher(uint32_t direction) : m_nDirection(direction) {}
    ~CGuiLinkCipher();
    CGuiLinkCipher(const CGuiLinkCipher&) = delete;
    CGuiLinkCipher& operator=(const CGuiLinkCipher&) = delete;

    void SetKey(const uint8_t key[32]);
    const uint8_t* Key() const { return m_Key; }
    uint32_t Counter() const { return m_nCounter; }
    // Tests start the counter elsewhere (its wrap).
    void SetCounter(uint32_t counter) { m_nCounter = counter; }
    // The register's 8 bytes: counter then direction word, both big-endian.
    void Register(uint8_t out[8]) const;

    // In place, then the counter moves on.
    void Encipher(std::string& body);
    void Decipher(std::string& body);

    // The header and the body as the sender writes them; the body enciphered
    // (and the counter moved) when the type is.
    std::string Frame(uint32_t type, std::string body);
    // The same, appended to the sender's output without a copy of the body.
    void AppendFrame(std::string& output, uint32_t type, const std::string& body);
    // A body already enciphered from this cipher's key and register as they
    // stand (one pass for several connections' keys), appended with its
    // header; the counter moves on as AppendFrame moves it.
    void AppendEncipheredFrame(std::string& output, uint32_t type, const std::string& enciphered);

private:
    uint8_t m_Key[32] = {};
    uint32_t m_nCounter = 0;
    uint32_t m_nDirection;
};

// The 8-byte header of a block.
std::string GuiBlockHeader(uint32_t type, uint32_t length);
