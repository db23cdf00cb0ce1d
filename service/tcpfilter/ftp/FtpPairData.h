#pragma once
// CFtpPairData: what both sides of one FTP control connection share: the
// connection's record and its expected data connection. The last side to
// release it withdraws the entry.

#include "foundation/core/QelString.h"
#include "service/tcpfilter/ExpectedConnection.h"

class CTcpConnInfo2;
class IZtTcpEngine;

class CFtpPairData : public CQelReference {
public:
    explicit CFtpPairData(CTcpConnInfo2* record) : m_pInfo(record) {}
    ~CFtpPairData() override { RemoveMap(); }
    void RemoveMap() {
        if (m_pEngine)
            m_Map.Withdraw(m_pEngine, "CZTFtpFilter::RemoveMap()");
    }

    CTcpConnInfo2* m_pInfo;
    IZtTcpEngine* m_pEngine = nullptr; // set by the server-facing filter
    CExpectedConnection m_Map;
};
