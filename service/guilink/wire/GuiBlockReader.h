#pragma once
// CGuiBlockReader: takes the bytes one end of the GUI link received apart
// into blocks, in order. It holds at most kGuiInputLimit bytes not yet taken
// apart; a header is judged (length, and at the service also the type) as
// soon as its 8 bytes are in, before any of its body. Bodies come out as
// they arrived: deciphering is the caller's, since it depends on the
// handshake's progress.

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/guilink/wire/GuiLinkBlocks.h"

class CGuiBlockReader {
public:
    enum EStatus {
        eBlock,        // a block was taken off
        eNeedMore,     // no complete block is buffered
        eTooMuchInput, // the buffered input passed kGuiInputLimit
        eBadLength,    // a header announced more than kGuiMaxBodyLength
        eBadType,      // a header named a type above kGuiMaxBlockType (service only)
    };

    // checkType: the service's reader refuses types above kGuiMaxBlockType.
    explicit CGuiBlockReader(bool checkType) : m_bCheckType(checkType) {}

    // Appends received bytes; eTooMuchInput when what is buffered now passes
    // the limit, else eNeedMore.
    EStatus Append(const void* data, size_t length);
    // The next complete block; eNeedMore when none is complete. After an
    // error status the link is to end: the reader stays in that status.
    EStatus Next(uint32_t* type, std::string* body);
    size_t Buffered() const { return m_Input.size() - m_nStart; }
    // Headers announcing more than this fail with eBadLength (at most
    // kGuiMaxBodyLength, which is where it starts): the service's end holds
    // it to the handshake answer's size until the handshake is done.
    void SetMostBodyLength(uint32_t most) {
        m_nMostBody = most < kGuiMaxBodyLength ? most : kGuiMaxBodyLength;
    }

    // The link's text for an error status ("Bad block length", ...).
    static const char* Text(EStatus status);

private:
    EStatus Fail(EStatus status) { return m_Failed = status; }

    std::string m_Input;
    size_t m_nStart = 0; // the first byte not yet taken off
    bool m_bCheckType;
    uint32_t m_nMostBody = kGuiMaxBodyLength;
    EStatus m_Failed = eNeedMore;
};
