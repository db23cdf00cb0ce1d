#include "service/host/AutoDialRasThread.h"

#include <cstdio>
#include <vector>

#include "foundation/core/QelDateTime.h"
#include "foundation/core/QelFile.h"
#include "foundation/net/ZTNotify.h"
#include "platform/Clock.h"
#include "platform/LastError.h"
#include "platform/Thread.h"
#include "platform/Event.h"
#include "platform/WaitResult.h"
#include "service/config/Config.h"
#include "service/config/ConfigValues.h"
#include "service/host/HostLog.h"

namespace {

const char* const kEventTemplates[9] = {
    "%1 service is restarted",
    "%1 already connected to %2",
    "%1 connected to %2",
    "%1 connection with %2 is lost",
    "%1 disconnecting from %2 by no server responce",
    "%1 hang up %2 by settings changed",
    "%1 Zeltrane Dynamic DNS message: %3",
    "%1 %3",
    "%1 stopping thread",
};

int32_t ReadBounded(const CQelXmlNode& s, const char* name, int32_t def, int32_t least) {
    int32_t v = ZtReadInt(s.GetAttribute(name), def);
    return v < least ? least : v;
}

// A copy of the configuration's "Settings" element; false without a store.
bool CopySettings(CQelXmlNode& out) {
    CZtGlobalHold hold("CQelAutoDialRasThread::Run()");
    if (!g_pConfig)
        return false;
    CQelXmlElement root = g_pConfig->GetDocument().GetRootElement();
    CQelXmlNode settings = root.IsNull() ? CQelXmlNode() : root.FindChild("Settings");
    out = settings.IsNull() ? CQelXmlNode() : settings.Clone(true);
    return true;
}

} // namespace

SZtAutoDialSettings SZtAutoDialSettings::Read(const CQelXmlNode& s) {
    SZtAutoDialSettings r;
    if (s.IsNull())
        return r;
    r.m_On = s.GetAttribute("AutoDialRas") == "true";
    r.m_Entry = s.GetAttribute("AutoDialRasPhonebookName");
    r.m_LogFile = s.GetAttribute("AutoDialRasLogFileName");
    // The event log file is written in the program folder, never elsewhere
    // and never over one of the program's own files.
    if (CQelString fault = CQelFile::ConfiguredNameFault(r.m_LogFile, false);
        r.m_LogFile.Length() && fault.Length()) {
        HostLog(1, "Dial-up: the log file name \"%S\" is refused: %S\n", r.m_LogFile, fault);
        r.m_LogFile = CQelString();
    }
    r.m_StatusSeconds = ReadBounded(s, "AutoDialRasConnectionStatusCheckingTime", 60, 10);
    r.m_CheckUrl = s.GetAttribute("AutoDialRasCheckConnectionUrl");
    r.m_CheckSeconds = ReadBounded(s, "AutoDialRasCheckConnectionPeriod", 120, 10);
    r.m_FailuresToReconnect =
        ReadBounded(s, "AutoDialRasCheckConnectionFailedCountUntilDisconnectingToReconnect", 3, 1);
    r.m_DnsUser = s.GetAttribute("AutoDialZeltraneDynamicDNSUserName");
    r.m_DnsPassword = s.GetAttribute("AutoDialZeltraneDynamicDNSUserPassword");
    r.m_DnsHost = s.GetAttribute("AutoDialZeltraneDynamicDNSHostName");
    r.m_DnsServer = s.GetAttribute("AutoDialZeltraneDynamicDNSServer");
    r.m_DnsCaFile = s.GetAttribute("AutoDialZeltraneDynamicDNSCaFile");
    return r;
}

