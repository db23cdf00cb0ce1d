#include "service/engine/ip/PortalMark.h"

#include <cstring>

#include "foundation/core/QelWin32Locker.h"
#include "service/records/conn/ConnTables.h"
#include "service/engine/frame/MibII.h"
#include "service/records/base/ZeltranePacket.h"

bool SetSensitiveId(uint32_t clientIp, uint16_t clientPort, uint32_t serverIp, uint16_t serverPort,
                    uint8_t value) {
    CQelWin32Locker lock(g_QelGlobalLock, "SetSensitiveId()");
    lock.Lock(-1);
    // The key of the server's frames towards the client.
    CTcpHashData d;
    bool found = g_hTcpSRedirs.Find(CTcpHashKey{serverIp, clientIp, serverPort, clientPort}, &d) == 0 && d.p;
    if (found)
        d.Tcp()->m_Match.CloseOnUserChange = value;
    lock.UnLock();
    return found;
}

CQelString FrameAdapterText(CQelString& text, const CZeltrane_Packet& frame) {
    const uint32_t adapter = frame.m_Header.m_Adapter;
    // The remote end of a WAN link: the source of a frame travelling up, the
    // destination of one travelling down.
    const uint8_t* remote = frame.IsUp() ? frame.m_Frame + 6 : frame.m_Frame;
    bool adapterKnown = false;
    for (const auto& nic : g_MibII.m_NicList) {
        if (!nic->m_UserPtr || nic->m_UserPtr->m_Info.m_AdapterIndex != adapter)
            continue;
        adapterKnown = true;
        if (!nic->m_IsWan || memcmp(nic->m_DestMac, remote, 6) == 0) {
            text = nic->GetName();
            return text;
        }
    }
    text = adapterKnown ? CQelString::Format("Incorrect Dst Mac for WAN interface %p",
                                             reinterpret_cast<void*>(uintptr_t(adapter)))
                        : CQelString("Unknown");
    return text;
}
