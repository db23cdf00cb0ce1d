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
    case eBadChunkSize:
        return "Too long smtp BDAT chunk size";
    default:
        return "";
    }
}

void CSmtpDialogue::Out::Put(const char* bytes, int32_t n) {
    std::memcpy(m_pAt + m_nWritten, bytes, size_t(n));
    m_nWritten += n;
}

CSmtpDialogue::Step CSmtpDialogue::Process(const char* in, int32_t inLength, char* out, int32_t room) {
    Step step;
    if (room <= 0)
        return step;
    if (m_bTunnel) {
        // TLS after STARTTLS: nothing here is SMTP any more
        const int32_t k = std::min(inLength, room);
        if (k <= 0)
            return step;
        std::memcpy(out, in, size_t(k));
        step.m_Consumed = step.m_Written = k;
        step.m_bProgress = true;
        return step;
    }
    if (m_bDataReplyPending || m_bTlsReplyPending)
        return step; // what follows waits for the server's answer
    if (m_bInsert) {
        // after DATA the line goes with the content; a BDAT chunk is already counted on it
        if (inLength <= 0 && !m_bInsertNow)
            return step;
        int32_t k = std::min(room, m_PendingInsert.Length());
        std::memcpy(out, m_PendingInsert.CStr(), size_t(k));
        m_PendingInsert = m_PendingInsert.Mid(k);
        if (m_PendingInsert.Length() == 0) {
            m_PendingInsert.Empty();
            m_bInsert = 0;
            m_bInsertNow = 0;
        }
        step.m_Written = k;
        step.m_bProgress = true;
        return step;
    }
    Out o{out, room};
    int32_t at = 0;
    while (at < inLength && !m_bDataReplyPending && !m_bTlsReplyPending && !m_bInsert && !m_bTunnel) {
        bool more;
        if (m_nChunkLeft > 0)
            more = Chunk(in, inLength, &at, &o);
        else if (m_bData)
            more = Data(in, inLength, &at, &o, &step);
        else
            more = Command(in, inLength, &at, &o, &step);
        if (step.m_Failure != eNone)
            return step;
        if (!more)
            break;
    }
    step.m_Consumed = at;
    step.m_Written = o.m_nWritten;
    step.m_bProgress = at > 0 || o.m_nWritten > 0;
    return step;
}

bool CSmtpDialogue::Data(const char* in, int32_t n, int32_t* at, Out* out, Step* step) {
    int32_t i = *at;
    while (i < n && out->Free() >= 2) {
        const char c = in[i];
        if (m_bCr) {
            // the line ended with CR: a line feed completes its end, anything else gets one
            m_bCr = 0;
            if (!m_bDropLine)
                out->Put('\n');
            if (c == '\n')
                i++;
            if (EndDataLine()) {
                *at = i;
                return true;
            }
            continue;
        }
        if (c == '\r') {
            if (!m_bDropLine)
                out->Put('\r');
            m_bCr = 1;
            i++;
            continue;
        }
        if (c == '\n') {
            if (!m_bDropLine)
                out->Put("\r\n", 2); // a bare line feed
            i++;
            if (EndDataLine()) {
                *at = i;
                return true;
            }
            continue;
        }
        if (m_nLineLength == 0 && m_bHeader && m_bRemoveEscaped && c == '>')
            m_bDropLine = 1;
        // the run of plain bytes up to the next line end, in one piece
        int32_t j = i + 1;
        const int32_t last = i + std::min(n - i, out->Free() - 1);
        while (j < last && in[j] != '\r' && in[j] != '\n')
            j++;
        const int32_t k = j - i;
        if (m_LineStore.size() < 257)
            m_LineStore.append(in + i, size_t(std::min<int32_t>(k, int32_t(257 - m_LineStore.size()))));
        m_nLineLength += k;
        if (!m_bDropLine)
            out->Put(in + i, k);
        i = j;
        if (m_bHeader && m_nLineLength > kLineLimit) {
            LogPrintf(nullptr, "Too long smtp data header line\n");
            step->m_Failure = eTooLongHeader;
            return false;
        }
    }
    *at = i;
    return false;
}

