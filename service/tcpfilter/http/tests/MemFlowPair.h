#pragma once
// The HTTP state machine of a filter pair without sockets, for the flow
// tests: a side whose close throws CZtFlowClosed and whose redirections are
// kept, and the pair that feeds bytes into one side's read buffer in pieces,
// runs both sides until neither has work and collects what each wrote. Like
// the socket sides, the pair gives its empty buffers' blocks back after each
// round.

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "service/tcpfilter/http/HttpFlow.h"

struct CZtFlowClosed {
    std::string m_Reason;
};

class CZtMemFlow : public CZtHttpFlow {
public:
    explicit CZtMemFlow(bool serverSide) : CZtHttpFlow(serverSide) {}
    void FlowSetMode(int32_t) override {}
    [[noreturn]] void FlowClose(const char* reason) override { throw CZtFlowClosed{reason}; }
    void FlowRedirect(const CQelString& target) override { m_Redirects.push_back(target.CStr()); }
    std::vector<std::string> m_Redirects;
};

class CZtMemFlowPair {
public:
    CZtMemFlowPair() {
        m_S.m_Status = 0;
        m_S.m_pOtherSide = &m_C;
        m_C.m_pOtherSide = &m_S;
    }
    virtual ~CZtMemFlowPair() = default;

    // Feeds bytes into the read buffer of one side in pieces of at most cut
    // bytes (0: as much as fits), running the pair after each; stops when
    // the side takes nothing for four rounds.
    void Feed(CZtMemFlow& side, const std::string& bytes, size_t cut) {
        Feed(side, bytes, std::function<size_t()>([cut] { return cut; }));
    }
    // The same with each piece's size drawn anew.
    void Feed(CZtMemFlow& side, const std::string& bytes, const std::function<size_t()>& pieceSize) {
        size_t at = 0;
        int32_t idle = 0;
        while (at < bytes.size() && idle < 4) {
            // a read buffer the filters' memory cap refuses a block has no room
            size_t room = side.m_RBuf.Take() ? size_t(CZtHttpFlow::kBufSize - side.m_RLen) : 0;
            size_t cut = pieceSize();
            size_t n = std::min(bytes.size() - at, cut ? std::min(cut, room) : room);
            std::memcpy(side.m_RBuf + side.m_RLen, bytes.data() + at, n);
            side.m_RLen += int32_t(n);
            at += n;
            idle = n ? 0 : idle + 1;
            Run();
        }
        Run();
    }
    void Run() {
        for (int32_t i = 0; i < 1000; i++) {
            bool a = m_S.ProcessAll();
            AfterServerSide();
            Drain();
            bool b = m_C.ProcessAll();
            AfterRound();
            Drain();
            m_S.TrimBuffers(); // as the sockets' events end: the empty buffers' blocks go back
            if (!a && !b)
                break;
        }
    }
    void Drain() {
        m_ToServer.append(m_S.m_WBuf, size_t(m_S.m_WLen));
        m_S.m_WLen = 0;
        m_ToClient.append(m_C.m_WBuf, size_t(m_C.m_WLen));
        m_C.m_WLen = 0;
    }

    CZtMemFlow m_S{true}, m_C{false};
    std::string m_ToServer, m_ToClient;

protected:
    // Runs after each round of the server-facing side, before its output is
    // collected.
    virtual void AfterServerSide() {}
    // Runs after each round of both sides, before the client-facing side's
    // output is collected.
    virtual void AfterRound() {}
};
