#include "service/vpn/VpnPacketPath.h"

#include <mutex>

#include "foundation/crypto/Wipe.h"
#include "service/vpn/VpnClientData.h"
#include "service/vpn/VpnLink.h"

namespace {

std::mutex g_SinkLock;
VpnPacketSink g_Sink;

bool Deliver(const uint8_t* packet, int32_t length, int32_t peer, int32_t kind) {
    VpnPacketSink sink;
    {
        std::lock_guard<std::mutex> hold(g_SinkLock);
        sink = g_Sink;
    }
    return sink && sink(packet, length, peer, kind);
}

} // namespace

void VpnSetPacketSink(VpnPacketSink sink) {
    std::lock_guard<std::mutex> hold(g_SinkLock);
    g_Sink = std::move(sink);
}

int32_t VpnDeliverData(VpnRecord record, CVpnClientData& data, bool loggedIn, CQelWin32Lock* lock) {
    if (!loggedIn)
        return -1;
    const uint8_t kind = record.Kind();
    if (kind != eVpnData && kind != eVpnBroadcast)
        return -3;
    sIdKeyData key;
    {
        CVpnHold hold(lock);
        if (record.ReceiverId() != data.m_OwnId ||
            !data.KeyOfGeneration(record.SenderId(), record.KeyNo(), key))
            return -2;
    }
    const int32_t n = CheckVpnRecord(record.Data(), key.m_Key, -1, data.m_Salts);
    QelWipe(key.m_Key, sizeof key.m_Key);
    if (n < 0)
        return n;
    if (kind == eVpnData)
        Deliver(record.Payload(), n, record.SenderId(), record.ReceiverId());
    else if (n >= 4)
        Deliver(record.Payload() + 4, n - 4, int32_t(VpnRecord::LoadBe32(record.Payload())), -1);
    return n;
}