bool CSmtpDialogue::EndDataLine() {
    bool end = false;
    if (m_bDropLine) {
        const std::string line = m_LineStore.substr(0, 256);
        CQelString shown = m_nLineLength > 256 ? Text(line) + "..." : Text(line);
        LogPrintf(nullptr, "SMTP: data header line removed: \"%S\"\n", shown);
    } else if (m_bHeader && m_nLineLength == 0) {
        // the body begins; a "." right after the headers still ends the content
        m_bHeader = 0;
    } else if (m_nLineLength == 1 && m_LineStore[0] == '.') {
        end = true;
    }
    m_LineStore.clear();
    m_nLineLength = 0;
    m_bDropLine = 0;
    if (end) {
        m_bData = 0;
        m_bHeader = 1;
        m_nOutstanding++; // the server answers the message
    }
    return end;
}

bool CSmtpDialogue::Chunk(const char* in, int32_t n, int32_t* at, Out* out) {
    const int32_t k = int32_t(std::min<int64_t>(std::min(n - *at, out->Free()), m_nChunkLeft));
    if (k <= 0)
        return false;
    out->Put(in + *at, k);
    *at += k;
    m_nChunkLeft -= k;
    return m_nChunkLeft == 0;
}

namespace {
// Whether a partial command line may still become a BDAT command short
// enough to be held back.
bool MayBeBdat(const std::string& text) {
    if (int32_t(text.size()) > CSmtpDialogue::kHeldLineLimit)
        return false;
    static const char kWord[] = "BDAT ";
    for (size_t i = 0; i < text.size() && i < 5; i++) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        if (c != kWord[i])
            return false;
    }
    return true;
}
} // namespace

bool CSmtpDialogue::Command(const char* in, int32_t n, int32_t* at, Out* out, Step* step) {
    const char* p = in + *at;
    if (m_bLineHeld && m_LineStore.empty() && *p != 'B' && *p != 'b')
        m_bLineHeld = 0; // no BDAT: the line passes as it comes
    // a bare line feed grows by its CR; a held line needs room for its rewriting
    int32_t k = std::min(n - *at, out->Free() - 1);
    if (m_bLineHeld)
        k = std::min(k, out->Free() - kHeldLineLimit - 32);
    if (k <= 0)
        return false;
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(k)));
    if (!lf || (m_bLineHeld && int32_t(m_LineStore.size() + size_t(lf - p)) > kHeldLineLimit)) {
        // a partial line (or a held one that grew too long to stay held)
        if (lf)
            k = int32_t(lf - p);
        const bool wasHeld = m_bLineHeld;
        m_LineStore.append(p, size_t(k));
        if (int32_t(m_LineStore.size()) > kLineLimit) {
            LogPrintf(nullptr, "Too long smtp command\n");
            step->m_Failure = eTooLongCommand;
            return false;
        }
        if (!wasHeld) {
            out->Put(p, k);
        } else if (!MayBeBdat(m_LineStore)) {
            out->Put(m_LineStore.data(), int32_t(m_LineStore.size()));
            m_bLineHeld = 0;
        }
        *at += k;
        return lf != nullptr;
    }
    const int32_t i = int32_t(lf - p);
    const bool held = m_bLineHeld;
    std::string line = m_LineStore;
    line.append(p, size_t(i));
    const bool cr = !line.empty() && line.back() == '\r';
    if (cr)
        line.pop_back();
    *at += i + 1;
    m_LineStore.clear();
    m_bLineHeld = 1;
    m_nOutstanding++;
    if (StartsWith(Upper(line), "BDAT ")) {
        OnBdat(line, held, out, step);
        if (!held) {
            out->Put(p, i);
            out->Put(cr ? "\n" : "\r\n", cr ? 1 : 2);
        }
        return step->m_Failure == eNone;
    }
    if (held) {
        out->Put(line.data(), int32_t(line.size()));
        out->Put("\r\n", 2);
    } else {
        out->Put(p, i);
        out->Put(cr ? "\n" : "\r\n", cr ? 1 : 2);
    }
    return OnCommand(line, step);
}

