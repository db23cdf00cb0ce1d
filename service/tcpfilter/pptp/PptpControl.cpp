#include "service/tcpfilter/pptp/PptpControl.h"

#include <cstring>

#include "foundation/core/QelLogging.h"
#include "foundation/net/QelSocket.h"

namespace {
uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

struct TypeInfo {
    const char* m_Name;
    int32_t m_Size;
    bool m_bClientToServer; // handled in that direction
    bool m_bServerToClient;
};

const TypeInfo* Info(uint16_t type) {
    static const TypeInfo kTypes[] = {
        {nullptr, 0, false, false},
        {"Start-Control-Connection-Request", 156, true, false},
        {"Start-Control-Connection-Reply", 156, false, true},
        {"Stop-Control-Connection-Request", 16, true, true},
        {"Stop-Control-Connection-Reply", 16, true, true},
        {"Echo-Request", 16, true, true},
        {"Echo-Reply", 20, true, true},
        {"Outgoing-Call-Request", 168, true, false},
        {"Outgoing-Call-Reply", 32, false, true},
        {"Incoming-Call-Request", 220, false, true},
        {"Incoming-Call-Reply", 24, true, false},
        {nullptr, 0, false, false},
        {"Call-Clear-Request", 16, true, true},
        {"Call-Disconnect-Notify", 148, true, true},
        {"WAN-Error-Notify", 40, true, true},
        {"Set-Link-Info", 24, true, true},
    };
    return type < sizeof kTypes / sizeof kTypes[0] && kTypes[type].m_Name ? &kTypes[type] : nullptr;
}

// A refused control message ends the connection: the line is logged and
// thrown as the error's text.
[[noreturn]] void Fail(const CQelString& text) {
    LogPrintf(nullptr, "%s", text.CStr());
    throw text;
}

// The failure line of a handled type: the length it came with and its size.
[[noreturn]] void FailType(bool c2s, uint16_t type, int32_t length) {
    const TypeInfo* t = Info(type);
    // client to server, the first six types have no comma between the numbers
    const char* comma = c2s && type <= ePptpEchoReply ? "" : ",";
    Fail(CQelString::Format("PPTP %s: %s: %d%s %d\n", c2s ? "C->S" : "S->C", t->m_Name, length, comma,
                            t->m_Size));
}

// The call-id work of one message, under the global lock; a failure text is
// logged (and the connection ended) only after the lock is released.
class CCallWork {
public:
    CCallWork(CPPTPPairData& pair, bool c2s, uint8_t* m)
        : m_Pair(pair), m_T(PptpTables()), m_bC2s(c2s), m_M(m) {}

    // Answers a failure text to log, or null.
    const char* Run(uint16_t type) {
        CQelGlobalHold hold("PptpProcessControl()");
        switch (type) {
        case ePptpOutgoingCallRequest:
            return OutgoingCallRequest();
        case ePptpOutgoingCallReply:
            return OutgoingCallReply();
        case ePptpIncomingCallRequest:
            return IncomingCallRequest();
        case ePptpIncomingCallReply:
            return IncomingCallReply();
        case ePptpCallClearRequest:
            CallClearRequest();
            return nullptr;
        case ePptpCallDisconnectNotify:
            CallDisconnectNotify();
            return nullptr;
        case ePptpWanErrorNotify:
        case ePptpSetLinkInfo:
            return PeerCallId(type);
        default:
            return nullptr;
        }
    }
    bool m_bCountFull = false;

private:
    CallIdKey SenderKey(uint16_t id) const { return m_bC2s ? m_Pair.ClientKey(id) : m_Pair.ServerKey(id); }
    CallIdKey ReceiverKey(uint16_t id) const { return m_bC2s ? m_Pair.ServerKey(id) : m_Pair.ClientKey(id); }
    bool Ours(uint16_t g) const {
        CPPTPPairData* owner = nullptr;
        return m_T.m_Ids.Find(g, &owner) == 0 && owner == &m_Pair;
    }
    // Removes the entry only when it belongs to the call g (another call's
    // own id may equal g).
    void RemoveEntry(const CallIdKey& key, uint16_t g) {
        CallIdData d;
        if (m_T.m_CallIdMap.Find(key, &d) == 0 && d.m_MyId == g && d.m_pInfo == m_Pair.m_pInfo)
            m_T.m_CallIdMap.Remove(key);
    }
    void LowerCount() {
        if (m_Pair.m_CallCount > 0)
            m_Pair.m_CallCount--;
    }
    void Forget(uint16_t g) {
        m_T.m_Ids.Remove(g);
        m_Pair.m_CSMapMy2Real.Remove(g);
        m_Pair.m_SCMapMy2Real.Remove(g);
    }

