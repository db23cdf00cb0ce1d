#pragma once
// The call-id state of the PPTP filter. Every call that a filtered PPTP
// control connection sets up gets a call id of the gateway's own, unique
// across the gateway; clients and servers see only that id for the other
// side, and the GRE path (PptpGre.h) puts the real ids back.
//
// CPPTPPairData is shared by both sides of one control connection: the maps
// from the gateway's ids to the client's and the server's own ids, the
// connection's serial (put in place of the client's Call Serial Number) and
// its count of open calls. The gateway-wide tables say which connection owns
// a gateway id or a serial, and hold one entry per side of every call. Every
// table, and the maps, are read and changed only under the global lock.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"
#include "service/records/conn/TcpConnInfo2.h"

class CPPTPPairData;

// One side of a call: the id as that side's peer named it, and the side's
// two addresses (client side: client, the address it connected to; server
// side: server, the gateway's source address toward it).
struct CallIdKey {
    uint16_t m_Id = 0;
    uint16_t m_Pad = 0; // no padding bytes in a hashed key
    uint32_t m_Ip1 = 0;
    uint32_t m_Ip2 = 0;
    bool operator==(const CallIdKey&) const = default;
};

struct CallIdData {
    enum : uint8_t { eClientSide = 0, eServerSide = 1 };
    uint16_t m_MyId = 0; // the gateway's id of the call
    uint8_t m_Side = eClientSide;
    CTcpConnInfo2* m_pInfo = nullptr;
};

// The gateway-wide tables. The id and serial tables name the owning
// connection by its pair data (which holds the record), so the GRE path never
// reaches a filter object that is going away.
struct CPptpTables {
    CQelUnivHash_New<uint16_t, CPPTPPairData*> m_Ids{16};
    CQelUnivHash_New<uint16_t, CPPTPPairData*> m_Serials{16};
    CQelUnivHash_New<CallIdKey, CallIdData> m_CallIdMap{16};
};
CPptpTables& PptpTables();

class CPPTPPairData : public CQelReference {
public:
    static constexpr int32_t kMaxCalls = 100;
    // Random draws for a free gateway id or serial before giving up.
    static constexpr int32_t kDrawLimit = 4096;

    // Draws the connection's serial under the global lock; throws its log line (a CQelString) when no
    // free serial was found.
    explicit CPPTPPairData(CTcpConnInfo2* record);
    // Under the global lock: the serial and every table entry of this connection go.
    ~CPPTPPairData() override;

    // A new gateway id entered in the id table for this connection, under the
    // global lock held by the caller; false when none was found.
    bool NewCallId(uint16_t* id);
    // The keys of the two sides, from the record (global lock held).
    CallIdKey ClientKey(uint16_t id) const;
    CallIdKey ServerKey(uint16_t id) const;

    CTcpConnInfo2* m_pInfo;
    CQelUnivHash_New<uint16_t, uint16_t> m_CSMapMy2Real{16}; // gateway id -> the client's id
    CQelUnivHash_New<uint16_t, uint16_t> m_SCMapMy2Real{16}; // gateway id -> the server's id
    uint16_t m_Serial = 0;
    uint16_t m_SavedSerial = 0;
    int32_t m_CallCount = 0;
};
