#include "service/tcpfilter/pptp/PPTPPairData.h"

#include <vector>

#include "foundation/core/QelLogging.h"
#include "foundation/crypto/CryptRandom.h"
#include "foundation/net/QelSocket.h"

namespace {
bool Random16(uint16_t* value) {
    return QelGenRandom(value, int32_t(sizeof *value));
}
} // namespace

CPptpTables& PptpTables() {
    static CPptpTables tables;
    return tables;
}

CPPTPPairData::CPPTPPairData(CTcpConnInfo2* record) : m_pInfo(record) {
    CQelGlobalHold hold("CPPTPPairData::CPPTPPairData()");
    for (int32_t i = 0; i < kDrawLimit; i++) {
        uint16_t serial;
        if (Random16(&serial) && PptpTables().m_Serials.Add(serial, this) == 0) {
            m_Serial = serial;
            return;
        }
    }
    const CQelString text("PPTP: no free call serial number, closing the control connection\n");
    LogPrintf(nullptr, "%s", text.CStr());
    throw text;
}

CPPTPPairData::~CPPTPPairData() {
    CQelGlobalHold hold("CPPTPPairData::~CPPTPPairData()");
    CPptpTables& t = PptpTables();
    CPPTPPairData* owner = nullptr;
    if (t.m_Serials.Find(m_Serial, &owner) == 0 && owner == this)
        t.m_Serials.Remove(m_Serial);
    for (auto it = t.m_CallIdMap.Begin(); it.IsValid(); ++it) {
        if (it.Value().m_pInfo == m_pInfo) {
            const CallIdKey key = it.Key();
            t.m_CallIdMap.Remove(key);
        }
    }
    for (auto it = t.m_Ids.Begin(); it.IsValid(); ++it) {
        if (it.Value() == this) {
            const uint16_t id = it.Key();
            t.m_Ids.Remove(id);
        }
    }
}

bool CPPTPPairData::NewCallId(uint16_t* id) {
    for (int32_t i = 0; i < kDrawLimit; i++) {
        uint16_t g;
        if (Random16(&g) && PptpTables().m_Ids.Add(g, this) == 0) {
            *id = g;
            return true;
        }
    }
    return false;
}

CallIdKey CPPTPPairData::ClientKey(uint16_t id) const {
    CallIdKey k;
    k.m_Id = id;
    k.m_Ip1 = m_pInfo->m_Side[0].m_Key.ip_a;
    k.m_Ip2 = m_pInfo->m_Side[0].m_Key.ip_b;
    return k;
}

CallIdKey CPPTPPairData::ServerKey(uint16_t id) const {
    CallIdKey k;
    k.m_Id = id;
    k.m_Ip1 = m_pInfo->m_Side[1].m_Key.ip_b;
    k.m_Ip2 = m_pInfo->m_Side[1].m_Key.ip_a;
    return k;
}
