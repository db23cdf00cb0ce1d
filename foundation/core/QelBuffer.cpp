#include "foundation/core/QelBuffer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "foundation/core/QelThrowFlag.h"

namespace {

std::atomic<QelBufferAllocator> g_BufferAllocator{&std::malloc};

// Strings longer than this cannot be viewed: the text reads as empty.
constexpr uint64_t kViewLimit = 0x7FFFFFFF;

} // namespace

QelBufferAllocator QelBufferSetAllocator(QelBufferAllocator allocator) {
    return g_BufferAllocator.exchange(allocator ? allocator : &std::malloc);
}

CQelBuffer::CQelBuffer(uint64_t initialRoom, int32_t throwMode) : m_ThrowMode(throwMode) {
    m_RequestedRoom = initialRoom;
    if (initialRoom == 0)
        return;
    m_Data = Allocate(initialRoom);
    m_Room = m_Data ? initialRoom : 0;
    m_Ok = m_Data != nullptr;
}

CQelBuffer::~CQelBuffer() {
    std::free(m_Data);
}

bool CQelBuffer::ShouldThrow() const {
    return m_ThrowMode > 0 || (m_ThrowMode == 0 && g_QelThrowFlag.load());
}

char* CQelBuffer::Allocate(uint64_t room) const {
    void* p = room <= SIZE_MAX ? g_BufferAllocator.load()(size_t(room)) : nullptr;
    if (!p && ShouldThrow())
        throw "Memory allocation error";
    return static_cast<char*>(p);
}

void CQelBuffer::Append(const void* bytes, int32_t count) {
    if (count <= 0 || !bytes)
        return;
    const uint64_t n = uint64_t(count);
    if (m_Ok) {
        const uint64_t need = m_Length + n;
        if (m_Room < need) {
            uint64_t room = need * 2 < 32 ? 32 : need * 2;
            char* data =
                (room < need || room < m_Length || room < n || need < m_Length) ? nullptr : Allocate(room);
            if (data) {
                if (m_Length)
                    std::memcpy(data, m_Data, size_t(m_Length));
                std::free(m_Data);
                m_Data = data;
                m_Room = m_RequestedRoom = room;
            } else {
                m_Ok = false;
            }
        }
        if (m_Ok)
            std::memcpy(m_Data + m_Length, bytes, size_t(n));
    }
    m_Length += n;
}

CQelString CQelBuffer::GetString() const {
    CQelString text;
    if (!m_Ok || m_Length == 0 || m_Length >= kViewLimit)
        return text;
    text.Attach(m_Data, int32_t(m_Length));
    if (!text.IsNotNull() && ShouldThrow())
        throw "Memory allocation error";
    return text;
}

CQelString CQelBuffer::ToString() const {
    CQelString view = GetString();
    if (!view.IsNotNull())
        return view;
    CQelString copy(view.CStr(), view.Length());
    if (!copy.IsNotNull() && ShouldThrow())
        throw "Memory allocation error";
    return copy;
}
