#include "service/engine/tcp/TcpStages.h"

#include "service/config/EngineSwitches.h"
#include "service/engine/tcp/FastPath.h"

// Fast-path learning on the TCP path: each of the four keys of an
// established connection is learnt from its first forwarded frame, and the
// connection is registered with the driver's fast path once all four are.

namespace ZeTcp {

// Learns the way key k's frame leaves the gateway, once per key of a
// released connection, and registers the connection with the fast path
// when all four are known (again after a withdrawal, the learnt ways still
// holding).
void LearnFastPathWays(CTcpConnInfo2& r, int32_t k, uint32_t adapter, int32_t mtu, const uint8_t* frame) {
    if (r.m_State == CTcpConnInfo2::eStateSynReleased && Settings.m_KernelModeTcpOptimization &&
        (k != 0 || r.m_bEstablished) && !(FastPathKeyBits(r.m_OptRecord) & (1u << k))) {
        if (LearnFastPathKey(r.m_OptRecord, k, adapter, mtu, frame) && MayRegisterFastPath(r))
            RegisterFastPath(r);
    } else if (r.m_State == CTcpConnInfo2::eStateSynReleased && Settings.m_KernelModeTcpOptimization &&
               (FastPathKeyBits(r.m_OptRecord) & 0xF) == 0xF && MayRegisterFastPath(r)) {
        RegisterFastPath(r); // withdrawn earlier: the learnt ways still hold
    }
}

} // namespace ZeTcp
