// A mutation fuzz run of the helper's start requests: datagram inputs grown
// from good requests by inserting, deleting, flipping and splicing bytes go
// through the start-argument parser and the command parser for a short
// fixed time (ZT_FUZZ_SECONDS, default 2). Whatever passes must be a known
// command and a name that is "*" or at most 15 safe characters beginning
// with a letter or digit; inputs of 1 MB and 10 MB are refused at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/ServiceStartPipe.h"
#include "svchlp/HelperRequest.h"

namespace {

const std::string kSeeds[] = {
    std::string("/renew\0eth0\0", 12),    std::string("/release\0*\0", 11), std::string("/renew2\0VPN\0", 12),
    std::string("/RENEW2\0wan.10\0", 15), std::string("/renew\0a;b\0", 11), std::string("/renew\0\0", 8),
    std::string("/renew\0eth0\0x\0", 14), std::string("\0\0\0", 3),
};

bool SafeChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '.' || c == '-' || c == '_' || c == '@' || c == '+';
}

// Parses one input as the helper does; checks what passed.
void Check(const std::string& input) {
    std::vector<std::string> args;
    if (!PlatformParseServiceStartArgs(reinterpret_cast<const uint8_t*>(input.data()), input.size(), args))
        return;
    ASSERT_LE(args.size(), kPlatformServiceMaxArgs);
    ZtHelperRequest request;
    std::string reason;
    if (!ZtParseHelperRequest(args, request, reason)) {
        ASSERT_FALSE(reason.empty());
        return;
    }
    const std::string& name = request.m_ConnectionName;
    ASSERT_TRUE(request.m_CommandText == "/release" || request.m_CommandText == "/renew" ||
                request.m_CommandText == "/renew2");
    if (name == "*")
        return;
    ASSERT_FALSE(name.empty());
    ASSERT_LE(name.size(), kZtHelperMaxNameLength);
    ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(name[0]))) << name;
    for (char c : name)
        ASSERT_TRUE(SafeChar(c)) << name;
}

TEST(HelperRequestFuzz, MutatedRequestsPassOnlyAsSafeRequests) {
    const char* env = std::getenv("ZT_FUZZ_SECONDS");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(env ? std::atoi(env) : 2);
    std::mt19937 random(20261216);
    uint64_t runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::string input = kSeeds[random() % std::size(kSeeds)];
        for (int m = int(random() % 6); m >= 0; m--) {
            size_t at = input.empty() ? 0 : random() % input.size();
            switch (random() % 5) {
            case 0:
                input.insert(at, 1, char(random()));
                break;
            case 1:
                if (!input.empty())
                    input.erase(at, 1);
                break;
            case 2:
                if (!input.empty())
                    input[at] = char(input[at] ^ (1 << (random() % 8)));
                break;
            case 3:
                input.insert(at, kSeeds[random() % std::size(kSeeds)]);
                break;
            default:
                input.insert(at, std::string(random() % 40, char(random())));
                break;
            }
        }
        Check(input);
        if (HasFatalFailure())
            return;
        runs++;
    }
    EXPECT_GT(runs, 0u);
}

TEST(HelperRequestFuzz, LargeInputsAreRefusedWhole) {
    for (size_t size : {size_t(1) << 20, size_t(10) << 20}) {
        std::string input(size, 'a');
        for (size_t i = 7; i < size; i += 8)
            input[i] = 0;
        std::vector<std::string> args;
        EXPECT_FALSE(PlatformParseServiceStartArgs(reinterpret_cast<const uint8_t*>(input.data()),
                                                   input.size(), args));
        EXPECT_FALSE(ZtHelperNameIsSafe(input));
    }
}

} // namespace
