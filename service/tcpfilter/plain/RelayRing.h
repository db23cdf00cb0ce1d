#pragma once
// CRelayRing: the 65536-byte buffer of one relay side, kept as a ring so that
// a partial send only advances its start and nothing is ever moved. Bytes
// are read in and sent out through at most two contiguous spans. The ring
// holds its block (FilterMemory.h, CZtBufferBlocks) only while it holds
// bytes: the block is taken when room is first asked for and given back
// once the last byte is consumed, so an idle side holds none.

#include <cstdint>
#include <utility>

#include "service/tcpfilter/FilterMemory.h"

class CRelayRing {
public:
    static constexpr int32_t kSize = CZtBufferBlocks::kSize;

    CRelayRing() = default;
    ~CRelayRing() { CZtBufferBlocks::Give(m_pData); }
    CRelayRing(const CRelayRing&) = delete;
    CRelayRing& operator=(const CRelayRing&) = delete;

    int32_t Length() const { return m_nLength; }
    int32_t Room() const { return kSize - m_nLength; }
    bool IsEmpty() const { return m_nLength == 0; }
    bool IsFull() const { return m_nLength == kSize; }
    // Whether the ring holds its block now.
    bool HasBlock() const { return m_pData != nullptr; }

    // The first contiguous run of held bytes.
    const uint8_t* DataSpan(int32_t* length) const {
        int32_t run = kSize - m_nHead;
        *length = m_nLength < run ? m_nLength : run;
        return m_pData + m_nHead;
    }
    void Consume(int32_t n) {
        m_nHead = (m_nHead + n) % kSize;
        m_nLength -= n;
        if (m_nLength == 0)
            Clear(); // an empty ring gives its block back and starts over
    }
    // The first contiguous run of free room; none (nullptr) when the ring
    // has no block and the filters' memory cap refuses one.
    uint8_t* RoomSpan(int32_t* length) {
        if (!m_pData && !(m_pData = CZtBufferBlocks::Take())) {
            *length = 0;
            return nullptr;
        }
        int32_t tail = (m_nHead + m_nLength) % kSize;
        int32_t run = tail >= m_nHead && m_nLength < kSize ? kSize - tail : m_nHead - tail;
        *length = m_nLength == kSize ? 0 : run;
        return m_pData + tail;
    }
    void Commit(int32_t n) { m_nLength += n; }
    void Clear() {
        m_nHead = m_nLength = 0;
        CZtBufferBlocks::Give(m_pData);
        m_pData = nullptr;
    }
    void Swap(CRelayRing& other) {
        std::swap(m_pData, other.m_pData);
        std::swap(m_nHead, other.m_nHead);
        std::swap(m_nLength, other.m_nLength);
    }

private:
    uint8_t* m_pData = nullptr;
    int32_t m_nHead = 0;
    int32_t m_nLength = 0;
};
