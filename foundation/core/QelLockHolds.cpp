#include "foundation/core/QelLockHolds.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Open addressing by the name's hash; the last two slots are the fixed
// "(unnamed)" and "(others)".
constexpr size_t kSlots = 512, kProbed = kSlots - 2;
constinit CQelLockHoldSlot g_Slots[kSlots];
std::mutex g_MakeMutex; // a new name

uint32_t NameHash(const char* name) {
    uint32_t h = 2166136261u;
    for (const char* p = name; *p; ++p)
        h = (h ^ uint8_t(*p)) * 16777619u;
    return h;
}

CQelLockHoldSlot& Fixed(size_t at, const char* name) {
    CQelLockHoldSlot& s = g_Slots[at];
    if (!s.m_Name.load(std::memory_order_acquire))
        s.m_Name.store(name, std::memory_order_release);
    return s;
}

CQelLockHoldSlot& Unnamed() {
    return Fixed(kSlots - 2, "(unnamed)");
}

// The slot of the name, or the free slot where it belongs (null when full).
CQelLockHoldSlot* Probe(const char* name, uint32_t hash, bool* found) {
    for (size_t i = 0; i < kProbed; ++i) {
        CQelLockHoldSlot& s = g_Slots[(hash + i) % kProbed];
        const char* n = s.m_Name.load(std::memory_order_acquire);
        if (!n) {
            *found = false;
            return &s;
        }
        if (std::strcmp(n, name) == 0) {
            *found = true;
            return &s;
        }
    }
    *found = false;
    return nullptr;
}

