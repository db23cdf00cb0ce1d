#pragma once
// CQelBuffer collects bytes whose final length is open in advance and hands
// them over as one CQelString. The room doubles as it grows (twice the needed
// length, at least 32 bytes). A growth that fails throws the text
// "Memory allocation error" only in throwing mode (throw mode above zero, or
// zero while g_QelThrowFlag is set); otherwise the buffer remembers the
// failure for good, keeps counting appended bytes without storing them, and
// its text reads as the null string.

#include <cstddef>
#include <cstdint>

#include "foundation/core/QelString.h"

class CQelBuffer {
public:
    // throwMode: above 0 throw on allocation failure; 0 throw while
    // g_QelThrowFlag is set; below 0 never throw.
    explicit CQelBuffer(uint64_t initialRoom = 0, int32_t throwMode = -1);
    ~CQelBuffer();
    CQelBuffer(const CQelBuffer&) = delete;
    CQelBuffer& operator=(const CQelBuffer&) = delete;

    // Appends count bytes; a count of 0 or less, or null bytes, changes nothing.
    void Append(const void* bytes, int32_t count);
    void AppendString(CQelString text) { Append(text.CStr(), text.Length()); }

    // A string attached to the buffer's own bytes, without copying: valid while
    // the buffer lives and is not appended to. Null when the buffer is empty,
    // a growth failed, or the length is 2^31 - 1 or more.
    CQelString GetString() const;
    // A copy of the bytes appended so far (zero bytes kept); null as GetString.
    CQelString ToString() const;

    uint64_t Length() const { return m_Length; } // also counts bytes a failure left unstored
    bool IsOk() const { return m_Ok; }
    uint64_t Room() const { return m_Room; }
    int32_t ThrowMode() const { return m_ThrowMode; }
    const char* Data() const { return m_Data; }

private:
    bool ShouldThrow() const;
    char* Allocate(uint64_t room) const; // null, or throws by the throw mode

    // The byte array: data, room, the room last asked for, and the throw mode.
    char* m_Data = nullptr;
    uint64_t m_Room = 0;
    uint64_t m_RequestedRoom = 0;
    int32_t m_ThrowMode;
    uint64_t m_Length = 0;
    bool m_Ok = true;
};

// The buffers' allocator: malloc by default. A replacement must answer memory
// that free() releases, or null; null restores malloc. Answers the previous
// allocator. For tests that need a growth to fail.
using QelBufferAllocator = void* (*)(size_t);
QelBufferAllocator QelBufferSetAllocator(QelBufferAllocator allocator);