const char* RasStateName(uint32_t state) {
    static const char* const kNames[] = {"OpenPort",
                                         "PortOpened",
                                         "ConnectDevice",
                                         "DeviceConnected",
                                         "AllDevicesConnected",
                                         "Authenticate",
                                         "AuthNotify",
                                         "AuthRetry",
                                         "AuthCallback",
                                         "AuthChangePassword",
                                         "AuthProject",
                                         "AuthLinkSpeed",
                                         "AuthAck",
                                         "ReAuthenticate",
                                         "Authenticated",
                                         "PrepareForCallback",
                                         "WaitForModemReset",
                                         "WaitForCallback",
                                         "Projected",
                                         "StartAuthentication",
                                         "CallbackComplete",
                                         "LogonNetwork",
                                         "SubEntryConnected",
                                         "SubEntryDisconnected"};
    static const char* const kPaused[] = {"Interactive(Paused)", "RetryAuthentication", "CallbackSetByCaller",
                                          "PasswordExpired", "InvokeEapUI"};
    if (state < 24)
        return kNames[state];
    if (state >= 0x1000 && state <= 0x1004)
        return kPaused[state - 0x1000];
    if (state == kPlatformDialConnected)
        return "Connected";
    if (state == kPlatformDialDisconnected)
        return "Disconnected";
    return nullptr;
}

CQelString RasErrorText(int32_t code, const char* place) {
    CQelString text;
    if (code != 0) {
        std::string known = PlatformDialErrorText(code);
        if (!known.empty())
            text = CQelString::FormatPositional("%d%s", "windows ras error(%1) message is %2", code,
                                                known.c_str());
        else
            text = CQelString::FormatPositional("%d%X",
                                                "Unknown Ras error code: %1(0x%2), GetLastError() equivalent "
                                                "error name is",
                                                code, uint32_t(code)) +
                   CQelString(PlatformErrnoText(code).c_str());
    }
    if (place && *place)
        text = CQelString(place) + " " + text;
    return text;
}

bool GetRasConnStatus(const CQelString& entry, PlatformDialHandle* handle, uint32_t* clientIp,
                      uint32_t* serverIp) {
    std::vector<PlatformDialConnection> list;
    int32_t rc;
    {
        CZtGlobalHold hold("GetRasConnStatus()");
        rc = PlatformDialEnumConnections(list);
    }
    if (rc != 0) {
        HostLog(1, "%S\n", RasErrorText(rc, "RasEnumConnections() failed:"));
        return false;
    }
    for (const PlatformDialConnection& c : list) {
        if (entry != c.m_EntryName.c_str())
            continue;
        uint32_t state = 0;
        CZtGlobalHold hold("GetRasConnStatus()");
        if (PlatformDialGetStatus(c.m_Handle, state) != 0)
            return false;
        if (state == kPlatformDialConnected) {
            if (handle)
                *handle = c.m_Handle;
            if (clientIp)
                *clientIp = c.m_ClientIp;
            if (serverIp)
                *serverIp = c.m_ServerIp;
            return true;
        }
        if (state == kPlatformDialDisconnected)
            return false;
    }
    return false;
}

CQelAutoDialRasThread::CQelAutoDialRasThread() = default;

CQelAutoDialRasThread::~CQelAutoDialRasThread() {
    m_WakeEvent.Set();
    StopAndWait();
}

bool CQelAutoDialRasThread::Stop(int32_t ms) {
    StopEvent().Set();
    m_WakeEvent.Set();
    if (WaitFinished(0))
        return true;
    return CQelThread::Stop(ms);
}

void CQelAutoDialRasThread::LogEvent(int32_t index, const CQelString& text) {
    if (index < 0 || index > 8)
        return;
    CQelString line = CQelString::FormatPositional(
        "%S%S%S", kEventTemplates[index], QelFormatDateTime(PlatformTimeNow(), 2), m_EntryName, text);
    if (!line.View().ends_with("\n") && !line.View().ends_with("\r"))
        line += "\n";
    line.Replace("\r\n", "\n");
    CQelString plain = line;
    line.Replace("\n", "\r\n");
    HostLog(0, "current dir: %S, writing log file %S, text: %S\n", CQelFile::GetCwd(), m_LogFileName, plain);
    if (m_LogFileName.Length() == 0)
        return;
    try {
        CQelFile file(m_LogFileName, "ACD|SrSw|private", true);
        if (file.Length() == 0)
            file.Write("\xEF\xBB\xBF", 3);
        file.WriteString(line);
        file.Close();
    } catch (const XVRKError& e) {
        HostLog(1, "AutoDial: file i/o error: %s\n", e.GetMsg() ? e.GetMsg() : "");
    } catch (...) {
        HostLog(1, "AotoDial: unknown filw i/o error\n");
    }
}

