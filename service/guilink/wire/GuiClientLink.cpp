#include "service/guilink/wire/GuiClientLink.h"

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
        break;
    case eRunning:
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
