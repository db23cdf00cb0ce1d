#include "service/tcpfilter/smtp/SmtpDialogue.h"

#include <algorithm>
#include <cstring>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelLogging.h"
#include "platform/Clock.h"

namespace {
constexpr char kWebRussian[] = "http://www.zeltrane.ru";
constexpr char kWebEnglish[] = "http://www.zeltrane.com";

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string Upper(const std::string& text) {
    std::string u(text);
    for (char& c : u) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return u;
}

CQelString Text(const std::string& s) {
    return CQelString(s.data(), int32_t(s.size()));
}
} // namespace

const char* CSmtpDialogue::FailureText(EFailure failure) {
    switch (failure) {
    case eTooLongCommand:
        return "Too long smtp command";
    case eTooLongHeader:
        return "Too long smtp data header line";
    case eTooManyRecipients:
        return "Too many recepients";
    default:
        return "";
    }
}

CSmtpDialogue::Step CSmtpDialogue::Process(const char* in, int32_t inLength, char* out, int32_t room) {
    Step step;
    const int32_t n = std::min(inLength, room);
    if (m_bDataReplyPending)
        return step; // the content waits for the answer to DATA
    if (m_bInsert) {
        if (n <= 0)
            return step;
        int32_t k = std::min(room, m_PendingInsert.Length());
        std::memcpy(out, m_PendingInsert.CStr(), size_t(k));
        m_PendingInsert = m_PendingInsert.Mid(k);
        if (m_PendingInsert.Length() == 0) {
            m_PendingInsert.Empty();
            m_bInsert = 0;
        }
        step.m_Written = k;
        step.m_bProgress = true;
        return step;
    }
    std::string pass;
    int32_t at = 0;
    while (at < n && !m_bDataReplyPending) {
        bool more;
        if (m_bData && m_bHeader)
            more = Header(in, n, &at, &pass, &step);
        else if (m_bData)
            more = Body(in, n, &at, &pass);
        else
            more = Command(in, n, &at, &pass, &step);
        if (step.m_Failure != eNone)
            return step;
        if (!more)
            break;
    }
    std::memcpy(out, pass.data(), pass.size());
    step.m_Consumed = at;
    step.m_Written = int32_t(pass.size());
    step.m_bProgress = at > 0;
    return step;
}

bool CSmtpDialogue::Header(const char* chunk, int32_t n, int32_t* at, std::string* pass, Step* step) {
    std::string text = m_LineStore;
    text.append(chunk + *at, size_t(n - *at));
    const size_t end = text.find("\r\n");
    const bool escaped = text[0] == '>' && m_bRemoveEscaped;
    if (end == std::string::npos) {
        m_LineStore = std::move(text);
        if (int32_t(m_LineStore.size()) > kLineLimit) {
            LogPrintf(nullptr, "Too long smtp data header line\n");
            step->m_Failure = eTooLongHeader;
            return false;
        }
        if (!escaped)
            pass->append(chunk + *at, size_t(n - *at));
        *at = n;
        return false;
    }
    // the bytes of this line that are in the chunk (the store holds the rest)
    const int32_t k = int32_t(end + 2 - m_LineStore.size());
    const std::string line = text.substr(0, end);
    m_LineStore.clear();
    if (escaped) {
        CQelString shown = line.size() > 256 ? Text(line.substr(0, 256)) + "..." : Text(line);
        LogPrintf(nullptr, "SMTP: data header line removed: \"%S\"\n", shown);
    } else {
        pass->append(chunk + *at, size_t(k));
        if (line.empty()) {
            // the body begins; a "." right after the headers still ends the content
            m_bHeader = 0;
            m_LineStore = "\r\n";
        } else if (line == ".") {
            m_bData = 0;
            m_bHeader = 1;
            m_nOutstanding++; // the server answers the message
        }
    }
    *at += k;
    return true;
}

bool CSmtpDialogue::Body(const char* chunk, int32_t n, int32_t* at, std::string* pass) {
    std::string text = m_LineStore;
    text.append(chunk + *at, size_t(n - *at));
    const size_t end = text.find("\r\n.\r\n");
    if (end == std::string::npos) {
        m_LineStore = text.size() > 4 ? text.substr(text.size() - 4) : text;
        pass->append(chunk + *at, size_t(n - *at));
        *at = n;
        return false;
    }
    const int32_t k = int32_t(end + 5 - m_LineStore.size());
    pass->append(chunk + *at, size_t(k));
    m_LineStore.clear();
    m_bData = 0;
    m_bHeader = 1;
    m_nOutstanding++; // the server answers the message
    *at += k;
    return true;
}