    // Outgoing-Call-Request (client) and Incoming-Call-Request (server): a
    // new gateway id for the sender's call.
    const char* NewCall(const char* addError, const char* noId) {
        if (m_Pair.m_CallCount >= CPPTPPairData::kMaxCalls) {
            m_bCountFull = true;
            return nullptr;
        }
        m_Pair.m_CallCount++;
        const uint16_t own = Get16(m_M + 12);
        uint16_t g;
        if (!m_Pair.NewCallId(&g))
            return noId;
        CallIdData d{g, m_bC2s ? CallIdData::eClientSide : CallIdData::eServerSide, m_Pair.m_pInfo};
        if (m_T.m_CallIdMap.Add(SenderKey(own), d) != 0) {
            m_T.m_Ids.Remove(g);
            return addError;
        }
        if (m_bC2s) {
            LogPrintf(nullptr, "Outgoing-Call-Request: Client OldCallId=0x%x, NewCallId=0x%x\n", int32_t(own),
                      int32_t(g));
            m_Pair.m_CSMapMy2Real.Add(g, own);
            m_Pair.m_SavedSerial = Get16(m_M + 14);
            Put16(m_M + 14, m_Pair.m_Serial);
        } else {
            LogPrintf(nullptr, "Incoming-Call-Request: Server OldCallId=0x%x, NewCallId=0x%x\n", int32_t(own),
                      int32_t(g));
            m_Pair.m_SCMapMy2Real.Add(g, own);
        }
        Put16(m_M + 12, g);
        return nullptr;
    }

    const char* OutgoingCallRequest() {
        return NewCall("PPTP C->S: Outgoing-Call-Request: m_CallIdMap.Add(k1, d1) error\n",
                       "PPTP C->S: Outgoing-Call-Request: no free gateway call id\n");
    }
    const char* IncomingCallRequest() {
        return NewCall("PPTP S->C: Incoming-Call-Request: m_CallIdMap.Add(k2, d2) error\n",
                       "PPTP S->C: Incoming-Call-Request: no free gateway call id\n");
    }

    // Outgoing-Call-Reply (server) and Incoming-Call-Reply (client): the
    // sender answers the receiver's request, which named the call by g.
    const char* CallReply(const char* notOurs, const char* noPeer, const char* addError, const char* upLine) {
        const uint16_t own = Get16(m_M + 12), g = Get16(m_M + 14);
        const uint8_t result = m_M[16];
        if (!Ours(g))
            return notOurs;
        auto& requester = m_bC2s ? m_Pair.m_SCMapMy2Real : m_Pair.m_CSMapMy2Real;
        auto& replier = m_bC2s ? m_Pair.m_CSMapMy2Real : m_Pair.m_SCMapMy2Real;
        uint16_t peer;
        if (requester.Find(g, &peer) != 0)
            return noPeer;
        Put16(m_M + 14, peer);
        if (result != 1) {
            // the call did not come up (also after an earlier reply that said it did)
            uint16_t earlier;
            if (replier.Find(g, &earlier) == 0)
                RemoveEntry(SenderKey(earlier), g);
            RemoveEntry(ReceiverKey(peer), g);
            Forget(g);
            LowerCount();
            return nullptr;
        }
        LogPrintf(nullptr, "%s OldCallId=0x%x, NewCallId=0x%x\n", upLine, int32_t(own), int32_t(g));
        CallIdData d{g, m_bC2s ? CallIdData::eClientSide : CallIdData::eServerSide, m_Pair.m_pInfo};
        if (replier.Add(g, own) != 0 || m_T.m_CallIdMap.Add(SenderKey(own), d) != 0)
            return addError;
        Put16(m_M + 12, g);
        return nullptr;
    }

