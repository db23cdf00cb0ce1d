#include "service/guilink/wire/GuiClientLink.h"

#include "service/guilink/wire/GuiStateDeflate.h"

namespace {

bool RunningType(uint32_t type) {
    return (type >= eGuiBlockState && type <= eGuiBlockWindowData) ||
           (type >= eGuiBlockStateUpdate && type <= eGuiBlockCommandReply2);
}

} // namespace

bool CGuiClientLink::Fail(const char* text, std::string* fault) {
    m_State = eEnded;
    *fault = text;
    return false;
}

bool CGuiClientLink::Receive(const void* data, size_t length, Blocks* blocks, std::string* send,
                             std::string* fault) {
    if (m_State == eEnded)
        return Fail("Close", fault);
    CGuiBlockReader::EStatus status = m_Reader.Append(data, length);
    if (status != CGuiBlockReader::eNeedMore)
        return Fail(CGuiBlockReader::Text(status), fault);
    uint32_t type;
    std::string body;
    while ((status = m_Reader.Next(&type, &body)) == CGuiBlockReader::eBlock) {
        if (m_State != eAwaitingKey && GuiBlockEnciphered(type))
            m_Recv.Decipher(body);
        if (!Accept(type, body, blocks, send, fault))
            return false;
    }
    if (status != CGuiBlockReader::eNeedMore)
        return Fail(CGuiBlockReader::Text(status), fault);
    return true;
}

bool CGuiClientLink::Accept(uint32_t type, std::string& body, Blocks* blocks, std::string* send,
                            std::string* fault) {
    switch (m_State) {
    case eAwaitingKey: {
        std::string answer;
        const CGuiHandshake::EGuiCheck check = type == eGuiBlockKeyExchange
                                                   ? m_Handshake.GuiAnswer(body, &answer, m_Send, m_Recv)
                                                   : CGuiHandshake::eGuiCheckSize;
        if (check != CGuiHandshake::eGuiCheckOk)
            return Fail(CGuiHandshake::GuiCheckText(check), fault);
        *send += m_Send.Frame(eGuiBlockKeyExchange, answer);
        m_State = eAwaitingConfig;
        return true;
    }
    case eAwaitingConfig:
        if (type != eGuiBlockConfig)
            return Fail("Unknown block", fault);
        m_State = eRunning;
        // the compressed state blocks from here on, where the service has them
        *send += m_Send.Frame(eGuiBlockCommands, kGuiLinkOptionsCommand);
        break;
    case eRunning:
        if (type == eGuiBlockStateDeflated) {
            // handed out as the block 2 it stands for
            std::string document;
            if (!GuiInflateState(body, kGuiMostInflatedState, &document))
                return Fail("Bad compressed state block", fault);
            blocks->emplace_back(eGuiBlockState, std::move(document));
            return true;
        }
        if (!RunningType(type))
            return Fail("Unknown block", fault);
        break;
    case eEnded:
        return Fail("Close", fault);
    }
    blocks->emplace_back(type, std::move(body));
    return true;
}

std::string CGuiClientLink::Frame(uint32_t type, const std::string& body) {
    if (m_State == eAwaitingKey || m_State == eEnded ||
        (type != eGuiBlockNewConfig && type != eGuiBlockCommands))
        return std::string();
    return m_Send.Frame(type, body);
}
