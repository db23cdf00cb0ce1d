#pragma once
// CIrcPairData: what both sides of one IRC connection share: the
// connection's record and its expected DCC connection, whose direction
// shows in its key (first address 0: an offer of the local client, which an
// outside peer will connect to; the client's address: an offer that reached
// the local client, who will connect out). The last side to release it
// withdraws the entry.

#include "foundation/core/QelString.h"
#include "service/tcpfilter/ExpectedConnection.h"

class CTcpConnInfo2;
class IZtTcpEngine;

class CIrcPairData : public CQelReference {
public:
    explicit CIrcPairData(CTcpConnInfo2* record);
    ~CIrcPairData() override;
    void RemoveMap() {
        if (m_pEngine)
            m_Map.Withdraw(m_pEngine, "CIrcPairData::RemoveMap()");
    }
    // Locked: the pair data of the IRC connection of the record, with a
    // reference for the caller to release (under the lock too); null when none.
    static CIrcPairData* Find(CTcpConnInfo2* record);

    CTcpConnInfo2* m_pInfo;
    IZtTcpEngine* m_pEngine = nullptr; // set by the server-facing filter
    CExpectedConnection m_Map;
};