bool CQelAutoDialRasThread::HangUp(bool previous) {
    if (!m_hRasConn)
        return false;
    HostLog(5, "Closing RAS connection handler %p\nRasHangUp()\n", reinterpret_cast<void*>(m_hRasConn));
    int32_t rc;
    {
        CZtGlobalHold hold("CQelAutoDialRasThread::IsConnected()");
        rc = PlatformDialHangUp(m_hRasConn);
    }
    m_hRasConn = 0;
    if (rc != 0) {
        HostLog(1, "%S\n",
                RasErrorText(rc, previous ? "RasHangUp() for previous connection" : "RasHangUp()"));
        return false;
    }
    return true;
}

bool CQelAutoDialRasThread::IsConnected() {
    if (!m_hRasConn)
        return false;
    uint32_t state = 0;
    int32_t rc;
    {
        CZtGlobalHold hold("CQelAutoDialRasThread::IsConnected()");
        rc = PlatformDialGetStatus(m_hRasConn, state);
    }
    if (rc != 0) {
        HostLog(1, "%S\n", RasErrorText(rc, "RasGetConnectStatus()"));
        return false;
    }
    return state == kPlatformDialConnected;
}

bool CQelAutoDialRasThread::Dial(const CQelString& entry) {
    if (m_hRasConn)
        HangUp(true);
    if (entry.Length() == 0 || entry.Utf8Length() >= 256)
        return false;
    PlatformDialParams params;
    int32_t rc;
    {
        CZtGlobalHold hold("CQelAutoDialRasThread::Dial()");
        rc = PlatformDialGetEntryParams(entry.CStr(), params);
    }
    if (rc != 0) {
        HostLog(1, "%S\n",
                RasErrorText(rc, CQelString::Format("RasGetEntryDialParams() for %S:", entry).CStr()));
        return false;
    }
    HostLog(
        0, "%S\n",
        CQelString::FormatPositional("%S%s", "Dialing %1\nusername %2", entry, params.m_UserName.c_str()));
    {
        CZtGlobalHold hold("CQelAutoDialRasThread::Dial()");
        rc = PlatformDialStart(params, m_hRasConn);
    }
    if (rc != 0 || !m_hRasConn) {
        HostLog(1, "%S\n", RasErrorText(rc, CQelString::Format("RasDial() for %S:", entry).CStr()));
    } else {
        while (StopEvent().Wait(100) == kPlatformWaitTimeout) {
            uint32_t state = 0;
            {
                CZtGlobalHold hold("CQelAutoDialRasThread::Dial()");
                rc = PlatformDialGetStatus(m_hRasConn, state);
            }
            if (rc != 0) {
                if (rc != kPlatformDialInvalidHandle)
                    HostLog(
                        1, "%S\n",
                        RasErrorText(
                            rc,
                            CQelString::Format("RasGetConnectStatus() while dialing to %S:", entry).CStr()));
                break;
            }
            const char* name = RasStateName(state);
            HostLog(0, "RasDialFunc: %s\n", name ? name : "unknown conn state");
            if (state == kPlatformDialConnected)
                return true;
            if (state == kPlatformDialDisconnected)
                break;
        }
    }
    if (m_hRasConn) {
        {
            CZtGlobalHold hold("CQelAutoDialRasThread::Dial()");
            rc = PlatformDialHangUp(m_hRasConn);
        }
        m_hRasConn = 0;
        if (rc != 0)
            HostLog(1, "%S\n",
                    RasErrorText(rc, CQelString::Format("RasHangUp() while dialing to %S:", entry).CStr()));
    }
    return false;
}

