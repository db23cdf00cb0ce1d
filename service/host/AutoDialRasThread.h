#pragma once
// CQelAutoDialRasThread: the dial-up keeper. When the configuration switches
// it on ("Settings" attribute "AutoDialRas" = "true") it dials the
// configured phonebook entry, watches the connection, checks at intervals
// that the Internet answers through it, hangs up and dials again after
// repeated failures, and tells the dynamic-DNS service the new address after
// each dial. Every event goes to its own log file (UTF-8, CR LF) and to the
// service log; the main object hears of connections that come up (37) or go
// down (38). The settings are read anew on every pass.
//
// On Linux the dial-up layer reports no entries (platform/DialUp.h): the
// keeper runs, and each dial attempt fails with the layer's error.

#include <cstdint>
#include <string>

#include "foundation/core/QelEvent.h"
#include "foundation/core/QelString.h"
#include "foundation/core/QelXmlNode.h"
#include "foundation/net/QelThread.h"
#include "platform/DialUp.h"

// The keeper's settings, read from a copy of "Settings".
struct SZtAutoDialSettings {
    bool m_On = false;
    CQelString m_Entry, m_LogFile, m_CheckUrl;
    int32_t m_StatusSeconds = 60, m_CheckSeconds = 120, m_FailuresToReconnect = 3;
    CQelString m_DnsUser, m_DnsPassword, m_DnsHost;
    // The dynamic-DNS update server ("http://host[:port]" or
    // "https://host[:port]"; empty: no update) and, for https, a CA file
    // that replaces the system's trusted authorities.
    CQelString m_DnsServer, m_DnsCaFile;

    // Reads and bounds the values (status and check times at least 10 s, at
    // least one failure).
    static SZtAutoDialSettings Read(const CQelXmlNode& settings);
};

class CQelAutoDialRasThread : public CQelThread {
public:
    CQelAutoDialRasThread();
    ~CQelAutoDialRasThread() override;

    int32_t Run() override;
    // Sets the stop and the wake events; true when the thread has ended,
    // else waits up to ms for its end.
    bool Stop(int32_t ms) override;

    bool Dial(const CQelString& entry);
    bool IsConnected();
    bool HangUp(bool previous);
    void LogEvent(int32_t index, const CQelString& text);

    // 1 an HTTP answer came; -1 none; 0 the URL is not usable.
    int32_t CheckConnection(CQelString url);
    // 1 an answer came and was handled; -1 none after the attempts; 0 skipped.
    int32_t UpdateDynamicDns(const CQelString& user, const CQelString& password, const CQelString& host);

    PlatformDialHandle m_hRasConn = 0;
    CQelString m_LogFileName;
    CQelString m_EntryName;
    CQelEvent m_WakeEvent{true, false};
    // The dynamic-DNS server of the pass (from the settings).
    CQelString m_DnsServer, m_DnsCaFile;
    // The port of a plain "http://host" connection check (80).
    int32_t m_CheckPort = 80;
    // The wait before the first pass (5000 ms); tests shorten it.
    int32_t m_FirstWaitMs = 5000;
};

// The first connected connection of that entry: its handle and addresses.
bool GetRasConnStatus(const CQelString& entry, PlatformDialHandle* handle, uint32_t* clientIp,
                      uint32_t* serverIp);
// The message of a dial-up error, with the place before it when given.
CQelString RasErrorText(int32_t code, const char* place);
// The name of a dial progress state ("OpenPort", "Connected", ...).
const char* RasStateName(uint32_t state);
