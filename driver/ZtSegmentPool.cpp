#include "driver/ZtSegmentPool.h"

CZtSegmentPool::~CZtSegmentPool() {
    for (uint8_t* buffer : m_Free)
        delete[] buffer;
}

uint8_t* CZtSegmentPool::Take() {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Free.empty()) {
            uint8_t* buffer = m_Free.back();
            m_Free.pop_back();
            return buffer;
        }
        if (m_Made == m_Most)
            return nullptr;
        ++m_Made;
    }
    return new uint8_t[m_Room];
}

void CZtSegmentPool::Give(uint8_t* buffer) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Free.push_back(buffer);
}

size_t CZtSegmentPool::Made() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Made;
}
