#pragma once
// Command documents to the service: a "GuiCommands" document with one
// command element, sent as block 102. A command that expects a reply
// carries "ReqId" (the GUI's tick count when it was built); CGuiReplyWait
// follows the reply protocol: it empties the reply, sends, sleeps up to
// 1000 ms until a reply block comes or the link ends, and takes only the
// reply of its own request.
// GuiSendCommand is the form without polling: the reply comes as an event.

#include <cstdint>
#include <functional>

#include <QObject>

#include "foundation/core/QelEvent.h"
#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlDocument.h"

class CGuiCommand {
public:
    explicit CGuiCommand(const char* name);
    CQelXmlNode& Element() { return m_Element; }
    void Set(const char* attr, const CQelString& value) { m_Element.SetAttribute(attr, value); }
    CQelString Text() const;
    // SendBlock's answer: whether the block was queued.
    bool Send() const;

private:
    CQelXmlDocument m_Doc;
    CQelXmlNode m_Element;
};

// The connection list's commands for one connection ("p" the 64-bit id,
// "s" its second value); hardness > 0 a fixed limit, 0 soft, < 0 indeterminate.
CGuiCommand GuiKillConnCommand(int64_t p, int32_t s);
CGuiCommand GuiSetConnSpeedLimitCommand(int64_t p, int32_t s, int32_t limit, bool send, int32_t hardness);

class CGuiReplyWait {
public:
    enum EResult { eWaiting, eReply, eError, eNotSent };
    // Block 52 (GuiCommandReply, GuiReplyEvent) or 54 (GuiReply2Text, GuiReply2Event).
    explicit CGuiReplyWait(bool second = false) : m_bSecond(second) {}
    // Adds "ReqId" and sends; eNotSent without a link; then waits up to
    // waitMs for the reply (eReply with *reply, eError when it does not parse,
    // eWaiting when none came in time, eNotSent at once when the link ends
    // first: no reply will come then).
    EResult Start(CGuiCommand& command, CQelXmlDocument* reply, int32_t waitMs = 1000);
    const CQelString& ReqId() const { return m_ReqId; }

private:
    EResult Take(CQelXmlDocument* reply);
    CQelEvent& Event() const;

    bool m_bSecond;
    CQelString m_ReqId = "---";
    CQelString m_ReplyName;
};

// The service's reply to a command, delivered as a posted event on the
// user-interface thread: no GUI code polls for it. GuiSendCommand adds a
// fresh "ReqId", sends, and returns at once; the handler runs once, from
// the event loop, with eReply and the reply document, eError when the reply
// does not parse, eWaiting when none came within timeoutMs, or eNotSent when
// the link ended first. A context that is gone by then gets no call.
// Called on the user-interface thread (its timeout is a timer there).
// second: the reply comes as block 54 (the VPN network command) instead of 52.
using GuiReplyHandler = std::function<void(CGuiReplyWait::EResult result, const CQelXmlDocument& reply)>;
bool GuiSendCommand(CGuiCommand& command, QObject* context, GuiReplyHandler handler,
                    int32_t timeoutMs = 10000, bool second = false);
// The same with the sending given: a page that sends through a sender of its
// own (which tests replace) still waits on the posted reply. The waiter is
// in place before send runs; false, and nothing waits, when send fails.
using GuiCommandSender = std::function<bool(const CGuiCommand& command)>;
bool GuiSendCommandVia(CGuiCommand& command, const GuiCommandSender& send, QObject* context,
                       GuiReplyHandler handler, int32_t timeoutMs = 10000, bool second = false);
// The link's side: a reply block's text goes to the command waiting for its
// ReqId (any thread; it reads the reply before it takes GuiDataLock for the
// look-up); the link's end fails every waiting one (under GuiDataLock).
void GuiDeliverReply(bool second, const CQelString& text);
void GuiFailWaitingReplies();
// How many commands wait for their reply (tests).
int GuiWaitingReplies();
