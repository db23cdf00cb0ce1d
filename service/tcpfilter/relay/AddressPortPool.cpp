#include "service/tcpfilter/relay/AddressPortPool.h"

#include "foundation/core/QelLogging.h"
#include "foundation/net/QelSocket.h"
#include "platform/Random.h"

CAddressPortPool::CAddressPortPool(uint32_t firstIp, uint32_t lastIp, uint16_t firstPort, uint16_t lastPort)
    : m_FirstIp(firstIp), m_LastIp(lastIp), m_FirstPort(firstPort), m_LastPort(lastPort),
      m_LastIpHandedOut(firstIp), m_LastPortHandedOut(firstPort) {}

bool CAddressPortPool::Alloc(uint32_t* ip, uint16_t* port, CTcpConnInfo2* record) {
    const uint64_t ips = uint64_t(m_LastIp - m_FirstIp) + 1, ports = uint64_t(m_LastPort - m_FirstPort) + 1;
    CQelGlobalHold hold("CAddressPortPool::Alloc()");
    for (int32_t i = 0; i < kDrawLimit; i++) {
        uint64_t draw;
        if (!PlatformRandomBytes(&draw, sizeof draw))
            break;
        const Key key{uint32_t(m_FirstIp + (draw % ips)), uint16_t(m_FirstPort + (draw / ips) % ports), 0};
        if (m_Keys.Add(key, record) == 0) {
            m_LastIpHandedOut = key.m_Ip;
            m_LastPortHandedOut = key.m_Port;
            *ip = key.m_Ip;
            *port = key.m_Port;
            return true;
        }
    }
    LogPrintf(nullptr,
              "CAddressPortPool::Alloc(): no free key in %I-%I:%d-%d (%D taken), connection refused\n",
              m_FirstIp, m_LastIp, int32_t(m_FirstPort), int32_t(m_LastPort), int64_t(m_Keys.GetCount()));
    return false;
}

bool CAddressPortPool::Release(uint32_t ip, uint16_t port, CTcpConnInfo2** record) {
    CQelGlobalHold hold("CAddressPortPool::Release()");
    CTcpConnInfo2* value = nullptr;
    if (m_Keys.Remove(Key{ip, port, 0}, &value) != 0)
        return false;
    if (record)
        *record = value;
    return true;
}

CTcpConnInfo2* CAddressPortPool::Find(uint32_t ip, uint16_t port) {
    CTcpConnInfo2* value = nullptr;
    return m_Keys.Find(Key{ip, port, 0}, &value) == 0 ? value : nullptr;
}

uint64_t CAddressPortPool::GetCount() {
    CQelGlobalHold hold("CAddressPortPool::GetCount()");
    return m_Keys.GetCount();
}

CAddressPortPool& AcceptWayPool() {
    static CAddressPortPool pool(0x01000001, 0x0100FFFE, 2000, 2999);
    return pool;
}

CAddressPortPool& ConnectWayPool() {
    static CAddressPortPool pool(0x01010001, 0x0101FFFE, 2000, 2999);
    return pool;
}

void CZtAddressPortPools::Release(uint8_t kind, uint32_t ip, uint16_t port) {
    (kind == 1 ? AcceptWayPool() : ConnectWayPool()).Release(ip, port);
}

void ZtInstallRelayPools() {
    static CZtAddressPortPools pools;
    ZtInstallAddressPortPools(&pools);
}
