#include "driver/ZtDropCounters.h"

namespace {

const char* const kReasonTexts[eDropReasonCount] = {
    "longer than 1514 bytes",
    "evicted from a full queue",
    "without a free record",
    "refused by the wire on send",
    "refused by the TAP",
    "while the adapter was not ready",
    "for an adapter not bound",
    "own frames shorter than an Ethernet header",
    "handed back by the service and refused",
    "for a fast-path target not bound",
    "still queued at unbinding",
};

} // namespace

const char* ZtDropReasonText(EZtDropReason reason) {
    return reason < eDropReasonCount ? kReasonTexts[reason] : "unknown";
}

uint64_t CZtDropCounters::Total() const {
    uint64_t total = 0;
    for (uint32_t r = 0; r < eDropReasonCount; ++r)
        total += Get(EZtDropReason(r));
    return total;
}

std::string CZtDropCounters::Report() const {
    std::string report;
    for (uint32_t r = 0; r < eDropReasonCount; ++r) {
        if (uint64_t n = Get(EZtDropReason(r))) {
            if (!report.empty())
                report += "; ";
            report += std::to_string(n) + " " + kReasonTexts[r];
        }
    }
    return report;
}
