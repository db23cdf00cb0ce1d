#include "gui/shell/GuiLinkCommands.h"

#include "gui/shell/GuiLinkClient.h"
#include "gui/shell/GuiSharedData.h"
#include "service/guilink/wire/GuiLinkBlocks.h"

CGuiCommand::CGuiCommand(const char* name) : m_Doc("GuiCommands") {
    CQelXmlNode root = m_Doc.CreateElement("GuiCommands");
    m_Doc.AppendChild(root);
    m_Element = m_Doc.CreateElement(name);
    root.AppendChild(m_Element);
}

CQelString CGuiCommand::Text() const {
    return m_Doc.Write();
}

bool CGuiCommand::Send() const {
    return SendBlock(eGuiBlockCommands, Text());
}

CGuiCommand GuiKillConnCommand(int64_t p, int32_t s) {
    CGuiCommand c("KillConn");
    c.Set("p", CQelString::Format("%D", p));
    c.Set("s", CQelString::Format("%d", s));
    return c;
}

CGuiCommand GuiSetConnSpeedLimitCommand(int64_t p, int32_t s, int32_t limit, bool send, int32_t hardness) {
    CGuiCommand c("SetConnSpeedLimit");
    c.Set("p", CQelString::Format("%D", p));
    c.Set("s", CQelString::Format("%d", s));
    c.Set(send ? "SendSpeedLimit" : "ReceiveSpeedLimit", CQelString::Format("%d", limit));
    c.Set("bHard", hardness > 0 ? "true" : hardness == 0 ? "false" : "indeterminate");
    return c;
}

CQelEvent& CGuiReplyWait::Event() const {
    return m_bSecond ? GuiReply2Event : GuiReplyEvent;
}

CGuiReplyWait::EResult CGuiReplyWait::Start(CGuiCommand& command, CQelXmlDocument* reply, int32_t waitMs) {
    m_ReqId = CQelString::Format("%d", int32_t(GuiTickCount()));
    m_ReplyName = CQelString::Format("%SReply", command.Element().GetName());
    command.Set("ReqId", m_ReqId);
    Event().Reset();
    {
        CGuiDataLock hold("CGuiReplyWait::Start()");
        (m_bSecond ? GuiReply2Text : GuiCommandReply).Empty();
        if (!GuiLinkThread) {
            m_ReqId = "---";
            return eNotSent;
        }
    }
    if (!command.Send()) {
        m_ReqId = "---";
        return eNotSent;
    }
    // the link's end stops the wait early
    for (int32_t waited = 0; waited < waitMs; waited += 20) {
        if (Event().Wait(0))
            return Take(reply);
        if (!GuiLinkRunning())
            break;
        Event().Wait(20);
    }
    return Event().Wait(0) ? Take(reply) : eWaiting;
}

CGuiReplyWait::EResult CGuiReplyWait::Poll(CQelXmlDocument* reply) {
    if (m_ReqId == "---" || !Event().Wait(0))
        return eWaiting;
    return Take(reply);
}

CGuiReplyWait::EResult CGuiReplyWait::Take(CQelXmlDocument* reply) {
    Event().Reset();
    CQelString text;
    {
        CGuiDataLock hold("CGuiReplyWait::Take()");
        text = m_bSecond ? GuiReply2Text : GuiCommandReply;
    }
    CQelXmlDocument doc;
    if (!doc.Parse(text)) {
        m_ReqId = "---";
        return eError;
    }
    const CQelXmlNode root = doc.GetRootElement();
    if (root.GetName() != m_ReplyName || root.GetAttribute("ReqId") != m_ReqId)
        return eWaiting;
    m_ReqId = "---";
    if (reply)
        *reply = doc;
    return eReply;
}
