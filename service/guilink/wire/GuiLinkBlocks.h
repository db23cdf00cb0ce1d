#pragma once
// The GUI link's block table and limits, shared by the service's server and
// the GUI's link client. Every byte on the link belongs to a block: an 8-byte
// header (body length, block type, both big-endian) and the body. Bodies are
// enciphered for every type but the handshake's (123, 124).

#include <cstddef>
#include <cstdint>

enum EGuiBlockType : uint32_t {
    eGuiBlockConfig = 1,         // service to GUI: the running configuration's text
    eGuiBlockState = 2,          // service to GUI: state document FirewallStateInfo
    eGuiBlockDialogs = 3,        // service to GUI: dialog requests, document Dialogs
    eGuiBlockCommonLog = 4,      // service to GUI: new common log rows, CommonLog
    eGuiBlockDnsLog = 5,         // service to GUI: new DNS log rows, DnsLog
    eGuiBlockFtpLog = 6,         // service to GUI: new FTP log rows, FtpLog
    eGuiBlockHttpLog = 7,        // service to GUI: new HTTP log rows, HttpLog
    eGuiBlockHttpUpdateLog = 8,  // service to GUI: changed HTTP log rows, HttpUpdateLog
    eGuiBlockEvent = 9,          // service to GUI: event document ZTNotify
    eGuiBlockWindowData = 10,    // service to GUI: the relay servers' status document
    eGuiBlockStateUpdate = 51,   // service to GUI: adapters and routes after a change
    eGuiBlockCommandReply = 52,  // service to GUI: reply to a command with a request id
    eGuiBlockExport = 53,        // service to GUI: export document
    eGuiBlockCommandReply2 = 54, // service to GUI: reply of the VPN network command
    eGuiBlockStateDeflated = 55, // service to GUI: block 2 compressed, once the GUI asked (GuiStateDeflate.h)
    eGuiBlockNewConfig = 101,    // GUI to service: a whole configuration to apply
    eGuiBlockCommands = 102,     // GUI to service: command document GuiCommands
    eGuiBlockKeyExchange = 123,  // both: the handshake, never enciphered
    eGuiBlockKeyConfirm = 124,   // reserved, never sent, never enciphered
};

// The largest body length a header may announce.
constexpr uint32_t kGuiMaxBodyLength = 0x7FFFFFF0;
// The largest block type the service's reader takes.
constexpr uint32_t kGuiMaxBlockType = 1000;
// Input not yet taken apart into blocks, and output not yet written: at most this.
constexpr size_t kGuiInputLimit = 10485760;
constexpr size_t kGuiOutputLimit = 10485760;
// Each end reads at most this much per read event.
constexpr size_t kGuiReadChunk = 102400;
constexpr size_t kGuiHeaderSize = 8;
// The handshake bodies: the service's key block and the GUI's answer.
constexpr size_t kGuiServiceHelloSize = 160;
constexpr size_t kGuiAnswerSize = 64;
// Direction words of the initial register.
constexpr uint32_t kGuiDirectionToGui = 1;
constexpr uint32_t kGuiDirectionToService = 2;

inline bool GuiBlockEnciphered(uint32_t type) {
    return type != eGuiBlockKeyExchange && type != eGuiBlockKeyConfirm;
}
