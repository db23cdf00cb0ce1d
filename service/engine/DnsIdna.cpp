#include "service/engine/DnsIdna.h"

int32_t CountCyrillicUtf8(const CQelString&, bool) {
    return 0;
}

bool ConvertDnsNameIdna(CQelString&, int32_t, int32_t&) {
    return false;
}

bool AutoConvertIDNA(CZTIpPacket&, const CTcpHashKey&, RuleMatchInfo&) {
    return false;
}
