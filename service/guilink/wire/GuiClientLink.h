#pragma once
// CGuiClientLink: the GUI's end of one link, without its socket: it takes
// the bytes received, runs the GUI's handshake steps (the answer goes to
// the bytes to send), deciphers the bodies and hands out the blocks that
// the GUI's state accepts: the key block first, then block 1, then the
// service's running blocks. Anything else ends the link with its text.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "service/guilink/wire/GuiBlockReader.h"
#include "service/guilink/wire/GuiHandshake.h"
#include "service/guilink/wire/GuiLinkBlocks.h"
#include "service/guilink/wire/GuiLinkCipher.h"

class CGuiClientLink {
public:
    enum EState { eAwaitingKey, eAwaitingConfig, eRunning, eEnded };
    using Blocks = std::vector<std::pair<uint32_t, std::string>>;

    explicit CGuiClientLink(const uint8_t secret[32]) : m_Handshake(secret) {}

    // Takes received bytes: the accepted blocks are appended to *blocks in
    // order, the bytes to send to *send. False, with the text that names the
    // fault, when the link is to end (the blocks before the fault stay).
    bool Receive(const void* data, size_t length, Blocks* blocks, std::string* send, std::string* fault);
    // A new configuration (101) or a command document (102), framed and
    // enciphered; empty before the handshake or for another type.
    std::string Frame(uint32_t type, const std::string& body);

    EState State() const { return m_State; }
    CGuiHandshake& Handshake() { return m_Handshake; }

private:
    bool Fail(const char* text, std::string* fault);
    bool Accept(uint32_t type, std::string& body, Blocks* blocks, std::string* send, std::string* fault);

    CGuiBlockReader m_Reader{false};
    CGuiHandshake m_Handshake;
    CGuiLinkCipher m_Send{kGuiDirectionToService}, m_Recv{kGuiDirectionToGui};
    EState m_State = eAwaitingKey;
};
