#include "relay/RelayCommandLine.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

#include "foundation/core/QelIp.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "relay/CCCtrlConn.h"
#include "relay/ConsolePrint.h"
#include "relay/ControlServer.h"
#include "relay/FlowPacingList.h"

namespace {

CControlServer* g_pControlServer = nullptr;

void PrintUsage(const char* program) {
    ConsolePrint("%s -h\n", program);
    ConsolePrint("%s port\n", program);
    ConsolePrint("%s -system SystemName -writeconfig\n", program);
    ConsolePrint("%s port -system `uname -a`\n", program);
    ConsolePrint("%s port -listen ControlAddress -maxconn ConnectionsPerSource\n", program);
}

bool IsHelp(const std::string& a) {
    return a == "-?" || a == "/?" || a == "-h" || a == "--h" || a == "?";
}

// A decimal number of at most the given value, or -1.
int64_t ReadNumber(const std::string& text, int64_t most) {
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || end == text.c_str() || *end != 0 || v <= 0 || v > most)
        return -1;
    return v;
}

void PrintList() {
    try {
        ConsolePrint("Orvenco TCP congestion control sockets server v 1.1\n\n");
        ConsolePrint("Platform: ");
        ConsolePrint("Linux ");
        ConsolePrint("\n\n");
        int32_t count = 0;
        CQelXmlNode root = g_ListDocument.GetRootElement();
        CQelXmlNode f = root.FindChild(CQelString("FlowPacing"), &count);
        ConsolePrint(
            "Using the next %d Congestion Control and Avoidance types\nfrom \"%s\" config file: \n\n", count,
            kFlowPacingListFile);
        for (; !f.IsNull(); f = f.GetNextWithSameName())
            ConsolePrint("%S\n", f.GetAttribute(CQelString("ccName")));
        ConsolePrint("\n");
    } catch (...) {
        for (int i = 10; i >= 1; --i) {
            ConsolePrint(" \rWait %d...", i);
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        }
        ConsolePrint("\r                         \n");
    }
}

} // namespace

CRelayOptions ZtRelayParseCommandLine(const std::vector<std::string>& args) {
    CRelayOptions o;
    const char* program = args.empty() ? "FlowPacing" : args[0].c_str();
    for (size_t i = 1; i < args.size(); ++i) {
        const bool last = i + 1 == args.size();
        if (!last && args[i] == "-system") {
            o.m_bSystem = true;
            o.m_System = args[++i];
        } else if (!last && args[i] == "-listen") {
            uint32_t ip = 0;
            if (QelParseIp(args[i + 1].c_str(), ip) == 0)
                o.m_ListenIp = ip;
            else
                o.m_bBadListen = true;
            ++i;
        } else if (!last && args[i] == "-maxconn") {
            const int64_t n = ReadNumber(args[++i], 1000000);
            o.m_MaxPerSource = n > 0 ? int32_t(n) : 0;
        }
        if (args[i] == "-writeconfig")
            FlowPacingList::WriteDefault(o.m_bSystem ? o.m_System.c_str() : nullptr);
        if (IsHelp(args[i]))
            PrintUsage(program);
    }
    if (args.size() > 1) {
        const int64_t port = ReadNumber(args[1], 65535);
        if (port > 0)
            o.m_Port = int32_t(port);
    }
    return o;
}

int ZtRelayMain(int argc, char** argv) {
    // Console output to a pipe whose reader went must not end the relay.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv, argv + argc);
    const CRelayOptions o = ZtRelayParseCommandLine(args);
    FlowPacingList::Load(o.m_bSystem ? o.m_System.c_str() : nullptr);
    PrintList();
    if (o.m_bBadListen) {
        // Listening everywhere when a single address was meant would open the
        // control port to anyone: refuse instead.
        ConsolePrint("-listen needs an IPv4 address; the control port stays closed\n");
        return 0;
    }
    ConsolePrint("Using port %d\n", o.m_Port);
    if (o.m_ListenIp)
        ConsolePrint("Using address %I\n", o.m_ListenIp);
    if (o.m_MaxPerSource > 0)
        ZtSetMaxConnectionsPerSource(o.m_MaxPerSource);
    try {
        CQelSocketsLibrary library(true);
        g_pQelSocketsLibrary = &library;
        {
            auto thread = std::make_unique<CQelSockThread>();
            g_pControlServer =
                new CControlServer(thread->GetSockets(), o.m_Port, &g_pControlServer, o.m_ListenIp);
            if (thread->Start())
                thread->WaitFinished(-1);
        }
        g_pQelSocketsLibrary = nullptr;
    } catch (XVRKSockErr& e) {
        g_pQelSocketsLibrary = nullptr;
        ConsolePrint("catch(XVRKSockErr): %s\n", e.GetMsg() ? e.GetMsg() : "");
    } catch (...) {
        g_pQelSocketsLibrary = nullptr;
        ConsolePrint("catch(...)\n");
    }
    return 0;
}