void CSmtpDialogue::OnBdat(const std::string& command, bool held, Out* out, Step* step) {
    // "BDAT" size ["LAST"]
    size_t from = 5;
    while (from < command.size() && command[from] == ' ')
        from++;
    size_t to = from;
    int64_t size = 0;
    while (to < command.size() && command[to] >= '0' && command[to] <= '9') {
        if (to - from >= 18) {
            LogPrintf(nullptr, "Too long smtp BDAT chunk size\n");
            step->m_Failure = eBadChunkSize;
            return;
        }
        size = size * 10 + (command[to++] - '0');
    }
    std::string rest = Upper(command.substr(to));
    rest.erase(0, rest.find_first_not_of(' '));
    while (!rest.empty() && rest.back() == ' ')
        rest.pop_back();
    const bool chunk = to > from && (rest.empty() || rest == "LAST");
    int64_t grow = 0;
    if (chunk) {
        if (!m_bChunking) {
            // the first chunk of a message: the Received line goes in front of it
            PrepareInsert();
            if (m_bInsert && held) {
                grow = m_PendingInsert.Length();
                m_bInsertNow = 1; // it is the chunk's first bytes, whether or not more come
            } else {
                m_PendingInsert.Empty(); // the line's size has gone out already
                m_bInsert = 0;
            }
        }
        m_bChunking = 1;
        m_nChunkLeft = size;
    }
    if (!held)
        return;
    if (grow == 0) {
        out->Put(command.data(), int32_t(command.size()));
    } else {
        const std::string bigger = command.substr(0, from) + std::to_string(size + grow) + command.substr(to);
        out->Put(bigger.data(), int32_t(bigger.size()));
    }
    out->Put("\r\n", 2);
}

// Answers false after DATA and STARTTLS: the bytes behind them wait.
bool CSmtpDialogue::OnCommand(const std::string& command, Step* step) {
    const std::string upper = Upper(command);
    if (StartsWith(upper, "MAIL FROM:")) {
        m_Recipients.Empty();
        m_bChunking = 0;
    } else if (upper == "RSET") {
        m_bChunking = 0;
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
    } else if (upper == "STARTTLS") {
        if (m_bFollowReplies)
            m_bTlsReplyPending = 1;
        else
            m_bTunnel = 1;
        return false;
    }
    return true;
}

bool CSmtpDialogue::OnServerReply(const char* bytes, int32_t length) {
    bool answered = false;
    if (m_bTunnel)
        return false;
    for (int32_t i = 0; i < length; i++) {
        if (bytes[i] != '\n') {
            if (m_ReplyLine.size() < 4)
                m_ReplyLine += bytes[i];
            continue;
        }
        // a final reply line: three digits, then a space or the line's end
        const bool final = m_ReplyLine.size() < 4 || m_ReplyLine[3] != '-';
        const bool last = final && m_nOutstanding > 0 && --m_nOutstanding == 0;
        const bool accepted = !m_ReplyLine.empty() && m_ReplyLine[0] == (m_bTlsReplyPending ? '2' : '3');
        m_ReplyLine.clear();
        if (last && m_bTlsReplyPending) {
            m_bTlsReplyPending = 0;
            answered = true;
            if (accepted) {
                m_bTunnel = 1;
                return true; // the rest is TLS
            }
        } else if (last && m_bDataReplyPending) {
            m_bDataReplyPending = 0;
            answered = true;
            if (!accepted) {
                // DATA refused: no content follows, the commands go on
                m_bData = 0;
                m_bHeader = 1;
                m_bInsert = 0;
                m_PendingInsert.Empty();
                m_LineStore.clear();
                m_nLineLength = 0;
                m_bCr = 0;
                m_bDropLine = 0;
            }
        }
    }
    return answered;
}

void CSmtpDialogue::PrepareInsert() {
    if (m_Sender.m_SourceIp == 0 && m_SourceOf)
        m_Sender.m_SourceIp = m_SourceOf();
    const int64_t now = m_pNow ? m_pNow() : PlatformTimeNow();
    m_PendingInsert = CQelString::Format(
        "Received: from [%I] (port=%d, userid=%d) with Zeltrane firewall (%s, with smtp nat module %I %s)\r\n"
        "\tfor %S; %S\r\n",
        m_Sender.m_ClientIp, m_Sender.m_ClientPort, m_Sender.m_UserId, m_bRussian ? kWebRussian : kWebEnglish,
        m_Sender.m_SourceIp, m_HostName.CStr(), m_Recipients, QelFormatMailDate(now));
    if (m_Sender.m_SourceIp == m_Sender.m_ClientIp && !m_Sender.m_bNat && m_Sender.m_UserId == -1) {
        m_PendingInsert.Empty();
        m_bInsert = 0;
    } else {
        m_bInsert = 1;
    }
}

void CSmtpDialogue::StartData() {
    PrepareInsert();
    m_bData = 1;
    m_bHeader = 1;
    m_bDataReplyPending = m_bFollowReplies;
    m_LineStore.clear();
    m_nLineLength = 0;
    m_bCr = 0;
    m_bDropLine = 0;
}
