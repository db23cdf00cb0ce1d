#include "service/engine/tcp/TcpStages.h"

#include "service/config/EngineSwitches.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/core/Journals.h"
#include "service/engine/core/PacketLog.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/ip/PortalMark.h"
#include "service/engine/tcp/TcpReset.h"

// 2. A segment of no connection that is not a pure SYN: charged to
// "Unknown", then dropped (RST, the scan switches) or answered with a reset.

namespace ZeTcp {

// The reset of a segment made in its first frame and charged, under the lock.
void MakeChargedReset(CSegment& s, const CQelString& journal, int32_t user, uint32_t userIp,
                      uint8_t direction, bool charge, bool second) {
    int32_t len = MakeTcpReset(s.m_Ip, s.m_Header, s.m_Key, s.m_First);
    if (charge)
        ZeCharge(journal, user, userIp, second ? 0 : uint32_t(len), second ? uint32_t(len) : 0, direction);
}

// The reset of a segment in its first frame, charged, and sent once the lock
// is released.
void AnswerWithReset(CSegment& s, CLock& lock, const CQelString& journal, int32_t user, uint32_t userIp,
                     uint8_t direction, bool charge, uint32_t flags, bool second) {
    MakeChargedReset(s, journal, user, userIp, direction, charge, second);
    lock.UnLock();
    s.m_Api.PutPacket(s.m_First, flags);
}

// C. A segment of no connection that is not a pure SYN.
void NoConnection(CSegment& s, CLock& lock) {
    ZeCharge("Unknown", ZeUserOfAddress(s.m_Key.ip_a), s.m_Key.ip_a, uint32_t(s.m_IpSize), 0, s.Dir());
    lock.UnLock();
    uint8_t f = s.Flags();
    CQelString flags = TcpFlagsText(s.m_Header), conn = KeyText(s.m_Key);
    if (f & kRst) {
        ZeLog(1, "deny tcp RST pkt. Flags=%s, %s\n", flags.CStr(), conn.CStr());
        return Drop(eZeDropTcpUnknownRst);
    }
    if (s.m_bRecv) {
        const char *f1 = flags.CStr(), *f2 = conn.CStr();
        // Read without the lock: the switches of one applied configuration.
        const ZtPacketSwitches sw = ZtCurrentPacketSwitches();
        bool blocked = true;
        if (f == 0 && sw.m_TcpNullScanBlock)
            ZeLog(1, "Deny tcp NULL scan packet: flags %s, connection %s\n", f1, f2);
        else if (f == 0x10 && sw.m_TcpAckScanBlock)
            ZeLog(1, "Deny tcp ACK scan packet: flags %s, connection %s\n", f1, f2);
        else if (f == 0x01 && sw.m_TcpFinScanBlock)
            ZeLog(1, "Deny tcp FIN scan packet: flags %s, connection %s\n", f1, f2);
        else if (f == 0x29 && sw.m_TcpXmasScanBlock)
            ZeLog(1, "Deny tcp Xmas scan packet: flags %s, connection %s\n", f1, f2);
        else if (f != 0 && f != 0x10 && f != 0x01 && f != 0x29 && sw.m_TcpOtherScanBlock)
            ZeLog(1, "Deny tcp packet with flags %s as not qualified connection %s\n", f1, f2);
        else
            blocked = false;
        if (blocked)
            return Drop(eZeDropTcpScan);
    }
    ZeLog(1, "Reset tcp %s packet with flags %s as not qualified connection %s\n",
          s.m_bRecv ? "recv" : "send", flags.CStr(), conn.CStr());
    lock.Lock();
    int32_t len = MakeTcpReset(s.m_Ip, s.m_Header, s.m_Key, s.m_First);
    ZeCharge("Unknown", ZeUserOfAddress(s.m_Key.ip_a), s.m_Key.ip_a, uint32_t(len), 0, s.m_bRecv ? 0 : 1);
    lock.UnLock();
    s.m_Api.PutPacket(s.m_First, ZE_PUT_ALL);
}

} // namespace ZeTcp
