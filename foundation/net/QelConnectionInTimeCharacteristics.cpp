#include "foundation/net/QelConnectionInTimeCharacteristics.h"

#include <new>
#include <utility>

namespace {
int32_t CapacityFor(int32_t size) {
    return size >= 0 ? size + 1 : 0;
}
} // namespace

CQelConnectionInTimeCharacteristics::CQelConnectionInTimeCharacteristics(int32_t size, int64_t start,
                                                                         int64_t unit)
    : m_nCapacity(CapacityFor(size)), m_nRunningTotal(start), m_nBase(start), m_nUnit(unit) {
    if (BlockCount() > kInlineBlocks) {
        m_pMoreBlocks.reset(new (std::nothrow) DataBlock*[size_t(BlockCount())]);
        if (!m_pMoreBlocks)
            m_nCapacity = 0; // no room for the block table: keep nothing
    }
    DataBlock** blocks = Blocks();
    for (int64_t i = 0; i < BlockCount(); i++)
        blocks[i] = nullptr;
    if (BlockCount() > 0)
        blocks[0] = &m_First;
    Push(start);
}

CQelConnectionInTimeCharacteristics::~CQelConnectionInTimeCharacteristics() {
    DataBlock** blocks = Blocks();
    for (int64_t i = 1; i < BlockCount(); i++)
        delete blocks[i];
}

void CQelConnectionInTimeCharacteristics::Push(int64_t value) {
    if (m_nCapacity <= 0)
        return;
    int32_t slot = m_nCount % m_nCapacity;
    DataBlock*& block = Blocks()[slot / 8];
    if (!block) {
        block = new (std::nothrow) DataBlock;
        if (!block)
            return; // the sample is dropped and not counted
    }
    block->m_Samples[slot % 8] = value;
    m_nCount++;
}

int64_t CQelConnectionInTimeCharacteristics::Sample(int32_t k) const {
    int32_t slot = k % m_nCapacity;
    return Blocks()[slot / 8]->m_Samples[slot % 8];
}

bool CQelConnectionInTimeCharacteristics::Span(int32_t n, int64_t* delta, int64_t* intervals) const {
    int32_t b = m_nCount;
    if (b < 2 || n <= 0) {
        if (n != -1 || b < 1)
            return false;
        *delta = GetLast() - m_nBase;
        *intervals = b;
        return true;
    }
    if (n >= b - 1 && b < m_nCapacity) {
        *delta = GetLast() - Sample(0);
        *intervals = b - 1;
        return true;
    }
    if (n > m_nCapacity - 1)
        n = m_nCapacity - 1;
    if (n > b - 1)
        n = b - 1;
    *delta = GetLast() - Sample(b - 1 - n);
    *intervals = n;
    return true;
}

int64_t CQelConnectionInTimeCharacteristics::GetDelta(int32_t n) const {
    int64_t delta = 0, intervals = 0;
    return Span(n, &delta, &intervals) ? delta : 0;
}

int64_t CQelConnectionInTimeCharacteristics::GetAverage(int32_t n) const {
    int64_t delta = 0, intervals = 0;
    if (!Span(n, &delta, &intervals) || intervals <= 0 || m_nUnit == 0)
        return 0;
    return delta / intervals / m_nUnit;
}

void CQelConnectionInTimeCharacteristics::Restart(int64_t value) {
    m_nCount = 0;
    m_nBase = value;
    Push(value);
}

void QelPushRateLadder(CQelConnectionInTimeCharacteristics* const levels[4], int64_t value) {
    static const int32_t kEvery[4] = {1, 60, 60, 24};
    for (int k = 0; k < 4; k++) {
        CQelConnectionInTimeCharacteristics* h = levels[k];
        if (!h)
            return;
        if (k > 0 && (levels[k - 1]->GetSampleCount() - 1) % kEvery[k] != 0)
            return;
        h->Push(value);
    }
}

bool CQelSocketRateHistory::Create(const int32_t sizes[4], int64_t sent, int64_t received) {
    static const int64_t kUnits[4] = {1, 60, 3600, 86400};
    Delete();
    m_pRoom = ::operator new(16 * sizeof(CQelConnectionInTimeCharacteristics), std::nothrow);
    if (!m_pRoom)
        return false;
    auto* levels = static_cast<CQelConnectionInTimeCharacteristics*>(m_pRoom);
    for (int i = 0; i < 16; i++) {
        int64_t start = (i / 4) % 2 == 0 ? sent : received;
        m_p[i] = new (levels + i) CQelConnectionInTimeCharacteristics(sizes[i % 4], start, kUnits[i % 4]);
    }
    return true;
}

void CQelSocketRateHistory::Delete() {
    if (!m_pRoom)
        return;
    for (auto*& h : m_p) {
        h->~CQelConnectionInTimeCharacteristics();
        h = nullptr;
    }
    ::operator delete(std::exchange(m_pRoom, nullptr));
}

void CQelSocketRateHistory::Update(int64_t sent, int64_t received) {
    if (!Exists())
        return;
    for (int ladder = 0; ladder < 4; ladder++)
        QelPushRateLadder(&m_p[ladder * 4], ladder % 2 == 0 ? sent : received);
}

void CQelSocketRateHistory::Restart(bool secondPairOnly, int64_t sent, int64_t received) {
    if (!Exists())
        return;
    for (int i = secondPairOnly ? 8 : 0; i < 16; i++) {
        CQelConnectionInTimeCharacteristics* h = m_p[i];
        int64_t total = (i / 4) % 2 == 0 ? sent : received;
        h->Restart(h->GetSampleCount() > 0 ? h->GetLast() : total);
    }
}
