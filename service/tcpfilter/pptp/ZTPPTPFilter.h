#pragma once
// CZTPPTPFilter: the filter of PPTP control connections, made for a rule
// whose filter is "PPTP". Both directions run through the control-message
// processor (PptpControl.h), which gives every call a call id of the
// gateway's own; the GRE packets of the calls are rewritten to match by
// ProcessPptpGre (PptpGre.h).

#include "service/tcpfilter/ZTTcpFilterBaseT.h"
#include "service/tcpfilter/pptp/PPTPPairData.h"

class CZTPPTPFilter : public CZTTcpFilterBaseT<CZTPPTPFilter, CPPTPPairData> {
public:
    using Base = CZTTcpFilterBaseT<CZTPPTPFilter, CPPTPPairData>;

    CZTPPTPFilter(CZtFilterSockThread* thread, uint32_t ip, int32_t port, CTcpConnInfo2* record)
        : Base(thread, ip, port, record) {}
    explicit CZTPPTPFilter(CZTPPTPFilter* serverSide) : Base(serverSide) {}

    bool ProcessClientData() override { return Process(true); }
    bool ProcessServerData() override { return Process(false); }
    int32_t Notify_Error2() override;

private:
    bool Process(bool clientToServer);
};
