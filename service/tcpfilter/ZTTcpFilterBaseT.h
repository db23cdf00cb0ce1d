#pragma once
// CZTTcpFilterBaseT: the template of the line- and message-oriented filters
// (POP3, SMTP, FTP, IRC, PPTP) over the filter base. Each side reads its own
// socket into m_RBuf; the partner's processor takes bytes from the front of
// that buffer and appends its output to its own m_WBuf, which it sends on its
// own socket. The server-facing side runs ProcessClientData (its output goes
// to the server), the client-facing side ProcessServerData. Both sides share
// one pair-data object.
//
// Closing is done per direction, as in the plain relay: when a side's socket
// ends, the partner processes and sends what is left, then shuts its socket
// down for sending; the pair closes once both directions are done. A side
// whose socket fails hands its unconsumed input (or the partner's pending
// output) to the partner, which finishes it alone (m_Status 1) and closes.
//
// m_Status: -1 server-facing side, client not yet accepted; 0 relaying;
// 1 draining after the partner went; 3 server-facing side whose socket ended
// before the client side existed (events off, 20 s).
//
// The buffers hold their blocks (FilterMemory.h, CZtFilterBuffer) only while
// they hold bytes: a side takes its read block before it reads and its
// output block before its processor runs, and the blocks of both sides that
// are empty again go back when an event ends. A side whose block the cap
// refuses stops reading (m_bReadWait) or processing (m_bWorkWait), so its
// bytes wait where they are, and tries again each second on its statistics
// timer, or when a block of its pair goes back.

#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelString.h"
#include "foundation/core/QelWinsockErrors.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelSocket.h"
#include "platform/LastError.h"
#include "service/tcpfilter/ZTTcpFilterBase.h"

// The pair data of the POP3 and SMTP filters: the control connection's record.
class CZTTcpFilterBaseTPairDataSample : public CQelReference {
public:
    explicit CZTTcpFilterBaseTPairDataSample(CTcpConnInfo2* record) : m_pInfo(record) {}
    CTcpConnInfo2* m_pInfo;
};

