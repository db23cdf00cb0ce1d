#include "service/config/OwnAddresses.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

using CList = std::shared_ptr<const std::vector<uint32_t>>;

std::atomic<CList>& Published() {
    static std::atomic<CList> list{std::make_shared<const std::vector<uint32_t>>()};
    return list;
}

} // namespace

void ZtPublishOwnAddresses(std::vector<uint32_t> addresses) {
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    Published().store(std::make_shared<const std::vector<uint32_t>>(std::move(addresses)));
}

bool ZtIsPublishedOwnAddress(uint32_t ip) {
    CList list = Published().load();
    return std::binary_search(list->begin(), list->end(), ip);
}
