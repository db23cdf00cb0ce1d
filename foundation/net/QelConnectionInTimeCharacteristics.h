#pragma once
// The recent history of one growing byte counter: a ring of samples taken at
// a fixed interval (1 s, 1 min, 1 h or 1 day), answering how much the counter
// grew over the last n intervals and at what average rate per second.

#include <cstdint>
#include <memory>
#include <utility>

class CQelConnectionInTimeCharacteristics {
public:
    // Eight samples of the ring. The first is the history's own; the others
    // come from the heap as the ring fills (most connections end before it
    // needs a second one), served by the allocator's per-thread caches
    // without a process-wide lock.
    struct DataBlock {
        int64_t m_Samples[8];
    };

    // Keeps size + 1 samples (none for a negative size); the start value is
    // sample 0 and the base of the growth since the start.
    CQelConnectionInTimeCharacteristics(int32_t size, int64_t start, int64_t unit);
    virtual ~CQelConnectionInTimeCharacteristics();
    CQelConnectionInTimeCharacteristics(const CQelConnectionInTimeCharacteristics&) = delete;
    CQelConnectionInTimeCharacteristics& operator=(const CQelConnectionInTimeCharacteristics&) = delete;

    void Push(int64_t value);
    // Intervals stored: samples less one, 0 when empty.
    int32_t GetCount() const { return m_nCount > 0 ? m_nCount - 1 : 0; }
    // Growth over the last n intervals; -1 asks for the growth since the start.
    int64_t GetDelta(int32_t n) const;
    // Average growth per second over the last n intervals.
    int64_t GetAverage(int32_t n) const;
    // Empties the ring and starts again from one sample.
    void Restart(int64_t value);

    int64_t GetLast() const { return Sample(m_nCount - 1); }
    int32_t GetSampleCount() const { return m_nCount; }
    int32_t GetCapacity() const { return m_nCapacity; }
    int64_t GetUnit() const { return m_nUnit; }

    int32_t m_nCount = 0;
    int32_t m_nCapacity = 0;
    int64_t m_nRunningTotal = 0; // owners that book bytes into the history add them here
    int64_t m_nBase = 0;
    int64_t m_nUnit = 1;

private:
    // The block table of the rings that sockets and shapers keep (up to 184
    // samples) lies in the history too, so that a new history takes no
    // allocation of its own beyond itself; a longer ring's table is on the heap.
    static constexpr int64_t kInlineBlocks = 23;

    // Eight samples a block; none when the ring keeps nothing.
    int64_t BlockCount() const { return (int64_t(m_nCapacity) + 7) / 8; }
    DataBlock** Blocks() { return m_pMoreBlocks ? m_pMoreBlocks.get() : m_InlineBlocks; }
    DataBlock* const* Blocks() const { return m_pMoreBlocks ? m_pMoreBlocks.get() : m_InlineBlocks; }

    DataBlock m_First;
    DataBlock* m_InlineBlocks[kInlineBlocks];
    std::unique_ptr<DataBlock*[]> m_pMoreBlocks;

    // Sample k since the start (k below count, within the last capacity samples).
    int64_t Sample(int32_t k) const;
    // The growth and the number of intervals it spans; false when it is 0.
    bool Span(int32_t n, int64_t* delta, int64_t* intervals) const;
};

// Pushes a counter value into a ladder of four histories (units 1, 60, 3600,
// 86400): every call into the first, every 60th sample of one level into the
// next, every 24th hour into the day level. Null levels are skipped.
void QelPushRateLadder(CQelConnectionInTimeCharacteristics* const levels[4], int64_t value);
// The sizes of the levels that sockets and shapers keep: 120 seconds, 120
// minutes, 120 hours and 183 days.
inline constexpr int32_t kQelRateLadderSizes[4] = {120, 120, 120, 183};

// A TCP connection's rate history: four ladders of four levels; ladders 0 and
// 2 follow bytes sent, 1 and 3 bytes received. Ladders 2 and 3 can be
// restarted on their own when the connection changes shapers.
class CQelSocketRateHistory {
public:
    CQelSocketRateHistory() = default;
    ~CQelSocketRateHistory() { Delete(); }
    CQelSocketRateHistory(const CQelSocketRateHistory&) = delete;
    CQelSocketRateHistory& operator=(const CQelSocketRateHistory&) = delete;

    // Replaces the history; false (and no history) when any level cannot be had.
    bool Create(const int32_t sizes[4], int64_t sent, int64_t received);
    void Delete();
    void Swap(CQelSocketRateHistory& other) {
        for (int i = 0; i < 16; ++i)
            std::swap(m_p[i], other.m_p[i]);
        std::swap(m_pRoom, other.m_pRoom);
    }
    bool Exists() const { return m_p[0] != nullptr; }
    // One sample of the totals into every ladder.
    void Update(int64_t sent, int64_t received);
    // Restarts ladders 2 and 3 (secondPairOnly) or all of them.
    void Restart(bool secondPairOnly, int64_t sent, int64_t received);

    CQelConnectionInTimeCharacteristics* Level(int ladder, int level) const {
        return m_p[ladder * 4 + level];
    }

    CQelConnectionInTimeCharacteristics* m_p[16] = {};

private:
    // The 16 levels in one allocation: a socket's history is made and freed
    // with each connection.
    void* m_pRoom = nullptr;
};