int32_t CQelAutoDialRasThread::Run() {
    PlatformSetThreadName(uint32_t(ThreadId()), "CQelAutoDialRas");
    bool first = true;
    int32_t failures = 0;
    uint32_t lastStatus = 0, lastCheck = 0;
    int32_t wait = m_FirstWaitMs;
    SZtAutoDialSettings applied;
    for (;;) {
        CPlatformEvent* events[2] = {&StopEvent(), m_WakeEvent.GetHandle()};
        int32_t w = PlatformWaitAny(events, 2, wait);
        if (w == kPlatformWaitObject0 || w == kPlatformWaitFailed)
            break;
        m_WakeEvent.Reset();
        if (wait == 0)
            wait = 1000;
        CQelXmlNode copy;
        if (!CopySettings(copy))
            break;
        SZtAutoDialSettings s = SZtAutoDialSettings::Read(copy);
        m_DnsServer = s.m_DnsServer;
        m_DnsCaFile = s.m_DnsCaFile;
        if (!s.m_On) {
            if (m_hRasConn)
                LogEvent(5, CQelString());
            HangUp(true);
            continue;
        }
        uint32_t now = PlatformTickCount();
        if (first) {
            m_LogFileName = s.m_LogFile;
            m_EntryName = s.m_Entry;
            LogEvent(0, CQelString());
            if (GetRasConnStatus(s.m_Entry, &m_hRasConn, nullptr, nullptr)) {
                HostLog(0, "%S - already connected\n", s.m_Entry);
                first = false;
                lastStatus = lastCheck = now;
                failures = 0;
                LogEvent(1, CQelString());
            }
        }
        bool dialled = first;
        first = false;
        if (!(s.m_Entry == m_EntryName && m_hRasConn)) {
            dialled = Dial(s.m_Entry);
            if (!dialled) {
                wait = s.m_StatusSeconds * 1000;
                continue;
            }
            lastStatus = lastCheck = now;
            failures = 0;
            m_LogFileName = s.m_LogFile;
            m_EntryName = s.m_Entry;
            LogEvent(2, CQelString());
            PostZTNotify(37, s.m_Entry);
            uint32_t client = 0, server = 0;
            GetRasConnStatus(s.m_Entry, nullptr, &client, &server);
            LogEvent(7, CQelString::Format("Ras client IP = %I, Ras server IP = %I", client, server));
        }
        if (m_hRasConn) {
            m_EntryName = s.m_Entry;
            m_LogFileName = s.m_LogFile;
            applied = s;
        }
        if (dialled && m_hRasConn)
            UpdateDynamicDns(applied.m_DnsUser, applied.m_DnsPassword, applied.m_DnsHost);
        wait = 1000;
        now = PlatformTickCount();
        if ((now - lastStatus) / 1000 >= uint32_t(applied.m_StatusSeconds)) {
            if (IsConnected()) {
                lastStatus = now;
                HostLog(
                    0, "%S",
                    CQelString::FormatPositional("%S", "Ras connection to %1: is connected\n", m_EntryName));
            } else {
                LogEvent(3, CQelString());
                HangUp(false);
                wait = 0;
                PostZTNotify(38, m_EntryName);
            }
        }
        if (m_hRasConn && (now - lastCheck) / 1000 >= uint32_t(applied.m_CheckSeconds) &&
            applied.m_CheckUrl.Length() > 0) {
            if (CheckConnection(applied.m_CheckUrl) >= 0) {
                lastCheck = now;
                failures = 0;
            } else if (++failures >= s.m_FailuresToReconnect) {
                LogEvent(4, CQelString());
                HangUp(false);
                PostZTNotify(38, m_EntryName);
            }
        }
    }
    LogEvent(8, CQelString());
    return 0;
}
