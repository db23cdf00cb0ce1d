#include "service/engine/tcp/ConnectGate.h"

#include <mutex>

namespace {
// A plain mutex: a connect and the table entry after it take a few
// microseconds, and a pass waits for at most the connects begun before it.
std::mutex& Gate() {
    static std::mutex gate;
    return gate;
}
} // namespace

void ZeConnectGateEnter() {
    Gate().lock();
}

void ZeConnectGateLeave() {
    Gate().unlock();
}

void ZeConnectGatePass() {
    std::lock_guard<std::mutex> pass(Gate());
}
