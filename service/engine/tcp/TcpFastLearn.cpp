#include "service/engine/tcp/TcpStages.h"

#include "service/config/EngineSwitches.h"
#include "service/engine/tcp/FastPath.h"

// Fast-path learning on the TCP path: each of the four keys of an
// established connection is learnt from its first forwarded frame, and the
// connection is registered with the driver's fast path once all four are.
// A connection whose server side is not made (an answer the filter gives
// from the cache, a page of its own) would never learn key 3 and
// leave all its data to this path, the gateway's segments cut into packets
// for it: its client side alone is registered once the gateway's stack
// sends it bulk data, and the whole connection again should a server side
// be made later.

namespace ZeTcp {

namespace {

// Payload bytes of a frame of the gateway's stack that show bulk data: more
// than requests and short answers carry, less than one full packet.
constexpr int32_t kBulkPayload = 512;

// The server side's keys stand in the tables before the filter makes that
// side, and the filter may open it (key 2 learnt) without taking anything
// from it: what tells is that no frame of the server was forwarded (key 3
// not learnt), so that what the gateway sends is its own.
bool MayRegisterClientSide(const CTcpConnInfo2& r, int32_t k, int32_t payload) {
    return k == 1 && payload >= kBulkPayload && r.m_bEstablished &&
           (FastPathKeyBits(r.m_OptRecord) & 0xB) == 3 && MayRegisterFastPath(r);
}

// Registered with the client side only, and now all four keys are known.
bool MayCompleteFastPath(const CTcpConnInfo2& r) {
    return r.m_bFastPathRegistered && r.m_bFastPathClientSide && !r.m_bFastPathWithdrawn &&
           !FastPathNeverRegister(r.m_OptRecord);
}

} // namespace

// Learns the way key k's frame leaves the gateway, once per key of a
// released connection, and registers the connection with the fast path
// when all four are known (again after a withdrawal, the learnt ways still
// holding), or its client side alone as above.
void LearnFastPathWays(CTcpConnInfo2& r, int32_t k, uint32_t adapter, int32_t mtu, const uint8_t* frame,
                       int32_t payload) {
    if (r.m_State != CTcpConnInfo2::eStateSynReleased || !Settings.m_KernelModeTcpOptimization)
        return;
    if ((k != 0 || r.m_bEstablished) && !(FastPathKeyBits(r.m_OptRecord) & (1u << k))) {
        if (LearnFastPathKey(r.m_OptRecord, k, adapter, mtu, frame)) {
            if (MayRegisterFastPath(r) || MayCompleteFastPath(r))
                RegisterFastPath(r);
            return;
        }
    } else if ((FastPathKeyBits(r.m_OptRecord) & 0xF) == 0xF) {
        if (MayRegisterFastPath(r))
            RegisterFastPath(r); // withdrawn earlier: the learnt ways still hold
        return;
    }
    if (MayRegisterClientSide(r, k, payload))
        RegisterFastPath(r, true);
}

} // namespace ZeTcp
