#pragma once
// CZTTcpFilterTcpProxy: the plain TCP relay, the filter of every intercepted
// connection whose rule names no protocol filter. Each side reads its own
// socket into its 65536-byte ring; the partner sends straight from that
// ring. A full ring switches reading off until the partner's sends free
// room, so a slow receiver holds back the fast sender. A ring holds its
// block only while it holds bytes (RelayRing.h); a side whose block the
// filters' memory cap refuses stops reading and tries again on its
// statistics timer, once a second, or when its partner has sent.
//
// Closing is done per direction: when a side's socket reaches its end, the
// bytes it still holds are sent on, then the partner's socket is shut down
// for sending (the other direction keeps flowing); the pair closes once both
// directions are done. A side whose socket fails hands its unsent bytes to
// the partner, which sends them, shuts down, and closes.
//
// m_Status: -1 server-facing side without partner; 0 relaying; 1 flushing
// its own ring to its own socket, then closing; 3 server-facing side whose
// socket ended before the partner existed (its bytes wait up to 20 s).

#include <cstdint>

#include "service/tcpfilter/ZTTcpFilterBase.h"
#include "service/tcpfilter/plain/RelayRing.h"

class CZTTcpFilterTcpProxy : public CZTTcpFilterBase {
public:
    static constexpr int64_t kFlushLimit = 300000000; // microseconds a flushing side may idle
    static constexpr int64_t kAcceptLimit = 20000000; // microseconds an ended server side waits

    CZTTcpFilterTcpProxy(CZtFilterSockThread* thread, uint32_t ip, int32_t port, CTcpConnInfo2* record);
    explicit CZTTcpFilterTcpProxy(CZTTcpFilterTcpProxy* serverSide);
    ~CZTTcpFilterTcpProxy() override;

    int32_t Notify_Read() override;
    int32_t Notify_Write() override;
    int32_t Notify_Accepted(uint32_t ip, int32_t port) override;
    int32_t Notify_Error() override;
    int32_t Notify_Error2() override;
    void OnTimer(int32_t number) override;
    int32_t OnServerConnected() override;

    CZTTcpFilterTcpProxy* m_pOtherSide = nullptr;
    int32_t m_Status;
    CRelayRing m_Buf;   // relaying: bytes of this side's socket for the partner; flushing: bytes to send here
    uint8_t m_bEof = 0; // this side's socket has no more bytes to give
    uint8_t m_bFailed = 0;     // status 3 came from a failure, not an orderly end
    uint8_t m_bMemoryWait = 0; // reading stopped: the filters' memory refused a block
    int32_t m_nMarker = 0;     // 2 when the partner was made, 1 when a failure found none

private:
    int32_t ReadOwnSocket();
    // Sends the partner's bytes on this side's socket; answers the mode change.
    int32_t SendPartnerBytes();
    int32_t SendOwnBytes();
    int32_t OnEnd();
    int32_t OnFailure();
    // Closes the pair once both directions are done.
    void CloseWhenDone();
    void Split();
    void MakeClientSide();
};
