#include "driver/ZtTransmitRing.h"

#include <cstring>

CZtTransmitRing::CZtTransmitRing() : m_Slots(std::make_unique<CSlot[]>(kSlots)) {}

bool CZtTransmitRing::Push(const uint8_t* frame, uint32_t length, bool up) {
    if (length > ZT_MAX_FRAME)
        return false;
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Tail - m_Head >= kSlots)
            return false;
        wasEmpty = m_Tail == m_Head;
        CSlot& slot = m_Slots[m_Tail % kSlots];
        memcpy(slot.m_Data, frame, length);
        slot.m_Length = length;
        slot.m_Up = up;
        ++m_Tail;
        m_Waiting.store(true, std::memory_order_release);
    }
    if (wasEmpty)
        m_Wake.Set();
    return true;
}
