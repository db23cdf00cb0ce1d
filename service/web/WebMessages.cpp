#include "service/web/WebMessages.h"

#include <algorithm>
#include <vector>

#include "foundation/net/QelUdpSocket.h"
#include "service/vpn/core/VpnRecord.h"

std::string ZwUserMessageDatagram(const std::string& text, uint32_t salt, const uint8_t key[32]) {
    const size_t n = std::min(text.size(), kZwMessageMost);
    std::string datagram(size_t(kVpnHeaderSize) + n, '\0');
    auto* data = reinterpret_cast<uint8_t*>(datagram.data());
    VpnRecord record(data);
    record.Clear();
    record.SetSalt(salt);
    text.copy(reinterpret_cast<char*>(record.Payload()), n);
    SealVpnRecordAt(data, data + datagram.size(), key, int32_t(n), 0);
    return datagram;
}

bool ZwSendUserMessage(CQelFdSockets* set, uint32_t ip, int32_t port, const std::string& datagram) {
    try {
        CQelUdpClient udp(set);
        udp.SendTo(datagram.data(), int32_t(datagram.size()), ip, port);
        return true;
    } catch (...) {
        return false;
    }
}