void AtLeast(std::atomic<uint64_t>& max, uint64_t value) {
    uint64_t seen = max.load(std::memory_order_relaxed);
    while (value > seen && !max.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

std::string Duration(uint64_t ns) {
    char text[32];
    if (ns < 10000)
        std::snprintf(text, sizeof text, "%lluns", static_cast<unsigned long long>(ns));
    else if (ns < 10000000)
        std::snprintf(text, sizeof text, "%lluus", static_cast<unsigned long long>(ns / 1000));
    else
        std::snprintf(text, sizeof text, "%llums", static_cast<unsigned long long>(ns / 1000000));
    return text;
}

uint64_t BucketTop(int32_t b) {
    return b >= 63 ? UINT64_MAX : (uint64_t(1) << (b + 1));
}

} // namespace

CQelLockHoldSlot* QelLockHoldSlot(const char* name) {
    if (!name || !*name)
        return &Unnamed();
    uint32_t hash = NameHash(name);
    bool found = false;
    CQelLockHoldSlot* s = Probe(name, hash, &found);
    if (found)
        return s;
    std::lock_guard<std::mutex> make(g_MakeMutex);
    s = Probe(name, hash, &found);
    if (found)
        return s;
    if (!s)
        return &Fixed(kSlots - 1, "(others)");
    size_t length = std::strlen(name);
    char* copy = new char[length + 1]; // lives until exit, as the slot does
    std::memcpy(copy, name, length + 1);
    s->m_Name.store(copy, std::memory_order_release);
    return s;
}

int32_t QelHoldBucket(uint64_t ns) {
    if (ns < 2)
        return 0;
    int32_t b = 63 - __builtin_clzll(ns);
    return std::min(b, kQelHoldBuckets - 1);
}

void QelRecordLockHold(CQelLockHoldSlot* slot, uint64_t ns, uint64_t waitNs) {
    CQelLockHoldSlot& s = slot ? *slot : Unnamed();
    s.m_Holds.fetch_add(1, std::memory_order_relaxed);
    s.m_TotalNs.fetch_add(ns, std::memory_order_relaxed);
    if (waitNs)
        s.m_WaitNs.fetch_add(waitNs, std::memory_order_relaxed);
    s.m_Buckets[QelHoldBucket(ns)].fetch_add(1, std::memory_order_relaxed);
    AtLeast(s.m_MaxNs, ns);
}

uint64_t CQelLockHoldFigures::PercentileNs(double share) const {
    if (m_Holds == 0)
        return 0;
    uint64_t want = uint64_t(share * double(m_Holds) + 0.5), seen = 0;
    want = std::max<uint64_t>(want, 1);
    for (int32_t b = 0; b < kQelHoldBuckets; ++b) {
        seen += m_Buckets[b];
        if (seen >= want)
            return b == kQelHoldBuckets - 1 ? m_MaxNs : BucketTop(b);
    }
    return m_MaxNs;
}

std::vector<CQelLockHoldFigures> QelLockHoldFigures() {
    std::vector<CQelLockHoldFigures> out;
    for (CQelLockHoldSlot& s : g_Slots) {
        const char* name = s.m_Name.load(std::memory_order_acquire);
        uint64_t holds = s.m_Holds.load(std::memory_order_relaxed);
        if (!name || holds == 0)
            continue;
        CQelLockHoldFigures f;
        f.m_Name = name;
        f.m_Holds = holds;
        f.m_TotalNs = s.m_TotalNs.load(std::memory_order_relaxed);
        f.m_MaxNs = s.m_MaxNs.load(std::memory_order_relaxed);
        f.m_WaitNs = s.m_WaitNs.load(std::memory_order_relaxed);
        for (int32_t b = 0; b < kQelHoldBuckets; ++b)
            f.m_Buckets[b] = s.m_Buckets[b].load(std::memory_order_relaxed);
        out.push_back(std::move(f));
    }
    std::sort(out.begin(), out.end(), [](const CQelLockHoldFigures& a, const CQelLockHoldFigures& b) {
        return a.m_TotalNs != b.m_TotalNs ? a.m_TotalNs > b.m_TotalNs : a.m_Name < b.m_Name;
    });
    return out;
}

std::vector<std::string> QelLockHoldReport(size_t maxHolders) {
    std::vector<CQelLockHoldFigures> figures = QelLockHoldFigures();
    std::vector<std::string> lines;
    uint64_t holds = 0, total = 0, waited = 0;
    for (const CQelLockHoldFigures& f : figures)
        holds += f.m_Holds, total += f.m_TotalNs, waited += f.m_WaitNs;
    lines.push_back("lock holds of the global lock: " + std::to_string(holds) + " holds, " + Duration(total) +
                    " held, " + Duration(waited) + " waited for it, " + std::to_string(figures.size()) +
                    " holders");
    for (size_t i = 0; i < figures.size() && i < maxHolders; ++i) {
        const CQelLockHoldFigures& f = figures[i];
        std::string line = "lock hold " + f.m_Name + ": n=" + std::to_string(f.m_Holds) +
                           " total=" + Duration(f.m_TotalNs) + " mean=" + Duration(f.m_TotalNs / f.m_Holds) +
                           " p50<" + Duration(f.PercentileNs(0.5)) + " p99<" +
                           Duration(f.PercentileNs(0.99)) + " max=" + Duration(f.m_MaxNs) +
                           " waited=" + Duration(f.m_WaitNs) + " |";
        for (int32_t b = 0; b < kQelHoldBuckets; ++b)
            if (f.m_Buckets[b])
                line += " <" + Duration(BucketTop(b)) + ":" + std::to_string(f.m_Buckets[b]);
        lines.push_back(std::move(line));
    }
    return lines;
}

void QelResetLockHolds() {
    for (CQelLockHoldSlot& s : g_Slots) {
        s.m_Holds.store(0, std::memory_order_relaxed);
        s.m_TotalNs.store(0, std::memory_order_relaxed);
        s.m_MaxNs.store(0, std::memory_order_relaxed);
        s.m_WaitNs.store(0, std::memory_order_relaxed);
        for (auto& b : s.m_Buckets)
            b.store(0, std::memory_order_relaxed);
    }
}
