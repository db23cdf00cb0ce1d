#include "service/vpn/VpnServices.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <new>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelFile.h"
#include "foundation/core/QelFileNames.h"
#include "foundation/core/QelGlobalLocks.h"
#include "service/vpn/core/VpnRecord.h"

namespace {

CQelString& StatusText() {
    static CQelString* text = new CQelString;
    return *text;
}

} // namespace

void VpnLogLine(const CQelString& line) {
    std::string text(line.View());
    if (!text.empty() && text.back() == '\n' && (text.size() < 2 || text[text.size() - 2] != '\r')) {
        text.back() = '\r';
        text += '\n';
    }
    CQelFile file(CQelFile::CombinePath(g_QelVpnLog, CQelFile::GetExeDirectory()), "ACD|SrSw");
    if (!file.IsOpen())
        return;
    file.Printf("%s %s", QelFormatDateTime(time(nullptr), 2), CQelString(text.c_str()));
}

void QelLockedAssignText(CQelString* copy, const CQelString& text) {
    CQelErrorLockScope lock;
    StatusText() = text;
    if (copy)
        *copy = text;
}

CQelString GetVpnConnectStatus() {
    return LockedCopyText(StatusText());
}

bool sVpnDataPacket::Reserve(uint32_t n) {
    if (n > kMost)
        return false;
    if (m_Capacity >= n)
        return true;
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[n + 100]);
    if (!data)
        return false;
    m_Data = std::move(data);
    m_Capacity = n + 100;
    return true;
}

bool sVpnDataPacket::Set(const uint8_t* data, uint32_t n, uint32_t address, uint32_t port) {
    if (!Reserve(n))
        return false;
    memcpy(m_Data.get(), data, n);
    m_Length = n;
    m_Address = address;
    m_Port = port;
    return true;
}

CVpnPacketPool::CVpnPacketPool(int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        auto p = std::make_unique<sVpnDataPacket>();
        if (!p->Reserve(sVpnDataPacket::kStart - 100))
            continue;
        m_Free.push_back(p.get());
        m_All.push_back(std::move(p));
    }
}

bool CVpnPacketPool::Enqueue(const uint8_t* data, size_t size, uint32_t address, uint32_t port, bool wake) {
    if (!VpnDatagramFits(data, size))
        return false;
    std::lock_guard<std::mutex> hold(m_Lock);
    sVpnDataPacket* p = nullptr;
    if (!m_Free.empty()) {
        p = m_Free.front();
        m_Free.pop_front();
    } else if (!m_Queue.empty()) {
        // the threads are behind: the oldest datagram is lost
        p = m_Queue.front();
        m_Queue.pop_front();
        m_Overwritten++;
    } else
        return false;
    if (!p->Set(data, uint32_t(size), address, port)) {
        m_Free.push_back(p);
        return false;
    }
    m_Queue.push_back(p);
    if (wake)
        m_Work.notify_one();
    else
        m_nUnwoken++;
    return true;
}

void CVpnPacketPool::WakeQueued() {
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        if (m_nUnwoken == 0)
            return;
        m_nPassOn += (m_nUnwoken + kTakeMost - 1) / kTakeMost - 1;
        m_nUnwoken = 0;
    }
    // notified after the lock is let go, so that a woken taker finds it free
    m_Work.notify_one();
}

sVpnDataPacket* CVpnPacketPool::Take(int32_t timeoutMs, uint64_t* order) {
    sVpnDataPacket* p = nullptr;
    uint64_t first = 0;
    TakeSome(&p, 1, timeoutMs, &first);
    if (order)
        *order = first;
    return p;
}

size_t CVpnPacketPool::TakeSome(sVpnDataPacket** out, size_t most, int32_t timeoutMs, uint64_t* order) {
    std::unique_lock<std::mutex> hold(m_Lock);
    m_Work.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                    [this] { return m_Stopping || !m_Queue.empty(); });
    if (m_Stopping)
        return 0;
    *order = m_nTaken;
    size_t n = 0;
    for (; n < most && !m_Queue.empty(); n++) {
        out[n] = m_Queue.front();
        m_Queue.pop_front();
    }
    m_nTaken += n;
    // the next taker of a burst is woken by this one, while its own work waits
    bool passOn = false;
    if (m_Queue.empty())
        m_nPassOn = 0;
    else if (m_nPassOn > 0) {
        m_nPassOn--;
        passOn = true;
    }
    hold.unlock();
    if (passOn)
        m_Work.notify_one();
    return n;
}

void CVpnPacketPool::Release(sVpnDataPacket* packet) {
    if (!packet)
        return;
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Free.push_back(packet);
}

sVpnDataPacket* CVpnPacketPool::TakeSpare() {
    std::lock_guard<std::mutex> hold(m_Lock);
    if (m_Free.empty())
        return nullptr;
    sVpnDataPacket* p = m_Free.front();
    m_Free.pop_front();
    return p;
}

void CVpnPacketPool::Stop() {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Stopping = true;
    m_Work.notify_all();
}

size_t CVpnPacketPool::Queued() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Queue.size();
}

size_t CVpnPacketPool::Free() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Free.size();
}

uint64_t CVpnPacketPool::Overwritten() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Overwritten;
}

int32_t FindVpnLanRange(const std::vector<VpnLanRange>& table, uint32_t address, int32_t* id) {
    auto it = std::lower_bound(table.begin(), table.end(), address,
                               [](const VpnLanRange& r, uint32_t a) { return r.m_Last < a; });
    const int32_t index = int32_t(it - table.begin());
    *id = it != table.end() && it->m_First <= address ? it->m_Id : -1;
    return index;
}
