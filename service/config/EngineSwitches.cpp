// The packet switches' snapshot: the switches packed into one atomic word,
// so that a reader gets them whole with one load and no lock.
#include "service/config/EngineSwitches.h"

namespace {

constexpr uint32_t eDisableFirewall = 1u << 0, eEnableIPv6 = 1u << 1, eEnablePPPoE = 1u << 2,
                   eEnableOtherEthernetFrames = 1u << 3, eTcpNullScanBlock = 1u << 4,
                   eTcpAckScanBlock = 1u << 5, eTcpFinScanBlock = 1u << 6, eTcpXmasScanBlock = 1u << 7,
                   eTcpOtherScanBlock = 1u << 8;

// Low word the switch bits, high word the PPPoE adapter number.
uint64_t Pack(const ZtPacketSwitches& s) {
    uint32_t bits =
        (s.m_DisableFirewall ? eDisableFirewall : 0) | (s.m_EnableIPv6 ? eEnableIPv6 : 0) |
        (s.m_EnablePPPoE ? eEnablePPPoE : 0) |
        (s.m_EnableOtherEthernetFrames ? eEnableOtherEthernetFrames : 0) |
        (s.m_TcpNullScanBlock ? eTcpNullScanBlock : 0) | (s.m_TcpAckScanBlock ? eTcpAckScanBlock : 0) |
        (s.m_TcpFinScanBlock ? eTcpFinScanBlock : 0) | (s.m_TcpXmasScanBlock ? eTcpXmasScanBlock : 0) |
        (s.m_TcpOtherScanBlock ? eTcpOtherScanBlock : 0);
    return uint64_t(uint32_t(s.m_PPPoEAdapterNumber)) << 32 | bits;
}

std::atomic<uint64_t> g_PacketSwitches{Pack(ZtPacketSwitches{})};

} // namespace

void ZtPublishPacketSwitches() {
    ZtPacketSwitches s;
    s.m_DisableFirewall = Settings.m_DisableFirewall;
    s.m_EnableIPv6 = Settings.m_EnableIPv6;
    s.m_EnablePPPoE = Settings.m_EnablePPPoE;
    s.m_EnableOtherEthernetFrames = Settings.m_EnableOtherEthernetFrames;
    s.m_TcpNullScanBlock = Settings.m_TcpNullScanBlock;
    s.m_TcpAckScanBlock = Settings.m_TcpAckScanBlock;
    s.m_TcpFinScanBlock = Settings.m_TcpFinScanBlock;
    s.m_TcpXmasScanBlock = Settings.m_TcpXmasScanBlock;
    s.m_TcpOtherScanBlock = Settings.m_TcpOtherScanBlock;
    s.m_PPPoEAdapterNumber = g_PPPoEAdapterNumber;
    g_PacketSwitches.store(Pack(s), std::memory_order_release);
}

ZtPacketSwitches ZtCurrentPacketSwitches() {
    uint64_t word = g_PacketSwitches.load(std::memory_order_acquire);
    uint32_t bits = uint32_t(word);
    ZtPacketSwitches s;
    s.m_DisableFirewall = bits & eDisableFirewall;
    s.m_EnableIPv6 = bits & eEnableIPv6;
    s.m_EnablePPPoE = bits & eEnablePPPoE;
    s.m_EnableOtherEthernetFrames = bits & eEnableOtherEthernetFrames;
    s.m_TcpNullScanBlock = bits & eTcpNullScanBlock;
    s.m_TcpAckScanBlock = bits & eTcpAckScanBlock;
    s.m_TcpFinScanBlock = bits & eTcpFinScanBlock;
    s.m_TcpXmasScanBlock = bits & eTcpXmasScanBlock;
    s.m_TcpOtherScanBlock = bits & eTcpOtherScanBlock;
    s.m_PPPoEAdapterNumber = int32_t(uint32_t(word >> 32));
    return s;
}
