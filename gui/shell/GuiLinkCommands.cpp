#include "gui/shell/GuiLinkCommands.h"

#include <atomic>
#include <map>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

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

namespace {
// Set by every reply block and by the link's end: what a waiting
// CGuiReplyWait::Start sleeps on (one waiter, the user-interface thread).
CQelEvent& ReplyWake() {
    static CQelEvent wake(true, false);
    return wake;
}
} // namespace

namespace {
bool LinkClientThere() {
    CGuiDataLock hold("CGuiReplyWait::Start()");
    return GuiLinkClient != nullptr;
}
} // namespace

CQelEvent& CGuiReplyWait::Event() const {
    return m_bSecond ? GuiReply2Event : GuiReplyEvent;
}

CGuiReplyWait::EResult CGuiReplyWait::Start(CGuiCommand& command, CQelXmlDocument* reply, int32_t waitMs) {
    m_ReqId = CQelString::Format("%d", int32_t(GuiTickCount()));
    m_ReplyName = CQelString::Format("%SReply", command.Element().GetName());
    command.Set("ReqId", m_ReqId);
    Event().Reset();
    ReplyWake().Reset();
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
    // Sleeps until a reply block arrives or the link ends (both set the wake
    // event), then looks: no polling, and the link's end stops the wait early.
    const uint32_t started = GuiTickCount();
    for (;;) {
        if (Event().Wait(0)) {
            const EResult r = Take(reply);
            if (r != eWaiting)
                return r;
        }
        // the link's end (its client gone) also sets the wake event: no
        // reply will come
        if (!LinkClientThere())
            return eNotSent;
        const int32_t left = waitMs - int32_t(GuiTickCount() - started);
        if (left <= 0 || !ReplyWake().Wait(left))
            return Event().Wait(0) ? Take(reply) : eWaiting;
        // reset before looking again: a reply after this sets it anew
        ReplyWake().Reset();
    }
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

namespace {

// A command that waits for its reply, by its ReqId; under GuiDataLock.
struct CReplyWaiter {
    bool second = false;
    CQelString replyName;
    QPointer<QObject> context; // read on the user-interface thread only
    GuiReplyHandler handler;
};
std::map<std::string, CReplyWaiter>& Waiters() {
    static std::map<std::string, CReplyWaiter> waiters;
    return waiters;
}
std::atomic<uint32_t> g_NextReqId{1};

// Runs the handler on the user-interface thread, if its context is still there.
void Post(CReplyWaiter waiter, CGuiReplyWait::EResult result, const CQelString& text) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    QMetaObject::invokeMethod(
        app,
        [waiter = std::move(waiter), result, text] {
            if (waiter.context.isNull() || !waiter.handler)
                return;
            CQelXmlDocument doc;
            CGuiReplyWait::EResult r = result;
            if (r == CGuiReplyWait::eReply && !doc.Parse(text))
                r = CGuiReplyWait::eError;
            waiter.handler(r, doc);
        },
        Qt::QueuedConnection);
}

} // namespace

namespace {

// Registers the waiter (when the link is there, if asked) and sends.
bool SendAndWait(CGuiCommand& command, const GuiCommandSender& send, bool needLink, QObject* context,
                 GuiReplyHandler handler, int32_t timeoutMs, bool second) {
    // a number of its own, distinct from the tick-count ids of CGuiReplyWait
    const CQelString id = CQelString::Format("e%u", g_NextReqId.fetch_add(1));
    command.Set("ReqId", id);
    const std::string key(id.View());
    {
        CGuiDataLock hold("GuiSendCommand()");
        if (needLink && !GuiLinkClient)
            return false;
        CReplyWaiter& w = Waiters()[key];
        w.second = second;
        w.replyName = CQelString::Format("%SReply", command.Element().GetName());
        w.context = context;
        w.handler = std::move(handler);
    }
    if (!send(command)) {
        CGuiDataLock hold("GuiSendCommand()");
        Waiters().erase(key);
        return false;
    }
    QObject* timerContext = context != nullptr ? context : QCoreApplication::instance();
    QTimer::singleShot(timeoutMs, timerContext, [key] {
        CReplyWaiter waiter;
        {
            CGuiDataLock hold("GuiSendCommand() timeout");
            auto it = Waiters().find(key);
            if (it == Waiters().end())
                return;
            waiter = std::move(it->second);
            Waiters().erase(it);
        }
        Post(std::move(waiter), CGuiReplyWait::eWaiting, CQelString(""));
    });
    return true;
}

} // namespace

bool GuiSendCommand(CGuiCommand& command, QObject* context, GuiReplyHandler handler, int32_t timeoutMs,
                    bool second) {
    return SendAndWait(
        command, [](const CGuiCommand& c) { return c.Send(); }, true, context, std::move(handler), timeoutMs,
        second);
}

bool GuiSendCommandVia(CGuiCommand& command, const GuiCommandSender& send, QObject* context,
                       GuiReplyHandler handler, int32_t timeoutMs, bool second) {
    return SendAndWait(command, send, false, context, std::move(handler), timeoutMs, second);
}

void GuiDeliverReply(bool second, const CQelString& text) {
    ReplyWake().Set();
    {
        CGuiDataLock hold("GuiDeliverReply()");
        if (Waiters().empty())
            return;
    }
    // the reply is read without the lock; only the look-up holds it
    CQelXmlDocument doc;
    if (!doc.Parse(text))
        return;
    const CQelXmlNode root = doc.GetRootElement();
    const std::string key(root.GetAttribute("ReqId").View());
    const CQelString name = root.GetName();
    CReplyWaiter waiter;
    {
        CGuiDataLock hold("GuiDeliverReply()");
        const auto it = Waiters().find(key);
        if (it == Waiters().end() || it->second.second != second || name != it->second.replyName)
            return;
        waiter = std::move(it->second);
        Waiters().erase(it);
    }
    Post(std::move(waiter), CGuiReplyWait::eReply, text);
}

void GuiFailWaitingReplies() {
    ReplyWake().Set();
    for (auto& [key, waiter] : Waiters())
        Post(std::move(waiter), CGuiReplyWait::eNotSent, CQelString(""));
    Waiters().clear();
}

int GuiWaitingReplies() {
    CGuiDataLock hold("GuiWaitingReplies()");
    return int(Waiters().size());
}