    const char* OutgoingCallReply() {
        return CallReply(
            "PPTP S->C: Outgoing-Call-Reply: not our connection\n",
            "PPTP S->C: Outgoing-Call-Reply: m_pOtherSide->m_pData->m_CSMapMy2Real.Find(peer_call_id, "
            "&SrcId)\n",
            "PPTP S->C: Outgoing-Call-Reply: (m_pData->m_SCMapMy2Real.Add(peer_call_id, k2.Id) || "
            "m_CallIdMap.Add(k2, d2))\n",
            "Outgoing-Call-Reply: Server");
    }
    const char* IncomingCallReply() {
        return CallReply(
            "PPTP C->S: Incoming-Call-Reply: not our connection\n",
            "PPTP C->S: Incoming-Call-Reply: m_pData->m_SCMapMy2Real.Find(peer_call_id, &SrcId)\n",
            "PPTP C->S: Incoming-Call-Reply: (m_pData->m_CSMapMy2Real.Add(peer_call_id, k1.Id) || "
            "m_CallIdMap.Add(k1, d1))\n",
            "Incoming-Call-Reply: Client");
    }

    void CallClearRequest() {
        CallIdData d;
        if (m_T.m_CallIdMap.Find(SenderKey(Get16(m_M + 12)), &d) == 0)
            Put16(m_M + 12, d.m_MyId);
    }

    void CallDisconnectNotify() {
        const uint16_t own = Get16(m_M + 12);
        CallIdData d;
        if (m_T.m_CallIdMap.Find(SenderKey(own), &d) != 0)
            return;
        const uint16_t g = d.m_MyId;
        Put16(m_M + 12, g);
        uint16_t other = g;
        (m_bC2s ? m_Pair.m_SCMapMy2Real : m_Pair.m_CSMapMy2Real).Find(g, &other);
        RemoveEntry(SenderKey(own), g);
        RemoveEntry(ReceiverKey(other), g);
        Forget(g);
        LowerCount();
    }

    // WAN-Error-Notify and Set-Link-Info name the receiver's call by the id
    // the sender knows it by.
    const char* PeerCallId(uint16_t type) {
        const uint16_t g = Get16(m_M + 12);
        uint16_t own = g;
        if (m_bC2s) {
            m_Pair.m_SCMapMy2Real.Find(g, &own);
        } else if (m_Pair.m_CSMapMy2Real.Find(g, &own) != 0) {
            return type == ePptpWanErrorNotify
                       ? "PPTP S->C: WAN-Error-Notify: m_pData->m_CSMapMy2Real.Find(k1.Id, &k1.Id)\n"
                       : "PPTP S->C: Set-Link-Info: m_pData->m_CSMapMy2Real.Find(k1.Id, &k1.Id)\n";
        }
        Put16(m_M + 12, own);
        return nullptr;
    }

    CPPTPPairData& m_Pair;
    CPptpTables& m_T;
    bool m_bC2s;
    uint8_t* m_M;
};
} // namespace

int32_t PptpProcessControl(CPPTPPairData& pair, bool c2s, const uint8_t* in, int32_t count, uint8_t* out,
                           int32_t room, int32_t* written) {
    int32_t used = 0;
    *written = 0;
    uint8_t m[65536];
    while (count - used >= 12) {
        const uint8_t* at = in + used;
        const int32_t length = Get16(at);
        if (length > count - used || length > room - *written)
            break;
        const uint16_t kind = Get16(at + 2);
        if (kind == 2)
            Fail("RFC2637:  1.4.: Management messages are currently not defined.\n");
        if (kind != 1) {
            Fail(CQelString::Format("unknown ntohs(m->type)=%d\n", int32_t(kind)));
        }
        const uint16_t type = Get16(at + 8);
        if (c2s)
            LogPrintf(nullptr, "PPTP: C->S: msg = %d\n", int32_t(type));
        else
            LogPrintf(nullptr, "PPTP: S->C: msg = %d\n", int32_t(type));
        const TypeInfo* info = Info(type);
        const bool handled = info && (c2s ? info->m_bClientToServer : info->m_bServerToClient);
        if (handled && (length != info->m_Size || Get32(at + 4) != kPptpMagicCookie))
            FailType(c2s, type, length);
        if (!handled && !c2s)
            LogPrintf(nullptr, "S->C: default\n");
        if (length < 12)
            Fail("PPTP: control message shorter than its header\n");
        std::memcpy(m, at, size_t(length));
        if (handled && type > ePptpEchoReply) {
            CCallWork work(pair, c2s, m);
            if (const char* failure = work.Run(type))
                Fail(failure);
            if (work.m_bCountFull)
                FailType(c2s, type, length);
        }
        std::memcpy(out + *written, m, size_t(length));
        *written += length;
        used += length;
    }
    return used;
}
