#pragma once
// The filter factory: the table of protocol filters by the rule's filter
// name. A name that no row holds gets the plain TCP relay.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "service/records/conn/TcpConnInfo2.h"

class CZTTcpFilterBase;
class CZtFilterSockThread;

using ZtFilterMaker = CZTTcpFilterBase* (*)(CZtFilterSockThread* thread, uint32_t ip, int32_t port,
                                            CTcpConnInfo2* record);

struct ZtFilterEntry {
    const char* m_Name;
    ZtFilterMaker m_Make;
};

// The maker for a filter name (the plain relay's for an unknown name).
ZtFilterMaker FindFilterMaker(const CQelString& name);
// Makes the server-facing filter object; throws what its constructor throws.
CZTTcpFilterBase* CreateFilterObject(const CQelString& name, CZtFilterSockThread* thread, uint32_t ip,
                                     int32_t port, CTcpConnInfo2* record);
