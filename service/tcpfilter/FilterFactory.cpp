#include "service/tcpfilter/FilterFactory.h"

#include "foundation/core/QelLogging.h"

#include "service/tcpfilter/ftp/ZTFtpFilter.h"
#include "service/tcpfilter/http/ZTHttpFilter.h"
#include "service/tcpfilter/irc/ZTIrcFilter.h"
#include "service/tcpfilter/plain/ZTTcpFilterTcpProxy.h"
#include "service/tcpfilter/pop3/ZTPop3Filter.h"
#include "service/tcpfilter/pptp/ZTPPTPFilter.h"
#include "service/tcpfilter/smtp/ZTSmtpFilter.h"

namespace {
template <class Filter>
CZTTcpFilterBase* Make(CZtFilterSockThread* thread, uint32_t ip, int32_t port, CTcpConnInfo2* record) {
    return new Filter(thread, ip, port, record);
}

// The protocol filters by the rule's filter name.
const ZtFilterEntry kFilters[] = {
    {"HTTP <= 1.7.10", Make<CZTHttpFilter>},
    {"HTTP", Make<CZTHttpFilter>},
    {"HTTP 1.8.x", Make<CZTHttpFilter>},
    {"FTP", Make<CZTFtpFilter>},
    {"IRC", Make<CZTIrcFilter>},
    {"POP3", Make<CZTPop3Filter>},
    {"SMTP", Make<CZTSmtpFilter>},
    {"PPTP", Make<CZTPPTPFilter>},
};
} // namespace

ZtFilterMaker FindFilterMaker(const CQelString& name) {
    for (const ZtFilterEntry& e : kFilters) {
        if (name == e.m_Name)
            return e.m_Make;
    }
    return Make<CZTTcpFilterTcpProxy>;
}

CZTTcpFilterBase* CreateFilterObject(const CQelString& name, CZtFilterSockThread* thread, uint32_t ip,
                                     int32_t port, CTcpConnInfo2* record) {
    ZtFilterMaker make = FindFilterMaker(name);
    // Every HTTP name of the older configurations gets the one HTTP filter.
    if (make == Make<CZTHttpFilter>)
        LogDetailPrintf(nullptr, "Using old HTTP filter ...\n");
    CZTTcpFilterBase* filter = make(thread, ip, port, record);
    filter->NameServerSide(name);
    return filter;
}
