#pragma once
// CRelayRing: the 65536-byte buffer of one relay side, kept as a ring so that
// a partial send only advances its start and nothing is ever moved. Bytes
// are read in and sent out through at most two contiguous spans.

#include <cstdint>
#include <memory>
#include <utility>

class CRelayRing {
public:
    static constexpr int32_t kSize = 65536;

    CRelayRing() : m_pData(new uint8_t[kSize]) {}

    int32_t Length() const { return m_nLength; }
    int32_t Room() const { return kSize - m_nLength; }
    bool IsEmpty() const { return m_nLength == 0; }
    bool IsFull() const { return m_nLength == kSize; }

    // The first contiguous run of held bytes.
    const uint8_t* DataSpan(int32_t* length) const {
        int32_t run = kSize - m_nHead;
        *length = m_nLength < run ? m_nLength : run;
        return m_pData.get() + m_nHead;
    }
    void Consume(int32_t n) {
        m_nHead = (m_nHead + n) % kSize;
        m_nLength -= n;
        if (m_nLength == 0)
            m_nHead = 0; // an empty ring starts over, so reads stay one span
    }
    // The first contiguous run of free room.
    uint8_t* RoomSpan(int32_t* length) {
        int32_t tail = (m_nHead + m_nLength) % kSize;
        int32_t run = tail >= m_nHead && m_nLength < kSize ? kSize - tail : m_nHead - tail;
        *length = m_nLength == kSize ? 0 : run;
        return m_pData.get() + tail;
    }
    void Commit(int32_t n) { m_nLength += n; }
    void Clear() { m_nHead = m_nLength = 0; }
    void Swap(CRelayRing& other) {
        std::swap(m_pData, other.m_pData);
        std::swap(m_nHead, other.m_nHead);
        std::swap(m_nLength, other.m_nLength);
    }

private:
    std::unique_ptr<uint8_t[]> m_pData;
    int32_t m_nHead = 0;
    int32_t m_nLength = 0;
};
