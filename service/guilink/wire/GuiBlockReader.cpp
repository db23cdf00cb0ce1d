#include "service/guilink/wire/GuiBlockReader.h"

#include "service/guilink/wire/GuiLinkBlocks.h"

namespace {

uint32_t LoadBig32(const char* p) {
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

} // namespace

CGuiBlockReader::EStatus CGuiBlockReader::Append(const void* data, size_t length) {
    if (m_Failed != eNeedMore)
        return m_Failed;
    // Bytes already taken off leave the buffer before it grows, so that a
    // stream of small blocks does not move the same bytes again and again.
    if (m_nStart > 0) {
        m_Input.erase(0, m_nStart);
        m_nStart = 0;
    }
    // The buffer never holds more than the limit, so the sum cannot wrap.
    if (length > kGuiInputLimit - m_Input.size())
        return Fail(eTooMuchInput);
    m_Input.append(static_cast<const char*>(data), length);
    return eNeedMore;
}

CGuiBlockReader::EStatus CGuiBlockReader::Next(uint32_t* type, std::string* body) {
    if (m_Failed != eNeedMore)
        return m_Failed;
    const size_t buffered = Buffered();
    if (buffered < kGuiHeaderSize)
        return eNeedMore;
    const char* head = m_Input.data() + m_nStart;
    const uint32_t n = LoadBig32(head);
    const uint32_t t = LoadBig32(head + 4);
    if (n > m_nMostBody)
        return Fail(eBadLength);
    if (m_bCheckType && t > kGuiMaxBlockType)
        return Fail(eBadType);
    if (buffered - kGuiHeaderSize < n)
        return eNeedMore;
    *type = t;
    body->assign(head + kGuiHeaderSize, n);
    m_nStart += kGuiHeaderSize + n;
    if (m_nStart == m_Input.size()) {
        m_Input.clear();
        m_nStart = 0;
    }
    return eBlock;
}

const char* CGuiBlockReader::Text(EStatus status) {
    switch (status) {
    case eTooMuchInput:
        return "Received data size limit is exceeded";
    case eBadLength:
        return "Bad block length";
    case eBadType:
        return "Bad block number";
    default:
        return "";
    }
}
