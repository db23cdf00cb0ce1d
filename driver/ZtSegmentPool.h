#pragma once
// Spare receive buffers of one wire socket, so that a segment it received
// goes on to a transmit ring in the buffer it arrived in, without a copy:
// the frame thread takes a spare buffer in its place (Take) and the
// transmit thread gives the sent one back (Give). The spares are bounded:
// when all are out on their way, Take answers null and the frame is copied
// into the ring as any other. Shared (shared_ptr) by the socket's binding
// and every ring slot holding one of its buffers, so a binding that closes
// while its buffers wait in another binding's ring leaves them valid.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class CZtSegmentPool {
public:
    // room: the bytes of each buffer; most: how many spares may exist.
    CZtSegmentPool(size_t room, size_t most) : m_Room(room), m_Most(most) { m_Free.reserve(most); }
    ~CZtSegmentPool();
    CZtSegmentPool(const CZtSegmentPool&) = delete;
    CZtSegmentPool& operator=(const CZtSegmentPool&) = delete;

    // A buffer of room bytes (new[]), null when every spare is out.
    uint8_t* Take();
    // A buffer of room bytes from new[], taken back as a spare.
    void Give(uint8_t* buffer);
    // Spares made so far (at most most).
    size_t Made() const;

private:
    const size_t m_Room;
    const size_t m_Most;
    mutable std::mutex m_Lock;
    std::vector<uint8_t*> m_Free;
    size_t m_Made = 0;
};