bool CSmtpDialogue::Command(const char* chunk, int32_t n, int32_t* at, std::string* pass, Step* step) {
    std::string text = m_LineStore;
    text.append(chunk + *at, size_t(n - *at));
    const size_t end = text.find("\r\n");
    if (end == std::string::npos) {
        m_LineStore = std::move(text);
        if (int32_t(m_LineStore.size()) > kLineLimit) {
            LogPrintf(nullptr, "Too long smtp command\n");
            step->m_Failure = eTooLongCommand;
            return false;
        }
        pass->append(chunk + *at, size_t(n - *at));
        *at = n;
        return false;
    }
    const int32_t k = int32_t(end + 2 - m_LineStore.size());
    m_LineStore.clear();
    pass->append(chunk + *at, size_t(k));
    *at += k;
    m_nOutstanding++;
    return OnCommand(text.substr(0, end), step);
}

// Answers false after DATA: the bytes behind it wait for the Received line.
bool CSmtpDialogue::OnCommand(const std::string& command, Step* step) {
    const std::string upper = Upper(command);
    if (StartsWith(upper, "MAIL FROM:")) {
        m_Recipients.Empty();
    } else if (StartsWith(upper, "RCPT TO:")) {
        const std::string parameter = command.substr(8);
        if (m_Recipients.Length() > 0)
            m_Recipients += ", ";
        std::string_view list = m_Recipients.View();
        const size_t lastBreak = list.rfind("\r\n");
        const size_t lastLine =
            lastBreak == std::string_view::npos ? list.size() : list.size() - lastBreak - 2;
        if (lastLine + parameter.size() >= 80)
            m_Recipients += "\r\n\tfor ";
        m_Recipients += Text(parameter);
        if (m_Recipients.Length() > kLineLimit) {
            step->m_Failure = eTooManyRecipients;
            return false;
        }
    } else if (upper == "DATA") {
        StartData();
        return false;
    }
    return true;
}

bool CSmtpDialogue::OnServerReply(const char* bytes, int32_t length) {
    bool answered = false;
    for (int32_t i = 0; i < length; i++) {
        if (bytes[i] != '\n') {
            if (m_ReplyLine.size() < 4)
                m_ReplyLine += bytes[i];
            continue;
        }
        // a final reply line: three digits, then a space or the line's end
        const bool final = m_ReplyLine.size() < 4 || m_ReplyLine[3] != '-';
        if (final && m_nOutstanding > 0 && --m_nOutstanding == 0 && m_bDataReplyPending) {
            m_bDataReplyPending = 0;
            answered = true;
            if (m_ReplyLine.empty() || m_ReplyLine[0] != '3') {
                // DATA refused: no content follows, the commands go on
                m_bData = 0;
                m_bHeader = 1;
                m_bInsert = 0;
                m_PendingInsert.Empty();
                m_LineStore.clear();
            }
        }
        m_ReplyLine.clear();
    }
    return answered;
}

void CSmtpDialogue::StartData() {
    const int64_t now = m_pNow ? m_pNow() : PlatformTimeNow();
    m_PendingInsert = CQelString::Format(
        "Received: from [%I] (port=%d, userid=%d) with Zeltrane firewall (%s, with smtp nat module %I %s)\r\n"
        "\tfor %S; %S\r\n",
        m_Sender.m_ClientIp, m_Sender.m_ClientPort, m_Sender.m_UserId, m_bRussian ? kWebRussian : kWebEnglish,
        m_Sender.m_SourceIp, m_HostName.CStr(), m_Recipients, QelFormatMailDate(now));
    m_bData = 1;
    m_bHeader = 1;
    m_bDataReplyPending = m_bFollowReplies;
    m_LineStore.clear();
    if (m_Sender.m_SourceIp == m_Sender.m_ClientIp && !m_Sender.m_bNat && m_Sender.m_UserId == -1) {
        m_PendingInsert.Empty();
        m_bInsert = 0;
    } else {
        m_bInsert = 1;
    }
}