template <class TFilter, class TPairData> class CZTTcpFilterBaseT : public CZTTcpFilterBase {
public:
    static constexpr int32_t kBufSize = 65536;
    static constexpr int64_t kDrainLimit = 300000000; // microseconds a draining side may idle
    static constexpr int64_t kAcceptLimit = 20000000; // microseconds an ended server side waits
    static_assert(kBufSize == CZtFilterBuffer::kSize);
    // A filter whose processor writes into the partner's output too (FTP's
    // refusals to the client) sets this, so both output blocks are held
    // before it runs.
    static constexpr bool kRepliesToPartner = false;

    CZTTcpFilterBaseT(CZtFilterSockThread* thread, uint32_t ip, int32_t port, CTcpConnInfo2* record)
        : CZTTcpFilterBase(thread, ip, port, record) {
        // a failed allocation throws std::bad_alloc, which the filter's
        // maker catches and logs as a filter that could not be made
        m_pData = new TPairData(record);
    }
    explicit CZTTcpFilterBaseT(TFilter* serverSide)
        : CZTTcpFilterBase(serverSide), m_pOtherSide(serverSide), m_pData(serverSide->m_pData), m_Status(0) {
        m_pData->AddRef();
    }
    ~CZTTcpFilterBaseT() override {
        if (m_Status == -1)
            SendReset();
        // the engine reads the pair data through the record's filter
        // objects under the global lock (expected connections)
        CQelGlobalHold hold("CZTFtpFilter::~CZTFtpFilter()");
        if (m_pData)
            m_pData->Release();
        m_pData = nullptr;
        if (m_pOtherSide) {
            m_pOtherSide->m_pOtherSide = nullptr;
            m_pOtherSide->CloseSoon();
            m_pOtherSide = nullptr;
        }
    }

    // The data processors: consume input, append output; true when input was consumed.
    virtual bool ProcessClientData() = 0;
    virtual bool ProcessServerData() = 0;

    // Runs this side's processor until it consumes nothing more. Without a
    // partner only a draining side has input (m_FLen bytes in its own
    // buffer): the server-facing side waiting for the client's accept keeps
    // in m_RBuf what its socket received for the client, which a processor
    // run on an empty input would overwrite (the line framing writes its
    // terminator at the input's end).
    bool ProcessPending() {
        if (!m_pOtherSide && m_Status != 1) {
            m_bWorkWait = 0; // no input left to wait with
            return false;
        }
        if (!TakeOutput())
            return false;
        bool any = false;
        while (m_bServerSide ? ProcessClientData() : ProcessServerData())
            any = true;
        return any;
    }

    // The pass-through processor: input bytes copied unchanged to the output.
    bool PassThrough() {
        int32_t& inLen = InputLength();
        int32_t n = kBufSize - m_WLen < inLen ? kBufSize - m_WLen : inLen;
        if (n <= 0)
            return false;
        std::memcpy(m_WBuf + m_WLen, Input(), size_t(n));
        m_WLen += n;
        Consume(n);
        return true;
    }

    // Appends bytes to the output when they fit whole; answers the count appended.
    int32_t AppendOutput(const char* bytes, int32_t length) {
        if (kBufSize - m_WLen < length)
            return 0;
        std::memcpy(m_WBuf + m_WLen, bytes, size_t(length));
        m_WLen += length;
        return length;
    }

    int32_t Notify_Read() override {
        CTrimAfter trim(this);
        return ReadEvent();
    }

    int32_t Notify_Write() override {
        CTrimAfter trim(this);
        return WriteEvent();
    }

    // Gives back the blocks of this side's and its partner's buffers that
    // hold no bytes; a side of the pair that waits for memory tries again.
    void TrimBuffers() {
        bool freed = GiveEmptyBuffers();
        TFilter* p = m_pOtherSide;
        if (p && p->GiveEmptyBuffers())
            freed = true;
        if (!freed)
            return;
        RetryWaiting();
        if (p)
            p->RetryWaiting();
    }

    int32_t ReadEvent() {
        if (ReadRemoteCcStatus())
            return 0;
        if (m_Status == 1)
            return Drain();
        if (m_Status != -1 && m_Status != 0)
            End("RecvAlg1");
        if (m_bEof)
            return eDisableRead | eDisableWatchClose;
        if (m_RLen >= kBufSize)
            return eDisableRead;
        if (!m_RBuf.Take()) {
            // the filters' memory is full: the sender waits until a block is
            // free (the statistics timer, kept going, or a block of the pair
            // given back)
            m_bReadWait = 1;
            KeepStatisticsTicking();
            return eDisableRead;
        }
        m_bReadWait = 0;
        int32_t n;
        if (!Receive(m_RBuf + m_RLen, kBufSize - m_RLen, &n))
            return OnFailure();
        if (IsRecvClosed(n))
            return OnEnd();
        if (n > 0) {
            if (m_Status >= 0)
                m_Timers[1].Stop();
            BytesMoved(m_pOtherSide);
            m_RLen += n;
            if (m_pOtherSide)
                m_pOtherSide->SetFdMode(m_pOtherSide->Work());
        }
        return m_RLen >= kBufSize ? eDisableRead : eRead;
    }

    int32_t WriteEvent() {
        if (SendConnectToHeader())
            return 0;
        if (m_Status == 3)
            return eDisableWrite;
        if (m_Status != -1 && m_Status != 0 && m_Status != 1)
            End("SendAlg1");
        return Work();
    }

    int32_t Notify_Accepted(uint32_t, int32_t) override {
        ResetCounters(true);
        LogPrintf(nullptr, "%s: accepted\n", m_Name.CStr());
        TFilter* server = m_pOtherSide;
        if (!server)
            return eRead | eWrite | eWatchClose;
        if (server->m_Status == -1) {
            server->m_Status = 0;
        } else if (server->m_Status == 3 && server->m_bFailed) {
            // the server's socket is gone: finish its input alone, then close
            m_Status = 1;
            m_RBuf.Swap(server->m_RBuf); // the bytes move with their block
            m_FLen = server->m_RLen;
            server->m_RLen = 0;
            m_Timers[1].SetTimer(kDrainLimit, 0);
            Split();
            SetFdMode(eRead | eWrite | eWatchClose);
            throw XVRKSockErr("", server, server->GetName(), 0, 0);
        } else if (server->m_Status == 3) {
            // the server finished sending first; the client may still send
            server->m_Status = 0;
            server->m_Timers[1].Stop();
            server->SetFdMode(eWrite);
        }
        return eRead | eWrite | eWatchClose;
    }

    int32_t Notify_Error() override {
        CTrimAfter trim(this);
        if (PlatformWsaGetLastError() == kQelWsaClosedByPeer)
            return OnEnd();
        return CZTTcpFilterBase::Notify_Error();
    }

    int32_t Notify_Error2() override {
        XVRKSockErr e("", nullptr, GetName(), -1, 0);
        LogPrintf(nullptr, "%s\n", e.GetMsg() ? e.GetMsg() : "");
        return OnFailure();
    }

    // A protocol filter's Notify_Error2: the template's answer when it keeps
    // the socket watched (mode 0x400), else the connection ends under the
    // place name; an error of this socket raised meanwhile ends it too.
    int32_t EndUnlessWatched(const char* place) {
        int32_t mode;
        try {
            mode = CZTTcpFilterBaseT::Notify_Error2();
        } catch (XVRKSockErr& e) {
            if (e.GetSock() != this)
                throw;
            e.ResetSock();
            End(place);
        }
        if (mode & 0x400)
            return mode;
        End(place);
    }

    void OnTimer(int32_t number) override {
        if (number == 3)
            RetryWaiting();
        if (number != 2) {
            CZTTcpFilterBase::OnTimer(number);
            // the timer stops in a second without bytes moved, which a side
            // that waits for memory has; it keeps going for it
            if (number == 3 && (m_bReadWait || m_bWorkWait))
                KeepStatisticsTicking();
            return;
        }
        m_Timers[2].Stop();
        TFilter* client = nullptr;
        try {
            client = new TFilter(static_cast<TFilter*>(this));
        } catch (const XVRKSockErr&) {
            End("Accept processing error");
        } catch (...) {
            End("Accept - new error");
        }
        m_pOtherSide = client;
        if (!StartClientSide(client))
            End("Accept processing error");
    }

    int32_t OnServerConnected() override {
        ResetCounters(true);
        SendSyn();
        LogPrintf(nullptr, "%s: connected\n", m_Name.CStr());
        return eRead | eWrite | eWatchClose;
    }

    TFilter* m_pOtherSide = nullptr;
    TPairData* m_pData = nullptr;
    int32_t m_Status = -1;
    CZtFilterBuffer m_RBuf; // kBufSize bytes and a terminator, held while it holds bytes
    CZtFilterBuffer m_WBuf;
    int32_t m_RLen = 0;
    int32_t m_WLen = 0;
    int32_t m_FLen = 0;
    uint8_t m_bEof = 0;      // this side's socket has no more bytes to give
    uint8_t m_bFailed = 0;   // status 3 came from a failure
    uint8_t m_bReadWait = 0; // reading stopped: the filters' memory refused the read block
    uint8_t m_bWorkWait = 0; // processing stopped: the memory refused an output block

protected:
    // The processor's input: the partner's read buffer, or this side's own
    // (counted by m_FLen) once the partner is gone.
    char* Input() { return m_pOtherSide ? m_pOtherSide->m_RBuf : m_RBuf; }
    int32_t& InputLength() { return m_pOtherSide ? m_pOtherSide->m_RLen : m_FLen; }
    // Removes n consumed bytes from the front of the input.
    void Consume(int32_t n) {
        char* in = Input();
        int32_t& len = InputLength();
        const bool wasFull = len >= kBufSize;
        std::memmove(in, in + n, size_t(len - n));
        len -= n;
        if (wasFull && m_pOtherSide && !m_pOtherSide->m_bEof)
            m_pOtherSide->SetFdMode(eRead);
        SetFdMode(eWrite);
    }

private:
    // Runs TrimBuffers when an event of the side ends, also by an exception.
    struct CTrimAfter {
        CZTTcpFilterBaseT* m_pSide;
        explicit CTrimAfter(CZTTcpFilterBaseT* side) : m_pSide(side) {}
        ~CTrimAfter() { m_pSide->TrimBuffers(); }
        CTrimAfter(const CTrimAfter&) = delete;
        CTrimAfter& operator=(const CTrimAfter&) = delete;
    };

    // Gives back the blocks of this side's empty buffers; true when one went.
    bool GiveEmptyBuffers() {
        bool freed = false;
        if (m_RBuf.Held() && m_RLen == 0 && m_FLen == 0) {
            m_RBuf.Give();
            freed = true;
        }
        if (m_WBuf.Held() && m_WLen == 0) {
            m_WBuf.Give();
            freed = true;
        }
        return freed;
    }

    // Holds the output blocks the processor writes into; false (the side
    // waits for memory) when the cap refuses one.
    bool TakeOutput() {
        TFilter* p = m_pOtherSide;
        if (m_WBuf.Take() && (!TFilter::kRepliesToPartner || !p || p->m_WBuf.Take())) {
            m_bWorkWait = 0;
            return true;
        }
        m_bWorkWait = 1;
        KeepStatisticsTicking();
        return false;
    }

    // A side that waits for memory asks for the event that tries again.
    void RetryWaiting() {
        if (m_bReadWait)
            SetFdMode(eRead);
        if (m_bWorkWait)
            SetFdMode(eWrite);
    }

    bool Receive(char* into, int32_t room, int32_t* n) {
        try {
            *n = Recv(into, room);
        } catch (XVRKSockErr& e) {
            if (e.GetSock() != this)
                throw;
            e.ResetSock();
            if (PlatformWsaGetLastError() != kQelWsaEWouldBlock)
                return false;
            *n = 0;
        }
        return true;
    }

    // Sends the output; false when the socket failed.
    bool SendOutput(bool* sentAny) {
        *sentAny = false;
        int32_t done = 0;
        while (done < m_WLen) {
            int32_t n;
            try {
                n = Send(m_WBuf + done, m_WLen - done);
            } catch (XVRKSockErr& e) {
                if (e.GetSock() != this)
                    throw;
                e.ResetSock();
                return false;
            }
            if (n <= 0)
                break;
            done += n;
        }
        if (done > 0) {
            BytesMoved(nullptr);
            std::memmove(m_WBuf, m_WBuf + done, size_t(m_WLen - done));
            m_WLen -= done;
            *sentAny = true;
            if (m_Status == 1)
                m_Timers[1].SetTimer(kDrainLimit, 0);
            else if (m_Status >= 0)
                m_Timers[1].Stop();
        }
        return true;
    }

    // Sends, processes and sends again while anything moves; then closes the
    // direction whose input has ended and been handled. Answers the mode change.
    int32_t Work() {
        for (;;) {
            bool sent;
            if (!SendOutput(&sent))
                return OnFailure();
            if (ProcessPending())
                continue;
            if (!sent || m_WLen == 0)
                break;
        }
        if (m_WLen > 0)
            return eWrite;
        if (m_bWorkWait)
            return eDisableWrite; // the input waits for an output block: nothing ends yet
        if (m_Status == 1) {
            if (m_FLen > 0) {
                LogPrintf(nullptr,
                          "CZTTcpFilterBaseT<>::Notify_Write(): not all least data can be flushed in "
                          "processing, closing connection\n");
                End("FlushAll");
            }
            ShutdownWrite();
            if (m_bEof)
                End("FlushAll");
            return eDisableWrite | eRead | eWatchClose; // read what the peer sends until it closes
        }
        TFilter* from = m_pOtherSide;
        if (from && from->m_bEof) {
            if (from->m_RLen > 0) {
                LogPrintf(nullptr,
                          "CZTTcpFilterBaseT<>::Notify_Write(): not all least data can be flushed in "
                          "processing, closing connection\n");
                from->m_RLen = 0;
            }
            ShutdownWrite();
            CloseWhenDone();
        }
        return eDisableWrite;
    }

    // A draining side reads only once all is sent, and drops what comes.
    int32_t Drain() {
        if (m_WLen > 0 || m_FLen > 0)
            return eDisableRead;
        char scratch[4096];
        int32_t n;
        if (!Receive(scratch, int32_t(sizeof scratch), &n) || IsRecvClosed(n))
            End("Close");
        return eRead;
    }

    int32_t OnEnd() {
        m_bEof = 1;
        switch (m_Status) {
        case -1:
            m_Status = 3;
            m_bFailed = 0;
            m_Timers[1].SetTimer(kAcceptLimit, 0);
            return 0x1f10;
        case 0:
            if (m_pOtherSide)
                m_pOtherSide->SetFdMode(m_pOtherSide->Work());
            CloseWhenDone();
            return eDisableRead | eDisableWatchClose;
        case 1:
            if (m_WLen == 0 && m_FLen == 0)
                End("Close");
            return eDisableRead | eDisableWatchClose;
        default:
            return 0x1f10;
        }
    }

    int32_t OnFailure() {
        if (TFilter* partner = m_pOtherSide) {
            if (m_RLen > 0) {
                // the partner's own input was for this side's peer, which is
                // gone: it takes this side's block with the bytes instead
                partner->m_Status = 1;
                partner->m_RBuf.Swap(m_RBuf);
                partner->m_FLen = m_RLen;
                partner->m_RLen = 0;
                m_RLen = 0;
            } else if (partner->m_WLen > 0) {
                partner->m_Status = 1;
            }
            if (partner->m_Status == 1) {
                partner->m_Timers[1].SetTimer(kDrainLimit, 0);
                Split();
                partner->SetFdMode(eWrite | eWatchClose);
            }
            End("CZTTcpFilterBaseT::Notify_Error()");
        }
        if (m_Status == -1 && !m_bConnected && m_bServerSide)
            End("CZTTcpFilterBaseT::Notify_Error()"); // the server cannot be reached: refuse the client
        if (m_Status == -1 || m_Status == 3) {
            if (m_Status != 3)
                m_Timers[1].SetTimer(kAcceptLimit, 0);
            m_Status = 3;
            m_bFailed = 1;
            return 0x1f10;
        }
        End("CZTTcpFilterBaseT::Notify_Error()");
    }

    void CloseWhenDone() {
        TFilter* p = m_pOtherSide;
        if (p && m_bEof && p->m_bEof && m_RLen == 0 && p->m_RLen == 0 && m_WLen == 0 && p->m_WLen == 0)
            End("Close");
    }

    void Split() {
        if (m_pOtherSide)
            m_pOtherSide->m_pOtherSide = nullptr;
        m_pOtherSide = nullptr;
    }
};
