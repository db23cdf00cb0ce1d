#pragma once
// CZTPop3Filter: the POP3 filter, made for a rule whose filter is "POP3". It
// passes the session through unchanged in both directions on the filter
// template, so a POP3 session is byte for byte what the server sent.

#include "service/tcpfilter/ZTTcpFilterBaseT.h"

class CZTPop3Filter : public CZTTcpFilterBaseT<CZTPop3Filter, CZTTcpFilterBaseTPairDataSample> {
public:
    using Base = CZTTcpFilterBaseT<CZTPop3Filter, CZTTcpFilterBaseTPairDataSample>;

    CZTPop3Filter(CZtFilterSockThread* thread, uint32_t ip, int32_t port, CTcpConnInfo2* record)
        : Base(thread, ip, port, record) {}
    explicit CZTPop3Filter(CZTPop3Filter* serverSide) : Base(serverSide) {}

    bool ProcessClientData() override { return PassThrough(); }
    bool ProcessServerData() override { return PassThrough(); }
    int32_t Notify_Error2() override;
};
