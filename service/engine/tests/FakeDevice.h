#pragma once
// An in-process driver device for the engine's tests: a driver interface
// object whose requests are answered from a queue of frames the test feeds
// and a list of frames the engine put back, with a fixed adapter list.
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/QelWin32Lock.h"
#include "platform/Clock.h"
#include "service/engine/driver/ZeltraneApi.h"

class CFakeDevice : public CZeltraneApi {
public:
    CFakeDevice() : CZeltraneApi("ZtNoSuchDevice") {}

    std::mutex m_Mutex;
    std::deque<CZeltrane_Packet0> m_Queue;  // frames to hand out
    std::vector<CZeltrane_Packet0> m_Put;   // frames given back
    std::vector<uint32_t> m_Adapters;       // the adapter list
    uint32_t m_ListReplyBytes = 0xFFFFFFFF; // forced reply size of the list, or none
    uint32_t m_PacketReplyBytes = 0xFFFFFFFF;
    std::vector<uint32_t> m_TcpOptimize;              // the fast-path operations asked for
    std::vector<ZTTcpOptRecord> m_TcpOptimizeRecords; // and their records
    int32_t m_CallsUnderLock = 0; // frames put and fast-path calls made with the global lock held

    void Feed(uint32_t adapter, uint32_t status, const std::vector<uint8_t>& frame) {
        CZeltrane_Packet0 p{};
        p.m_Header.m_Adapter = adapter;
        p.m_Header.m_Status = status;
        p.m_Header.m_Length = uint32_t(frame.size());
        if (!frame.empty())
            memcpy(p.m_Frame, frame.data(), frame.size());
        std::lock_guard<std::mutex> g(m_Mutex);
        m_Queue.push_back(p);
    }

    int32_t IoControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                      uint32_t* returned) override {
        bool held = g_QelGlobalLock->HeldByCaller();
        std::lock_guard<std::mutex> g(m_Mutex);
        uint32_t got = 0;
        if (held && (code == ZT_IOCTL_PUT_PACKET || code == ZT_IOCTL_TCP_OPTIMIZE))
            ++m_CallsUnderLock;
        if (code == ZT_IOCTL_TCP_OPTIMIZE) {
            uint32_t operation = 0;
            memcpy(&operation, in, 4);
            m_TcpOptimize.push_back(operation);
            if (inSize >= sizeof(ZTTcpOptRequest)) {
                ZTTcpOptRequest request;
                memcpy(&request, in, sizeof request);
                m_TcpOptimizeRecords.push_back(request.m_Record);
            }
        }
        switch (code) {
        case ZT_IOCTL_GET_PACKET:
            if (m_PacketReplyBytes != 0xFFFFFFFF) {
                got = m_PacketReplyBytes;
            } else if (!m_Queue.empty()) {
                memcpy(out, &m_Queue.front(), sizeof(CZeltrane_Packet0));
                got = uint32_t(sizeof(ZTPacketHeader) + m_Queue.front().m_Header.m_Length);
                m_Queue.pop_front();
            }
            break;
        case ZT_IOCTL_PUT_PACKET: {
            CZeltrane_Packet0 p{};
            memcpy(&p, in, std::min<size_t>(inSize, sizeof p));
            m_Put.push_back(p);
            int32_t answer = int32_t(p.m_Header.m_Adapter);
            memcpy(out, &answer, 4);
            got = 4;
            break;
        }
        case ZT_IOCTL_GET_ADAPTER_LIST:
            got = uint32_t(std::min<size_t>(m_Adapters.size() * 4, outSize));
            memcpy(out, m_Adapters.data(), got);
            if (m_ListReplyBytes != 0xFFFFFFFF)
                got = m_ListReplyBytes;
            break;
        case ZT_IOCTL_GET_VERSION: {
            uint32_t v = ZT_DRIVER_VERSION;
            memcpy(out, &v, 4);
            got = 4;
            break;
        }
        default: {
            uint32_t one = 1;
            if (outSize >= 4)
                memcpy(out, &one, 4);
            got = outSize >= 4 ? 4 : 0;
        }
        }
        (void)outSize;
        if (returned)
            *returned = got;
        return 1;
    }
};

// Collects the log lines while it exists.
class CLogCapture {
public:
    CLogCapture();
    ~CLogCapture();
    std::vector<std::string> Lines();
    bool Has(const char* text);
    void Clear();
};

// A fake clock that, once given a step, runs it when a thread reads the wall
// clock without the global lock for the (m_Skip + 1)-th time: the packet
// paths judge a new flow's rules without the lock, and a rule's time table
// makes that judgement read the clock, so a step there runs inside it.
class CClockWithStep : public CPlatformFakeClock {
public:
    CClockWithStep() = default;
    // Starting at the other clock's time.
    explicit CClockWithStep(const CPlatformFakeClock& from) {
        m_Micro = from.m_Micro;
        m_Wall = from.m_Wall;
    }
    // The step as another packet thread's work: it runs on a thread of its
    // own while the reading thread waits for it.
    void StepOnAnotherThread(std::function<void()> work) {
        m_Step = [work] { std::thread(work).join(); };
    }
    std::function<void()> m_Step;
    int m_Skip = 0;
    int64_t WallSeconds() override {
        if (m_Step && !g_QelGlobalLock->HeldByCaller() && m_Skip-- == 0) {
            std::function<void()> step = std::move(m_Step);
            m_Step = nullptr;
            step();
        }
        return CPlatformFakeClock::WallSeconds();
    }
};

// The configuration text with the named rule (`<Rule Name="name"`, spelt so)
// under a time table that is always active: its judgement then reads the
// clock.
inline std::string WithAlwaysActiveRule(std::string doc, const std::string& name) {
    const std::string head = "<Rule Name=\"" + name + "\"";
    doc.replace(doc.find(head), head.size(), head + " TimeTable=\"always\"");
    doc.insert(doc.find(" <Rules>"),
               " <TimeTable><Item Name=\"always\"><Rec Second=\"*\" Minute=\"*\" Mour=\"*\" "
               "Day=\"*\" Month=\"*\" DayOfWeek=\"*\"/></Item></TimeTable>\n");
    return doc;
}
